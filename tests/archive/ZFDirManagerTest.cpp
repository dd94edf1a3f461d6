// Loading the central directory: a corpus of archives from Python, Info-ZIP and 7-Zip compared field by field
// with Python's infolist(), stubs, cut archives rebuilt (against 7-Zip's listing), names, and hostile input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "TestUtil.h"
#include "archive/ArchiveTestUtil.h"
#include "archive/UnicodeExtendedInfo.h"
#include "archive/ZFDirManager.h"
#include "archive/ZFException.h"
#include "base/Error.h"

using namespace pandrel;
using namespace pandrel::test;

namespace {

std::string Unhex(const std::string& s) {
    std::string out;
    if (s == "-") return out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<char>(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<std::string> Split(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> t;
    for (std::string w; in >> w;) t.push_back(w);
    return t;
}

std::uint64_t N(const std::string& s) { return std::stoull(s); }

std::string ExtraBytes(const TDirItem& it) {
    std::vector<std::uint8_t> out;
    TByteWriter w(out);
    WriteExtraFields(w, it.ExtraFields);
    return std::string(out.begin(), out.end());
}

// An archive loaded from a file or from bytes, with the host settings of the test.
struct TLoaded {
    std::unique_ptr<TStream> Stream;
    TZFPlainDirManagerHost Host;
    std::unique_ptr<TZFDirManager> Dir;
};

std::unique_ptr<TLoaded> Open(std::unique_ptr<TStream> stream, bool openCorrupted = true, bool oem = true) {
    auto l = std::make_unique<TLoaded>();
    l->Stream = std::move(stream);
    l->Host.Stream = l->Stream.get();
    l->Host.bOpenCorruptedArchives = openCorrupted;
    l->Host.bOEMFileNames = oem;
    l->Dir = std::make_unique<TZFDirManager>(l->Stream.get(), false, &l->Host);
    return l;
}

std::unique_ptr<TLoaded> LoadFile(const std::string& path, bool openCorrupted = true) {
    auto l = Open(std::make_unique<TFileStream>(path, O_RDONLY), openCorrupted);
    l->Dir->LoadDir();
    return l;
}

std::unique_ptr<TLoaded> LoadBytes(const std::string& bytes, bool openCorrupted = true, bool oem = true) {
    auto m = std::make_unique<TMemoryStream>();
    m->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    auto l = Open(std::move(m), openCorrupted, oem);
    l->Dir->LoadDir();
    return l;
}

// Builds small archives in memory through the record writers, for names and hostile variations.
struct TEntrySpec {
    std::string Name;
    std::string Data;
    std::uint16_t Flags = 0;
    std::uint16_t MadeBy = 20;
    std::vector<std::uint8_t> CentralExtra = {};
};

struct TBuilt {
    std::string Bytes;
    std::int64_t DirOffset = 0, EndOffset = 0;
    std::vector<std::int64_t> EntryOffsets;  // of the central entries
};

TBuilt Build(const std::vector<TEntrySpec>& entries, const std::string& prefix = "") {
    std::vector<std::uint8_t> out(prefix.begin(), prefix.end());
    TByteWriter w(out);
    std::vector<std::uint32_t> offsets;
    for (const auto& e : entries) {
        offsets.push_back(static_cast<std::uint32_t>(out.size() - prefix.size()));
        TZFLocalFileHeader lh;
        lh.extractVersion = 20;
        lh.genPurposeFlag = e.Flags;
        lh.lastModDate = 0x5821;
        lh.compSize = lh.unCompSize = static_cast<std::uint32_t>(e.Data.size());
        WriteLocalFileHeader(w, lh, e.Name, {});
        w.Str(e.Data);
    }
    TBuilt b;
    b.DirOffset = static_cast<std::int64_t>(out.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        b.EntryOffsets.push_back(static_cast<std::int64_t>(out.size()));
        TZFZipCentralDir cd;
        cd.versionMadeBy = entries[i].MadeBy;
        cd.extractVersion = 20;
        cd.genPurposeFlag = entries[i].Flags;
        cd.lastModDate = 0x5821;
        cd.compSize = cd.unCompSize = static_cast<std::uint32_t>(entries[i].Data.size());
        cd.relOffsetLH = offsets[i];
        WriteCentralDirEntry(w, cd, entries[i].Name, entries[i].CentralExtra, "");
    }
    b.EndOffset = static_cast<std::int64_t>(out.size());
    TZFZipCentralDirEnd end;
    end.entriesOnDisk = end.entriesCentralDir = static_cast<std::uint16_t>(entries.size());
    end.centralDirSize = static_cast<std::uint32_t>(b.EndOffset - b.DirOffset);
    end.offsetStartDir = static_cast<std::uint32_t>(b.DirOffset - static_cast<std::int64_t>(prefix.size()));
    WriteCentralDirEnd(w, end, "");
    b.Bytes.assign(out.begin(), out.end());
    return b;
}

void Put16(std::string& s, std::int64_t at, std::uint16_t v) { PutLE16(reinterpret_cast<std::uint8_t*>(&s[at]), v); }
void Put32(std::string& s, std::int64_t at, std::uint32_t v) { PutLE32(reinterpret_cast<std::uint8_t*>(&s[at]), v); }

// b with a Zip64 end record (the given count and directory size) and its locator before the end record, whose
// fields then all hold markers. The Zip64 end record starts at b.EndOffset.
std::string WithZip64Records(const TBuilt& b, std::uint64_t count, std::uint64_t dirSize) {
    std::string bytes = b.Bytes.substr(0, static_cast<std::size_t>(b.EndOffset));
    std::vector<std::uint8_t> recs;
    TByteWriter w(recs);
    TZFZip64CentralDirEnd z;
    z.entriesOnDisk = z.entriesCentralDir = count;
    z.centralDirSize = dirSize;
    z.offsetStartDir = static_cast<std::uint64_t>(b.DirOffset);
    z.Write(w);
    TZFZip64CentralDirEndLocator l;
    l.offsetStartDirEnd = static_cast<std::uint64_t>(b.EndOffset);
    l.totalNumberOfDisks = 1;
    l.Write(w);
    bytes.append(recs.begin(), recs.end());
    std::string end = b.Bytes.substr(static_cast<std::size_t>(b.EndOffset));
    Put16(end, 8, 0xFFFF);
    Put16(end, 10, 0xFFFF);
    Put32(end, 12, 0xFFFFFFFF);
    Put32(end, 16, 0xFFFFFFFF);
    return bytes + end;
}

std::vector<std::uint8_t> Block(std::uint16_t id, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out;
    TByteWriter w(out);
    w.U16(id);
    w.U16(static_cast<std::uint16_t>(data.size()));
    w.Bytes(data.data(), data.size());
    return out;
}

std::vector<std::uint8_t> Le64(std::uint64_t v) {
    std::vector<std::uint8_t> out(8);
    PutLE64(out.data(), v);
    return out;
}

// A memory stream that counts the bytes read from it and gives up once a budget is spent, so that a loader
// doing work beyond the file's size fails at once instead of running for minutes.
class TBudgetStream : public TMemoryStream {
public:
    std::int64_t Read(void* buffer, std::int64_t count) override {
        const std::int64_t n = TMemoryStream::Read(buffer, count);
        BytesRead += n;
        if (BytesRead > Budget) throw std::runtime_error("read budget spent: " + std::to_string(BytesRead));
        return n;
    }
    std::int64_t Budget = std::numeric_limits<std::int64_t>::max();
    std::int64_t BytesRead = 0;
};

// n local headers without name or data, back to back.
std::string BareLocalHeaders(int n, std::uint16_t flags) {
    std::vector<std::uint8_t> out;
    TByteWriter w(out);
    for (int i = 0; i < n; ++i) {
        TZFLocalFileHeader lh;
        lh.extractVersion = 20;
        lh.genPurposeFlag = flags;
        WriteLocalFileHeader(w, lh, "", {});
    }
    return std::string(out.begin(), out.end());
}

std::vector<std::uint8_t> NuData(const std::u16string& name, std::uint32_t count) {
    std::vector<std::uint8_t> out;
    TByteWriter w(out);
    w.U32(0x5843554E);
    w.U32(count);
    for (char16_t c : name) w.U16(c);
    return out;
}

class ZFDirManagerCorpus : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        FDir = new TTempDir;
        std::string cmd = std::string(PANDREL_PYTHON) + " " + ShellQuote(std::string(PANDREL_TEST_SCRIPTS) + "/dir_corpus.py") +
                          " " + ShellQuote(FDir->Path().string()) + " 2>/dev/null";
        ASSERT_EQ(RunCommand(cmd), 0);
    }
    static void TearDownTestSuite() {
        delete FDir;
        FDir = nullptr;
    }
    static std::string Path(const std::string& name) { return (*FDir) / name; }

    // Compares every item with the line Python's zipfile wrote for it.
    static void ExpectLikePython(const TZFDirManager& dm, const std::string& txtName, bool rebuilt = false) {
        std::ifstream txt(Path(txtName));
        std::string line;
        ASSERT_TRUE(std::getline(txt, line));
        auto head = Split(line);
        ASSERT_EQ(dm.CDir.Count(), static_cast<std::int32_t>(N(head[1])));
        if (!rebuilt) {
            EXPECT_EQ(dm.ArchiveComment, Unhex(head[2]));
        }
        for (std::int32_t i = 0; std::getline(txt, line); ++i) {
            auto t = Split(line);
            const TDirItem& it = dm.CDir[i];
            SCOPED_TRACE(Unhex(t[1]));
            EXPECT_EQ(it.Name, Unhex(t[1]));
            EXPECT_EQ(it.CentralDir.genPurposeFlag, N(t[2]));
            EXPECT_EQ(it.CentralDir.compMethod, N(t[3]));
            EXPECT_EQ(it.CentralDir.lastModDate, N(t[4]));
            EXPECT_EQ(it.CentralDir.lastModTime, N(t[5]));
            EXPECT_EQ(it.CentralDir.crc32, N(t[6]));
            EXPECT_EQ(static_cast<std::uint64_t>(it.CompressedSize()), N(t[7]));
            EXPECT_EQ(static_cast<std::uint64_t>(it.UncompressedSize()), N(t[8]));
            EXPECT_EQ(static_cast<std::uint64_t>(it.LocalHeaderOffset()), N(t[9]));
            if (rebuilt) continue;
            EXPECT_EQ(it.CentralDir.externalAttr, N(t[10]));
            EXPECT_EQ(it.CentralDir.internalAttr, N(t[11]));
            EXPECT_EQ(it.Comment, Unhex(t[12]));
            EXPECT_EQ(ExtraBytes(it), Unhex(t[13]));
            EXPECT_EQ(it.CentralDir.versionMadeBy, N(t[14]));
            EXPECT_EQ(it.CentralDir.extractVersion & 0xFF, N(t[15]));
        }
    }

    static TTempDir* FDir;
};
TTempDir* ZFDirManagerCorpus::FDir = nullptr;

}  // namespace

