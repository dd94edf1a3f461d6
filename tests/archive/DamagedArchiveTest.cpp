// Damaged and hostile archives through the archive component: entries that share or quote each other's data
// (judged against Info-ZIP's unzip), archives cut inside an entry, a local header without its signature, and a
// window near the 64-bit limit.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "TestUtil.h"
#include "archive/ArchiveTestUtil.h"
#include "archive/ZFDirManager.h"
#include "archive/ZipArchiver.h"

using namespace pandrel;
using namespace pandrel::test;

namespace {

// The archives of tests/scripts/hostile_archives.py, made once for this program.
class DamagedFixtures {
public:
    static std::string Path(const std::string& name) {
        static DamagedFixtures f;
        return f.FDir / name;
    }

private:
    DamagedFixtures() {
        const std::string cmd = std::string(PANDREL_PYTHON) + " " +
                                ShellQuote(std::string(PANDREL_TEST_SCRIPTS) + "/hostile_archives.py") + " " +
                                ShellQuote(FDir.Path().string());
        if (RunCommand(cmd) != 0) throw std::runtime_error("hostile_archives.py failed");
    }
    TTempDir FDir;
};

// The native error that extracting item index raises, 0 for none; what was written goes to out.
int ExtractIndex(TZipArchiver& z, std::int32_t index, std::string& out) {
    TMemoryStream m;
    int error = 0;
    try {
        z.ExtractItemToStream(index, m, 0, 0);
    } catch (const EZFException& e) {
        error = e.NativeError();
    }
    out.assign(reinterpret_cast<const char*>(m.Memory()), static_cast<std::size_t>(m.Size()));
    return error;
}

}  // namespace

