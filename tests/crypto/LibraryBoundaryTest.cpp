// The cipher library knows nothing of ZIP records, the engine or the windows: transforms get a plain
// description of their entry and return their field as plain bytes.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestUtil.h"

namespace pandrel {
namespace {

TEST(CryptoLibrary, NamesNothingOfTheEngineOrTheWindows) {
    const std::filesystem::path folder = std::filesystem::path(PANDREL_TEST_SCRIPTS) / ".." / ".." / "crypto";
    ASSERT_TRUE(std::filesystem::exists(folder / "ZFCryptoTransform.h")) << folder;
    const char* const foreign[] = {"#include \"archive/", "#include \"app/", "#include <Q", "TDirItem",
                                   "TZFExtraFieldDataBlock", "TZipArchiver", "TZFBaseArchiver"};
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string text = test::ReadFile(entry.path());
        for (const char* name : foreign)
            EXPECT_EQ(text.find(name), std::string::npos) << entry.path().filename() << " names " << name;
    }
}

}  // namespace
}  // namespace pandrel