TEST_F(ZFDirManagerCorpus, LoadsExactlyAsPythonSeesIt) {
    struct Case {
        const char* name;
        std::int64_t stub;
    } cases[] = {{"py_comments", 0},   {"infozip", 0},      {"7zip_aes", 0},      {"py_zip64", 0},
                 {"many70000", 0},     {"exact65535", 0},   {"stub_plain", 101},  {"stub_adjusted", 101},
                 {"stub_descriptors", 101}, {"stub_empty", 101}, {"shuffled", 0}, {"empty_name", 0},
                 {"glued", 456}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Strict loading: nothing here may need a rebuild.
        auto l = LoadFile(Path(std::string(c.name) + ".zip"), false);
        const TZFDirManager& dm = *l->Dir;
        ExpectLikePython(dm, std::string(c.name) + ".txt");
        EXPECT_EQ(dm.StubSize, c.stub);
        EXPECT_EQ(dm.IsSFXArchive(), c.stub != 0 && dm.CDir.Count() > 0);
        EXPECT_LT(dm.CentralDirOffset, l->Stream->Size());
    }
}

TEST_F(ZFDirManagerCorpus, ArchiveDetails) {
    auto aes = LoadFile(Path("7zip_aes.zip"));
    const auto& dir = aes->Dir->CDir;
    int encrypted = 0;
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        const TDirItem& it = dir[i];
        if (!(it.CentralDir.genPurposeFlag & ZipFlagEncrypted)) {
            EXPECT_EQ(it.ZFEncryptionAlgorithm, TZFCryptoAlgorithm::caPkzipClassic);
            continue;
        }
        ++encrypted;
        EXPECT_EQ(it.ZFEncryptionAlgorithm, TZFCryptoAlgorithm::caAES_256) << it.Name;
        ASSERT_FALSE(it.ExtraFields.empty());
        EXPECT_EQ(it.CompressionMethod, GetLE16(it.ExtraFields.back().pData.data() + 5));
    }
    EXPECT_EQ(encrypted, 4);
    EXPECT_FALSE(aes->Dir->IsEncrypted());  // its first item is a folder

    auto many = LoadFile(Path("many70000.zip"), false);
    EXPECT_TRUE(many->Dir->Zip64());
    EXPECT_EQ(many->Dir->Zip64CentralDirEnd.entriesCentralDir, 70000u);
    std::int32_t no;
    ASSERT_TRUE(many->Dir->CDir.FileExists("D69/F69999.TXT", no));
    EXPECT_EQ(no, 69999);

    auto exact = LoadFile(Path("exact65535.zip"), false);
    EXPECT_FALSE(exact->Dir->Zip64());
    EXPECT_EQ(exact->Dir->CentralDirEnd.entriesCentralDir, 0xFFFF);

    // The two empty names and the two names equal but for case load without an index fault.
    auto names = LoadFile(Path("empty_name.zip"), false);
    ASSERT_TRUE(names->Dir->CDir.FileExists("first.txt", no));
    EXPECT_EQ(no, 0);  // the exact name before the one that differs in case
    ASSERT_TRUE(names->Dir->CDir.FileExists("First.txt", no));
    EXPECT_EQ(no, 3);
    ASSERT_TRUE(names->Dir->CDir.FileExists("", no));
    EXPECT_EQ(no, 2);

    auto stub = LoadFile(Path("stub_plain.zip"));
    TMemoryStream copy;
    copy.LoadFromFile(Path("stub_plain.zip"));
    // Every offset, folders included, now points at its local header.
    for (std::int32_t i = 0; i < stub->Dir->CDir.Count(); ++i)
        EXPECT_EQ(GetLE32(copy.Memory() + stub->Dir->CDir[i].LocalHeaderOffset()), ZipLocalFileHeaderSignature);
}