TEST(DamagedArchive, EntriesThatOverlapFailAndTheArchiveIsInvalid) {
    struct Case {
        const char* file;
        std::vector<bool> readable;  // per item, in directory order
    } cases[] = {
        // Fifty entries naming one kernel: only the first in directory order has the data to itself.
        {"shared_kernel.zip", [] {
             std::vector<bool> v(50, false);
             v[0] = true;
             return v;
         }()},
        // q.bin quotes the whole of kernel.bin: its data run into kernel.bin's local header.
        {"quoted.zip", {false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = DamagedFixtures::Path(c.file);
        std::string unzip;
        EXPECT_EQ(RunCommand("unzip -t " + ShellQuote(path) + " 2>&1", &unzip), 12);
        EXPECT_NE(unzip.find("overlapped components"), std::string::npos) << unzip;

        TZipArchiver z;
        z.SetFileName(path);
        EXPECT_FALSE(z.IsValidArchiveFile());
        z.OpenArchive(fmOpenRead);
        ASSERT_EQ(DirManagerOf(z)->CDir.Count(), static_cast<std::int32_t>(c.readable.size()));
        // Salvaging corrupted files does not let the shared data out again.
        for (bool salvage : {false, true}) {
            z.SetExtractCorruptedFiles(salvage);
            std::int64_t total = 0;
            for (std::int32_t i = 0; i < DirManagerOf(z)->CDir.Count(); ++i) {
                const bool readable = c.readable[static_cast<std::size_t>(i)];
                std::string data;
                EXPECT_EQ(ExtractIndex(z, i, data), readable ? 0 : 8) << i << " " << salvage;
                if (!readable) {
                    EXPECT_TRUE(data.empty()) << i;
                }
                total += static_cast<std::int64_t>(data.size());
            }
            EXPECT_LE(total, 1 << 20);
        }
    }
}

TEST(DamagedArchive, ArchivesCutInsideAnEntryAreInvalid) {
    // No end record: the items are rebuilt from their local headers. An entry that the end of the file cut
    // off is a failure, even where every entry that could be taken passes the test; and a check never
    // salvages damaged data, whatever ExtractCorruptedFiles says.
    for (const char* file : {"cut_data.zip", "cut_header.zip", "bad_crc_noend.zip"}) {
        for (bool salvage : {false, true}) {
            SCOPED_TRACE(std::string(file) + (salvage ? " salvaging" : ""));
            TZipArchiver z;
            z.SetFileName(DamagedFixtures::Path(file));
            z.SetExtractCorruptedFiles(salvage);
            EXPECT_FALSE(z.IsValidArchiveFile());
            EXPECT_EQ(z.ExtractCorruptedFiles(), salvage);
            EXPECT_FALSE(z.Active());
        }
    }
    // What was left before the cut still opens, and small.txt reads.
    TZipArchiver z;
    z.SetFileName(DamagedFixtures::Path("cut_data.zip"));
    z.OpenArchive(fmOpenRead);
    std::string text;
    z.ExtractToString("small.txt", text);
    EXPECT_EQ(text.size(), 16u * 6);
}

TEST(DamagedArchive, LocalHeaderWithoutItsSignatureFailsTheItem) {
    // Its name and extra lengths mean nothing without the signature, so nothing is read past them.
    TZipArchiver z;
    z.SetFileName(DamagedFixtures::Path("bad_signature.zip"));
    z.OpenArchive(fmOpenRead);
    ASSERT_EQ(DirManagerOf(z)->CDir.Count(), 3);
    for (bool salvage : {false, true}) {
        z.SetExtractCorruptedFiles(salvage);
        std::string data;
        EXPECT_EQ(ExtractIndex(z, 0, data), 0);
        EXPECT_EQ(data.rfind("one.txt\n", 0), 0u);
        EXPECT_EQ(ExtractIndex(z, 1, data), salvage ? 0 : 8);
        EXPECT_TRUE(data.empty());
        EXPECT_EQ(ExtractIndex(z, 2, data), 0);
    }
}

TEST(DamagedArchive, WindowNearThe64BitLimitIsAShortRead) {
    TZipArchiver z;
    z.SetFileName(DamagedFixtures::Path("bad_signature.zip"));
    z.OpenArchive(fmOpenRead);
    constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
    char buf[100];
    for (std::int64_t start : {top - 50, top - 99, top}) {
        SCOPED_TRACE(start);
        EXPECT_THROW(z.ExtractToBuffer("one.txt", buf, 100, start), EReadError);
        TMemoryStream m;
        EXPECT_THROW(z.ExtractItemToStream(0, m, 100, start), EReadError);
    }
    z.ExtractToBuffer("one.txt", buf, 8, 0);
    EXPECT_EQ(std::string(buf, 8), "one.txt\n");
}

TEST(DamagedArchive, BytesInFrontOfAnArchiveWhoseFirstRecordsDifferInVersion) {
    // Info-ZIP's -fz writes version 4.5 in the folder's local header and 1.0 in its central record; neither
    // the offsets nor the Zip64 end locator count the bytes put in front.
    TTempDir dir;
    const std::string zip = dir / "a.zip", shifted = dir / "shifted.zip";
    fs::create_directories(dir / "pics");
    WriteFile(dir / "pics/one.txt", "one one one");
    WriteFile(dir / "pics/two.txt", "two two two two");
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.Path().string()) + " && zip -q -r -fz a.zip pics"), 0);
    WriteFile(shifted, std::string(1000, 'x') + ReadFile(zip));
    ASSERT_EQ(RunCommand("unzip -tq " + ShellQuote(shifted) + " >/dev/null 2>&1"), 1) << "unzip reads it, warning";
    TZipArchiver z;
    z.SetFileName(shifted);
    z.SetOpenCorruptedArchives(true);
    z.OpenArchive(fmOpenRead);
    std::string one, two;
    z.ExtractToString("pics/one.txt", one);
    z.ExtractToString("pics/two.txt", two);
    EXPECT_EQ(one, "one one one");
    EXPECT_EQ(two, "two two two two");
}

