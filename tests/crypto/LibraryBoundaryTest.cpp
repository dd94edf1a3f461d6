// The cipher library knows nothing of ZIP records, the engine or the windows: transforms get a plain
// description of their entry and return their field as plain bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "TestUtil.h"

namespace pandrel {
namespace {

TEST(CryptoLibrary, NamesNothingOfTheEngineOrTheWindows) {
    const std::filesystem::path folder = std::filesystem::path(PANDREL_TEST_SCRIPTS) / ".." / ".." / "crypto";
    const std::regex foreign(R"(#\s*include\s*["<](archive|app)/|#\s*include\s*<Q|\bTDirItem\b|\bTZFExtraFieldDataBlock\b|\bTZipArchiver\b)");
    ASSERT_TRUE(std::filesystem::exists(folder / "ZFCryptoTransform.h")) << folder;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string text = test::ReadFile(entry.path());
        std::smatch m;
        EXPECT_FALSE(std::regex_search(text, m, foreign)) << entry.path().filename() << ": " << m.str();
    }
}

}  // namespace
}  // namespace pandrel
