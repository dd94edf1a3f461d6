// Code pages, stored-name encoding, the mask matcher and the path and file helpers.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>

#include "TestUtil.h"
#include "archive/ZFCodePage.h"
#include "archive/ZFFileUtils.h"
#include "archive/ZFNames.h"
#include "base/Utf.h"

using namespace pandrel;
using namespace pandrel::test;

// Reads the Python output as 512 numbers in order: one line of 256 for cp437, then one for cp1252.
// A byte that decodes to nothing prints its own value, so it is expected to map to the code point
// equal to the byte.
TEST(ZFCodePage, TablesMatchPythonCodecs) {
    // Python's cp1252 leaves five bytes undefined; they stand for the C1 controls of the same value.
    const std::string out = RunPython(
        "for cp in ('cp437','cp1252'):\n"
        "  print(' '.join(str(ord(bytes([b]).decode(cp, errors='ignore')) if bytes([b]).decode(cp, errors='ignore') else b)"
        " for b in range(256)))\n");
    std::istringstream in(out);
    // The order cpOem then cpAnsi must match the order of the pages in the Python loop, because
    // the numbers are read from the stream one after another.
    for (TZFCodePage cp : {TZFCodePage::cpOem, TZFCodePage::cpAnsi}) {
        for (int b = 0; b < 256; ++b) {
            unsigned long expected = 0;
            // Stops the test if Python printed fewer numbers than expected, instead of comparing
            // against zeros.
            ASSERT_TRUE(in >> expected);
            EXPECT_EQ(ZFCodePageChar(cp, static_cast<unsigned char>(b)), expected) << int(cp) << " byte " << b;
            // Every byte survives the trip through text and back.
            TRawByteString back;
            EXPECT_TRUE(ZFUtf8ToCodePage(ZFCodePageToUtf8(std::string(1, char(b)), cp), cp, back));
            EXPECT_EQ(back, std::string(1, char(b)));
        }
    }
}

TEST(ZFCodePage, ConversionsBetweenPages) {
    // e acute is 0xE9 in 1252 and 0x82 in 437; the euro sign has no place in 437.
    EXPECT_EQ(ZFAnsiToOem("a\xE9\x80"), "a\x82?");
    // The third byte has no 1252 counterpart, so it becomes '?' just as the euro sign did in the
    // line above.
    EXPECT_EQ(ZFOemToAnsi("a\x82\xB0"), "a\xE9?");
    TRawByteString bytes;
    // The three-byte CJK character is not in 1252. The call returns false and writes a single '?'
    // for it, while the ASCII on both sides is kept.
    EXPECT_FALSE(ZFUtf8ToCodePage("x\xE6\x97\xA5y", TZFCodePage::cpAnsi, bytes));
    EXPECT_EQ(bytes, "x?y");
    // Malformed UTF-8 also returns false. What lands in bytes is not checked here.
    EXPECT_FALSE(ZFUtf8ToCodePage("bad\xFF", TZFCodePage::cpAnsi, bytes));
}

