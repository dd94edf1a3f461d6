// The ZIP records against archives that Python, Info-ZIP and 7-Zip write, field by field against Python's
// ZipInfo and written back byte for byte; the extra blocks, the Unicode-name record and DOS dates.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "TestUtil.h"
#include "archive/DosDateTime.h"
#include "archive/UnicodeExtendedInfo.h"
#include "archive/ZFException.h"
#include "archive/ZipRecords.h"
#include "base/Utf.h"

using namespace pandrel;
using namespace pandrel::test;

namespace {

// Turns a hex string into bytes two digits at a time, with "-" standing for no bytes; an odd last
// digit is dropped because the loop needs both digits, so "0a1" gives {0x0a}, and a non-hex pair
// makes std::stoul throw.
std::vector<std::uint8_t> Hex(const std::string& s) {
    std::vector<std::uint8_t> out;
    if (s == "-") return out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

// Same decoding as Hex, returned as a std::string so it compares directly with names and comments
// read from the archive.
std::string HexStr(const std::string& s) {
    auto v = Hex(s);
    return std::string(v.begin(), v.end());
}

// Splits a fixture line on whitespace; the tests index the tokens by position, so a line with
// fewer tokens than the index used would read past the vector.
std::vector<std::string> Split(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> t;
    for (std::string w; in >> w;) t.push_back(w);
    return t;
}

// Runs dir_records.py once for the whole suite to write the archives and their .txt descriptions
// into one temporary directory that every TEST_F here reads from.
class ZipRecords : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        FDir = new TTempDir;
        std::string cmd = std::string(PANDREL_PYTHON) + " " + ShellQuote(std::string(PANDREL_TEST_SCRIPTS) + "/dir_records.py") +
                          " " + ShellQuote(FDir->Path().string());
        // A non-zero exit leaves the fixtures missing, and the tests that open them then find no
        // lines to check.
        ASSERT_EQ(RunCommand(cmd), 0);
    }
    static void TearDownTestSuite() {
        delete FDir;
        FDir = nullptr;
    }
    // Paths of the generated fixture files inside the shared directory; valid only between suite
    // setup and teardown.
    static std::string Fixture(const std::string& name) { return (*FDir) / name; }
    static TTempDir* FDir;
};
// Static so the directory outlives each test and is deleted once in TearDownTestSuite.
TTempDir* ZipRecords::FDir = nullptr;

// Decimal text to a 64-bit value; std::stoull throws on a token that is not a number.
std::uint64_t N(const std::string& s) { return std::stoull(s); }

}  // namespace