TEST(DamagedArchive, UnicodeNamesOfARebuiltDirectoryReadTheSameAfterACommit) {
    // Info-ZIP on Linux stores UTF-8 names without flag bit 11 under host 3; with the directory cut away, the
    // names come from the local headers, which carry no host byte. After a commit every reader must show the
    // names as it shows them in the whole archive.
    TTempDir dir;
    const std::string whole = dir / "whole.zip", zip = dir / "a.zip";
    WriteFile(dir / "photo-\xc3\xa4.txt", "first");
    WriteFile(dir / "plain.txt", "second");
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.Path().string()) + " && zip -q whole.zip photo-\xc3\xa4.txt plain.txt"), 0);
    const std::string bytes = ReadFile(whole);
    WriteFile(zip, bytes.substr(0, bytes.find(std::string("PK\x01\x02", 4))));
    {
        TZipArchiver z;
        z.SetFileName(zip);
        z.SetOpenCorruptedArchives(true);
        z.OpenArchive(fmOpenReadWrite);
        z.ChangeFilesComment("plain.txt", "kept");
    }
    EXPECT_EQ(RunCommand("unzip -tq " + ShellQuote(zip) + " >/dev/null"), 0);
    const std::string names = "unzip -Z1 " + ShellQuote(zip);
    EXPECT_EQ(RunCommand(names + " | grep -qx 'photo-\xc3\xa4.txt'"), 0);
    // unzip shows the Unix modes, 7-Zip the name, Python its code page 437 reading, as for the whole archive.
    EXPECT_EQ(RunCommand("unzip -Z " + ShellQuote(zip) + " | grep -q '^-rw-r--r--.*unx.*photo-\xc3\xa4.txt$'"), 0);
    EXPECT_EQ(RunCommand("7zz l -ba " + ShellQuote(zip) + " | grep -q 'photo-\xc3\xa4.txt$'"), 0);
    const std::string python = "import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).namelist())\n";
    EXPECT_EQ(RunPython(python, {zip}), RunPython(python, {whole}));
}

