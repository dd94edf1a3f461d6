// The engine's built-in prompts go through this interface: a confirmation with a set of buttons and the small
// password window. The program installs a windowed implementation at start-up; tests install a scripted one.
// With none installed every prompt answers as if the window had been closed, at once.
//
// Threading: the engine calls a prompt on the thread that runs the engine operation, often a worker. An
// implementation that shows windows must show them on the main thread and block the caller until answered.
// Installing and fetching the prompt are safe from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/SecureBytes.h"

namespace pandrel {

// pbNone stands for a window closed without a button (the title bar's close box, Escape where no Cancel).
enum class TZFPromptButton { pbNone, pbOK, pbCancel, pbAbort, pbRetry, pbIgnore, pbYes, pbNo, pbYesToAll, pbNoToAll };

// A modal question: question icon, the caption, the text, and the buttons in the order given.
struct TZFConfirmation {
    std::string Caption;  // "Confirmation" for every prompt of the engine
    std::string Text;
    std::vector<TZFPromptButton> Buttons;
};

class TZFPrompt {
public:
    virtual ~TZFPrompt() = default;

    // Returns the button pressed, one of c.Buttons, or pbNone when the window was closed otherwise.
    virtual TZFPromptButton Confirm(const TZFConfirmation& c) = 0;

    // The password window: the caption, a prompt label above one edit field that shows every character as
    // "*", holds at most 255 characters and starts with value (all selected); OK (default) and Cancel. Returns
    // True with value set to the typed text (UTF-8) on OK; False with value unchanged otherwise.
    virtual bool InputPassword(const std::string& caption, const std::string& prompt, TSecureString& value) = 0;
};

// Installs the process-wide prompt (nullptr removes it) and returns the one it replaces.
std::shared_ptr<TZFPrompt> ZFSetPrompt(std::shared_ptr<TZFPrompt> prompt);
std::shared_ptr<TZFPrompt> ZFGetPrompt();

// Asks through the installed prompt; without one, pbNone and False.
TZFPromptButton ZFConfirm(const TZFConfirmation& c);
bool ZFInputPassword(const std::string& caption, const std::string& prompt, TSecureString& value);

// Installs a prompt for the lifetime of the scope and puts the previous one back afterwards.
class TZFPromptScope {
public:
    explicit TZFPromptScope(std::shared_ptr<TZFPrompt> prompt) : FPrevious(ZFSetPrompt(std::move(prompt))) {}
    ~TZFPromptScope() { ZFSetPrompt(std::move(FPrevious)); }
    TZFPromptScope(const TZFPromptScope&) = delete;
    TZFPromptScope& operator=(const TZFPromptScope&) = delete;

private:
    std::shared_ptr<TZFPrompt> FPrevious;
};

}  // namespace pandrel