TEST_F(ZFDirManagerCorpus, CutArchivesAreRebuiltAsSevenZipListsThem) {
    for (const char* name : {"cut_in_dir", "cut_in_data", "cut_in_header", "cut_nested"}) {
        SCOPED_TRACE(name);
        std::string listing;
        RunCommand("7zz l -slt " + ShellQuote(Path(std::string(name) + ".zip")) + " 2>/dev/null", &listing);
        std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> want;  // path, size, offset
        std::istringstream in(listing.substr(listing.find("----------")));
        std::string path, line;
        std::uint64_t size = 0;
        for (; std::getline(in, line);) {
            if (line.rfind("Path = ", 0) == 0) path = line.substr(7);
            if (line.rfind("Size = ", 0) == 0) size = line.size() > 7 ? N(line.substr(7)) : 0;
            if (line.rfind("Offset = ", 0) == 0) want.emplace_back(path, size, N(line.substr(9)));
        }
        ASSERT_FALSE(want.empty());
        auto l = LoadFile(Path(std::string(name) + ".zip"));
        const auto& dir = l->Dir->CDir;
        ASSERT_EQ(dir.Count(), static_cast<std::int32_t>(want.size()));
        EXPECT_EQ(l->Dir->CentralDirOffset, l->Stream->Size());
        EXPECT_EQ(l->Dir->StubSize, 0);
        // Only the header cut off by the end of the file is one that could not be taken.
        EXPECT_EQ(l->Dir->DroppedEntries, std::string(name) == "cut_in_header" ? 1 : 0);
        EXPECT_FALSE(l->Dir->HasOverlappingItems());
        for (std::int32_t i = 0; i < dir.Count(); ++i) {
            const TDirItem& it = dir[i];
            const bool folder = !it.Name.empty() && it.Name.back() == '/';
            EXPECT_EQ(folder ? it.Name.substr(0, it.Name.size() - 1) : it.Name, std::get<0>(want[i]));
            EXPECT_EQ(static_cast<std::uint64_t>(it.UncompressedSize()), std::get<1>(want[i])) << it.Name;
            EXPECT_EQ(static_cast<std::uint64_t>(it.LocalHeaderOffset()), std::get<2>(want[i])) << it.Name;
            // Only a name ending in "/" is a folder; an empty file stays a file.
            EXPECT_EQ(it.CentralDir.externalAttr, folder ? ZipAttrFolder : ZipAttrArchive) << it.Name;
        }
    }
    // Entries with data descriptors take CRC and sizes from the descriptor that fits their data; the zip
    // stored inside adds no entries.
    auto dd = LoadFile(Path("cut_descriptors.zip"));
    ExpectLikePython(*dd->Dir, "descriptors_full.txt", true);
}