// When the directory had to be rebuilt from the local headers, a change keeps every entry the rebuild took,
// among them one with a long extra area of whole blocks and one whose headers give sizes no file can hold. Where
// the rebuild left out a header whose entry may be in the file, any change would write the archive without
// it: every change is refused and the file stays as it was, byte for byte.
TEST(DamagedArchive, AChangeNeverDropsWhatTheRebuildLeftOut) {
    TTempDir dir;
    const std::string made = dir / "made.zip";
    // Entries with a local extra area of the given length, made of one block whose size says so, or 100
    // bytes more; the directory cut away.
    auto withExtra = [&](int declaredMore) {
        RunPython("import sys, zipfile, struct\n"
                  "more = int(sys.argv[2])\n"
                  "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                  "    for n, extra in [('one.txt', 0), ('two.txt', 300), ('three.txt', 0)]:\n"
                  "        i = zipfile.ZipInfo(n, (2020, 1, 1, 0, 0, 0))\n"
                  "        i.compress_type = zipfile.ZIP_DEFLATED\n"
                  "        i.extra = struct.pack('<HH', 0xCAFE, extra - 4 + more) + bytes(extra - 4) if extra else b''\n"
                  "        z.writestr(i, n * 50)\n"
                  "d = open(sys.argv[1], 'rb').read()\n"
                  "open(sys.argv[1], 'wb').write(d[:d.find(b'PK\\x01\\x02')])\n",
                  {made, std::to_string(declaredMore)});
    };
    struct TCase {
        const char* What;
        std::function<void()> Make;
        std::int32_t Items;  // what the rebuild took
        // Each entry after a comment change and an add, as Python reads it (name, size, CRC of what it reads);
        // empty where both are refused.
        const char* Kept;
        // What `unzip -tq` and `7zz t` exit with after the changes: as they did before them for the entry with
        // sizes no file can hold, whose local header stays as it stands (unzip warns of it, 7-Zip fails it).
        int Unzip = 0, SevenZip = 0;
    } cases[] = {
        {"a local extra area of 300 bytes, the directory cut away", [&] { withExtra(0); }, 3,
         "one.txt 350 198767038\ntwo.txt 350 3512626893\nthree.txt 450 3663433016\nadded.txt 5 3418329323\n"},
        {"an entry declaring a Zip64 size of 2^63 in both headers",
         [&] {
             RunPython("import sys, struct, zlib\n"
                       "out, cen = b'', b''\n"
                       "for n, huge in [(b'one.txt', 0), (b'huge.bin', 1), (b'three.txt', 0)]:\n"
                       "    data, at = n * 20, len(out)\n"
                       "    size = 0xFFFFFFFF if huge else len(data)\n"
                       "    ex = struct.pack('<HHQQ', 1, 16, 2**63, len(data)) if huge else b''\n"
                       "    fields = (0, 0, 0, 0x5021, zlib.crc32(data), size, size, len(n), len(ex))\n"
                       "    out += struct.pack('<IHHHHHIIIHH', 0x04034B50, 45, *fields) + n + ex + data\n"
                       "    cen += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 0x031E, 45, *fields[:-1], len(ex),\n"
                       "                       0, 0, 0, 0o100644 << 16, at) + n + ex\n"
                       "out += cen + struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, 3, 3, len(cen), len(out), 0)\n"
                       "open(sys.argv[1], 'wb').write(out)\n",
                       {made});
         },
         3, "one.txt 140 870693713\nhuge.bin 160 1046454128\nthree.txt 180 3133210515\nadded.txt 5 3418329323\n", 1,
         2},
        {"a local extra area of 300 bytes whose one block runs 100 bytes past it", [&] { withExtra(100); }, 2, ""},
        {"the last local header cut off by the end of the file",
         [&] { fs::copy_file(DamagedFixtures::Path("cut_header.zip"), made); }, 1, ""},
    };
    const std::string listing = "import sys, zipfile, zlib\n"
                                "z = zipfile.ZipFile(sys.argv[1])\n"
                                "for i in z.infolist():\n"
                                "    d = z.read(i)\n"
                                "    print(i.filename, len(d), zlib.crc32(d))\n";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const bool refused = *c.Kept == '\0';
        fs::remove(made);
        c.Make();
        const std::string before = ReadFile(made);
        const std::string unzip = "unzip -tq " + ShellQuote(made) + " >/dev/null 2>&1",
                          sevenZip = "7zz t " + ShellQuote(made) + " >/dev/null 2>&1";
        TZipArchiver z;
        z.SetFileName(made);
        z.OpenArchive();
        ASSERT_TRUE(DirManagerOf(z)->Rebuilt());
        EXPECT_EQ(DirManagerOf(z)->CDir.Count(), c.Items);
        const std::string rebuilt =
            "The directory could not be read as it stands and was rebuilt from the local headers";
        EXPECT_EQ(z.DirectoryReport(),
                  refused ? rebuilt + "; 1 local header(s) whose entries may be in the file could not be taken, so "
                                      "the archive is not changed until it is repaired"
                          : rebuilt);
        for (int change = 0; change < 2; ++change) {
            const TRaised raised = Raised([&] {
                if (change == 0) z.SetComment("a comment");
                else z.AddFromString("added.txt", "added");
            });
            EXPECT_EQ(raised.Native, refused ? 86 : 0) << change;
            if (refused) {
                EXPECT_EQ(raised.Detail, "The directory was rebuilt from the local headers, and 1 local header(s) "
                                         "whose entries may be in the file could not be taken; the archive was "
                                         "left as it is.");
                EXPECT_EQ(DirManagerOf(z)->CDir.Count(), c.Items);
                EXPECT_EQ(z.Comment(), "");
            }
        }
        z.CloseArchive();
        if (refused) {
            EXPECT_TRUE(ReadFile(made) == before) << "a refused change wrote";
            continue;
        }
        EXPECT_EQ(RunPython(listing, {made}), c.Kept);
        EXPECT_EQ(RunPython("import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).comment)\n", {made}),
                  "b'a comment'\n");
        EXPECT_EQ(RunCommand(unzip), c.Unzip);
        EXPECT_EQ(RunCommand(sevenZip), c.SevenZip);
    }
}
