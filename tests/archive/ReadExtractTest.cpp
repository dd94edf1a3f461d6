// Reading entries through the archive component, compared with what Python's zipfile (or 7-Zip) extracts
// from archives made at test time by Info-ZIP and 7-Zip: methods and levels, block edges, traditional
// encryption and its password loop, damaged entries, windows, a full disk, progress and cancel.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "archive/ArchiveTestUtil.h"
#include "archive/DirItem.h"
#include "archive/ZFDirManager.h"
#include "archive/ZipArchiver.h"
#include "base/Stream.h"

namespace pandrel {
namespace {

using test::TTempDir;
using test::NativeErrorOf;
using test::Raised;
using test::TRaised;

constexpr std::int64_t MiB = 1 << 20;

struct TFixtureEntry {
    std::string Name;
    std::int64_t Size = 0;
    std::uint32_t Crc = 0;
    int Method = 0;
    int Flag = 0;
    std::string Expected;  // file with the oracle's bytes
};

struct TFixture {
    std::string Path;
    std::string Password;  // empty: none
    std::vector<TFixtureEntry> Entries;
};

// Opens access to the component's reading state the way a batch operation sets it.
class TTestArchiver : public TZipArchiver {
public:
    void EnableProgress(std::int32_t fileNo, std::int32_t fileCount) {
        FProgressEnabled = true;
        FProcessedFileNo = fileNo;
        FProcessedFileCount = fileCount;
    }
    bool Cancelled() const { return FProgressCancel; }
    bool Skipped() const { return FSkipFile; }
};

// A memory stream that takes at most Limit bytes in all, like a disk that fills up.
class TLimitedStream : public TMemoryStream {
public:
    std::int64_t Limit = 0;
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        std::int64_t n = std::min(count, std::max<std::int64_t>(0, Limit - Position()));
        return n > 0 ? TMemoryStream::Write(buffer, n) : 0;
    }
};

std::string Contents(TMemoryStream& m) { return std::string(reinterpret_cast<char*>(m.Memory()), m.Size()); }

class ReadExtract : public testing::Test {
protected:
    static void SetUpTestSuite() {
        FDir = new TTempDir;
        std::string cmd = std::string(PANDREL_PYTHON) + " " + PANDREL_TEST_SCRIPTS "/read_fixtures.py " +
                          test::ShellQuote(FDir->Path().string());
        ASSERT_EQ(test::RunCommand(cmd), 0);
        // The manifest as lines: "A name path password" and "E name size crc method flag expected".
        std::string table = test::RunPython(R"PY(
import json, sys
m = json.load(open(sys.argv[1]))
for name, a in m.items():
    print("A", name, a["path"], a["password"] or "-", sep="\t")
    for e in a["entries"]:
        print("E", e["name"], e["size"], e["crc"], e["method"], e["flag"], e["expected"] or "-", sep="\t")
)PY",
                                            {(FDir->Path() / "manifest.json").string()});
        std::istringstream in(table);
        std::string line;
        TFixture* current = nullptr;
        while (std::getline(in, line)) {
            std::vector<std::string> f;
            std::istringstream ls(line);
            for (std::string part; std::getline(ls, part, '\t');) f.push_back(part);
            if (f[0] == "A") {
                current = &(*FFixtures)[f[1]];
                current->Path = f[2];
                current->Password = f[3] == "-" ? "" : f[3];
            } else {
                current->Entries.push_back({f[1], std::stoll(f[2]), static_cast<std::uint32_t>(std::stoul(f[3])),
                                            std::stoi(f[4]), std::stoi(f[5]), f[6]});
            }
        }
    }
    static void TearDownTestSuite() {
        delete FDir;
        FDir = nullptr;
        FFixtures->clear();
    }

    static const TFixture& Fixture(const std::string& name) { return FFixtures->at(name); }
    static std::string Expected(const TFixtureEntry& e) { return e.Expected == "-" ? "" : test::ReadFile(e.Expected); }
    static const TFixtureEntry& Entry(const TFixture& f, const std::string& name) {
        for (const auto& e : f.Entries)
            if (e.Name == name) return e;
        throw std::runtime_error("no entry " + name);
    }

