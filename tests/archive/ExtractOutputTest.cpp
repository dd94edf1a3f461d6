// Reducing entry names to paths inside the output folder, the replace-by-temporary-file writer and the
// engine's temporary file names.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include "TestUtil.h"
#include "archive/DosDateTime.h"
#include "archive/ZFExtractPath.h"
#include "archive/ZFOutputFile.h"
#include "archive/ZFTempFileName.h"
#include "archive/ZFFileUtils.h"
#include "base/Error.h"

using namespace pandrel;
using namespace pandrel::test;

namespace {

std::vector<std::string> FolderEntries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(ZFSafeRelativePath, ReducesHostileNames) {
    struct Case {
        const char* name;
        const char* path;
    } cases[] = {
        {"a.txt", "a.txt"},
        {"photos/2010/a.jpg", "photos/2010/a.jpg"},
        {"photos/", "photos/"},
        {"../evil.txt", "evil.txt"},
        {"../../..", ""},
        {"/abs/evil.txt", "abs/evil.txt"},
        {"///abs//x", "abs/x"},
        {"C:\\evil.txt", "evil.txt"},
        {"C:/dir/evil.txt", "dir/evil.txt"},
        {"c:evil.txt", "evil.txt"},
        {"\\\\srv\\share\\x.txt", "x.txt"},
        {"//srv/share/sub/x.txt", "sub/x.txt"},
        {"//srv", ""},
        {"a/../../e2.txt", "a/e2.txt"},
        {"dir\\f.txt", "dir/f.txt"},
        {"dir\\sub\\", "dir/sub/"},
        {"12:30.jpg", "12:30.jpg"},
        {"a/b:c/d", "a/b:c/d"},
        {"./b/./c.txt", "b/c.txt"},
        {"...", "..."},
        {"..a/b..", "..a/b.."},
        {"/", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string path = "unset";
        EXPECT_TRUE(ZFSafeRelativePath(c.name, path)) << c.name;
        EXPECT_EQ(path, c.path) << c.name;
    }
    std::string path = "unset";
    EXPECT_FALSE(ZFSafeRelativePath(std::string("a\0b.txt", 7), path));
    EXPECT_EQ(path, "");
}

TEST(TZFOutputFile, ReplacesTheTargetOnlyOnCommit) {
    TTempDir dir;
    const std::string target = dir / "a.txt";
    WriteFile(target, "old");
    {
        TZFOutputFile out(target);
        ASSERT_TRUE(out.Create());
        // No name is made for the file in the making (or a hidden one beside the target).
        if (!out.TempName().empty()) {
            EXPECT_EQ(ZFExtractFilePath(out.TempName()), ZFIncludeTrailingBackslash(dir.Path().string()));
        }
        EXPECT_EQ(FolderEntries(dir.Path()).size(), out.TempName().empty() ? 1u : 2u);
        out.WriteBuffer("new data", 8);
        EXPECT_EQ(ReadFile(target), "old");
        // Dropped without commit: the old file stays and the temporary file goes.
    }
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"a.txt"});

    TZFOutputFile out(target);
    ASSERT_TRUE(out.Create());
    out.WriteBuffer("new data", 8);
    ASSERT_TRUE(out.Commit(MakeDosDateTime(0x5A21, 0x6000), false, true));
    EXPECT_EQ(ReadFile(target), "new data");
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"a.txt"});
}

TEST(TZFOutputFile, DatesModesAndLinks) {
    TTempDir dir;
    // 2025-01-01 12:00:00 local time (the tests run with TZ=UTC).
    const std::uint32_t dos = DateTimeToDosDateTime({2025, 1, 1, 12, 0, 0});
    const mode_t oldMask = ::umask(022);

    TZFOutputFile out(dir / "ro.txt");
    ASSERT_TRUE(out.Create());
    out.WriteBuffer("x", 1);
    ASSERT_TRUE(out.Commit(dos, true, false));
    struct stat st;
    ASSERT_EQ(::stat((dir / "ro.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(st.st_mtime, *DosDateTimeToUnixTime(dos));

    // An invalid date (month 13) leaves the time of writing; a plain file gets 0666 less the umask.
    const time_t before = ::time(nullptr);
    TZFOutputFile out2(dir / "rw.txt");
    ASSERT_TRUE(out2.Create());
    ASSERT_TRUE(out2.Commit(MakeDosDateTime(0x5A00 | (13 << 5) | 1, 0), false, false));
    ASSERT_EQ(::stat((dir / "rw.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_GE(st.st_mtime, before - 1);
    ::umask(oldMask);

    // A link at the target is replaced, never followed: the file it points to stays.
    WriteFile(dir / "outside.txt", "keep");
    fs::create_symlink(dir / "outside.txt", dir / "link.txt");
    TZFOutputFile out3(dir / "link.txt");
    ASSERT_TRUE(out3.Create());
    out3.WriteBuffer("new", 3);
    ASSERT_TRUE(out3.Commit(dos, false, false));
    EXPECT_FALSE(fs::is_symlink(dir / "link.txt"));
    EXPECT_EQ(ReadFile(dir / "link.txt"), "new");
    EXPECT_EQ(ReadFile(dir / "outside.txt"), "keep");

    // A folder at the target cannot be replaced by a file; nothing is left behind.
    fs::create_directory(dir / "sub");
    TZFOutputFile out4(dir / "sub");
    ASSERT_TRUE(out4.Create());
    EXPECT_FALSE(out4.Commit(dos, false, false));
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"link.txt", "outside.txt", "ro.txt", "rw.txt", "sub"}));

    // A missing folder fails at once.
    TZFOutputFile out5(dir / "missing/x.txt");
    EXPECT_FALSE(out5.Create());
}

TEST(ZFCreateTempFile, UniqueEmptyFilesWithTheFCPrefix) {
    TTempDir dir;
    const std::string a = ZFCreateTempFile(dir.Path().string());
    const std::string b = ZFCreateTempFile(dir.Path().string());
    EXPECT_NE(a, b);
    for (const std::string& name : {a, b}) {
        EXPECT_EQ(ZFExtractFilePath(name), ZFIncludeTrailingBackslash(dir.Path().string()));
        EXPECT_EQ(ZFExtractFileName(name).substr(0, 2), "FC");
        EXPECT_EQ(ZFExtractFileExt(name), ".tmp");
        EXPECT_TRUE(fs::is_regular_file(name));
        EXPECT_EQ(fs::file_size(name), 0u);
    }
    EXPECT_THROW(ZFCreateTempFile(dir / "missing"), EFCreateError);
    // Without a folder of its own the system's temporary folder takes it.
    const std::string c = ZFCreateTempFile("");
    EXPECT_EQ(ZFExtractFilePath(c), ZFIncludeTrailingBackslash(ZFSystemTempDir()));
    fs::remove(c);
}
