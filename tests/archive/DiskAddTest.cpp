// Adding files from disk: the walk, masks, exclusions, attributes, what lands in the local headers, and
// moving files into an archive.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "TestUtil.h"
#include "archive/ArchiveTestUtil.h"
#include "archive/ZFFileUtils.h"
#include "archive/ZipArchiver.h"
#include "base/DiskFile.h"

using namespace pandrel;
using namespace pandrel::test;

namespace {

// A folder tree with the cases a walk meets: upper and lower case, a dot file, subfolders, a read-only
// file, a link that loops back to the top, and a FIFO.
struct TTree {
    TTempDir Dir;
    std::string Root = Dir / "tree";
    TTree() {
        for (const char* f : {"a.jpg", "B.JPG", ".dot.jpg", "sub/b.jpg", "sub/deep/c.jpg", "sub/x.tmp", "ro.txt"})
            WriteFile(Root + "/" + f, std::string("data of ") + f);
        ::chmod((Root + "/ro.txt").c_str(), 0444);
        fs::create_directory_symlink(Root, Root + "/sub/loop");
        ::mkfifo((Root + "/fifo.jpg").c_str(), 0644);
    }
};

std::vector<std::string> ListedNames(const std::string& zip) {
    std::string out;
    RunCommand("unzip -Z1 " + ShellQuote(zip) + " 2>/dev/null", &out);
    std::vector<std::string> names;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) names.push_back(line);
    return names;
}

}  // namespace

