// Loading the central directory: a corpus of archives from Python, Info-ZIP and 7-Zip compared field by field
// with Python's infolist(), stubs, cut archives rebuilt (against 7-Zip's listing), names, and hostile input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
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

std::vector<std::uint8_t> Block(std::uint16_t id, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out;
    TByteWriter w(out);
    w.U16(id);
    w.U16(static_cast<std::uint16_t>(data.size()));
    w.Bytes(data.data(), data.size());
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
        EXPECT_EQ(l->Dir->DroppedEntries(), std::string(name) == "cut_in_header" ? 1 : 0);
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
        EXPECT_EQ(l->Dir->DroppedEntries(), 0);
        for (std::int32_t i = 0; i < l->Dir->CDir.Count(); ++i)
            ASSERT_EQ(GetLE32(counted.Memory() + l->Dir->CDir[i].LocalHeaderOffset()), ZipLocalFileHeaderSignature);
        RecordProperty(c.what, std::to_string(counted.BytesRead) + " bytes read of " + std::to_string(size));
    }
}

namespace {

// The archives of tests/scripts/hostile_archives.py, made once for this program; they seed the fuzz targets too.
class ZFDirManagerHostile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        FDir = new TTempDir;
        const std::string cmd = std::string(PANDREL_PYTHON) + " " +
                                ShellQuote(std::string(PANDREL_TEST_SCRIPTS) + "/hostile_archives.py") + " " +
                                ShellQuote(FDir->Path().string());
        ASSERT_EQ(RunCommand(cmd), 0);
    }
    static void TearDownTestSuite() {
        delete FDir;
        FDir = nullptr;
    }
    static std::string Path(const std::string& name) { return (*FDir) / (name + ".zip"); }

    // dm holds the items of the archive "intact" (a.txt, b/, c.bin), with the sizes and offsets its local
    // headers give: a hostile value was never taken.
    static void ExpectIntactItems(const TZFDirManager& dm) {
        const auto want = LoadFile(Path("intact"), false);
        ASSERT_EQ(dm.CDir.Count(), 3);
        for (std::int32_t i = 0; i < 3; ++i) {
            const TDirItem& it = dm.CDir[i];
            const TDirItem& w = want->Dir->CDir[i];
            SCOPED_TRACE(w.Name);
            EXPECT_EQ(it.Name, w.Name);
            EXPECT_FALSE(it.bHugeFile);
            EXPECT_EQ(it.LocalHeaderOffset(), w.LocalHeaderOffset());
            EXPECT_EQ(it.CompressedSize(), w.CompressedSize());
            EXPECT_EQ(it.UncompressedSize(), w.UncompressedSize());
        }
    }

    static TTempDir* FDir;
};
TTempDir* ZFDirManagerHostile::FDir = nullptr;

}  // namespace