// A sample counts as UTF-8 only when it decodes strictly and has at least one byte of 0x80 or
// above, so pure ASCII names are expected to report false.
TEST(ZFNames, Utf8DetectionMatchesPythonStrictDecoder) {
    // Short strings biased towards bytes that make or break UTF-8 sequences.
    std::mt19937 gen(7);
    const unsigned char interesting[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                         0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    std::vector<std::string> samples;
    for (int i = 0; i < 4000; ++i) {
        std::string s;
        // Each sample has 1 to 6 pieces, and each piece is either a whole encoded code point or a
        // single raw byte.
        int len = 1 + static_cast<int>(gen() % 6);
        for (int k = 0; k < len; ++k) {
            if (gen() % 3 == 0) {
                // Two times in three the code point is in 0x80..0x7FF (two UTF-8 bytes). Otherwise
                // it is in 0x800..0x10FFFF (three or four bytes).
                char32_t cp = gen() % 3 ? 0x80 + gen() % 0x780 : 0x800 + gen() % 0x10F800;
                // Surrogates are swapped for 0xE000 because their UTF-8 form is rejected by
                // Python's strict decoder and would not be a valid sequence.
                AppendUtf8(s, cp >= 0xD800 && cp <= 0xDFFF ? 0xE000 : cp);
            } else {
                // Half of the raw bytes come from the list of boundary bytes above, and half are
                // uniformly random.
                s += static_cast<char>(gen() % 2 ? interesting[gen() % sizeof interesting] : gen() & 0xFF);
            }
        }
        samples.push_back(s);
    }
    TTempDir dir;
    // The samples go to Python as hex, one per line, because the raw bytes may contain newlines or
    // other bytes that would break a line-based file.
    std::string hex;
    for (const auto& s : samples) {
        for (unsigned char c : s) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", c);
            hex += h;
        }
        hex += '\n';
    }
    WriteFile(dir / "samples.txt", hex);
    const std::string out = RunPython(
        "import sys\n"
        "for line in open(sys.argv[1]):\n"
        "  b = bytes.fromhex(line.strip())\n"
        "  try:\n"
        "    b.decode('utf-8', 'strict'); ok = any(x >= 0x80 for x in b)\n"
        "  except UnicodeDecodeError:\n"
        "    ok = False\n"
        "  print(int(ok), end='')\n",
        {dir / "samples.txt"});
    // Python prints one digit per sample with no separator, so the output length must equal the
    // sample count for the index pairing below to hold.
    ASSERT_EQ(out.size(), samples.size());
    int utf8 = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::string name;
        bool asUtf8 = ZFFromStoredName(samples[i], name);
        EXPECT_EQ(asUtf8, out[i] == '1') << "sample " << i;
        utf8 += asUtf8;
        if (!asUtf8) {
            // A name that is not taken as UTF-8 must read exactly as its bytes decoded through
            // cp1252.
            EXPECT_EQ(name, ZFCodePageToUtf8(samples[i], TZFCodePage::cpAnsi));
        }
    }
    EXPECT_GT(utf8, 100);  // the samples reach both branches
}

// Each row is stored with ZFToStoredName and read back. The flag reports whether UTF-8 was used,
// and the text must return unchanged.
TEST(ZFNames, StoredNameTable) {
    struct Case {
        const char* name;
        bool oem;
        bool utf8;
        const char* bytes;
    };
    const Case cases[] = {
        {"photo.jpg", false, false, "photo.jpg"},
        {"photo.jpg", true, false, "photo.jpg"},
        {"caf\xC3\xA9.jpg", false, false, "caf\xE9.jpg"},
        {"caf\xC3\xA9.jpg", true, false, "caf\x82.jpg"},
        // The euro sign and S caron exist in 1252 only: with OEM names they go as UTF-8, never changed.
        {"\xE2\x82\xAC", false, false, "\x80"},
        {"\xE2\x82\xAC", true, true, "\xE2\x82\xAC"},
        {"\xC5\xA0", false, false, "\x8A"},
        {"\xC5\xA0", true, true, "\xC5\xA0"},
        {"\xE6\x97\xA5\xE6\x9C\xAC.jpg", false, true, "\xE6\x97\xA5\xE6\x9C\xAC.jpg"},
        // "Ã©" is C3 A9 in 1252, which would read back as "é": stored as UTF-8 instead.
        {"\xC3\x83\xC2\xA9", false, true, "\xC3\x83\xC2\xA9"},
        // A C1 control stands for one of 1252's undefined bytes.
        {"\xC2\x81", false, false, "\x81"},
        {"", false, false, ""},
    };
    for (const auto& c : cases) {
        TRawByteString bytes;
        EXPECT_EQ(ZFToStoredName(c.name, bytes, c.oem), c.utf8) << c.name;
        EXPECT_EQ(bytes, std::string(c.bytes)) << c.name;
        std::string back;
        // The name is read back as OEM only when it was written in OEM. A name that fell back to
        // UTF-8 is read without the OEM flag, as a reader would after seeing the UTF-8 marker.
        EXPECT_EQ(ZFFromStoredName(bytes, back, c.oem && !c.utf8), c.utf8);
        EXPECT_EQ(back, c.name);
    }
    std::string name;
    // Valid non-ASCII UTF-8 is reported as UTF-8 and passed through unchanged.
    EXPECT_TRUE(ZFFromStoredName("\xC3\xA9", name));
    EXPECT_EQ(name, "\xC3\xA9");
    // A lone 0xE9 is not valid UTF-8, so it is read as 1252. It gives the same e acute, but the
    // function returns false.
    EXPECT_FALSE(ZFFromStoredName("\xE9", name));
    EXPECT_EQ(name, "\xC3\xA9");
}

