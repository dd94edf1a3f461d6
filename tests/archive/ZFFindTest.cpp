// FindFirst and FindNext over an archive written by Python: masks, recursion, attribute filters, exclusions,
// plain names through the name index, and the fields of the search record.
#include <gtest/gtest.h>

#include <sstream>

#include "TestUtil.h"
#include "archive/ZipArchiver.h"

using namespace pandrel;
using namespace pandrel::test;

namespace {

// Shares one archive among all tests of the suite and opens it afresh in a new archiver for each
// test, so options changed in one test do not carry into the next.
struct TFindTest : ::testing::Test {
    // Runs once before the suite: the Python script writes find.zip into a temporary folder, and a
    // nonzero exit stops the setup.
    static void SetUpTestSuite() {
        Dir = new TTempDir;
        const std::string script = std::string(PANDREL_TEST_SCRIPTS) + "/core_find.py";
        ASSERT_EQ(RunCommand(std::string(PANDREL_PYTHON) + " " + ShellQuote(script) + " " + ShellQuote(*Dir / "find.zip")), 0);
    }
    // Deletes the temporary folder object once every test of the suite has run.
    static void TearDownTestSuite() {
        delete Dir;
        Dir = nullptr;
    }
    // gtest builds a new fixture for each test, so z starts from default options every time.
    void SetUp() override {
        z.SetFileName(*Dir / "find.zip");
        z.OpenArchive(0);
    }

    // Every name a search returns, as folder plus name.
    std::vector<std::string> Names(const std::string& mask, std::int32_t attr, const std::string& exclusion = "") {
        std::vector<std::string> out;
        TZFArchiveItem f;
        // FindFirst starts the search and fills f. FindNext takes the same record back, since the
        // search state travels in it (its Handle), and each call returns false once nothing more
        // matches.
        for (bool found = z.FindFirst(mask, f, attr, exclusion); found; found = z.FindNext(f))
            out.push_back(f.StoredPath + f.FileName);
        return out;
    }
    std::vector<std::string> ListNames() {
        std::vector<std::string> out;
        TZFArchiveItem f;
        // The maskless FindFirst searches with the masks, exclusions and options set on the
        // archiver beforehand, not with arguments.
        for (bool found = z.FindFirst(f); found; found = z.FindNext(f)) out.push_back(f.StoredPath + f.FileName);
        return out;
    }

    // Static so the archive is written once for the whole suite rather than once per test.
    static TTempDir* Dir;
    TZipArchiver z;
};
TTempDir* TFindTest::Dir = nullptr;

using V = std::vector<std::string>;

}  // namespace