TEST_F(ZipRecords, CentralAndLocalRecordsMatchPythonAndWriteBackExactly) {
    int entries = 0, zip64Blocks = 0, aesBlocks = 0, endRecords = 0, zip64Ends = 0;
    // Each archive has a .txt beside it; "entry" lines describe a central record and its local
    // header, and "end" lines describe an end record.
    for (const char* name : {"python", "python_zip64", "infozip", "infozip_fz", "7zip", "7zip_aes"}) {
        SCOPED_TRACE(name);
        const std::string file = ReadFile(Fixture(std::string(name) + ".zip"));
        const auto* data = reinterpret_cast<const std::uint8_t*>(file.data());
        std::ifstream txt(Fixture(std::string(name) + ".txt"));
        for (std::string line; std::getline(txt, line);) {
            auto t = Split(line);
            if (t[0] == "entry") {
                ++entries;
                // t[1] and t[2] are the byte range of the central record in the file, which the
                // reader is limited to so that reading past it shows up as Short().
                std::size_t start = N(t[1]), end = N(t[2]);
                SCOPED_TRACE(t[17]);
                TByteReader r(data + start, end - start);
                TZFZipCentralDir cd;
                ASSERT_TRUE(cd.Read(r));
                EXPECT_EQ(cd.signature, ZipCentralDirSignature);
                // The made-by version is rebuilt from two tokens, t[4] as the high byte and t[3]
                // as the low byte; t[3]=20 and t[4]=3 give 0x0314.
                EXPECT_EQ(cd.versionMadeBy, N(t[4]) << 8 | N(t[3]));
                // Only the low byte of the extract version is compared with t[5].
                EXPECT_EQ(cd.extractVersion & 0xFF, N(t[5]));
                EXPECT_EQ(cd.genPurposeFlag, N(t[6]));
                EXPECT_EQ(cd.compMethod, N(t[7]));
                EXPECT_EQ(cd.lastModDate, N(t[8]));
                EXPECT_EQ(cd.lastModTime, N(t[9]));
                EXPECT_EQ(cd.crc32, N(t[10]));
                EXPECT_EQ(cd.internalAttr, N(t[13]));
                EXPECT_EQ(cd.externalAttr, N(t[14]));
                EXPECT_EQ(cd.diskNumberStart, N(t[16]));
                // The variable parts follow the fixed record in the order name, extra, comment;
                // Peek keeps a pointer to the extra bytes rather than copying them.
                const std::string storedName = r.Str(cd.nameLength);
                const auto extra = Hex(t[18]);
                const std::uint8_t* ex = r.Peek(cd.extraLength);
                const std::string comment = r.Str(cd.commentLength);
                ASSERT_FALSE(r.Short());
                // The record must end exactly at t[2], so the three lengths have to add up to the
                // range.
                EXPECT_EQ(r.Remaining(), 0u);
                EXPECT_EQ(storedName, HexStr(t[17]));
                EXPECT_EQ(std::vector<std::uint8_t>(ex, ex + cd.extraLength), extra);
                EXPECT_EQ(comment, HexStr(t[19]));

                // Sizes and offset through the Zip64 block where the markers send them.
                auto blocks = ParseExtraFields(extra.data(), extra.size());
                TZFZip64ExtendedInfo z64;
                // Records whether the tool put the Zip64 block first, which decides below whether
                // the rebuilt area can be compared byte for byte.
                bool zip64First = false;
                for (std::size_t i = 0; i < blocks.size(); ++i) {
                    if (blocks[i].headerID == ZipExtraZip64) {
                        ++zip64Blocks;
                        zip64First = i == 0;
                        // Fills only the fields whose 32- or 16-bit value in cd holds the marker,
                        // in the order the block stores them.
                        ReadZip64ExtendedInfo(blocks[i].pData.data(), blocks[i].pData.size(), cd, z64);
                    }
                    if (blocks[i].headerID == ZipExtraAES) {
                        ++aesBlocks;
                        ASSERT_EQ(blocks[i].dataSize, ZipExtraAESDataSize);
                        EXPECT_EQ(blocks[i].pData[4], 3);  // AES-256
                    }
                }
                // Picks the Zip64 value when the 32-bit field holds the marker, else the field
                // itself; compSize equal to Zip64Marker32 with z64.compSize 0x100000000 gives
                // 4294967296.
                auto eff = [](std::uint32_t v, std::int64_t z) { return v == Zip64Marker32 ? static_cast<std::uint64_t>(z) : v; };
                EXPECT_EQ(eff(cd.compSize, z64.compSize), N(t[11]));
                EXPECT_EQ(eff(cd.unCompSize, z64.uncompSize), N(t[12]));
                EXPECT_EQ(eff(cd.relOffsetLH, z64.relOffsetLH), N(t[15]));

                std::vector<std::uint8_t> out;
                TByteWriter w(out);
                // The stored name, extra and comment are passed back unchanged, so the output must
                // equal the original record bytes exactly.
                WriteCentralDirEntry(w, cd, storedName, extra, comment);
                EXPECT_EQ(std::string(out.begin(), out.end()), file.substr(start, end - start));
                // The writer's own extra area puts a fresh Zip64 block first; equal bytes where the tool did so.
                auto rebuilt = BuildCentralExtraFields(cd, z64, blocks);
                // The size must always match; the byte order may differ when the tool placed its
                // Zip64 block after other blocks.
                EXPECT_EQ(rebuilt.size(), extra.size());
                if (zip64First || Zip64CentralBlockDataSize(cd) == 0) {
                    EXPECT_EQ(rebuilt, extra);
                }

                // The local header: fields as struct reads them, written back exactly.
                std::size_t lho = eff(cd.relOffsetLH, z64.relOffsetLH);
                // The local header offset comes from the central record, through Zip64 when
                // marked; the reader runs to the end of the file because the header's length is
                // only known after reading it.
                TByteReader lr(data + lho, file.size() - lho);
                TZFLocalFileHeader lh;
                ASSERT_TRUE(lh.Read(lr));
                // Order matches the tokens t[20] to t[30] compared below.
                const std::uint64_t want[] = {lh.signature, lh.extractVersion, lh.genPurposeFlag, lh.compMethod,
                                              lh.lastModTime, lh.lastModDate, lh.crc32, lh.compSize,
                                              lh.unCompSize, lh.nameLength, lh.extraLength};
                for (int i = 0; i < 11; ++i) EXPECT_EQ(want[i], N(t[20 + i])) << "local field " << i;
                std::string lname = lr.Str(lh.nameLength);
                const std::uint8_t* lex = lr.Peek(lh.extraLength);
                ASSERT_FALSE(lr.Short());
                out.clear();
                WriteLocalFileHeader(w, lh, lname, std::vector<std::uint8_t>(lex, lex + lh.extraLength));
                // 30 is the fixed part of a local header, followed by the name and extra bytes.
                EXPECT_EQ(std::string(out.begin(), out.end()), file.substr(lho, 30 + lh.nameLength + lh.extraLength));
            } else if (t[0] == "end") {
                ++endRecords;
                std::size_t pos = N(t[1]);
                TByteReader r(data + pos, file.size() - pos);
                TZFZipCentralDirEnd e;
                ASSERT_TRUE(e.Read(r));
                std::string comment = r.Str(e.commentLength);
                EXPECT_EQ(comment, HexStr(t[2]));
                std::vector<std::uint8_t> out;
                TByteWriter w(out);
                WriteCentralDirEnd(w, e, comment);
                // The end record and its comment run to the end of the file, so everything from
                // pos on must be written back.
                EXPECT_EQ(std::string(out.begin(), out.end()), file.substr(pos));
                if (t.size() > 3) {
                    ++zip64Ends;
                    std::size_t z = N(t[4]), l = N(t[5]);
                    // Limited to the fixed size of the Zip64 end record, so Read cannot reach into
                    // the locator.
                    TByteReader zr(data + z, Zip64CentralDirEndSize);
                    TZFZip64CentralDirEnd z64e;
                    ASSERT_TRUE(z64e.Read(zr));
                    EXPECT_EQ(z64e.signature, Zip64CentralDirEndSignature);
                    EXPECT_EQ(z64e.centralDirEndSize, Zip64CentralDirEndRestSize);
                    EXPECT_EQ(z64e.entriesCentralDir, 2u);
                    TByteReader lr(data + l, Zip64CentralDirEndLocatorSize);
                    TZFZip64CentralDirEndLocator loc;
                    ASSERT_TRUE(loc.Read(lr));
                    EXPECT_EQ(loc.offsetStartDirEnd, z);
                    out.clear();
                    z64e.Write(w);
                    loc.Write(w);
                    // The Zip64 end record and the locator are written back to back; 76 bytes are
                    // the two fixed sizes together, and the comparison holds only if the locator
                    // directly follows the record in the file.
                    EXPECT_EQ(std::string(out.begin(), out.end()), file.substr(z, 76));
                }
            }
        }
    }
    // Lower bounds on what was seen keep the test from passing when fixture lines are missing and
    // the loops do nothing.
    EXPECT_GE(entries, 15);
    EXPECT_EQ(endRecords, 6);
    EXPECT_EQ(zip64Ends, 1);
    EXPECT_GE(zip64Blocks, 2);
    EXPECT_GE(aesBlocks, 2);
}