TEST(ZFNames, LongAndRandomNamesSurviveTheRoundTrip) {
    // 100 CJK characters are 300 bytes of UTF-8: all of them are kept.
    std::string longName;
    for (int i = 0; i < 100; ++i) longName += "\xE6\x97\xA5";
    TRawByteString bytes;
    EXPECT_TRUE(ZFToStoredName(longName, bytes));
    EXPECT_EQ(bytes, longName);

    // The pool mixes ASCII, the path separator, code points whose UTF-8 bytes resemble 1252 text
    // (0xC3 and 0xA9, as in the table above), a C1 control, and code points of two, three and four
    // UTF-8 bytes (0x1F600 needs four).
    const char32_t pool[] = {U'a', U'Z', U'.', U'/', U'~', 0xE9, 0xC3, 0xA9, 0x20AC, 0x160, 0x2591, 0x3B1,
                             0x65E5, 0x81, 0xFC, 0x1F600};
    std::mt19937 gen(3);
    for (int i = 0; i < 3000; ++i) {
        std::string n;
        for (int k = 0, len = 1 + static_cast<int>(gen() % 8); k < len; ++k) AppendUtf8(n, pool[gen() % std::size(pool)]);
        for (bool oem : {false, true}) {
            bool utf8 = ZFToStoredName(n, bytes, oem);
            std::string back;
            // ASSERT ends the test at the first name that fails, instead of reporting up to 6000
            // failures.
            ASSERT_EQ(ZFFromStoredName(bytes, back, oem && !utf8), utf8) << n;
            ASSERT_EQ(back, n);
        }
    }
}