// Each row runs one mask search on the same archiver. The list named all holds every entry in
// archive order, with folders named without a trailing slash. Matching ignores case in names and
// folders alike, and results keep the archive's order.
TEST_F(TFindTest, MaskTable) {
    const V all = {"a.jpg", "B.JPG", "readme", "dot.", "x.txt", "sub", "sub/b.jpg", "sub/deep", "sub/deep/c.jpg",
                   "hidden.jpg", "system.jpg", "secret", "Photos/IMG.JPG", "photos/img2.jpg", "empty.jpg"};
    struct Case {
        const char* mask;
        bool recurse;
        std::int32_t attr;
        const char* exclusion;
        V names;
    };
    // Comparing rows shows the attribute filters. With 16, hidden.jpg, system.jpg and secret are
    // left out. With 495, sub, sub/deep and secret are left out while hidden.jpg and system.jpg
    // are kept. With 0x12, system.jpg alone is left out. "*." matches names with no extension and
    // "dot.", "?.jpg" takes one-character names in every folder, and an empty mask finds nothing.
    const Case cases[] = {
        {"*.*", true, TZFSearchAttr::EveryItem, "", all},
        {"*.jpg", true, 16, "", {"a.jpg", "B.JPG", "sub/b.jpg", "sub/deep/c.jpg", "Photos/IMG.JPG", "photos/img2.jpg", "empty.jpg"}},
        {"*.JPG", false, 16, "", {"a.jpg", "B.JPG", "empty.jpg"}},
        {"*.jpg", true, 495, "",
         {"a.jpg", "B.JPG", "sub/b.jpg", "sub/deep/c.jpg", "hidden.jpg", "system.jpg", "Photos/IMG.JPG", "photos/img2.jpg",
          "empty.jpg"}},
        {"*", true, 16, "",
         {"a.jpg", "B.JPG", "readme", "dot.", "x.txt", "sub", "sub/b.jpg", "sub/deep", "sub/deep/c.jpg", "Photos/IMG.JPG",
          "photos/img2.jpg", "empty.jpg"}},
        {"*.*", true, 495, "",
         {"a.jpg", "B.JPG", "readme", "dot.", "x.txt", "sub/b.jpg", "sub/deep/c.jpg", "hidden.jpg", "system.jpg",
          "Photos/IMG.JPG", "photos/img2.jpg", "empty.jpg"}},
        {"*.", false, 16, "", {"readme", "dot.", "sub"}},
        {"*.", true, 495, "", {"readme", "dot."}},
        {"*.jpg", true, 16, "sub/*", {"a.jpg", "B.JPG", "Photos/IMG.JPG", "photos/img2.jpg", "empty.jpg"}},
        {"*.jpg", true, 16, "sub\\*", {"a.jpg", "B.JPG", "Photos/IMG.JPG", "photos/img2.jpg", "empty.jpg"}},
        {"*.jpg", true, 16, "*img*", {"a.jpg", "B.JPG", "sub/b.jpg", "sub/deep/c.jpg", "empty.jpg"}},
        {"photos/*.jpg", false, 16, "", {"Photos/IMG.JPG", "photos/img2.jpg"}},
        {"photos\\*.jpg", false, 16, "", {"Photos/IMG.JPG", "photos/img2.jpg"}},
        {"sub/*", true, 16, "", {"sub/b.jpg", "sub/deep", "sub/deep/c.jpg"}},
        {"?.jpg", true, 16, "", {"a.jpg", "B.JPG", "sub/b.jpg", "sub/deep/c.jpg"}},
        {"*", true, 0x12, "", {"a.jpg", "B.JPG", "readme", "dot.", "x.txt", "sub", "sub/b.jpg", "sub/deep",
                               "sub/deep/c.jpg", "hidden.jpg", "secret", "Photos/IMG.JPG", "photos/img2.jpg", "empty.jpg"}},
        {"", true, 16, "", {}},
        {"*.gif", true, 16, "", {}},
        // Plain names: one lookup, no attribute or exclusion filter, at most one item.
        {"sub/b.jpg", false, 16, "", {"sub/b.jpg"}},
        {"hidden.jpg", false, 16, "*.jpg", {"hidden.jpg"}},
        {"PHOTOS/img.jpg", false, 0, "", {"Photos/IMG.JPG"}},
        {"sub\\b.jpg", false, 16, "", {"sub/b.jpg"}},
        {"b.jpg", false, 16, "", {"B.JPG"}},
        // A plain name with recursion is matched like a mask, against the whole name or the name part.
        {"b.jpg", true, 16, "", {"B.JPG", "sub/b.jpg"}},
        {"sub/b.jpg", true, 16, "", {"sub/b.jpg"}},
    };
    for (const auto& c : cases) {
        // Options persist on the archiver between searches, so every row sets Recurse itself.
        z.Options().Recurse = c.recurse;
        EXPECT_EQ(Names(c.mask, c.attr, c.exclusion), c.names)
            << "mask " << c.mask << " recurse " << c.recurse << " attr " << c.attr << " exclusion " << c.exclusion;
    }
}