TEST_F(ZipRecords, DosDateTimeAgreesWithPythonAndInvalidValuesAreNoDate) {
    std::ifstream txt(Fixture("dates.txt"));
    int valid = 0, invalid = 0;
    for (std::string line; std::getline(txt, line);) {
        auto t = Split(line);
        // Each line holds a raw DOS date (t[1]), time (t[2]), a validity flag (t[3]) and, when
        // valid, six calendar fields (t[4] to t[9]).
        auto d = static_cast<std::uint16_t>(N(t[1])), tm = static_cast<std::uint16_t>(N(t[2]));
        auto got = DosDateTimeToDateTime(MakeDosDateTime(d, tm));
        SCOPED_TRACE(line);
        if (t[3] == "1") {
            ++valid;
            ASSERT_TRUE(got.has_value());
            TZFDateTime want{int(N(t[4])), int(N(t[5])), int(N(t[6])), int(N(t[7])), int(N(t[8])), int(N(t[9]))};
            EXPECT_EQ(*got, want);
            // Valid values must also round-trip back to the same packed DOS value.
            EXPECT_EQ(DateTimeToDosDateTime(want), MakeDosDateTime(d, tm));
        } else {
            ++invalid;
            EXPECT_FALSE(got.has_value());
            // An invalid date must give no Unix time either, not a normalized one.
            EXPECT_FALSE(DosDateTimeToUnixTime(MakeDosDateTime(d, tm)).has_value());
        }
    }
    EXPECT_GT(valid, 100);
    EXPECT_GT(invalid, 100);
}

