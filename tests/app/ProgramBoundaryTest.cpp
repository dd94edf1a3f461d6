// The program reaches the engine through its public header alone, and the widgets know nothing of the
// program's windows: the include lines of app/ say so.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace {

const std::filesystem::path Root = std::filesystem::path(PANDREL_TEST_SCRIPTS) / ".." / "..";

// The project headers a file includes ("archive/ZFOptions.h"), in order.
std::vector<std::string> ProjectIncludes(const std::filesystem::path& file) {
    std::vector<std::string> headers;
    std::istringstream text(pandrel::test::ReadFile(file));
    for (std::string line; std::getline(text, line);)
        if (line.rfind("#include \"", 0) == 0) headers.push_back(line.substr(10, line.find('"', 10) - 10));
    return headers;
}

TEST(ProgramBoundary, IncludesOnlyThePublicHeaderOfTheEngine) {
    const std::filesystem::path app = Root / "app";
    ASSERT_TRUE(std::filesystem::exists(app / "widgets")) << app;
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(app)) {
        if (!entry.is_regular_file()) continue;
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        ++files;
        const bool widget = entry.path().parent_path().filename() == "widgets";
        for (const std::string& header : ProjectIncludes(entry.path())) {
            const auto where = entry.path().filename().string() + ": " + header;
            if (header.rfind("archive/", 0) == 0) {
                EXPECT_EQ(header, "archive/ZipArchiver.h") << where;
            }
            EXPECT_NE(header.rfind("crypto/", 0), 0u) << where;
            if (widget && header.rfind("app/", 0) == 0) {
                EXPECT_EQ(header.rfind("app/widgets/", 0), 0u) << where;
            }
        }
    }
    EXPECT_GT(files, 0);
}

// What the public header brings along stays what a caller needs: not the engine's disk helpers, the drive
// layer or the directory manager.
TEST(ProgramBoundary, ThePublicHeaderPullsInNoInternals) {
    std::set<std::string> seen;
    std::vector<std::string> pending{"archive/ZipArchiver.h"};
    while (!pending.empty()) {
        const std::string header = pending.back();
        pending.pop_back();
        if (!seen.insert(header).second) continue;
        ASSERT_TRUE(std::filesystem::exists(Root / header)) << header;
        for (const std::string& next : ProjectIncludes(Root / header)) pending.push_back(next);
    }
    for (const char* internal : {"archive/ZFFileUtils.h", "archive/ZFDriveInfo.h", "archive/ZFDirManager.h"})
        EXPECT_EQ(seen.count(internal), 0u) << internal;
}

}  // namespace