TEST(ZFDirManager, NamesDecodeByFlagHostAndCodePage) {
    // The rebuild from local headers decodes alike; a local header has no host byte, and its names read as
    // those of an entry made on Unix.
    struct Case {
        const char* what;
        std::string bytes;
        std::uint16_t flags, madeBy;
        bool oem;
        std::string want;
        std::string rebuilt = {};  // empty: as want
    } cases[] = {
        {"OEM bytes stay OEM", "\x8e\x9c", 0, 20, true, "\u00c4\u00a3"},
        {"UTF-8 bytes from DOS are OEM", "\xc3\xa9", 0, 20, true, "\u251c\u2310", "\u00e9"},
        {"UTF-8 bytes from Unix", "caf\xc3\xa9.txt", 0, 0x0314, true, "caf\u00e9.txt"},
        {"bad UTF-8 from Unix is OEM", "\x82", 0, 0x0314, true, "\u00e9"},
        {"bit 11", "\xc3\xa9", ZipFlagUtf8, 20, true, "\u00e9"},
        {"ANSI", "\xe9", 0, 20, false, "\u00e9"},
        {"UTF-8 without OEM names", "\xc3\xa9", 0, 20, false, "\u00e9"},
        {"ASCII", "Photos/IMG.JPG", 0, 20, true, "Photos/IMG.JPG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TEntrySpec e;
        e.Name = c.bytes;
        e.Flags = c.flags;
        e.MadeBy = c.madeBy;
        const TBuilt b = Build({e});
        auto l = LoadBytes(b.Bytes, false, c.oem);
        auto r = LoadBytes(b.Bytes.substr(0, static_cast<std::size_t>(b.DirOffset)), true, c.oem);
        for (const TZFDirManager* dm : {l->Dir.get(), r->Dir.get()}) {
            const bool rebuilt = dm == r->Dir.get();
            ASSERT_EQ(dm->CDir.Count(), 1) << rebuilt;
            EXPECT_EQ(dm->CDir[0].Name, rebuilt && !c.rebuilt.empty() ? c.rebuilt : c.want) << rebuilt;
            EXPECT_EQ(dm->CDir[0].StoredBytes(), c.bytes) << rebuilt;
            EXPECT_EQ(dm->CDir[0].StoredNameUtf8, (c.flags & ZipFlagUtf8) != 0) << rebuilt;
        }
    }
    // The Unicode-name record wins whatever the flags say; one whose count runs past its data is ignored.
    TEntrySpec good{"stored.txt", "x", ZipFlagUtf8, 20, Block(0x554E, NuData(u"\u00e4.txt", 5))};
    TEntrySpec cut{"kept.txt", "y", 0, 20, Block(0x554E, NuData(u"\u00e4.txt", 6))};
    auto l = LoadBytes(Build({good, cut}).Bytes, false);
    EXPECT_EQ(l->Dir->CDir[0].Name, "\u00e4.txt");
    EXPECT_EQ(l->Dir->CDir[1].Name, "kept.txt");
}

TEST(ZFDirManager, EmptyAndTinyStreams) {
    // The 22-byte empty archive: no items, no stub, CentralDirOffset untouched.
    auto empty = LoadBytes(Build({}).Bytes, false);
    EXPECT_EQ(empty->Dir->CDir.Count(), 0);
    EXPECT_EQ(empty->Dir->StubSize, 0);
    EXPECT_EQ(empty->Dir->CentralDirOffset, 0);
    EXPECT_TRUE(empty->Dir->HasCentralDirEnd());
    for (const std::string& bytes : {std::string(), std::string(21, 'x'), RandomData(5000, 3)}) {
        try {
            LoadBytes(bytes);
            FAIL() << "loaded " << bytes.size() << " bytes";
        } catch (const EZFException& e) {
            EXPECT_EQ(e.NativeError(), 35);
        }
    }
    // No end record: HasCentralDirEnd tells it, unless corrupted archives are opened.
    auto l = Open(std::make_unique<TMemoryStream>(), false);
    EXPECT_FALSE(l->Dir->HasCentralDirEnd());
    l->Host.bOpenCorruptedArchives = true;
    EXPECT_TRUE(l->Dir->HasCentralDirEnd());
}

TEST(ZFDirManager, HostileDirectoriesEndInAnErrorOrARebuild) {
    const std::vector<TEntrySpec> entries = {{"a.txt", "alpha"}, {"b/", ""}, {"c.bin", std::string(300, 'c')}};
    const TBuilt base = Build(entries);
    const std::int64_t end = base.EndOffset;
    struct Case {
        const char* what;
        std::function<void(std::string&)> mutate;
        int strictCode;  // EZFException expected when corrupted archives are refused; 0: a stream read error;
                         // -1: strict loading gives the same items as the lenient one
        int rebuiltItems;  // items after loading with corrupted archives opened; -1: an EZFException is expected
    } cases[] = {
        {"count beyond what the directory holds", [&](std::string& s) { Put16(s, end + 8, 9000); Put16(s, end + 10, 9000); }, 57, 3},
        {"bad central signature", [&](std::string& s) { Put32(s, base.EntryOffsets[1], 0x02014B51); }, 57, 3},
        {"extra length past the directory", [&](std::string& s) { Put16(s, base.EntryOffsets[2] + 30, 60000); }, 0, 3},
        {"directory size bigger than the file", [&](std::string& s) { Put32(s, end + 12, 0x7FFFFFF0); }, -1, 3},
        {"directory start before the file", [&](std::string& s) { Put32(s, end + 12, static_cast<std::uint32_t>(end)); }, -1, 3},
        {"0xFFFF count without Zip64", [&](std::string& s) { Put16(s, end + 8, 0xFFFF); Put16(s, end + 10, 0xFFFF); }, -1, 3},
        {"all local headers gone", [&](std::string& s) {
             for (std::size_t i = 0; (i = s.find("PK\x03\x04", i)) != std::string::npos;) s[i] = 'X';
             Put16(s, end + 10, 9000);
         }, 57, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = base.Bytes;
        c.mutate(bytes);
        if (c.strictCode > 0) {
            try {
                LoadBytes(bytes, false);
                ADD_FAILURE() << "strict loading passed";
            } catch (const EZFException& e) {
                EXPECT_EQ(e.NativeError(), c.strictCode);
            }
        } else if (c.strictCode == 0) {
            EXPECT_THROW(LoadBytes(bytes, false), EReadError);
        } else {
            EXPECT_EQ(LoadBytes(bytes, false)->Dir->CDir.Count(), c.rebuiltItems);
        }
        if (c.rebuiltItems < 0) {
            try {
                LoadBytes(bytes);
                ADD_FAILURE() << "rebuilt without local headers";
            } catch (const EZFException& e) {
                EXPECT_EQ(e.NativeError(), 35);
            }
            continue;
        }
        auto l = LoadBytes(bytes);
        ASSERT_EQ(l->Dir->CDir.Count(), c.rebuiltItems);
        EXPECT_EQ(l->Dir->CDir[1].Name, "b/");
        EXPECT_EQ(l->Dir->CDir[2].CentralDir.compSize, 300u);
    }

    // Sizes from Zip64 blocks near the 64-bit limit add up without overflow.
    std::vector<std::uint8_t> z64(8);
    PutLE64(z64.data(), 0x7FFFFFFFFFFFFFF0ULL);
    std::vector<TEntrySpec> huge = {{"h1", "x", 0, 20, Block(1, z64)}, {"h2", "y", 0, 20, Block(1, z64)}};
    TBuilt hb = Build(huge);
    for (auto at : hb.EntryOffsets) Put32(hb.Bytes, at + 20, 0xFFFFFFFF);
    try {
        LoadBytes(hb.Bytes, false);
        ADD_FAILURE() << "sizes past the file were accepted";
    } catch (const EZFException& e) {
        EXPECT_EQ(e.NativeError(), 57);
    }
    // A Zip64 block shorter than its markers gives the values that are there.
    std::vector<std::uint8_t> four = {1, 2, 3, 4};
    TBuilt sb = Build({{"s", "data", 0, 20, Block(1, four)}});
    Put32(sb.Bytes, sb.EntryOffsets[0] + 24, 0xFFFFFFFF);
    auto sl = LoadBytes(sb.Bytes, false);
    ASSERT_EQ(sl->Dir->CDir.Count(), 1);
    EXPECT_TRUE(sl->Dir->CDir[0].bHugeFile);
    EXPECT_EQ(sl->Dir->CDir[0].Zip64ExtInfo->uncompSize, 0);
}

TEST(ZFDirManager, Zip64CountsAndFieldsFromTheFileAreChecked) {
    const std::vector<TEntrySpec> entries = {{"a.txt", "alpha"}, {"b/", ""}, {"c.bin", std::string(300, 'c')}};
    TBuilt b = Build(entries);
    auto withZip64 = [&](std::uint64_t count, std::uint64_t dirSize) { return WithZip64Records(b, count, dirSize); };
    const std::uint64_t dirSize = static_cast<std::uint64_t>(b.EndOffset - b.DirOffset);
    auto good = LoadBytes(withZip64(3, dirSize), false);
    EXPECT_TRUE(good->Dir->Zip64());
    EXPECT_EQ(good->Dir->CDir.Count(), 3);
    struct Case {
        const char* what;
        std::uint64_t count, size;
    } cases[] = {{"four billion entries", 0xFFFFFFFFULL, dirSize},
                 {"a count above 32 bits whose low half is too many", 0x10000000FULL, dirSize},
                 {"a directory larger than the file", 3, 0xFFFFFFFFFFFFFF00ULL},
                 {"a directory starting before the file", 3, dirSize + 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = withZip64(c.count, c.size);
        try {
            LoadBytes(bytes, false);
            ADD_FAILURE() << "strict loading passed";
        } catch (const EZFException& e) {
            EXPECT_EQ(e.NativeError(), 57);
        }
        EXPECT_EQ(LoadBytes(bytes)->Dir->CDir.Count(), 3);
    }

    // An AES field is taken only below version 0x4114; a short one is kept but not taken.
    std::vector<TEntrySpec> aes = {{"new.bin", "x", 1, 20, Block(0x9901, {2, 0, 'A', 'E', 3, 8, 0})},
                                   {"old.bin", "y", 1, 20, Block(0x9901, {2, 0, 'A', 'E', 3, 8, 0})},
                                   {"short.bin", "z", 1, 20, Block(0x9901, {2, 0, 'A', 'E', 3})}};
    TBuilt ab = Build(aes);
    for (auto at : ab.EntryOffsets) Put16(ab.Bytes, at + 10, 99);
    Put16(ab.Bytes, ab.EntryOffsets[1] + 6, 0x4114);
    auto al = LoadBytes(ab.Bytes, false);
    ASSERT_EQ(al->Dir->CDir.Count(), 3);
    EXPECT_EQ(al->Dir->CDir[0].ZFEncryptionAlgorithm, TZFCryptoAlgorithm::caAES_256);
    EXPECT_EQ(al->Dir->CDir[0].CompressionMethod, 8);
    EXPECT_TRUE(al->Dir->IsEncrypted());
    for (int i : {1, 2}) {
        EXPECT_EQ(al->Dir->CDir[i].ZFEncryptionAlgorithm, TZFCryptoAlgorithm::caPkzipClassic);
        EXPECT_EQ(al->Dir->CDir[i].CompressionMethod, 99);
        EXPECT_EQ(al->Dir->CDir[i].ExtraFields.size(), 1u);
    }
}

// A locator that leads to no Zip64 end record: error 40, or, when damaged archives are opened, the record
// that stands right before the locator (bytes put in front of the archive) or else the local headers.
TEST(ZFDirManager, Zip64LocatorThatLeadsNowhere) {
    TBuilt b = Build({{"a", "1"}});
    // A locator in front of the end record pointing outside the file, then one pointing at no record.
    for (std::uint64_t target : {0xFFFFFFFFFFFFFFF0ULL, 0x100000ULL, 0ULL}) {
        std::string bytes = b.Bytes.substr(0, static_cast<std::size_t>(b.EndOffset));
        std::string pad(80, '\0');
        bytes += pad;
        std::vector<std::uint8_t> loc;
        TByteWriter w(loc);
        TZFZip64CentralDirEndLocator l;
        l.offsetStartDirEnd = target;
        l.totalNumberOfDisks = 1;
        l.Write(w);
        bytes.append(loc.begin(), loc.end());
        bytes += b.Bytes.substr(static_cast<std::size_t>(b.EndOffset));
        EXPECT_EQ(NativeErrorOf([&] { LoadBytes(bytes, false); }), 40) << target;
        auto loaded = LoadBytes(bytes, true);
        EXPECT_TRUE(loaded->Dir->Rebuilt());
        ASSERT_EQ(loaded->Dir->CDir.Count(), 1);
        EXPECT_EQ(loaded->Dir->CDir[0].Name, "a");
    }
    // Bytes in front of an archive with Zip64 records: the record before the locator is taken, and the
    // shift found from where the directory stands.
    TTempDir dir;
    WriteFile(dir / "a.txt", "alpha");
    WriteFile(dir / "b.txt", "beta");
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.Path().string()) + " && zip -q -fz z.zip a.txt b.txt"), 0);
    const std::string prefixed = dir / "prefixed.zip";
    WriteFile(prefixed, std::string(300, 'x') + ReadFile(dir / "z.zip"));
    for (const bool openCorrupted : {false, true}) {
        TZipArchiver z;
        z.SetFileName(prefixed);
        z.SetOpenCorruptedArchives(openCorrupted);
        if (!openCorrupted) {
            EXPECT_EQ(NativeErrorOf([&] { z.OpenArchive(fmOpenRead); }), 40);
            continue;
        }
        z.OpenArchive(fmOpenRead);
        EXPECT_FALSE(DirManagerOf(z)->Rebuilt());
        std::string text;
        z.ExtractToString("b.txt", text);
        EXPECT_EQ(text, "beta");
    }
}