TEST(DosDateTime, EncodingEdgesAndUnixTime) {
    // 1979 is before the first year DOS dates can hold, so the result is 0.
    EXPECT_EQ(DateTimeToDosDateTime({1979, 12, 31, 23, 59, 58}), 0u);
    EXPECT_EQ(DateTimeToDosDateTime({2108, 1, 1, 0, 0, 0}), 0u);
    // 2021 is not a leap year, so 29 February is rejected as 0 rather than rolled into March.
    EXPECT_EQ(DateTimeToDosDateTime({2021, 2, 29, 0, 0, 0}), 0u);
    // The last expressible moment: (2107-1980)<<9 | 12<<5 | 31 is 0xFF9F, and 23<<11 | 59<<5 |
    // 59/2 is 0xBF7D, since seconds are stored halved.
    EXPECT_EQ(DateTimeToDosDateTime({2107, 12, 31, 23, 59, 59}), MakeDosDateTime(0xFF9F, 0xBF7D));
    // Tests run with TZ=UTC: 2001-09-09 01:46:40 is 1000000000.
    EXPECT_EQ(UnixTimeToDosDateTime(1000000000), DateTimeToDosDateTime({2001, 9, 9, 1, 46, 40}));
    EXPECT_EQ(DosDateTimeToUnixTime(DateTimeToDosDateTime({2001, 9, 9, 1, 46, 40})), std::time_t(1000000000));
    EXPECT_EQ(UnixTimeToDosDateTime(0), 0u);  // 1970 cannot be expressed
}

TEST(UnicodeExtendedInfo, LayoutAndUntrustedCounts) {
    TUnicodeExtendedInfo u;
    u.SetName(u"\u00e4");
    // The signature bytes, a 32-bit little-endian count of 1, then the single UTF-16 unit of ä in
    // little-endian order.
    const std::vector<std::uint8_t> block = {0x4E, 0x55, 0x43, 0x58, 0x01, 0x00, 0x00, 0x00, 0xE4, 0x00};
    EXPECT_EQ(u.Data(), block);
    TMemoryStream m;
    u.SaveToStream(m);
    TUnicodeExtendedInfo v;
    EXPECT_TRUE(v.LoadFromStream(m));
    EXPECT_EQ(v.Name(), u"\u00e4");
    EXPECT_EQ(v.AdditionalSignature(), UnicodeNameSignature);

    // Each damaged block must be refused, and the refused load must leave the earlier name in
    // place.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> data;
    } cases[] = {
        {"not NUCX", {'N', 'U', 'C', 'Y', 1, 0, 0, 0, 'a', 0}},
        {"count past the data", {'N', 'U', 'C', 'X', 2, 0, 0, 0, 'a', 0}},
        {"huge count", {'N', 'U', 'C', 'X', 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}},
        {"cut inside the count", {'N', 'U', 'C', 'X', 1, 0}},
        {"cut inside the signature", {'N', 'U'}},
        {"odd unit", {'N', 'U', 'C', 'X', 1, 0, 0, 0, 'a'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TUnicodeExtendedInfo w;
        w.SetName(u"kept");
        EXPECT_FALSE(w.Load(c.data.data(), static_cast<std::int32_t>(c.data.size())));
        EXPECT_EQ(w.Name(), u"kept");
    }
    TUnicodeExtendedInfo e;
    const std::uint8_t empty[] = {'N', 'U', 'C', 'X', 0, 0, 0, 0};
    // A count of zero with no units is a valid block and gives an empty name.
    EXPECT_TRUE(e.Load(empty, 8));
    EXPECT_EQ(e.Name(), u"");
}

TEST_F(ZipRecords, UnicodeRecordWrittenByPythonGivesTheName) {
    const std::string file = ReadFile(Fixture("python.zip"));
    std::ifstream txt(Fixture("python.txt"));
    bool seen = false;
    for (std::string line; std::getline(txt, line);) {
        auto t = Split(line);
        // Only the fixture entry whose stored name is with-nu.txt carries the Unicode record.
        if (t[0] != "entry" || HexStr(t[17]) != "with-nu.txt") continue;
        auto extra = Hex(t[18]);
        auto blocks = ParseExtraFields(extra.data(), extra.size());
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(blocks[1].headerID, 0xCAFE);  // an unknown block is kept as it is
        TUnicodeExtendedInfo u;
        // The first block's payload is the record itself; dataSize bounds the load.
        ASSERT_TRUE(u.Load(blocks[0].pData.data(), blocks[0].dataSize));
        EXPECT_EQ(Utf16ToUtf8(u.Name()), "\u00e4\u00f6 nu.txt");
        seen = true;
    }
    EXPECT_TRUE(seen);
}

TEST(ZipExtraFields, ParsingCutsAndSkipsWithoutReadingOutside) {
    // A block that claims more than the area holds is cut; fewer than 4 bytes at the end are dropped.
    const std::vector<std::uint8_t> area = {0x01, 0x00, 0x02, 0x00, 0xAA, 0xBB, 0xFE, 0xCA, 0x10, 0x00, 0x01, 0x02, 0x03};
    // Traced: id 0x0001 with size 2 takes AA BB; id 0xCAFE claims 0x10 bytes but only 3 remain, so
    // it is cut to {1,2,3}.
    auto blocks = ParseExtraFields(area.data(), area.size());
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].pData, (std::vector<std::uint8_t>{0xAA, 0xBB}));
    EXPECT_EQ(blocks[1].headerID, 0xCAFE);
    EXPECT_EQ(blocks[1].pData, (std::vector<std::uint8_t>{1, 2, 3}));
    const std::vector<std::uint8_t> tail = {0x01, 0x00, 0x00, 0x00, 0x99, 0x99, 0x01};
    // After the empty block 0x0001 only 3 bytes remain, too few for a header, so they are dropped.
    EXPECT_EQ(ParseExtraFields(tail.data(), tail.size()).size(), 1u);
    EXPECT_TRUE(ParseExtraFields(nullptr, 0).empty());
}