    // A copy of a fixture with one central-directory field of one entry replaced.
    static std::string Patched(const std::string& fixture, const std::string& entry, const std::string& field,
                               std::int64_t value) {
        static int n = 0;
        std::string out = (*FDir) / ("patched" + std::to_string(++n) + ".zip");
        test::RunPython(R"PY(
import struct, sys, zipfile
src, dst, name, field, value = sys.argv[1:6]
data = bytearray(open(src, "rb").read())
with zipfile.ZipFile(src) as z:
    pos = z.start_dir
at = {"flag": (8, "H"), "method": (10, "H"), "crc": (16, "I"), "csize": (20, "I"), "usize": (24, "I")}[field]
while data[pos:pos + 4] == b"PK\x01\x02":
    n, m, k = struct.unpack_from("<HHH", data, pos + 28)
    if data[pos + 46:pos + 46 + n].decode("cp437") == name:
        struct.pack_into("<" + at[1], data, pos + at[0], int(value) & (0xFFFF if at[1] == "H" else 0xFFFFFFFF))
    pos += 46 + n + m + k
open(dst, "wb").write(data)
)PY",
                        {Fixture(fixture).Path, out, entry, field, std::to_string(value)});
        return out;
    }

    static std::int32_t IndexOf(TZFBaseArchiver& z, const std::string& name) {
        for (std::int32_t i = 0; i < DirManagerOf(z)->CDir.Count(); ++i)
            if (DirManagerOf(z)->CDir[i].Name == name) return i;
        throw std::runtime_error("no item " + name);
    }

    static std::string Extract(TZFBaseArchiver& z, const std::string& name, std::int32_t count = 0,
                               std::int64_t start = 0, std::int64_t* position = nullptr) {
        TMemoryStream m;
        z.ExtractItemToStream(IndexOf(z, name), m, count, start);
        if (position) *position = m.Position();
        return Contents(m);
    }

    static TTempDir* FDir;
    static std::map<std::string, TFixture>* FFixtures;
};

TTempDir* ReadExtract::FDir = nullptr;
std::map<std::string, TFixture>* ReadExtract::FFixtures = new std::map<std::string, TFixture>;

TEST_F(ReadExtract, EveryFixtureReadsAsTheOracle) {
    // Info-ZIP levels 0-9, 7-Zip -mx=9, stored and deflated around the block size, 50 MiB of zeros and
    // traditional encryption (Info-ZIP sets flag bit 3, 7-Zip does not) with the right password, no prompt.
    int checked = 0;
    for (const auto& [name, fixture] : *FFixtures) {
        if (name == "deflate64" || name == "bzip2") continue;
        SCOPED_TRACE(name);
        TZipArchiver z;
        z.SetFileName(fixture.Path);
        z.OpenArchive(fmOpenRead);
        z.SetPassword(ToSecure(fixture.Password));
        int prompts = 0;
        z.OnPassword = [&](TZFBaseArchiver*, const std::string&, TSecureString&, bool& skip) {
            ++prompts;
            skip = true;
        };
        ASSERT_EQ(DirManagerOf(z)->CDir.Count(), static_cast<std::int32_t>(fixture.Entries.size()));
        for (const auto& e : fixture.Entries) {
            SCOPED_TRACE(e.Name);
            std::string got = Extract(z, e.Name);
            EXPECT_EQ(got.size(), static_cast<std::size_t>(e.Size));
            EXPECT_TRUE(got == Expected(e));
            ++checked;
        }
        EXPECT_EQ(prompts, 0);
    }
    EXPECT_GE(checked, 70);
}

TEST_F(ReadExtract, MethodsTheEngineDoesNotRead) {
    const std::pair<const char*, int> cases[] = {{"deflate64", 55}, {"bzip2", 8}};
    for (auto [name, code] : cases) {
        TZipArchiver z;
        z.SetFileName(Fixture(name).Path);
        z.OpenArchive(fmOpenRead);
        EXPECT_EQ(NativeErrorOf([&] { Extract(z, "text.txt"); }), code) << name;
        z.SetExtractCorruptedFiles(true);  // Deflate64 is refused outright; BZip2 only fails the item
        EXPECT_EQ(NativeErrorOf([&] { Extract(z, "text.txt"); }), code == 55 ? 55 : 0) << name;
    }
}