TEST_F(ZFDirManagerHostile, DamageHasItsKindOrEndsInARebuild) {
    // Each hostile directory, opened strictly and with damaged archives opened. A kind of damage raises its
    // native error and says in the detail what is wrong and, where one entry is to blame, which (its index in
    // the directory); opened through the component, as a user meets it. Otherwise the archive loads the items
    // of "intact" from its local headers (or from a directory whose damage does not matter).
    enum class TEnd { Loads, Damage, ReadError };
    struct Case {
        const char* name;
        TEnd strict;
        int native = 0;  // the native error of the damage, and its detail
        const char* detail = "";
        bool lenientLoads = true;  // false: 35, no local header to rebuild from
    } cases[] = {
        {"intact", TEnd::Loads},
        {"zip64_records", TEnd::Loads},
        {"start_outside", TEnd::Damage, 57, "The central directory would start outside the file"},
        {"dir_size_past_file", TEnd::Loads},
        {"dir_start_before_file", TEnd::Loads},
        {"count_too_large", TEnd::Damage, 57, "The entry count is more than the central directory can hold"},
        {"count_past_records", TEnd::Loads},
        {"count_without_records", TEnd::Damage, 57, "The entry count is more than the central directory can hold"},
        {"count_ffff", TEnd::Loads},
        {"no_end_record", TEnd::Damage, 48, "No end of central directory record"},
        {"comment_holds_end", TEnd::Loads},
        {"zip64_dir_size_past_file", TEnd::Damage, 57, "The central directory would start outside the file"},
        {"zip64_dir_before_file", TEnd::Damage, 57, "The central directory would start outside the file"},
        {"zip64_count_4g", TEnd::Loads},
        {"zip64_count_high_bits", TEnd::Loads},
        {"zip64_end_record_gone", TEnd::Damage, 40, "The Zip64 end locator leads to no Zip64 end record"},
        {"locator_past_file", TEnd::Damage, 40, "The Zip64 end locator leads to no Zip64 end record"},
        {"locator_2p63", TEnd::Damage, 40, "The Zip64 end locator leads to no Zip64 end record"},
        {"locator_past_end", TEnd::Damage, 40, "The Zip64 end locator leads to no Zip64 end record"},
        {"locator_at_start", TEnd::Damage, 40, "The Zip64 end locator leads to no Zip64 end record"},
        {"central_signature", TEnd::Damage, 57, "Entry 1: no central header signature"},
        {"extra_past_directory", TEnd::ReadError},
        {"zip64_uncompressed_2p63", TEnd::Damage, 57, "Entry 2: a Zip64 size or offset is 2^63 or more"},
        {"zip64_compressed_2p63", TEnd::Damage, 57, "Entry 2: a Zip64 size or offset is 2^63 or more"},
        {"zip64_offset_2p63", TEnd::Damage, 57, "Entry 1: a Zip64 size or offset is 2^63 or more"},
        {"zip64_offset_max", TEnd::Damage, 57, "Entry 1: a Zip64 size or offset is 2^63 or more"},
        {"zip64_offset_past_end", TEnd::Damage, 57, "Entry 1: its sizes or offset reach past the end of the file"},
        {"zip64_compressed_past_end", TEnd::Damage, 57, "Entry 2: its sizes or offset reach past the end of the file"},
        {"zip64_sizes_near_limit", TEnd::Damage, 57, "Entry 0: its sizes or offset reach past the end of the file"},
        {"no_local_signatures", TEnd::Damage, 57, "The entry count is more than the central directory can hold", false},
        {"no_local_header", TEnd::Damage, 48, "No end of central directory record", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto raisedWhenOpened = [&](bool openCorrupted) {
            TZipArchiver z;
            z.SetFileName(Path(c.name));
            z.SetOpenCorruptedArchives(openCorrupted);
            return Raised([&] { z.OpenArchive(fmOpenRead); });
        };
        switch (c.strict) {
        case TEnd::Loads: {
            ExpectIntactItems(*LoadFile(Path(c.name), false)->Dir);
            break;
        }
        case TEnd::Damage: {
            const TRaised raised = raisedWhenOpened(false);
            EXPECT_EQ(raised.Native, c.native);
            EXPECT_EQ(raised.Detail, c.detail);
            break;
        }
        case TEnd::ReadError: EXPECT_THROW(LoadFile(Path(c.name), false), EReadError); break;
        }
        if (!c.lenientLoads) {
            const TRaised raised = raisedWhenOpened(true);
            EXPECT_EQ(raised.Native, 35);
            EXPECT_EQ(raised.Detail, "No local header to rebuild the directory from");
            continue;
        }
        auto l = LoadFile(Path(c.name));
        if (c.strict != TEnd::Loads) {
            EXPECT_TRUE(l->Dir->Rebuilt());
        }
        ExpectIntactItems(*l->Dir);
    }
    EXPECT_TRUE(LoadFile(Path("zip64_records"), false)->Dir->Zip64());
}

TEST_F(ZFDirManagerHostile, EntriesThatShareOrQuoteDataGetALimitAtTheNextHeader) {
    // Fifty entries naming one local header: the first in directory order keeps the data, the others get a
    // limit at the header itself. (Strict loading refuses it already: the sizes add up past the file's.)
    auto l = LoadFile(Path("shared_kernel"));
    ASSERT_EQ(l->Dir->CDir.Count(), 50);
    EXPECT_EQ(l->Dir->CDir[0].DataLimit, -1);
    for (std::int32_t i = 1; i < 50; ++i) EXPECT_EQ(l->Dir->CDir[i].DataLimit, 0) << i;
    EXPECT_TRUE(l->Dir->HasOverlappingItems());

    // The data of q.bin hold the whole of kernel.bin's local entry, 35 bytes into the file.
    const std::int64_t inner = 30 + 5;
    auto ql = LoadFile(Path("quoted"));
    ASSERT_EQ(ql->Dir->CDir.Count(), 2);
    EXPECT_EQ(ql->Dir->CDir[0].DataLimit, inner);
    EXPECT_EQ(ql->Dir->CDir[1].DataLimit, -1);
    EXPECT_TRUE(ql->Dir->HasOverlappingItems());

    // Entries one after the other, also in a directory that lists them in another order, do not overlap.
    auto nl = LoadFile(Path("intact"), false);
    EXPECT_FALSE(nl->Dir->HasOverlappingItems());
    EXPECT_EQ(nl->Dir->CDir[0].DataLimit, 40);
    EXPECT_EQ(nl->Dir->CDir[1].DataLimit, 72);
    EXPECT_EQ(nl->Dir->CDir[2].DataLimit, -1);
    auto ol = LoadFile(Path("quoted_listed_apart"), false);
    EXPECT_FALSE(ol->Dir->HasOverlappingItems());
    EXPECT_EQ(ol->Dir->CDir[1].DataLimit, inner);
}

TEST(ZFDirManager, Zip64BlocksAndAESFieldsAreTakenAsFarAsTheyGo) {
    // A Zip64 block shorter than its markers gives the values that are there.
    std::vector<std::uint8_t> four = {1, 2, 3, 4};
    TBuilt sb = Build({{"s", "data", 0, 20, Block(1, four)}});
    Put32(sb.Bytes, sb.EntryOffsets[0] + 24, 0xFFFFFFFF);
    auto sl = LoadBytes(sb.Bytes, false);
    ASSERT_EQ(sl->Dir->CDir.Count(), 1);
    EXPECT_TRUE(sl->Dir->CDir[0].bHugeFile);
    EXPECT_EQ(sl->Dir->CDir[0].Zip64ExtInfo->uncompSize, 0);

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

// Bytes in front of an archive with Zip64 records: error 40 when strict; when damaged archives are opened, the
// record that stands right before the locator is taken, and the shift found from where the directory stands.
TEST(ZFDirManager, Zip64RecordsBehindBytesPutInFront) {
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

// Python's zipfile goes by the directory's size and Info-ZIP's unzip reads on (with a warning) when the end
// record counts entries it does not hold or its comment length runs past the end of the file. Such a directory
// is read where the end record places it, strictly and leniently, and the captions, Unix modes and archive
// comment it holds survive a rename and an add. The long entries' records leave room for the one a count one
// too high promises, one of them with a local extra area over 260 bytes, which a rebuild from the local
// headers would not take; the short ones (names as cameras give them, short captions, no extra) leave none.
TEST(ZFDirManager, AWrongCountOrCommentLengthKeepsTheDirectory) {
    TTempDir dir;
    const char* longEntries = "[('one.txt', 0o640, 'caption one.txt', 0), ('two.txt', 0o755, 'caption two.txt', 300),"
                              " ('three.txt', 0o600, 'caption three.txt', 0)]";
    const char* longListing = "one.txt caption one.txt 0o100640 0\n"
                              "renamed.txt caption two.txt 0o100755 300\n"
                              "three.txt caption three.txt 0o100600 0\n"
                              "added.txt  0o0 0\n";
    const char* shortEntries = "[('img00.png', 0o644, 'dawn', 0), ('img01.png', 0o600, 'noon', 0),"
                               " ('img02.png', 0o755, 'dusk', 0)]";
    const char* shortListing = "img00.png dawn 0o100644 0\n"
                               "renamed.txt noon 0o100600 0\n"
                               "img02.png dusk 0o100755 0\n"
                               "added.txt  0o0 0\n";
    struct TCase {
        const char* Entries;  // name, mode, caption and local extra length of each, in Python
        int Count;            // the end record's wrong count; 0: its comment length runs 3 bytes past the file
        int Held;             // the entries the directory holds
        const char* ArchiveComment;
        const char* Renamed;  // the entry renamed to "renamed.txt" before an add
        const char* Report;
        const char* Listing;  // what Python reads of the entries after the rename and the add
    } cases[] = {
        // The record after the last one would be read from the end record and the end of the file.
        {longEntries, 4, 3, "the archive comment", "two.txt",
         "The end record counts 4 entries where the directory holds 3; those were read", longListing},
        // ... and from the end record and a comment long enough to hold a record's length.
        {longEntries, 4, 3, "a longer archive comment, long enough for a central record to be read from it", "two.txt",
         "The end record counts 4 entries where the directory holds 3; those were read", longListing},
        {longEntries, 0, 3, "the archive comment", "two.txt",
         "The archive comment's length runs 3 byte(s) past the end of the file; the comment was read as far as "
         "the file holds it",
         longListing},
        {shortEntries, 4, 3, "the archive comment", "img01.png",
         "The end record counts 4 entries where the directory holds 3; those were read", shortListing},
        {"[('img00.png', 0o640, 'dawn', 0)]", 2, 1, "a walk", "img00.png",
         "The end record counts 2 entries where the directory holds 1; those were read",
         "renamed.txt dawn 0o100640 0\n"
         "added.txt  0o0 0\n"},
        // Far too high, whatever the names: 65535 is also the Zip64 marker, which without Zip64 records stands
        // for itself.
        {shortEntries, 65535, 3, "the archive comment", "img01.png",
         "The end record counts 65535 entries where the directory holds 3; those were read", shortListing},
        {shortEntries, 40000, 3, "the archive comment", "img01.png",
         "The end record counts 40000 entries where the directory holds 3; those were read", shortListing},
    };
    const std::string listing = "import sys, zipfile\n"
                                "z = zipfile.ZipFile(sys.argv[1])\n"
                                "for i in z.infolist():\n"
                                "    z.read(i)\n"
                                "    print(i.filename, i.comment.decode(), oct(i.external_attr >> 16), len(i.extra))\n"
                                "print(z.comment.decode())\n";
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Entries) + " / " + std::to_string(c.Count) + " / " + c.ArchiveComment);
        const std::string zip = dir / "damaged.zip";
        RunPython("import ast, sys, zipfile, struct\n"
                  "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                  "    for n, mode, caption, extra in ast.literal_eval(sys.argv[4]):\n"
                  "        i = zipfile.ZipInfo(n, (2020, 1, 1, 0, 0, 0))\n"
                  "        i.compress_type, i.create_system = zipfile.ZIP_DEFLATED, 3\n"
                  "        i.external_attr = (0o100000 | mode) << 16\n"
                  "        i.comment = caption.encode()\n"
                  "        i.extra = struct.pack('<HH', 0xCAFE, extra - 4) + bytes(extra - 4) if extra else b''\n"
                  "        z.writestr(i, n * 50)\n"
                  "    z.comment = sys.argv[3].encode()\n"
                  "d = bytearray(open(sys.argv[1], 'rb').read())\n"
                  "e = d.rfind(b'PK\\x05\\x06')\n"
                  "count = int(sys.argv[2])\n"
                  "if count: struct.pack_into('<HH', d, e + 8, count, count)\n"
                  "else: struct.pack_into('<H', d, e + 20, len(z.comment) + 3)\n"
                  "open(sys.argv[1], 'wb').write(d)\n",
                  {zip, std::to_string(c.Count), c.ArchiveComment, c.Entries});
        for (const bool openCorrupted : {false, true}) {
            TZipArchiver z;
            z.SetFileName(zip);
            z.SetOpenCorruptedArchives(openCorrupted);
            z.OpenArchive(fmOpenRead);
            EXPECT_FALSE(DirManagerOf(z)->Rebuilt());
            EXPECT_EQ(DirManagerOf(z)->CDir.Count(), c.Held);
            EXPECT_EQ(z.Comment(), c.ArchiveComment);
            EXPECT_EQ(z.DirectoryReport(), c.Report);
        }
        {
            TZipArchiver z;
            z.SetFileName(zip);
            z.OpenArchive();
            z.RenameFile(c.Renamed, "renamed.txt");
            z.AddFromString("added.txt", "added");
            EXPECT_EQ(z.DirectoryReport(), "");
        }
        EXPECT_EQ(RunPython(listing, {zip}), std::string(c.Listing) + c.ArchiveComment + "\n");
        EXPECT_EQ(OracleFailures(zip), "");
    }
}