TEST(DiskAdd, MasksAttributesRecursionAndExclusions) {
    TTree tree;
    using V = std::vector<std::string>;
    struct Case {
        const char* mask;
        std::int32_t attr;
        bool recurse;
        const char* exclusion;
        TZFStorePathMode storePath;
        V names;
    };
    // EveryItem takes every kind of entry, folders included; files only without the folder bit.
    const std::int32_t files = TZFSearchAttr::EveryItem & ~faDirectory, plain = faArchive | faReadOnly,
                       withFolders = TZFSearchAttr::EveryItem;
    const Case cases[] = {
        {"*.jpg", files, true, "", TZFStorePathMode::spRelativePath,
         {".dot.jpg", "B.JPG", "a.jpg", "sub/b.jpg", "sub/deep/c.jpg"}},
        {"*.jpg", files, false, "", TZFStorePathMode::spRelativePath, {".dot.jpg", "B.JPG", "a.jpg"}},
        // Without the hidden bit a dot file is not taken.
        {"*.jpg", plain, true, "", TZFStorePathMode::spRelativePath, {"B.JPG", "a.jpg", "sub/b.jpg", "sub/deep/c.jpg"}},
        {"*.*", files, true, "*.tmp", TZFStorePathMode::spRelativePath,
         {".dot.jpg", "B.JPG", "a.jpg", "ro.txt", "sub/b.jpg", "sub/deep/c.jpg"}},
        {"*.*", files, true, "sub/*", TZFStorePathMode::spRelativePath, {".dot.jpg", "B.JPG", "a.jpg", "ro.txt"}},
        // Without paths sub/b.jpg is stored as b.jpg beside B.JPG: names that differ in case are two files.
        {"*.jpg", files, true, "", TZFStorePathMode::spNoPath, {".dot.jpg", "B.JPG", "a.jpg", "b.jpg", "c.jpg"}},
        {"sub/*.jpg", files, true, "", TZFStorePathMode::spRelativePath, {"sub/b.jpg", "sub/deep/c.jpg"}},
        // Folders become items of their own, with their content, whatever Recurse says; the link that loops
        // back is a folder item but is not walked again.
        {"*", withFolders, false, "*.tmp", TZFStorePathMode::spRelativePath,
         {".dot.jpg", "B.JPG", "a.jpg", "ro.txt", "sub/", "sub/b.jpg", "sub/deep/", "sub/deep/c.jpg", "sub/loop/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mask << " attr " << c.attr << " recurse " << c.recurse << " excl "
                                        << c.exclusion << " store " << int(c.storePath));
        const std::string zip = tree.Dir / "out.zip";
        fs::remove(zip);
        TZipArchiver z;
        z.SetFileName(zip);
        z.SetBaseDir(tree.Root);
        z.Options().Recurse = c.recurse;
        z.Options().StorePath = c.storePath;
        z.OpenArchive(fmCreate);
        z.AddFiles(c.mask, c.attr, c.exclusion);
        z.CloseArchive();
        V names = ListedNames(zip);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(OracleFailures(zip), "");
    }
    // The dot file came back without the hidden bit, the read-only one with its bit.
    const std::string zip = tree.Dir / "out.zip";
    EXPECT_EQ(RunPython("import sys, zipfile\n"
                        "z = zipfile.ZipFile(sys.argv[1])\n"
                        "for n in ['.dot.jpg', 'ro.txt']: print(n, z.getinfo(n).external_attr & 0xFF)\n",
                        {zip}),
              ".dot.jpg 32\nro.txt 33\n");
}

// An archive inside the folder it adds never adds itself; files named by a full path without a base folder
// land at the archive's root, whatever folder the program runs in.
TEST(DiskAdd, OwnFileAndFullPathsWithoutABaseFolder) {
    TTree tree;
    const std::string zip = tree.Root + "/self.zip";
    {
        TZipArchiver z;
        z.SetFileName(zip);
        z.SetBaseDir(tree.Root);
        z.OpenArchive(fmCreate);
        z.AddFiles("*.*", TZFSearchAttr::EveryItem & ~faDirectory, "");
    }
    EXPECT_EQ(ListedNames(zip), (std::vector<std::string>{".dot.jpg", "B.JPG", "a.jpg", "ro.txt", "sub/b.jpg",
                                                          "sub/x.tmp", "sub/deep/c.jpg"}));
    const std::string zip2 = tree.Dir / "full.zip";
    {
        TZipArchiver z;
        z.SetFileName(zip2);
        z.Options().Recurse = false;
        z.OpenArchive(fmCreate);
        z.AddFiles(tree.Root + "/sub/deep/c.jpg", TZFSearchAttr::EveryItem, "");
        z.AddFiles(tree.Root + "/a.jpg", TZFSearchAttr::EveryItem, "");
    }
    EXPECT_EQ(ListedNames(zip2), (std::vector<std::string>{"c.jpg", "a.jpg"}));
}

TEST(DiskAdd, NoCompressionMasksStoreMatchingFiles) {
    TTree tree;
    WriteFile(tree.Root + "/big.txt", std::string(100000, 'a'));
    const std::string zip = tree.Dir / "nc.zip";
    {
        TZipArchiver z;
        z.SetFileName(zip);
        z.SetBaseDir(tree.Root);
        z.SetNoCompressionMasks({"*.jpg"});
        z.Options().Recurse = false;
        z.OpenArchive(fmCreate);
        z.AddFiles("*.*", TZFSearchAttr::EveryItem & ~faDirectory, "");
    }
    EXPECT_EQ(RunPython("import sys, zipfile\n"
                        "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, i.compress_type)\n",
                        {zip}),
              ".dot.jpg 0\nB.JPG 0\na.jpg 0\nbig.txt 8\nro.txt 8\n");
}

// What the local headers say, read by zipinfo: the version by the name code page, UTF-8 names under bit 11,
// the Unicode-name record, folders, Zip64 under zmAlways and traditional encryption.
TEST(DiskAdd, LocalHeaderFields) {
    TTempDir dir;
    WriteFile(dir / "src/photo.jpg", "photo bytes");
    WriteFile(dir / "src/\xe6\x97\xa5\xe6\x9c\xac.txt", "nihon");  // outside both code pages
    fs::create_directories(dir / "src/folder");
    struct Case {
        bool oem, unicode, encrypted;
        TZip64Mode zip64;
    };
    for (const Case c : {Case{true, false, false, TZip64Mode::zmDisabled}, Case{false, false, false, TZip64Mode::zmAuto},
                         Case{true, true, false, TZip64Mode::zmAlways}, Case{true, false, true, TZip64Mode::zmDisabled}}) {
        SCOPED_TRACE(testing::Message() << "oem " << c.oem << " unicode " << c.unicode << " enc " << c.encrypted
                                        << " zip64 " << int(c.zip64));
        const std::string zip = dir / "fields.zip";
        fs::remove(zip);
        {
            TZipArchiver z;
            z.SetFileName(zip);
            z.SetBaseDir(dir / "src");
            z.Options().OEMFileNames = c.oem;
            z.SetUnicodeFilenames(c.unicode);
            z.SetZip64Mode(c.zip64);
            if (c.encrypted) z.SetPassword(ToSecure("pw"));
            z.OpenArchive(fmCreate);
            z.AddFiles("*", TZFSearchAttr::EveryItem | faDirectory, "");
        }
        EXPECT_EQ(OracleFailures(zip, c.encrypted ? "pw" : ""), "");
        // Local and central fields side by side, from the bytes themselves.
        const std::string fields = RunPython(
            "import sys, zipfile, struct\n"
            "f = open(sys.argv[1], 'rb').read()\n"
            "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
            "    o = i.header_offset\n"
            "    v, flag, m, crc, cs, us, n, e = struct.unpack_from('<HHHxxxxIIIHH', f, o + 4)\n"
            "    extra = f[o + 30 + n: o + 30 + n + e]\n"
            "    ids = []\n"
            "    while len(extra) >= 4:\n"
            "        t, l = struct.unpack_from('<HH', extra); ids.append('%04x' % t); extra = extra[4 + l:]\n"
            "    print(i.filename, v, hex(flag), m, i.create_version, i.extract_version, ','.join(ids))\n",
            {zip});
        // The local version says which code page the name is in (20 OEM, 0x0B14 ANSI) or 45 for Zip64; the
        // central one carries the same (Python shows its low byte).
        const std::string local = c.zip64 == TZip64Mode::zmAlways ? "45" : c.oem ? "20" : "2836";
        const std::string central = c.zip64 == TZip64Mode::zmAlways ? "45" : "20";
        const std::string nu = c.unicode ? "554e" : "";
        const std::string local64 = c.zip64 == TZip64Mode::zmAlways ? "0001" : "";
        auto join = [](std::string a, const std::string& b) { return a.empty() ? b : b.empty() ? a : a + "," + b; };
        std::ostringstream want;
        want << "photo.jpg " << local << " " << (c.encrypted ? "0x1" : "0x0") << " 8 " << central << " " << central
             << " " << join(local64, nu) << "\n";
        want << "\xe6\x97\xa5\xe6\x9c\xac.txt " << local << " " << (c.encrypted ? "0x801" : "0x800") << " 8 " << central
             << " " << central << " " << join(local64, nu) << "\n";
        // Folders have no data: no local Zip64 record even under zmAlways.
        want << "folder/ " << local << " 0x2 0 " << central << " " << central << " " << nu << "\n";
        EXPECT_EQ(fields, want.str());
    }
}

// A failed item retried with the Unicode-name records on carries each record once, in both headers.
TEST(DiskAdd, RetriedItemCarriesItsRecordsOnce) {
    TTempDir dir;
    WriteFile(dir / "src/a.txt", "alpha");
    const std::string zip = dir / "retry.zip";
    TZipArchiver z;
    z.SetFileName(zip);
    z.SetBaseDir(dir / "src");
    z.SetUnicodeFilenames(true);
    z.OpenArchive(fmCreate);
    int calls = 0;
    z.OnProcessFileFailure = [&](TZFBaseArchiver*, const std::string&, TZFProcessOperation, std::int32_t, std::int32_t,
                                 const std::string&, TZFAction& action) {
        ++calls;
        // The file comes back between the attempts.
        WriteFile(dir / "src/a.txt", "alpha again");
        action = TZFAction::fxaRetry;
    };
    z.BeginUpdate();
    z.AddFiles("a.txt", TZFSearchAttr::EveryItem, "");
    fs::remove(dir / "src/a.txt");  // the first attempt cannot open it
    z.EndUpdate();
    z.CloseArchive();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(OracleFailures(zip), "");
    std::string details;
    RunCommand("zipdetails " + ShellQuote(zip) + " 2>&1", &details);
    std::size_t count = 0;
    for (std::size_t at = details.find("NUCX"); at != std::string::npos; at = details.find("NUCX", at + 1)) ++count;
    EXPECT_EQ(count, 2u) << details;  // one in the local header, one in the central one
}

// A source whose size could pass 32 bits is refused under zmDisabled before anything is written.
TEST(DiskAdd, HugeSourceWithoutZip64IsRefusedBeforeWriting) {
    TTempDir dir;
    const std::string big = dir / "src/big.bin";
    WriteFile(big, "");
    ASSERT_EQ(::truncate(big.c_str(), 4294967295LL), 0);  // sparse
    const std::string zip = dir / "z.zip";
    {
        TZipArchiver z;
        z.SetFileName(zip);
        z.OpenArchive(fmCreate);
        z.AddFromString("small.txt", "small");
    }
    const std::string before = ReadFile(zip);
    TZipArchiver z;
    z.SetFileName(zip);
    z.SetBaseDir(dir / "src");
    z.OpenArchive();
    std::vector<std::string> failed;
    RecordFailures(z, failed);
    z.AddFiles("big.bin", TZFSearchAttr::EveryItem, "");
    z.CloseArchive();
    EXPECT_EQ(failed, std::vector<std::string>{big + " 43"});
    EXPECT_TRUE(ReadFile(zip) == before);
}

TEST(DiskAdd, OverwritePromptWithAnotherNameKeepsBoth) {
    TTempDir dir;
    WriteFile(dir / "src/a.txt", "new");
    const std::string zip = dir / "p.zip";
    TZipArchiver z;
    z.SetFileName(zip);
    z.SetBaseDir(dir / "src");
    z.OpenArchive(fmCreate);
    z.AddFromString("a.txt", "old");
    z.Options().OverwriteMode = TZFOverwriteMode::omPrompt;
    z.OnConfirmOverwrite = [](TZFBaseArchiver*, const std::string&, std::string& dest, bool& confirm) {
        dest = "a (1).txt";
        confirm = true;
    };
    z.AddFiles("a.txt", TZFSearchAttr::EveryItem, "");
    z.CloseArchive();
    EXPECT_EQ(RunPython("import sys, zipfile\n"
                        "z = zipfile.ZipFile(sys.argv[1])\n"
                        "for i in z.infolist(): print(i.filename, z.read(i).decode())\n",
                        {zip}),
              "a.txt old\na (1).txt new\n");
}

// Moving deletes the sources only once the archive holding them is committed, never follows a folder link,
// and leaves what the link points to alone.
TEST(DiskAdd, MoveFilesDeletesSourcesButNotThroughLinks) {
    TTempDir dir;
    const std::string src = dir / "src";
    WriteFile(src + "/a.jpg", "a");
    WriteFile(src + "/sub/b.jpg", "b");
    WriteFile(dir / "elsewhere/keep.jpg", "keep");
    fs::create_directory_symlink(dir / "elsewhere", src + "/link");
    const std::string zip = dir / "m.zip";
    {
        TZipArchiver z;
        z.SetFileName(zip);
        z.SetBaseDir(src);
        z.OpenArchive(fmCreate);
        z.MoveFiles("*.*", TZFSearchAttr::EveryItem | faDirectory, "");
    }
    EXPECT_EQ(OracleFailures(zip), "");
    EXPECT_FALSE(fs::exists(src + "/a.jpg"));
    EXPECT_FALSE(fs::exists(src + "/sub"));
    EXPECT_EQ(ReadFile(dir / "elsewhere/keep.jpg"), "keep");
    const auto names = ListedNames(zip);
    EXPECT_NE(std::find(names.begin(), names.end(), "sub/b.jpg"), names.end());
}

// The program opens the image files it adds by itself; the attributes it stores for them follow the rule of
// the engine's disk search: archive or folder bit, and read-only where the owner may not write.
TEST(DiskAdd, TheProgramsAttributeRuleIsTheSearchsRule) {
    TTempDir dir;
    const struct {
        const char* Name;
        mode_t Mode;
        std::int32_t Attr;
    } cases[] = {
        {"file", 0644, 0x20},      {"ro", 0444, 0x21},       {"owner_ro", 0466, 0x21},
        {"folder/", 0755, 0x10},   {"rofolder/", 0555, 0x11},
    };
    for (const auto& c : cases) {
        const std::string path = dir / c.Name;
        if (path.back() == '/')
            fs::create_directory(path);
        else
            WriteFile(path, "x");
        ::chmod(path.c_str(), c.Mode);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(DosAttrOfMode(st.st_mode), c.Attr) << c.Name;
        EXPECT_EQ(ZFDiskFileInfo(path).Attr, c.Attr) << c.Name;
    }
}