// Searches driven by SetFileMasks and SetExclusionMasks. Several masks merge into one pass in
// archive order, an exclusion of "*" drops everything, and an empty mask list finds nothing.
TEST_F(TFindTest, ListSearch) {
    struct Case {
        V masks, exclusions;
        bool recurse;
        std::int32_t attr;
        V names;
    };
    const Case cases[] = {
        {{"*.jpg"}, {"sub/deep/*"}, true, TZFSearchAttr::EveryItem,
         {"a.jpg", "B.JPG", "sub/b.jpg", "hidden.jpg", "system.jpg", "Photos/IMG.JPG", "photos/img2.jpg", "empty.jpg"}},
        {{"*.jpg"}, {}, false, TZFSearchAttr::EveryItem, {"a.jpg", "B.JPG", "hidden.jpg", "system.jpg", "empty.jpg"}},
        {{"sub/*.jpg"}, {}, false, TZFSearchAttr::EveryItem, {"sub/b.jpg"}},
        {{"readme", "*.txt"}, {}, true, 16, {"readme", "x.txt"}},
        {{"*.jpg"}, {"*"}, true, TZFSearchAttr::EveryItem, {}},
        {{}, {}, true, TZFSearchAttr::EveryItem, {}},
    };
    for (const auto& c : cases) {
        // Masks, exclusions, Recurse and SearchAttr all stay set from row to row, so each row sets
        // all four.
        z.SetFileMasks(c.masks);
        z.SetExclusionMasks(c.exclusions);
        z.Options().Recurse = c.recurse;
        z.Options().SearchAttr = c.attr;
        EXPECT_EQ(ListNames(), c.names) << c.masks.size() << " recurse " << c.recurse;
    }
    // A record used for a mask search before starts the list search afresh.
    z.SetFileMasks({"*.txt"});
    z.SetExclusionMasks({});
    z.Options().Recurse = false;
    TZFArchiveItem f;
    // Leaves f holding a plain-name search for a.jpg.
    ASSERT_TRUE(z.FindFirst("a.jpg", f, 16));
    // The maskless call restarts the record and searches with the list masks, so with "*.txt" and
    // no recursion only x.txt is found.
    ASSERT_TRUE(z.FindFirst(f));
    EXPECT_EQ(f.FileName, "x.txt");
    EXPECT_FALSE(z.FindNext(f));
}

// Compares each search record with what Python's zipfile reads from the same archive, entry by
// entry in order.
TEST_F(TFindTest, RecordFieldsMatchPython) {
    // Date and time are packed as in zip headers, with seconds halved: 10:30:20 gives (10 << 11) |
    // (30 << 5) | 10 = 21450. An empty comment prints "-" so every line splits into nine fields.
    const std::string py = RunPython(
        "import sys, zipfile\n"
        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
        "  d = i.date_time\n"
        "  print(i.filename, i.compress_size, i.file_size, i.CRC, i.external_attr, i.flag_bits & 1,\n"
        "        (d[0]-1980)<<9 | d[1]<<5 | d[2], d[3]<<11 | d[4]<<5 | d[5]//2, i.comment.decode() or '-')\n",
        {*Dir / "find.zip"});
    std::istringstream in(py);
    TZFArchiveItem f;
    // faAnyFile takes every entry, including the folders and the entries that attribute 16 left
    // out above.
    bool found = z.FindFirst("*.*", f, faAnyFile);
    int n = 0;
    std::string name, comment;
    std::int64_t comp, size;
    std::uint32_t crc, attr, date, time;
    int encrypted;
    // Reading by whitespace needs names and comments without spaces, which holds for this archive.
    // The loop ends when the output runs out.
    while (in >> name >> comp >> size >> crc >> attr >> encrypted >> date >> time >> comment) {
        ASSERT_TRUE(found) << name;
        // zipfile keeps the trailing slash on folder names; the search record does not.
        if (name.back() == '/') name.pop_back();
        EXPECT_EQ(f.StoredPath + f.FileName, name);
        EXPECT_EQ(f.CompressedSize, comp) << name;
        EXPECT_EQ(f.UncompressedSize, size) << name;
        // Cast so the comparison holds whatever signedness CRC has in the record.
        EXPECT_EQ(static_cast<std::uint32_t>(f.CRC), crc) << name;
        EXPECT_EQ(f.ExternalFileAttributes, attr) << name;
        EXPECT_EQ(f.Encrypted, encrypted != 0);
        EXPECT_EQ(f.LastModFileDate, date) << name;
        EXPECT_EQ(f.LastModFileTime, time) << name;
        EXPECT_EQ(f.Comment, comment == "-" ? "" : comment) << name;
        // The rate is the share saved, in percent: 30 packed bytes of 100 gives 70. An entry that
        // grew would go negative and is held at 0, and an empty entry counts as 100.
        const double rate = size > 0 ? std::max(0.0, (1.0 - double(comp) / double(size)) * 100.0) : 100.0;
        EXPECT_DOUBLE_EQ(f.CompressionRate, rate) << name;
        if (name == "x.txt") {
            EXPECT_EQ(f.CompressionRate, 0);  // the entry grew
        }
        if (name == "empty.jpg") {
            EXPECT_EQ(f.CompressionRate, 100);
        }
        found = z.FindNext(f);
        ++n;
    }
    // All 15 entries are seen, and the search ends exactly where zipfile's list does.
    EXPECT_EQ(n, 15);
    EXPECT_FALSE(found);
}