// Wrong passwords that the header check refuses for the given entries. The encryption headers hold random
// bytes and, with flag bit 3, the time the fixture was made, so about one wrong password in 256 passes the
// check of an entry; fixed wrong passwords would make the tests flaky.
std::vector<std::string> RefusedPasswords(const std::string& path, const std::vector<std::string>& entries,
                                          std::size_t n) {
    std::vector<std::string> refused;
    TZipArchiver z;
    z.SetFileName(path);
    z.OpenArchive(fmOpenRead);
    bool asked = false;
    z.OnPassword = [&](TZFBaseArchiver*, const std::string&, TSecureString&, bool& skip) { asked = skip = true; };
    for (int i = 0; refused.size() < n && i < 1000; ++i) {
        std::string candidate = "wrong" + std::to_string(i);
        bool all = true;
        for (const auto& e : entries) {
            z.SetPassword(ToSecure(candidate));
            asked = false;
            for (std::int32_t k = 0; k < DirManagerOf(z)->CDir.Count(); ++k)
                if (DirManagerOf(z)->CDir[k].Name == e) {
                    TMemoryStream m;
                    try {
                        z.ExtractItemToStream(k, m, 0, 0);
                    } catch (const EZFException&) {
                    }
                }
            all = all && asked;
        }
        if (all) refused.push_back(candidate);
    }
    return refused;
}

TEST_F(ReadExtract, PasswordLoop) {
    for (const char* name : {"zipcrypto_infozip", "zipcrypto_7zip"}) {
        SCOPED_TRACE(name);
        const auto& f = Fixture(name);
        const auto wrong = RefusedPasswords(f.Path, {"text.txt", "mixed.dat"}, 2);
        ASSERT_EQ(wrong.size(), 2u);
        struct TCase {
            const char* What;
            std::function<void(TSecureString&, bool&)> Handler;  // empty: no handler and no prompt installed
            int Error;                                            // of the first entry
            bool Data;                                            // the entries come out
        };
        const TCase cases[] = {
            {"the handler gives the right one", [](TSecureString& pw, bool&) { pw = ToSecure("secret"); }, 0, true},
            {"the handler skips", [](TSecureString&, bool& skip) { skip = true; }, 0, false},
            {"the handler repeats the refused one", [](TSecureString&, bool&) {}, 67, false},
            {"the handler answers another wrong one once, then repeats it",
             [&](TSecureString& pw, bool&) { pw = ToSecure(wrong[1]); }, 67, false},
            {"no handler, the built-in prompt answers as closed", {}, 0, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.What);
            TTestArchiver z;
            z.SetFileName(f.Path);
            z.OpenArchive(fmOpenRead);
            z.SetPassword(ToSecure(wrong[0]));
            int prompts = 0;
            if (c.Handler)
                z.OnPassword = [&](TZFBaseArchiver*, const std::string& file, TSecureString& pw, bool& skip) {
                    EXPECT_FALSE(file.empty());
                    ++prompts;
                    c.Handler(pw, skip);
                };
            const auto& e = Entry(f, "text.txt");
            std::string got;
            EXPECT_EQ(NativeErrorOf([&] { got = Extract(z, e.Name); }), c.Error);
            if (c.Data) {
                EXPECT_TRUE(got == Expected(e));
                EXPECT_EQ(prompts, 1);
                // The password that fitted stays: the next entry needs no prompt.
                EXPECT_TRUE(Extract(z, "mixed.dat") == Expected(Entry(f, "mixed.dat")));
                EXPECT_EQ(prompts, 1);
            } else {
                EXPECT_TRUE(got.empty());
            }
            if (c.Handler && c.Error == 67) {
                EXPECT_EQ(prompts, std::string(c.What).find("once") != std::string::npos ? 2 : 1);
            }
            if (c.Error == 0 && !c.Data) {
                EXPECT_TRUE(z.Skipped());
            }
        }
    }
}