TEST(ZipExtraFields, Zip64BlockHoldsOnlyMarkedValuesAndShortBlocksGiveWhatIsThere) {
    TZFZipCentralDir cd;
    cd.unCompSize = cd.compSize = Zip64Marker32;
    TZFZip64ExtendedInfo info{0x100000000LL, 0x200000000LL, 0, 0};
    std::vector<std::uint8_t> out;
    TByteWriter w(out);
    WriteZip64CentralBlock(w, cd, info);
    // Header id 1 and size 16, then the uncompressed size 0x100000000 and the compressed size
    // 0x200000000 as 8-byte little-endian values, uncompressed first.
    const std::vector<std::uint8_t> want = {1, 0, 16, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(out, want);

    TZFZip64ExtendedInfo back;
    // The 4-byte header is skipped; the return value counts the values read.
    EXPECT_EQ(ReadZip64ExtendedInfo(out.data() + 4, 16, cd, back), 2);
    EXPECT_EQ(back, info);
    // Twelve bytes for two 8-byte values: only the first is there.
    TZFZip64ExtendedInfo partial;
    EXPECT_EQ(ReadZip64ExtendedInfo(out.data() + 4, 12, cd, partial), 1);
    EXPECT_EQ(partial.uncompSize, info.uncompSize);
    // The value that did not fit stays at its default of 0.
    EXPECT_EQ(partial.compSize, 0);

    TZFZipCentralDir disk;
    disk.diskNumberStart = Zip64Marker16;
    // A marked disk number alone needs only its 4-byte field.
    EXPECT_EQ(Zip64CentralBlockDataSize(disk), 4);
    TZFZipCentralDir all = cd;
    all.relOffsetLH = Zip64Marker32;
    all.diskNumberStart = Zip64Marker16;
    // Three 8-byte values (sizes, offset) and a 4-byte disk number, 28 bytes in all.
    const std::uint8_t values[28] = {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0};
    TZFZip64ExtendedInfo four;
    EXPECT_EQ(ReadZip64ExtendedInfo(values, 28, all, four), 4);
    EXPECT_EQ(four, (TZFZip64ExtendedInfo{1, 2, 3, 4}));
    TZFZip64ExtendedInfo three;
    // One byte short of the disk number, so three values are read and the disk number stays 0.
    EXPECT_EQ(ReadZip64ExtendedInfo(values, 27, all, three), 3);
    EXPECT_EQ(three.diskNumberStart, 0u);
    TZFZipCentralDir none;
    EXPECT_EQ(Zip64CentralBlockDataSize(none), 0);
    out.clear();
    // With no field marked there is nothing to carry, so no block, not even a header, is written.
    WriteZip64CentralBlock(w, none, info);
    EXPECT_TRUE(out.empty());

    // A Zip64 block carried from reading is replaced by the fresh one, which always comes first.
    std::vector<TZFExtraFieldDataBlock> blocks = {{0x5455, 2, {1, 2}}, {ZipExtraZip64, 8, {9, 9, 9, 9, 9, 9, 9, 9}}};
    // Traced: the fresh block built from info comes first, the 0x5455 block follows, and the old
    // Zip64 block is dropped.
    auto area = BuildCentralExtraFields(cd, info, blocks);
    std::vector<std::uint8_t> expect = want;
    expect.insert(expect.end(), {0x55, 0x54, 2, 0, 1, 2});
    EXPECT_EQ(area, expect);
}

TEST(ZipRecordWriter, EmptyArchiveAndLengthOverflowRefused) {
    std::vector<std::uint8_t> out;
    TByteWriter w(out);
    // A default end record with no comment is the 22-byte fixed record: its signature, then zeros.
    WriteCentralDirEnd(w, TZFZipCentralDirEnd{}, "");
    std::vector<std::uint8_t> want(22, 0);
    want[0] = 0x50, want[1] = 0x4B, want[2] = 0x05, want[3] = 0x06;
    EXPECT_EQ(out, want);

    out.clear();
    // 65535 is the largest length a 16-bit field holds; 65536 is one over.
    const std::string longName(65536, 'a'), fits(65535, 'a');
    const std::vector<std::uint8_t> longExtra(65536, 0);
    try {
        WriteCentralDirEntry(w, {}, longName, {}, "");
        FAIL() << "a 65536-byte name was written";
    } catch (const EZFException& e) {
        EXPECT_EQ(e.NativeError(), 61);
    }
    EXPECT_THROW(WriteCentralDirEntry(w, {}, "a", longExtra, ""), EZFException);
    EXPECT_THROW(WriteCentralDirEntry(w, {}, "a", {}, longName), EZFException);
    EXPECT_THROW(WriteLocalFileHeader(w, {}, longName, {}), EZFException);
    EXPECT_THROW(WriteCentralDirEnd(w, {}, longName), EZFException);
    EXPECT_THROW(WriteExtraFields(w, {{0x1234, 0, longExtra}}), EZFException);
    // Each throw happens before any byte reaches out.
    EXPECT_TRUE(out.empty());  // nothing of a refused record is written

    WriteCentralDirEntry(w, {}, fits, {}, fits);
    // 46 bytes of fixed central record plus the 65535-byte name and the 65535-byte comment.
    EXPECT_EQ(out.size(), 46u + 2 * 65535);
    // Offset 28 of the central record is the name length, holding the largest value.
    EXPECT_EQ(GetLE16(out.data() + 28), 65535);
}

// The local time of a stored date-time is what mktime gives, also in zones whose offset changes during the
// year (and by half an hour at Lord Howe), whatever dates come before it.
TEST(DosDateTime, UnixTimeAgreesWithMktimeAcrossTimeZones) {
    // Kept so the environment can be restored after the zones below are tried.
    const char* saved = std::getenv("TZ");
    const std::string old = saved ? saved : "";
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe"}) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        int differ = 0;
        // Years 2000 to 2035 in steps of 7, days 1, 4, ..., 31 and every hour, at 17 minutes and
        // 9*2=18 seconds; hour 10 gives 10:17:18.
        for (std::uint32_t y = 20; y < 60; y += 7)
            for (std::uint32_t m = 1; m <= 12; ++m)
                for (std::uint32_t d = 1; d <= 31; d += 3)
                    for (std::uint32_t h = 0; h < 24; ++h) {
                        const std::uint32_t dos = (((y << 9) | (m << 5) | d) << 16) | (h << 11) | (17 << 5) | 9;
                        const auto dt = DosDateTimeToDateTime(dos);
                        // Dates such as 31 February decode to nothing and are skipped.
                        if (!dt) continue;
                        std::tm tm{};
                        tm.tm_year = dt->Year - 1900, tm.tm_mon = dt->Month - 1, tm.tm_mday = dt->Day;
                        // tm_isdst of -1 lets mktime decide whether daylight saving applies.
                        tm.tm_hour = dt->Hour, tm.tm_min = dt->Minute, tm.tm_sec = dt->Second, tm.tm_isdst = -1;
                        const std::time_t want = mktime(&tm);
                        const auto got = DosDateTimeToUnixTime(dos);
                        // A missing value counts as a mismatch too.
                        differ += !got || *got != want;
                    }
        EXPECT_EQ(differ, 0) << zone;
    }
    // Restores the previous TZ, or removes it when there was none.
    if (saved)
        ::setenv("TZ", old.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}
