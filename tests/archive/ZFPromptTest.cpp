// Installing the engine's prompt, and the answers without one.
#include <gtest/gtest.h>

#include "archive/ZFPrompt.h"

using namespace pandrel;

namespace {

// Records the confirmation text and always answers with the last button offered, so a Yes/No
// question gets No.
class TFixedPrompt : public TZFPrompt {
public:
    TZFPromptButton Confirm(const TZFConfirmation& c) override {
        Seen = c.Text;
        return c.Buttons.back();
    }
    bool InputPassword(const std::string&, const std::string&, TSecureString& value) override {
        value = "typed";
        return true;
    }
    std::string Seen;
};

}  // namespace

TEST(ZFPrompt, NoPromptAnswersAsClosed) {
    // With no prompt installed, a confirmation gets pbNone, and a password request fails without
    // touching the value.
    TZFPromptScope none(nullptr);
    EXPECT_EQ(ZFConfirm({"Confirmation", "q", {TZFPromptButton::pbOK, TZFPromptButton::pbCancel}}),
              TZFPromptButton::pbNone);
    TSecureString value = "kept";
    EXPECT_FALSE(ZFInputPassword("c", "p", value));
    EXPECT_EQ(value, "kept");
}

TEST(ZFPrompt, ScopeInstallsAndRestores) {
    auto outer = std::make_shared<TFixedPrompt>();
    TZFPromptScope a(outer);
    {
        auto inner = std::make_shared<TFixedPrompt>();
        TZFPromptScope b(inner);
        EXPECT_EQ(ZFConfirm({"Confirmation", "inner", {TZFPromptButton::pbYes, TZFPromptButton::pbNo}}),
                  TZFPromptButton::pbNo);
        EXPECT_EQ(inner->Seen, "inner");
    }
    // Leaving the inner scope puts back the prompt that was installed before it.
    EXPECT_EQ(ZFGetPrompt(), outer);
    TSecureString value;
    EXPECT_TRUE(ZFInputPassword("c", "p", value));
    EXPECT_EQ(value, "typed");
}