TEST_F(ReadExtract, WrongPasswordThatPassesTheCheckByte) {
    // About one wrong password in 256 decrypts the header's check byte right; the entry then fails on its
    // data (error 8), as Python's zipfile fails it. One is searched for here, for a deflated and a stored entry.
    for (auto [name, entry] : {std::pair{"zipcrypto_infozip", "text.txt"}, std::pair{"zipcrypto_7zip", "random.bin"}}) {
        SCOPED_TRACE(name);
        const auto& f = Fixture(name);
        TZipArchiver z;
        z.SetFileName(f.Path);
        z.OpenArchive(fmOpenRead);
        bool asked = false;
        z.OnPassword = [&](TZFBaseArchiver*, const std::string&, TSecureString&, bool& skip) {
            asked = true;
            skip = true;
        };
        std::string found;
        int error = 0;
        for (int i = 0; i < 5000 && found.empty(); ++i) {
            std::string candidate = "wrong" + std::to_string(i);
            z.SetPassword(ToSecure(candidate));
            asked = false;
            error = NativeErrorOf([&] { Extract(z, entry); });
            if (!asked) found = candidate;
        }
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(error, 8) << found;
        std::string oracle = test::RunPython(R"PY(
import sys, zipfile
try:
    zipfile.ZipFile(sys.argv[1]).read(sys.argv[2], pwd=sys.argv[3].encode())
    print("read")
except Exception as e:
    print("failed")
)PY",
                                             {f.Path, entry, found});
        EXPECT_EQ(oracle, "failed\n") << found;
    }
}

TEST_F(ReadExtract, DamagedEntries) {
    const auto& text = Entry(Fixture("infozip_L6"), "text.txt");
    struct TCase {
        const char* What;
        std::string Archive;
        const char* Entry;
        int Error;         // with ExtractCorruptedFiles off
        std::string Salvage;  // the output with ExtractCorruptedFiles on
        const char* Detail;   // what the error says went wrong
    };
    const auto& crypt = Fixture("zipcrypto_infozip");
    const TCase cases[] = {
        {"patched CRC", Patched("infozip_L6", "text.txt", "crc", text.Crc ^ 1), "text.txt", 8, Expected(text),
         "CRC mismatch in \"text.txt\""},
        {"declared size too small: inflating stops there",
         Patched("zeros50m", "zeros.bin", "usize", 1000), "zeros.bin", 8, std::string(1000, '\0'),
         "\"zeros.bin\" inflates to more than its recorded size"},
        {"declared size too small, stored", Patched("infozip_L0", "text.txt", "usize", 5000), "text.txt", 8,
         Expected(text).substr(0, 5000), "\"text.txt\" inflates to more than its recorded size"},
        {"declared size too large", Patched("infozip_L6", "text.txt", "usize", text.Size + 1), "text.txt", 8,
         Expected(text), "\"text.txt\" inflates to less than its recorded size"},
        {"encrypted entry too short for its encryption header",
         Patched("zipcrypto_infozip", "text.txt", "csize", 5), "text.txt", 8, "",
         "The data of \"text.txt\" are too short for its encryption header"},
        {"strong encryption (flag bit 6)",
         Patched("zipcrypto_infozip", "text.txt", "flag", Entry(crypt, "text.txt").Flag | 0x40), "text.txt", 8,
         "-", "\"text.txt\" uses PKWARE strong encryption, which cannot be read"},
        {"method 99 without an AES field", Patched("zipcrypto_infozip", "text.txt", "method", 99), "text.txt", 8,
         "-", "\"text.txt\" is marked AES-encrypted but has no AES extra field"},
        {"method 12 on a deflated entry", Patched("infozip_L6", "text.txt", "method", 12), "text.txt", 8, "",
         "Unsupported compression method 12 in \"text.txt\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        for (bool salvage : {false, true}) {
            TZipArchiver z;
            z.SetFileName(c.Archive);
            z.OpenArchive(fmOpenRead);
            z.SetPassword(ToSecure("secret"));
            z.SetExtractCorruptedFiles(salvage);
            bool asked = false;
            z.OnPassword = [&](TZFBaseArchiver*, const std::string&, TSecureString&, bool& skip) {
                asked = true;
                skip = true;
            };
            std::string got;
            // "-": the entry cannot be decrypted at all, so there is nothing to salvage and the error stands.
            int expected = salvage && c.Salvage != "-" ? 0 : c.Error;
            const TRaised raised = Raised([&] { got = Extract(z, c.Entry); });
            EXPECT_EQ(raised.Native, expected) << salvage;
            if (expected) {
                EXPECT_EQ(raised.Detail, c.Detail);
            }
            EXPECT_FALSE(asked);
            if (salvage && c.Salvage != "-") {
                EXPECT_EQ(got.size(), c.Salvage.size());
                EXPECT_TRUE(got == c.Salvage);
            }
        }
    }
}