namespace {

// The matcher's rules written as plain recursion, as the reference for the table below.
bool NaiveMatch(const std::string& e, std::size_t i, const std::string& p, std::size_t j, bool ci) {
    // A remaining "*.*" matches anything, even an empty name or one without a dot. It is checked
    // only when a call starts, which is at the pattern start or just after a '*', so "a*.*" still
    // needs a dot after the "a".
    if (p.compare(j, std::string::npos, "*.*") == 0) return true;
    // With ci set, only ASCII A to Z are folded, to lower case.
    auto low = [&](char c) { return ci && c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    for (;;) {
        // A single trailing '*' takes the rest of the name, including nothing.
        if (p.compare(j, std::string::npos, "*") == 0) return true;
        // When the name runs out, only an exhausted pattern matches, so a leftover "?" or "**"
        // fails.
        if (i == e.size()) return j == p.size();
        if (j == p.size()) return false;
        if (p[j] == '*') {
            // k stops before the end of the name, so a '*' followed by more pattern must leave at
            // least one character for it. This is why "a**" fails on "a" while "a*" matches.
            for (std::size_t k = i; k < e.size(); ++k)
                if (NaiveMatch(e, k, p, j + 1, ci)) return true;
            return false;
        }
        // '?' accepts any single byte here. That is enough because the random inputs below are
        // ASCII only.
        if (p[j] != '?' && low(p[j]) != low(e[i])) return false;
        ++i;
        ++j;
    }
}

}  // namespace

TEST(ZFNames, MatchPatternTable) {
    struct Case {
        const char* name;
        const char* mask;
        bool ci;
        bool match;
    };
    const Case cases[] = {
        {"readme.txt", "*.*", true, true},   {"readme", "*.*", true, true},
        {"", "*.*", true, true},             {"IMG_01.JPG", "img_??.jpg", true, true},
        {"IMG_01.JPG", "img_??.jpg", false, false},
        {"ab", "a*.*", true, false},         {"a.b", "a*.*", true, true},
        {"ab", "*", true, true},             {"", "*", true, true},
        {"", "?", true, false},              {"a", "?", true, true},
        {"ab", "?", true, false},            {"abc", "a**", true, true},
        {"abc", "**.*", true, true},         {"a", "a*", true, true},
        {"a", "a**", true, false},           {"photo.jpg", "*.JPG", true, true},
        {"photo.jpeg", "*.jpg", true, false}, {"x.jpg.bak", "*.jpg", true, false},
        {"\xC3\x89", "\xC3\xA9", true, false},  // E acute does not fold
        {"\xC3\xA9t\xC3\xA9", "?t?", true, true},  // one UTF-8 sequence is one character
        {"a:b", "a:?", true, true},          {"abc", "", true, false},
        {"", "", true, true},                {"sub/b.jpg", "*/*.jpg", true, true},
    };
    for (const auto& c : cases) EXPECT_EQ(ZFMatchPattern(c.name, c.mask, c.ci), c.match) << c.name << " / " << c.mask;

    // Same answers as the plain recursion on random small inputs.
    std::mt19937 gen(11);
    // The alphabet contains 'A' so that case folding is exercised in both the name and the mask.
    const char alphabet[] = "ab.A*?";
    for (int n = 0; n < 20000; ++n) {
        std::string e, p;
        // Lengths run from 0 to 6, so empty names and empty masks are both generated.
        for (int k = 0, len = static_cast<int>(gen() % 7); k < len; ++k) e += "ab.A"[gen() % 4];
        for (int k = 0, len = static_cast<int>(gen() % 7); k < len; ++k) p += alphabet[gen() % 6];
        bool ci = gen() % 2;
        ASSERT_EQ(ZFMatchPattern(e, p, ci), NaiveMatch(e, 0, p, 0, ci)) << e << " / " << p;
    }

    // Inputs that take exponential time with plain backtracking finish at once.
    std::string name(3000, 'a'), mask;
    // Forty "*a" pairs over 3000 'a's give a huge number of ways to place the stars. The final
    // "*b" never matches, so a plain backtracking matcher would have to try them all.
    for (int i = 0; i < 40; ++i) mask += "*a";
    EXPECT_FALSE(ZFMatchPattern(name, mask + "*b", true));
    EXPECT_TRUE(ZFMatchPattern(name, mask + "*", true));
}

TEST(ZFNames, CaseAndReplace) {
    // Only ASCII letters change case. The two bytes of the accented letter are left as they are.
    EXPECT_EQ(ZFLowerCase("AbC\xC3\x89Z"), "abc\xC3\x89z");
    EXPECT_EQ(ZFUpperCase("abc\xC3\xA9z"), "ABC\xC3\xA9Z");
    EXPECT_EQ(ZFStringReplace("a\\b\\c", "\\", "/", rfReplaceAll), "a/b/c");
    // Without rfReplaceAll only the first occurrence is replaced.
    EXPECT_EQ(ZFStringReplace("a\\b\\c", "\\", "/", 0), "a/b\\c");
    EXPECT_EQ(ZFStringReplace("xAbyaB", "ab", "-", rfReplaceAll | rfIgnoreCase), "x-y-");
    // Without rfIgnoreCase, "Ab" does not match "ab" and nothing is replaced.
    EXPECT_EQ(ZFStringReplace("xAby", "ab", "-", rfReplaceAll), "xAby");
    // The size counts bytes, so one accented character gives 2.
    EXPECT_EQ(ZFStringByteSize("\xC3\xA9"), 2u);
}

TEST(ZFFileUtils, PathHelpers) {
    EXPECT_EQ(ZFIncludeTrailingBackslash("/a"), "/a/");
    EXPECT_EQ(ZFIncludeTrailingBackslash("/a/"), "/a/");
    // A backslash is an ordinary character, so a '/' is still added after it.
    EXPECT_EQ(ZFIncludeTrailingBackslash("a\\"), "a\\/");
    // Only one trailing slash is removed.
    EXPECT_EQ(ZFExcludeTrailingBackslash("/a//"), "/a/");
    EXPECT_EQ(ZFExcludeTrailingBackslash("/a\\"), "/a\\");
    // ':' has no drive meaning, so it stays part of the file name.
    EXPECT_EQ(ZFExtractFileName("/x/c:d.jpg"), "c:d.jpg");
    EXPECT_EQ(ZFExtractFilePath("/x/c:d.jpg"), "/x/");
    EXPECT_EQ(ZFExtractFilePath("name"), "");
    // The extension comes from the last dot in the file name only. The dot in the folder "x.d" is
    // ignored.
    EXPECT_EQ(ZFExtractFileExt("/x.d/a.tar.gz"), ".gz");
    EXPECT_EQ(ZFExtractFileExt("/x.d/readme"), "");
    EXPECT_EQ(ZFExtractFileExt("a."), ".");
    // When the base names a file, its folder "/a/b/" is the base.
    EXPECT_EQ(ZFExtractRelativePath("/a/b/base.zip", "/a/b/c/d.jpg"), "c/d.jpg");
    EXPECT_EQ(ZFExtractRelativePath("/a/b/", "/a/x/d.jpg"), "../x/d.jpg");
    // Every base level not shared with the target adds one "..". Here "/a/b/" versus "/" gives
    // two.
    EXPECT_EQ(ZFExtractRelativePath("/a/b/", "/d.jpg"), "../../d.jpg");
    // "." is dropped, ".." removes the previous level, repeated slashes collapse to one, and the
    // trailing slash is kept.
    EXPECT_EQ(ZFExpandFileName("/a/./b/../c//d/"), "/a/c/d/");
    // ".." at the root stays at the root.
    EXPECT_EQ(ZFExpandFileName("/../.."), "/");
    EXPECT_EQ(ZFExpandFileName("x/y"), ZFIncludeTrailingBackslash(ZFGetCurrentDir()) + "x/y");
    // An empty base falls back to the second argument, with a trailing slash added.
    EXPECT_EQ(ZFBaseDirectory("", "/cur"), "/cur/");
    EXPECT_EQ(ZFBaseDirectory("/b", "/cur"), "/b/");
}

TEST(ZFFileUtils, StoredPathTable) {
    TTempDir dir;
    const std::string root = dir.Path().string();
    fs::create_directories(dir / "pics/2014");
    fs::create_directories(dir / "other");
    const std::string pics = root + "/pics";
    const std::string rootStored = root.substr(1);  // full paths are stored without the leading "/"
    using M = TZFStorePathMode;
    struct Case {
        std::string file, base;
        M mode;
        std::string stored;
    };
    // Files under the base are stored relative to it. A file outside the base is stored as its
    // full path without the leading '/'. spNoPath keeps only the file name. A trailing slash is
    // dropped, and backslashes become '/'.
    const Case cases[] = {
        {pics + "/2014/a.jpg", pics, M::spRelativePath, "2014/a.jpg"},
        {pics + "/2014/a.jpg", pics + "/", M::spRelativePath, "2014/a.jpg"},
        {"2014/a.jpg", pics, M::spRelativePath, "2014/a.jpg"},
        {root + "/other/b.jpg", pics, M::spRelativePath, rootStored + "/other/b.jpg"},
        {pics + "/2014/a.jpg", pics, M::spNoPath, "a.jpg"},
        {root + "/other/b.jpg", pics, M::spNoPath, "b.jpg"},
        {pics + "/2014/a.jpg", pics, M::spFullPath, rootStored + "/pics/2014/a.jpg"},
        {pics + "/2014/a.jpg", pics, M::spFullPathWithDrive, rootStored + "/pics/2014/a.jpg"},
        {pics + "/2014/", pics, M::spRelativePath, "2014"},
        // No trailing-dot rule here, and ":" is an ordinary character.
        {pics + "/a.", pics, M::spRelativePath, "a."},
        {pics + "/c:d.jpg", pics, M::spRelativePath, "c:d.jpg"},
        {pics + "/x\\y.jpg", pics, M::spRelativePath, "x/y.jpg"},
        {"/", pics, M::spFullPath, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZFGetStoredPath(c.file, c.base, c.mode, pics), c.stored) << c.file << " base " << c.base;
    EXPECT_EQ(ZFExpandPath("", "", pics), pics + "/");
    // A path that does not exist is returned as given, with no trailing slash added.
    EXPECT_EQ(ZFExpandPath(root + "/missing", "", pics), root + "/missing");
    EXPECT_EQ(ZFExpandPath("/", "", pics), "/");
    // The relative second argument is resolved against the first, and its ".." is collapsed.
    EXPECT_EQ(ZFExpandPath(pics, "../other/b.jpg", ""), root + "/other/b.jpg");
}

TEST(ZFFileUtils, FilesAndAttributes) {
    TTempDir dir;
    const std::string a = dir / "a.txt", hidden = dir / ".h";
    WriteFile(a, "data");
    WriteFile(hidden, "");
    EXPECT_TRUE(ZFFileExists(a));
    EXPECT_FALSE(ZFFileExists(dir.Path()));
    EXPECT_TRUE(ZFDirectoryExists(dir.Path()));
    EXPECT_FALSE(ZFDirectoryExists(a));
    // Regular files report faArchive.
    EXPECT_EQ(ZFFileGetAttr(a), faArchive);
    // A name starting with '.' adds faHidden.
    EXPECT_EQ(ZFFileGetAttr(hidden), faArchive | faHidden);
    EXPECT_EQ(ZFFileGetAttr(dir.Path()), faDirectory);
    // A missing path gives -1 rather than a set of flags.
    EXPECT_EQ(ZFFileGetAttr(dir / "none"), -1);
    // Read-only is the owner's missing write bit (tests run as root, so the bits are checked, not open()).
    EXPECT_TRUE(ZFFileSetAttr(a, faReadOnly));
    struct stat st;
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    // 0222 covers the write bits of owner, group and others, and all of them must be cleared.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_EQ(ZFFileGetAttr(a), faArchive | faReadOnly);
    // Setting 0 gives the write permission back, so faReadOnly disappears.
    EXPECT_TRUE(ZFFileSetAttr(a, 0));
    EXPECT_EQ(ZFFileGetAttr(a), faArchive);
    EXPECT_FALSE(ZFFileSetAttr(dir / "none", 0));

    EXPECT_TRUE(ZFForceDirectories(dir / "x/y/z"));
    EXPECT_TRUE(ZFDirectoryExists(dir / "x/y/z"));
    // Fails because one component of the path is a regular file.
    EXPECT_FALSE(ZFForceDirectories(a + "/sub"));
    // A directory has no file age and gives -1.
    EXPECT_EQ(ZFFileAge(dir / "x"), -1);
    struct timespec times[2] = {{0, 0}, {0, 0}};
    times[0].tv_sec = times[1].tv_sec = 1400000000;  // 2014-05-13 16:53:20 UTC
    ASSERT_EQ(utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
    // Packed MS-DOS date and time of the instant above. The date is (2014-1980=34)<<9 | 5<<5 | 13
    // in the high half. The time is 16<<11 | 53<<5 | 20/2 in the low half, since seconds are
    // stored halved.
    EXPECT_EQ(ZFFileAge(a), static_cast<std::int32_t>(((34u << 9 | 5u << 5 | 13u) << 16) | (16u << 11 | 53u << 5 | 10u)));
    EXPECT_TRUE(ZFDeleteFile(a));
    // The second delete fails because the file is already gone.
    EXPECT_FALSE(ZFDeleteFile(a));
}

TEST(ZFFileUtils, RenameNeverReplaces) {
    TTempDir dir;
    WriteFile(dir / "a", "A");
    WriteFile(dir / "b", "B");
    // An existing target is never overwritten. Both files keep their contents.
    EXPECT_FALSE(ZFRenameFile(dir / "a", dir / "b"));
    EXPECT_EQ(ReadFile(dir / "b"), "B");
    EXPECT_EQ(ReadFile(dir / "a"), "A");
    EXPECT_TRUE(ZFRenameFile(dir / "a", dir / "c"));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(ReadFile(dir / "c"), "A");
    EXPECT_FALSE(ZFRenameFile(dir / "missing", dir / "d"));

    // Across file systems the file is copied, flushed, and only then is the source removed.
    struct stat s1, s2;
    // The cross-device branch runs only when /dev/shm lies on a different device from the
    // temporary folder.
    if (stat("/dev/shm", &s1) != 0 || stat(dir.Path().c_str(), &s2) != 0 || s1.st_dev == s2.st_dev)
        GTEST_SKIP() << "no second file system";
    char tmpl[] = "/dev/shm/pandrel-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string other = tmpl;
    const std::string data = RandomData(200000);
    WriteFile(dir / "big", data);
    // A mode that differs from the default shows, at the check below, that the copy keeps the
    // permission bits.
    chmod((dir / "big").c_str(), 0640);
    WriteFile(other + "/taken", "T");
    // The no-replace rule holds across file systems as well.
    EXPECT_FALSE(ZFRenameFile(dir / "big", other + "/taken"));
    EXPECT_EQ(ReadFile(other + "/taken"), "T");
    EXPECT_TRUE(ZFRenameFile(dir / "big", other + "/moved"));
    EXPECT_FALSE(fs::exists(dir / "big"));
    EXPECT_EQ(ReadFile(other + "/moved"), data);
    ASSERT_EQ(stat((other + "/moved").c_str(), &s1), 0);
    EXPECT_EQ(s1.st_mode & 0777, 0640u);
    fs::remove_all(other);
}

TEST(ZFFileUtils, CopyFile) {
    TTempDir dir;
    WriteFile(dir / "a", "new");
    WriteFile(dir / "b", "old");
    // With the third argument true, an existing target makes the copy fail and stay untouched.
    EXPECT_FALSE(ZFCopyFile(dir / "a", dir / "b", true));
    EXPECT_EQ(ReadFile(dir / "b"), "old");
    EXPECT_TRUE(ZFCopyFile(dir / "a", dir / "b", false));
    EXPECT_EQ(ReadFile(dir / "b"), "new");
    EXPECT_TRUE(ZFCopyFile(dir / "a", dir / "c", true));
    EXPECT_EQ(ReadFile(dir / "c"), "new");
    // A missing source fails without truncating the target.
    EXPECT_FALSE(ZFCopyFile(dir / "missing", dir / "b", false));
    EXPECT_EQ(ReadFile(dir / "b"), "new");
    // No temporary file is left behind.
    int files = 0;
    for (auto& e : fs::directory_iterator(dir.Path())) files += e.is_regular_file();
    // Only a, b and c may remain.
    EXPECT_EQ(files, 3);
}

TEST(ZFFileUtils, FolderSearchTable) {
    TTempDir dir;
    WriteFile(dir / "a.jpg", "12345");
    WriteFile(dir / "B.JPG", "");
    WriteFile(dir / ".hidden.jpg", "");
    WriteFile(dir / "c.txt", "");
    fs::create_directories(dir / "sub.jpg");
    struct Case {
        const char* mask;
        std::int32_t attr;
        std::vector<std::string> names;
    };
    // Mask matching is case-insensitive here, since "B.JPG" matches "*.jpg". With attr 0 only
    // plain files appear. faHidden adds dot files, and faDirectory adds folders.
    const Case cases[] = {
        {"*.jpg", 0, {"B.JPG", "a.jpg"}},
        {"*.jpg", faHidden, {".hidden.jpg", "B.JPG", "a.jpg"}},
        {"*.jpg", faDirectory, {"B.JPG", "a.jpg", "sub.jpg"}},
        {"*.*", faAnyFile, {".hidden.jpg", "B.JPG", "a.jpg", "c.txt", "sub.jpg"}},
        {"*.gif", faAnyFile, {}},
    };
    for (const auto& c : cases) {
        TZFSearchRec rec;
        std::vector<std::string> found;
        // 0 means an item was found, and any other value ends the loop.
        for (int r = ZFFindFirst(dir / c.mask, c.attr, rec); r == 0; r = ZFFindNext(rec)) {
            found.push_back(rec.Name);
            if (rec.Name == "a.jpg") {
                EXPECT_EQ(rec.Size, 5);
            }
            if (rec.Name == "sub.jpg") {
                EXPECT_EQ(rec.Attr, faDirectory);
            }
        }
        ZFFindClose(rec);
        // Sorted because the order of the directory listing is not fixed.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.names) << c.mask << " " << c.attr;
    }
    TZFSearchRec rec;
    // A folder that does not exist makes the first call fail.
    EXPECT_NE(ZFFindFirst(dir / "missing/*", faAnyFile, rec), 0);
}