TEST(ZFDirManager, StubDetectionAndOffsets) {
    const std::string stub = "MZ stub with a decoy PK\x03\x04 in it and more bytes";
    std::vector<TEntrySpec> entries = {{"folder/", ""}, {"folder/a.txt", "alpha"}, {"b.txt", "beta"}};
    // Offsets counting from the archive's start: the stub is added to every item, folders too.
    TBuilt plain = Build(entries, stub);
    auto l = LoadBytes(plain.Bytes, false);
    EXPECT_EQ(l->Dir->StubSize, static_cast<std::int64_t>(stub.size()));
    EXPECT_TRUE(l->Dir->IsSFXArchive());
    for (std::int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(GetLE32(reinterpret_cast<const std::uint8_t*>(plain.Bytes.data()) + l->Dir->CDir[i].LocalHeaderOffset()),
                  ZipLocalFileHeaderSignature);
    // No stub: nothing moves.
    auto n = LoadBytes(Build(entries).Bytes, false);
    EXPECT_EQ(n->Dir->StubSize, 0);
    EXPECT_FALSE(n->Dir->IsSFXArchive());
    EXPECT_EQ(n->Dir->CDir[0].LocalHeaderOffset(), 0);

    // A stub offset that moves an offset past 32 bits keeps it in the Zip64 value.
    TZFDirManager& dm = *n->Dir;
    dm.StubSize = 0x1'0000'0000LL;
    dm.ApplyStubOffset();
    EXPECT_EQ(dm.CDir[1].CentralDir.relOffsetLH, Zip64Marker32);
    EXPECT_EQ(dm.CDir[1].LocalHeaderOffset(), 0x1'0000'0000LL + 30 + 7);
    dm.ApplyStubOffset();  // a Zip64 offset stays a marker and grows
    EXPECT_EQ(dm.CDir[0].CentralDir.relOffsetLH, Zip64Marker32);
    EXPECT_EQ(dm.CDir[0].LocalHeaderOffset(), 0x2'0000'0000LL);
}

namespace {

// A host whose archive lies on two volumes held in memory.
class TVolumeHost : public TZFPlainDirManagerHost {
public:
    bool IsSpanned() const override { return true; }
    TStream* OpenVolume(std::int32_t n, std::int32_t last) override {
        Opened.push_back(n);
        LastSeen = last;
        Stream = &Volumes.at(static_cast<std::size_t>(n));
        return Stream;
    }
    std::int64_t FirstVolumeSize() const override { return Limit; }
    std::vector<TMemoryStream> Volumes = std::vector<TMemoryStream>(2);
    std::vector<std::int32_t> Opened;
    std::int32_t LastSeen = -1;
    std::int64_t Limit = -1;
};

}  // namespace

TEST(ZFDirManager, VolumesAndStubsOfNewArchives) {
    TVolumeHost host;
    std::string v0 = Build({{"a.txt", "alpha"}}).Bytes;
    v0.resize(5 + 30 + 5);  // the local header and data only
    TBuilt b = Build({{"b.txt", "beta"}});
    std::string v1 = b.Bytes;
    Put16(v1, b.EntryOffsets[0] + 34, 1);  // the entry starts on volume 1
    Put16(v1, b.EndOffset + 4, 1);         // this is volume 1
    Put16(v1, b.EndOffset + 6, 1);         // the directory starts on it
    host.Volumes[0].WriteBuffer(v0.data(), static_cast<std::int64_t>(v0.size()));
    host.Volumes[1].WriteBuffer(v1.data(), static_cast<std::int64_t>(v1.size()));
    host.Stream = &host.Volumes[1];
    TZFDirManager dm(host.Stream, false, &host);
    dm.LoadDir();
    ASSERT_EQ(dm.CDir.Count(), 1);
    EXPECT_EQ(dm.CDir[0].Name, "b.txt");
    EXPECT_EQ(host.Opened, std::vector<std::int32_t>{1});
    EXPECT_EQ(host.LastSeen, 1);
    EXPECT_EQ(dm.StubSize, 0);
    // A directory that begins on the first volume and ends on the last: reading goes on in the next volume
    // when the current one has no room left for an entry.
    {
        TBuilt two = Build({{"first.txt", "one"}, {"second.txt", "two"}});
        TVolumeHost vh;
        const auto split = static_cast<std::size_t>(two.EntryOffsets[1]);
        std::string last = two.Bytes.substr(split);
        const std::int64_t eocd = two.EndOffset - static_cast<std::int64_t>(split);
        Put16(last, eocd + 4, 1);  // this is volume 1
        Put16(last, eocd + 6, 0);  // the directory starts on volume 0
        Put16(last, eocd + 8, 1);  // one entry here
        vh.Volumes[0].WriteBuffer(two.Bytes.data(), static_cast<std::int64_t>(split));
        vh.Volumes[1].WriteBuffer(last.data(), static_cast<std::int64_t>(last.size()));
        vh.Stream = &vh.Volumes[1];
        TZFDirManager sdm(vh.Stream, false, &vh);
        sdm.LoadDir();
        ASSERT_EQ(sdm.CDir.Count(), 2);
        EXPECT_EQ(sdm.CDir[0].Name, "first.txt");
        EXPECT_EQ(sdm.CDir[1].Name, "second.txt");
        EXPECT_EQ(vh.Opened, (std::vector<std::int32_t>{0, 1}));
        EXPECT_EQ(sdm.CompressedStream(), &vh.Volumes[1]);
    }
    // A directory that would need a rebuild cannot be rebuilt across volumes.
    host.Volumes[1].SetSize(10);
    try {
        dm.LoadDir();
        ADD_FAILURE();
    } catch (const EZFException& e) {
        EXPECT_EQ(e.NativeError(), 44);
    }

    // A new archive gets the stub in front; one too long for the first volume is refused with the name.
    TTempDir tmp;
    WriteFile(tmp / "stub.bin", "#!/bin/sh\nexit 0\n");
    TMemoryStream out;
    out.WriteBuffer("old", 3);
    TZFPlainDirManagerHost plain;
    plain.Stream = &out;
    plain.Stub = tmp / "stub.bin";
    TZFDirManager created(&out, true, &plain);
    EXPECT_EQ(created.StubSize, 17);
    EXPECT_EQ(out.Size(), 17);
    TComponent owner;
    owner.SetName("zfSpanned");
    host.Owner = &owner;
    host.Stub = plain.Stub;
    host.Limit = 10;
    try {
        TZFDirManager spanned(&out, true, &host);
        ADD_FAILURE();
    } catch (const EZFException& e) {
        EXPECT_EQ(e.NativeError(), 47);
        EXPECT_EQ(std::string(e.what()).rfind("zfSpanned: ", 0), 0u);
    }
}

TEST(ZFDirManager, HostileShapesAreReadAboutOnce) {
    // Each shape is rebuilt (or its stub searched) with a read budget of a few times its size: work per
    // candidate signature must not grow with the rest of the file.
    const std::vector<TEntrySpec> entries = {{"a.txt", "alpha"}, {"b/", ""}, {"c.bin", std::string(300, 'c')}};
    TBuilt real = Build(entries, "X" + std::string(20000 * 30, '\0'));
    for (std::size_t at = 1; at < 1 + 20000 * 30; at += 30) real.Bytes.replace(at, 4, "PK\x03\x04");
    // The end record names the directory where it stands, so the stub must be found by its local headers.
    Put32(real.Bytes, real.EndOffset + 16, static_cast<std::uint32_t>(real.DirOffset));
    std::string descriptors;
    for (int i = 0; i < 40000; ++i) descriptors += "PK\x07\x08" + std::string(12, '\xff');
    struct Case {
        const char* what;
        std::string bytes;
        std::int32_t items;
        std::int64_t stub;
    } cases[] = {
        {"local headers back to back", BareLocalHeaders(20000, 0), 20000, 0},
        {"headers with data descriptors before descriptor signatures that fit none",
         BareLocalHeaders(400, ZipFlagDataDescriptor) + descriptors, 400, 0},
        {"a stub of decoy local headers", real.Bytes, 3, 1 + 20000 * 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto stream = std::make_unique<TBudgetStream>();
        stream->WriteBuffer(c.bytes.data(), static_cast<std::int64_t>(c.bytes.size()));
        const auto size = static_cast<std::int64_t>(c.bytes.size());
        stream->Budget = 4 * size + (1 << 20);
        TBudgetStream& counted = *stream;
        auto l = Open(std::move(stream));
        bool loaded = false;
        EXPECT_NO_THROW({
            l->Dir->LoadDir();
            loaded = true;
        });
        if (!loaded) continue;
        EXPECT_EQ(l->Dir->CDir.Count(), c.items);
        EXPECT_EQ(l->Dir->StubSize, c.stub);
        EXPECT_EQ(l->Dir->DroppedEntries, 0);
        for (std::int32_t i = 0; i < l->Dir->CDir.Count(); ++i)
            ASSERT_EQ(GetLE32(counted.Memory() + l->Dir->CDir[i].LocalHeaderOffset()), ZipLocalFileHeaderSignature);
        RecordProperty(c.what, std::to_string(counted.BytesRead) + " bytes read of " + std::to_string(size));
    }
}

TEST(ZFDirManager, SizesAndOffsetsNoFileCanHoldAreDamage) {
    // One central entry takes a value from its Zip64 block: 2^63 and more read as negative numbers, and a
    // value past the end of the file cannot be either. Refused when strict, rebuilt from the local headers
    // when damaged archives are opened; never taken (a negative offset would read from the file's start).
    struct Case {
        const char* what;
        std::int64_t field;  // offset of the 32-bit field in the central entry
        std::uint64_t value;
    } cases[] = {
        {"uncompressed size 2^63", 24, 1ULL << 63}, {"compressed size 2^63", 20, 1ULL << 63},
        {"offset 2^63", 42, 1ULL << 63},            {"offset 2^64 - 1", 42, ~0ULL},
        {"offset past the end", 42, 100000},        {"compressed size past the end", 20, 100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TEntrySpec> entries = {{"a.txt", "alpha"}, {"b.txt", "bravo"}, {"c.txt", "charlie"}};
        entries[1].CentralExtra = Block(ZipExtraZip64, Le64(c.value));
        TBuilt b = Build(entries);
        Put32(b.Bytes, b.EntryOffsets[1] + c.field, Zip64Marker32);
        try {
            LoadBytes(b.Bytes, false);
            ADD_FAILURE() << "strict loading passed";
        } catch (const EZFException& e) {
            EXPECT_EQ(e.NativeError(), 57);
        }
        auto l = LoadBytes(b.Bytes);
        ASSERT_EQ(l->Dir->CDir.Count(), 3);
        const TDirItem& it = l->Dir->CDir[1];
        EXPECT_EQ(it.Name, "b.txt");
        EXPECT_FALSE(it.bHugeFile);
        EXPECT_EQ(it.LocalHeaderOffset(), 40);
        EXPECT_EQ(it.CompressedSize(), 5);
        EXPECT_EQ(it.UncompressedSize(), 5);
    }
}

TEST(ZFDirManager, DirectoryDamageSaysWhatAndWhere) {
    // Each kind of damage keeps its native error and says in the detail what is wrong and, where one entry is
    // to blame, which (its index in the directory). Opened through the component, as a user meets it.
    const std::vector<TEntrySpec> entries = {{"a.txt", "alpha"}, {"b/", ""}, {"c.bin", std::string(300, 'c')}};
    const TBuilt base = Build(entries);
    const std::int64_t end = base.EndOffset;
    // The base archive with entry `at` taking one value (a central field at `field`) from a Zip64 block.
    auto zip64Value = [&](std::size_t at, std::int64_t field, std::uint64_t value) {
        std::vector<TEntrySpec> e = entries;
        e[at].CentralExtra = Block(ZipExtraZip64, Le64(value));
        TBuilt b = Build(e);
        Put32(b.Bytes, b.EntryOffsets[at] + field, Zip64Marker32);
        return b.Bytes;
    };
    auto mutated = [&](const std::function<void(std::string&)>& mutate) {
        std::string s = base.Bytes;
        mutate(s);
        return s;
    };
    const std::uint64_t dirSize = static_cast<std::uint64_t>(end - base.DirOffset);
    struct Case {
        const char* what;
        std::string bytes;
        bool openCorrupted;
        int native;
        const char* detail;
    } cases[] = {
        {"directory size one more than the bytes before the end record",
         mutated([&](std::string& s) {
             Put32(s, end + 12, static_cast<std::uint32_t>(end + 1));
             Put32(s, end + 16, 0);
         }),
         false, 57, "The central directory would start outside the file"},
        {"Zip64 directory size past the file", WithZip64Records(base, 3, 0xFFFFFFFFFFFFFF00ULL), false, 57,
         "The central directory would start outside the file"},
        {"count beyond what the directory holds",
         mutated([&](std::string& s) { Put16(s, end + 8, 9000); Put16(s, end + 10, 9000); }), false, 57,
         "The entry count is more than the central directory can hold"},
        {"bad central signature", mutated([&](std::string& s) { Put32(s, base.EntryOffsets[1], 0x02014B51); }),
         false, 57, "Entry 1: no central header signature"},
        {"Zip64 uncompressed size 2^63", zip64Value(2, 24, 1ULL << 63), false, 57,
         "Entry 2: a Zip64 size or offset is 2^63 or more"},
        {"Zip64 offset past the end", zip64Value(1, 42, 100000), false, 57,
         "Entry 1: its sizes or offset reach past the end of the file"},
        {"Zip64 compressed size past the end", zip64Value(2, 20, 100000), false, 57,
         "Entry 2: its sizes or offset reach past the end of the file"},
        {"Zip64 locator leading to no record",
         [&] {
             std::string s = WithZip64Records(base, 3, dirSize);
             Put32(s, end, 0);
             return s;
         }(),
         false, 40, "The Zip64 end locator leads to no Zip64 end record"},
        {"no end record", base.Bytes.substr(0, static_cast<std::size_t>(end)), false, 48,
         "No end of central directory record"},
        {"nothing to rebuild from", std::string(100, 'x'), true, 35, "No local header to rebuild the directory from"},
    };
    TTempDir dir;
    const std::string path = dir / "damaged.zip";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path, c.bytes);
        TZipArchiver z;
        z.SetFileName(path);
        z.SetOpenCorruptedArchives(c.openCorrupted);
        const TRaised raised = Raised([&] { z.OpenArchive(fmOpenRead); });
        EXPECT_EQ(raised.Native, c.native);
        EXPECT_EQ(raised.Detail, c.detail);
    }
}

TEST(ZFDirManager, EntriesThatShareOrQuoteDataGetALimitAtTheNextHeader) {
    const std::string kernel(1000, 'k');
    std::vector<std::uint8_t> shared;
    TByteWriter w(shared);
    TZFLocalFileHeader lh;
    lh.extractVersion = 20;
    lh.compSize = lh.unCompSize = static_cast<std::uint32_t>(kernel.size());
    WriteLocalFileHeader(w, lh, "kernel.bin", {});
    w.Str(kernel);
    // "quoted": the data of q.bin hold the whole of the next entry, as the quoted zip bomb has it.
    std::vector<std::uint8_t> quoted;
    TByteWriter q(quoted);
    lh.compSize = lh.unCompSize = static_cast<std::uint32_t>(shared.size());
    WriteLocalFileHeader(q, lh, "q.bin", {});
    q.Bytes(shared.data(), shared.size());
    // Central entries (offset, size) after the given local entries.
    using TEntries = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    auto withDirectory = [](std::vector<std::uint8_t> data, const TEntries& entries) {
        TByteWriter d(data);
        const auto dirStart = static_cast<std::uint32_t>(data.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            TZFZipCentralDir cd;
            cd.extractVersion = 20;
            cd.relOffsetLH = entries[i].first;
            cd.compSize = cd.unCompSize = entries[i].second;
            WriteCentralDirEntry(d, cd, "e" + std::to_string(i), {}, "");
        }
        TZFZipCentralDirEnd end;
        end.entriesOnDisk = end.entriesCentralDir = static_cast<std::uint16_t>(entries.size());
        end.centralDirSize = static_cast<std::uint32_t>(data.size()) - dirStart;
        end.offsetStartDir = dirStart;
        WriteCentralDirEnd(d, end, "");
        return std::string(data.begin(), data.end());
    };
    // Fifty entries naming one local header: the first in directory order keeps the data, the others get a
    // limit at the header itself. (Strict loading refuses it already: the sizes add up past the file's.)
    TEntries fifty(50, {0u, 1000u});
    auto l = LoadBytes(withDirectory(shared, fifty));
    ASSERT_EQ(l->Dir->CDir.Count(), 50);
    EXPECT_EQ(l->Dir->CDir[0].DataLimit, -1);
    for (std::int32_t i = 1; i < 50; ++i) EXPECT_EQ(l->Dir->CDir[i].DataLimit, 0) << i;
    EXPECT_TRUE(l->Dir->HasOverlappingItems());

    const std::uint32_t inner = 30 + 5;
    auto ql = LoadBytes(withDirectory(quoted, {{0u, static_cast<std::uint32_t>(shared.size())}, {inner, 1000u}}));
    ASSERT_EQ(ql->Dir->CDir.Count(), 2);
    EXPECT_EQ(ql->Dir->CDir[0].DataLimit, inner);
    EXPECT_EQ(ql->Dir->CDir[1].DataLimit, -1);
    EXPECT_TRUE(ql->Dir->HasOverlappingItems());

    // Entries one after the other, also in a directory that lists them in another order, do not overlap.
    TBuilt b = Build({{"a.txt", "alpha"}, {"b/", ""}, {"c.bin", std::string(300, 'c')}});
    auto nl = LoadBytes(b.Bytes, false);
    EXPECT_FALSE(nl->Dir->HasOverlappingItems());
    EXPECT_EQ(nl->Dir->CDir[0].DataLimit, 40);
    EXPECT_EQ(nl->Dir->CDir[1].DataLimit, 72);
    EXPECT_EQ(nl->Dir->CDir[2].DataLimit, -1);
    auto ol = LoadBytes(withDirectory(quoted, {{inner, 1000u}, {0u, inner - 30}}), false);
    EXPECT_FALSE(ol->Dir->HasOverlappingItems());
    EXPECT_EQ(ol->Dir->CDir[1].DataLimit, inner);
}