TEST_F(ReadExtract, CompressedSizeIsCutAtTheDirectory) {
    // The last entry claims more data than stands before the central directory: it still reads.
    const auto& f = Fixture("stored_blocks");
    const auto& e = f.Entries.back();
    TZipArchiver z;
    z.SetFileName(Patched("stored_blocks", e.Name, "csize", e.Size + 5000));
    z.OpenArchive(fmOpenRead);
    EXPECT_TRUE(Extract(z, e.Name) == Expected(e));
}

TEST_F(ReadExtract, ShortReadFailsTheItem) {
    // The archive file loses its tail while it is open: the entry is short, and reading must not go on
    // from the start of the same file.
    TTempDir dir;
    std::string path = dir / "cut.zip";
    std::filesystem::copy_file(Fixture("stored_blocks").Path, path);
    TZipArchiver z;
    z.SetFileName(path);
    z.OpenArchive(fmOpenRead);
    ASSERT_EQ(::truncate(path.c_str(), std::filesystem::file_size(path) - 2 * MiB), 0);
    for (bool salvage : {false, true}) {
        z.SetExtractCorruptedFiles(salvage);
        std::string got;
        EXPECT_EQ(NativeErrorOf([&] { got = Extract(z, "three.bin"); }), salvage ? 0 : 8);
        EXPECT_LT(got.size(), static_cast<std::size_t>(3 * MiB));
        // What came out is the entry's own beginning, nothing else.
        EXPECT_TRUE(got == Expected(Entry(Fixture("stored_blocks"), "three.bin")).substr(0, got.size()));
    }
}

TEST_F(ReadExtract, Windows) {
    // Count and StartPosition around the 1 MiB blocks; the window stands at the stream's position (at 0 when
    // the window starts at 0).
    const std::pair<std::int32_t, std::int64_t> windows[] = {
        {100, 2000000}, {1000, MiB - 500}, {2000, MiB - 1}, {MiB + 2, MiB - 1}, {10, 0}, {1, 3 * MiB - 1},
        {65535, 2 * MiB - 65535}};
    for (const char* name : {"stored_blocks", "deflated_blocks"}) {
        const auto& e = Entry(Fixture(name), "three.bin");
        const std::string all = Expected(e);
        TZipArchiver z;
        z.SetFileName(Fixture(name).Path);
        z.OpenArchive(fmOpenRead);
        for (auto [count, start] : windows) {
            SCOPED_TRACE(testing::Message() << name << " count " << count << " start " << start);
            std::int64_t pos = 0;
            std::string got = Extract(z, e.Name, count, start, &pos);
            if (start == 0) pos = 0;
            ASSERT_LE(pos + count, static_cast<std::int64_t>(got.size()));
            EXPECT_TRUE(got.substr(pos, count) == all.substr(start, count));
        }
    }
    // The stored case of the design notes: the second block overwrites the first, and the stream stands at
    // 2,000,000 - 1 MiB.
    TZipArchiver z;
    z.SetFileName(Fixture("stored_blocks").Path);
    z.OpenArchive(fmOpenRead);
    std::int64_t pos = 0;
    Extract(z, "three.bin", 100, 2000000, &pos);
    EXPECT_EQ(pos, 951424);
}