TEST_F(TFindTest, FoldersAndCounts) {
    TZFArchiveItem f;
    z.Options().Recurse = false;
    // A mask with a trailing slash names the folder itself, split into its name and the path above
    // it.
    ASSERT_TRUE(z.FindFirst("sub/deep/", f, 16));
    EXPECT_EQ(f.FileName, "deep");
    EXPECT_EQ(f.StoredPath, "sub/");
    // Three folders; the hidden one is not found by the count's search and so counts as a file.
    EXPECT_EQ(z.FileCount(), 13);
    // FileCount changes Recurse for its own search and puts it back.
    EXPECT_FALSE(z.Options().Recurse);  // restored after the count

    // After a failed search FindNext keeps failing and only moves ItemNo on.
    ASSERT_FALSE(z.FindFirst("*.gif", f, 16));
    // Each FindNext after a failed search still advances ItemNo by one, as the +2 after two calls
    // shows.
    const std::int32_t item = f.Handle.ItemNo;
    EXPECT_FALSE(z.FindNext(f));
    EXPECT_FALSE(z.FindNext(f));
    EXPECT_EQ(f.Handle.ItemNo, item + 2);
    // A plain name found once is not found again.
    ASSERT_TRUE(z.FindFirst("readme", f, 16));
    EXPECT_FALSE(z.FindNext(f));

    z.CloseArchive();
    // Searching a closed archive throws rather than returning false.
    EXPECT_THROW(z.FindFirst("*", f, 16), EZFException);
}

// Builds the same folder with whichever of zip and 7zz is installed and checks the listing against
// zipfile's name list. A missing tool skips only that tool.
TEST(ZFFindOracles, ListsWhatOtherToolsWrite) {
    TTempDir dir;
    WriteFile(dir / "src/a.txt", "alpha");
    WriteFile(dir / "src/sub/b.jpg", RandomData(5000));
    // An empty file whose name holds a space, two levels deep.
    WriteFile(dir / "src/sub/deep/c d.txt", "");
    const std::string src = ShellQuote((dir / "src"));
    const std::pair<std::string, std::string> tools[] = {
        {"zip", "cd " + src + " && zip -qr ../zip.zip ."},
        {"7zz", "cd " + src + " && 7zz a -tzip -bd ../7z.zip . >/dev/null"},
    };
    for (const auto& [tool, command] : tools) {
        // command -v fails when the tool is not on the path.
        if (RunCommand("command -v " + tool + " >/dev/null") != 0) continue;
        const std::string archive = dir / (tool == "zip" ? "zip.zip" : "7z.zip");
        ASSERT_EQ(RunCommand(command), 0) << tool;
        // Names are joined with '|' after dropping folder slashes, and print adds a newline, which
        // is why the listing gets one appended below.
        const std::string expected = RunPython(
            "import sys, zipfile\n"
            "print('|'.join(n.rstrip('/') for n in zipfile.ZipFile(sys.argv[1]).namelist()))\n",
            {archive});
        TZipArchiver z;
        z.SetFileName(archive);
        z.OpenArchive(0);
        std::string listed;
        TZFArchiveItem f;
        for (bool found = z.FindFirst("*.*", f, faAnyFile); found; found = z.FindNext(f))
            listed += (listed.empty() ? "" : "|") + f.StoredPath + f.FileName;
        z.CloseArchive();
        EXPECT_EQ(listed + "\n", expected) << tool;
    }
}