TEST_F(ReadExtract, DiskFull) {
    for (const char* name : {"stored_blocks", "deflated_blocks"}) {
        SCOPED_TRACE(name);
        const auto& e = Entry(Fixture(name), "three.bin");
        struct TCase {
            const char* What;
            bool Handler, Cancel;
            int Error;
        };
        for (const TCase& c : {TCase{"cancel", true, true, 0}, TCase{"retry after making room", true, false, 0},
                               TCase{"no handler", false, false, 65}}) {
            SCOPED_TRACE(c.What);
            TTestArchiver z;
            z.SetFileName(Fixture(name).Path);
            z.OpenArchive(fmOpenRead);
            TLimitedStream out;
            out.Limit = 1500000;
            int calls = 0;
            if (c.Handler)
                z.OnDiskFull = [&](TZFBaseArchiver*, std::int32_t volume, const std::string& file, bool& cancel) {
                    ++calls;
                    EXPECT_EQ(volume, 0);
                    EXPECT_EQ(file, Fixture(name).Path);
                    cancel = c.Cancel;
                    out.Limit = 10 * MiB;
                };
            EXPECT_EQ(NativeErrorOf([&] { z.ExtractItemToStream(IndexOf(z, e.Name), out, 0, 0); }), c.Error);
            EXPECT_EQ(calls, c.Handler ? 1 : 0);
            if (c.Handler && !c.Cancel) {
                EXPECT_TRUE(Contents(out) == Expected(e));
            } else {
                EXPECT_LE(out.Size(), 1500000);
            }
            EXPECT_EQ(z.Cancelled(), c.Handler && c.Cancel);
        }
    }
}

TEST_F(ReadExtract, ProgressAndCancel) {
    const auto& e = Entry(Fixture("deflated_blocks"), "three.bin");
    for (const char* name : {"stored_blocks", "deflated_blocks"}) {
        SCOPED_TRACE(name);
        TTestArchiver z;
        z.SetFileName(Fixture(name).Path);
        z.OpenArchive(fmOpenRead);
        std::vector<double> file, overall;
        z.OnFileProgress = [&](TZFBaseArchiver*, const std::string& n, double p, TZFProcessOperation,
                               TZFProgressPhase phase, bool&) {
            EXPECT_EQ(n, e.Name);
            EXPECT_EQ(phase, TZFProgressPhase::ppProcess);
            file.push_back(p);
        };
        z.OnOverallProgress = [&](TZFBaseArchiver*, double p, TZFProcessOperation, TZFProgressPhase, bool&) {
            overall.push_back(p);
        };
        // Without progress enabled (the window reads of the viewer), no event at all.
        Extract(z, e.Name);
        EXPECT_TRUE(file.empty());
        z.EnableProgress(1, 4);  // the second of four files
        EXPECT_TRUE(Extract(z, e.Name) == Expected(e));
        ASSERT_GE(file.size(), 3u);
        EXPECT_TRUE(std::is_sorted(file.begin(), file.end()));
        EXPECT_LE(file.back(), 100.0);
        EXPECT_GT(file.back(), 60.0);
        ASSERT_EQ(overall.size(), file.size());
        EXPECT_GE(overall.front(), 25.0);
        EXPECT_LE(overall.back(), 50.0);

        // A cancel from the file progress ends the item quietly, with less than all of it.
        z.OnFileProgress = [&](TZFBaseArchiver*, const std::string&, double p, TZFProcessOperation, TZFProgressPhase,
                               bool& cancel) { cancel = p > 20; };
        std::string got;
        EXPECT_EQ(NativeErrorOf([&] { got = Extract(z, e.Name); }), 0);
        EXPECT_TRUE(z.Cancelled());
        EXPECT_LT(got.size(), static_cast<std::size_t>(e.Size));
    }
}

TEST_F(ReadExtract, IndexOutOfRange) {
    TZipArchiver z;
    TMemoryStream m;
    EXPECT_EQ(NativeErrorOf([&] { z.ExtractItemToStream(0, m, 0, 0); }), 16);  // closed
    z.SetFileName(Fixture("infozip_L6").Path);
    z.OpenArchive(fmOpenRead);
    EXPECT_EQ(NativeErrorOf([&] { z.ExtractItemToStream(-1, m, 0, 0); }), 16);
    EXPECT_EQ(NativeErrorOf([&] { z.ExtractItemToStream(DirManagerOf(z)->CDir.Count(), m, 0, 0); }), 16);
}

}  // namespace
}  // namespace pandrel
