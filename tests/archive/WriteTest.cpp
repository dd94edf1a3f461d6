// Writing items and saving the directory: archives the engine creates, checked by the other zip tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <zlib.h>

#include "TestUtil.h"
#include "archive/ArchiveTestUtil.h"
#include "archive/ZFBaseArchiver.h"
#include "archive/ZipArchiver.h"

using namespace pandrel;
using namespace pandrel::test;

namespace {

// Text that compresses well, with enough variety that Deflate has work to do.
std::string TextData(std::size_t n) {
    std::string s;
    s.reserve(n);
    static const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "photo ", "album ", "2019 "};
    for (std::size_t i = 0; s.size() < n; ++i) s += words[(i * 7 + i / 3) % 7];
    s.resize(n);
    return s;
}

// name -> "size crc" of each entry as Python reads it (checking the stored CRC on the way).
std::map<std::string, std::string> PythonDigests(const std::string& path, const std::string& password = "") {
    const std::string out = RunPython(
        "import sys, zipfile, zlib\n"
        "with zipfile.ZipFile(sys.argv[1]) as z:\n"
        "    for i in z.infolist():\n"
        "        d = z.read(i, pwd=sys.argv[2].encode() or None)\n"
        "        sys.stdout.write('%s\\t%d %08x\\n' % (i.filename, len(d), zlib.crc32(d)))\n",
        {path, password});
    std::map<std::string, std::string> m;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.find('\t');
        m[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return m;
}

std::map<std::string, std::string> Digests(const std::map<std::string, std::string>& contents) {
    std::map<std::string, std::string> m;
    for (const auto& [name, data] : contents) {
        char text[32];
        std::snprintf(text, sizeof text, "%zu %08lx", data.size(),
                      crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
        m[name] = text;
    }
    return m;
}

// The raw Deflate data of every deflated entry, checked by zlib in Python: complete, nothing left over.
std::string RawDeflateProblems(const std::string& path) {
    return RunPython(
        "import sys, zipfile, zlib, struct\n"
        "f = open(sys.argv[1], 'rb').read()\n"
        "with zipfile.ZipFile(sys.argv[1]) as z:\n"
        "    for i in z.infolist():\n"
        "        if i.compress_type != 8: continue\n"
        "        o = i.header_offset\n"
        "        n, e = struct.unpack_from('<HH', f, o + 26)\n"
        "        data = f[o + 30 + n + e: o + 30 + n + e + i.compress_size]\n"
        "        d = zlib.decompressobj(-15)\n"
        "        out = d.decompress(data)\n"
        "        if not d.eof or d.unused_data or len(out) != i.file_size:\n"
        "            print(i.filename, d.eof, len(d.unused_data), len(out), i.file_size)\n",
        {path});
}

// A stream that claims more bytes than it gives: the source of an item that shrank while it was written.
class TShortStream : public TMemoryStream {
public:
    explicit TShortStream(std::int64_t claimed) : FClaimed(claimed) {}
    std::int64_t Size() override { return FClaimed; }

private:
    std::int64_t FClaimed;
};

}  // namespace

// Every compression mode over sources around the work buffer's size, added from buffers and from streams:
// the other tools read back the same bytes, and the stored Deflate data are raw and complete.
TEST(Write, RoundTripAcrossModesAndSizes) {
    TTempDir dir;
    for (std::uint8_t mode : {0, 1, 6, 9}) {
        const std::int64_t work = TZFBaseArchiver::GetWorkBufferSize(mode);
        const std::pair<const char*, std::int64_t> sizes[] = {
            {"empty", 0}, {"one", 1}, {"buffer", work}, {"buffer1", work + 1}, {"three5", work * 7 / 2}};
        for (bool fromStream : {false, true}) {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << (fromStream ? " stream" : " buffer"));
            const std::string path = dir / ("m" + std::to_string(mode) + (fromStream ? "s" : "b") + ".zip");
            std::map<std::string, std::string> expected;
            std::vector<std::unique_ptr<TMemoryStream>> streams;
            {
                TZipArchiver z;
                z.SetFileName(path);
                z.SetCompressionMode(mode);
                z.OpenArchive(fmCreate);
                z.BeginUpdate();
                for (auto [label, size] : sizes)
                    for (bool text : {false, true}) {
                        const std::string name = std::string(label) + (text ? ".txt" : ".bin");
                        const std::string data =
                            text ? TextData(static_cast<std::size_t>(size)) : RandomData(static_cast<std::size_t>(size), 3);
                        expected[name] = data;
                        if (fromStream) {
                            streams.push_back(std::make_unique<TMemoryStream>());
                            streams.back()->WriteBuffer(data.data(), size);
                            z.AddFromStream(name, *streams.back(), false, 0, 0);
                        } else {
                            z.AddFromBuffer(name, data.data(), size);
                        }
                    }
                z.EndUpdate();
            }
            EXPECT_EQ(OracleFailures(path), "");
            EXPECT_EQ(RawDeflateProblems(path), "");
            EXPECT_EQ(PythonDigests(path), Digests(expected));
        }
    }
}

TEST(Write, TraditionalEncryptionReadByEveryTool) {
    TTempDir dir;
    const std::string path = dir / "enc.zip";
    std::map<std::string, std::string> expected = {
        {"empty.txt", ""}, {"small.txt", "secret text"}, {"big.bin", RandomData(1500000, 9)}, {"text.txt", TextData(800000)}};
    {
        TZipArchiver z;
        z.SetFileName(path);
        z.SetPassword(ToSecure("pass word"));
        z.OpenArchive(fmCreate);
        z.BeginUpdate();
        for (const auto& [name, data] : expected) z.AddFromBuffer(name, data.data(), static_cast<std::int64_t>(data.size()));
        z.EndUpdate();
        // Our own reader agrees, and refuses a wrong password.
        for (const auto& [name, data] : expected) {
            TMemoryStream out;
            z.ExtractToStream(name, out);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<std::size_t>(out.Size())), data);
        }
    }
    EXPECT_EQ(OracleFailures(path, "pass word"), "");
    EXPECT_EQ(PythonDigests(path, "pass word"), Digests(expected));
    std::string out;
    EXPECT_NE(RunCommand("unzip -tq -P wrong " + ShellQuote(path) + " 2>&1", &out), 0);
}

// The entry count decides the Zip64 records: 65,534 entries need none, 65,535 (0xFFFF in the end record)
// need them with the true count.
TEST(Write, Zip64RecordsFromTheEntryCount) {
    TTempDir dir;
    for (int count : {65534, 65535}) {
        const std::string path = dir / (std::to_string(count) + ".zip");
        {
            TZipArchiver z;
            z.SetFileName(path);
            z.SetCompressionMode(0);
            z.OpenArchive(fmCreate);
            z.BeginUpdate();
            for (int i = 0; i < count; ++i) {
                const std::string name = "d" + std::to_string(i / 1000) + "/" + std::to_string(i);
                z.AddFromBuffer(name, name.data(), static_cast<std::int64_t>(name.size()));
            }
            z.EndUpdate();
        }
        const std::string records = RunPython(
            "import sys, zipfile\n"
            "f = open(sys.argv[1], 'rb').read()\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "assert all(z.read(i) == i.filename.encode() for i in z.infolist()[::997])\n"
            "print(len(z.infolist()), f.find(b'PK\\x06\\x06') >= 0, f.find(b'PK\\x06\\x07') >= 0)\n",
            {path});
        EXPECT_EQ(records, std::to_string(count) + (count == 65535 ? " True True\n" : " False False\n"));
        std::string out;
        EXPECT_EQ(RunCommand("unzip -tq " + ShellQuote(path) + " 2>&1", &out), 0) << out;
    }
}

// Under zmAlways even a one-byte item carries its sizes and offset in Zip64 fields; Python checks them
// strictly against the markers.
TEST(Write, Zip64AlwaysPassesAStrictReader) {
    TTempDir dir;
    const std::string path = dir / "always.zip";
    {
        TZipArchiver z;
        z.SetFileName(path);
        z.SetZip64Mode(TZip64Mode::zmAlways);
        z.OpenArchive(fmCreate);
        z.AddFromString("one.txt", "1");
        z.AddFromString("folder/", "", 0x10);
    }
    EXPECT_EQ(OracleFailures(path), "");
    EXPECT_EQ(RunPython("import sys, zipfile\n"
                        "z = zipfile.ZipFile(sys.argv[1])\n"
                        "i = z.getinfo('one.txt')\n"
                        "import struct\n"
                        "f = open(sys.argv[1], 'rb').read()\n"
                        "n, e = struct.unpack_from('<HH', f, i.header_offset + 26)\n"
                        "print(z.read('one.txt'), i.extract_version, struct.unpack_from('<II', f, i.header_offset + 18), e)\n",
                        {path}),
              "b'1' 45 (4294967295, 4294967295) 20\n");
}

// An item appended to an archive Python wrote with a UTF-8 name under bit 11 and a Zip64 block it did not
// need: every old name keeps its bytes, the needless block is gone, and nothing is left between records.
TEST(Write, AppendKeepsOldNamesAndDropsNeedlessZip64Blocks) {
    TTempDir dir;
    const std::string path = dir / "py.zip";
    RunPython(
        "import sys, zipfile, struct\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    z.writestr('caf\\u00e9.jpg', b'coffee' * 100)\n"
        "    i = zipfile.ZipInfo('big.bin')\n"
        "    i.extra = struct.pack('<HHQ', 1, 8, 1000)  # a Zip64 block no field calls for\n"
        "    z.writestr(i, b'x' * 1000)\n",
        {path});
    {
        TZipArchiver z;
        z.SetFileName(path);
        z.OpenArchive();
        z.AddFromString("new.txt", "appended");
    }
    EXPECT_EQ(OracleFailures(path), "");
    std::string coffee;
    for (int i = 0; i < 100; ++i) coffee += "coffee";
    EXPECT_EQ(PythonDigests(path),
              Digests({{"caf\xc3\xa9.jpg", coffee}, {"big.bin", std::string(1000, 'x')}, {"new.txt", "appended"}}));
    std::string details;
    RunCommand("zipdetails " + ShellQuote(path) + " 2>&1", &details);
    // The central entry of big.bin no longer carries a Zip64 block; its local header still does (it is the
    // one Python wrote), so exactly one ZIP64 record is left, and no byte of the file goes unexplained.
    std::size_t at = details.find("'ZIP64'");
    std::size_t count = 0;
    for (; at != std::string::npos; at = details.find("'ZIP64'", at + 1)) ++count;
    EXPECT_EQ(count, 1u) << details;
    EXPECT_EQ(details.find("UNEXPECTED"), std::string::npos) << details;
    EXPECT_EQ(details.find("Unknown"), std::string::npos) << details;
}

TEST(Write, SourceShorterThanItClaimsFailsWith34) {
    TTempDir dir;
    const std::string path = dir / "short.zip";
    TZipArchiver z;
    z.SetFileName(path);
    z.OpenArchive(fmCreate);
    std::vector<std::string> failed;
    RecordFailures(z, failed);
    TShortStream source(3 * TZFBaseArchiver::GetWorkBufferSize(1));
    const std::string data = RandomData(TZFBaseArchiver::GetWorkBufferSize(1) + 10, 4);
    source.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    z.AddFromStream("short.bin", source, false, 0, 0);
    z.AddFromString("fine.txt", "fine");
    EXPECT_EQ(failed, std::vector<std::string>{"short.bin 34"});
    z.CloseArchive();
    EXPECT_EQ(OracleFailures(path), "");
    EXPECT_EQ(PythonDigests(path), Digests({{"fine.txt", "fine"}}));
}

// The archive comment is written in place with the directory: on a small archive, on one of 65,535 entries
// (with Zip64 records) and on one whose directory had to be rebuilt. A comment too long for its field is
// refused and the file stays as it was.
TEST(Write, CommentSetInPlace) {
    TTempDir dir;
    const std::string small = dir / "small.zip", many = dir / "many.zip", cut = dir / "cut.zip";
    RunPython(
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    z.writestr('a.txt', 'a'); z.writestr('b.txt', 'b')\n"
        "with zipfile.ZipFile(sys.argv[2], 'w') as z:\n"
        "    for i in range(65535): z.writestr(str(i), '')\n"
        "with zipfile.ZipFile(sys.argv[3], 'w') as z:\n"
        "    z.writestr('c.txt', 'cut before its directory')\n"
        "d = open(sys.argv[3], 'rb').read()\n"
        "open(sys.argv[3], 'wb').write(d[:d.find(b'PK\\x01\\x02')])\n",
        {small, many, cut});
    for (const std::string& path : {small, many, cut}) {
        SCOPED_TRACE(path);
        TZipArchiver z;
        z.SetFileName(path);
        z.OpenArchive();
        z.SetComment("A comment");
        const std::string before = ReadFile(path);
        EXPECT_EQ(Raised([&] { z.SetComment(std::string(65536, 'x')); }).Detail,
                  "The archive comment is longer than 65535 bytes (65536)");
        EXPECT_TRUE(ReadFile(path) == before);
        EXPECT_EQ(z.Comment(), "A comment");
        z.CloseArchive();
        EXPECT_EQ(OracleFailures(path), "");
        EXPECT_EQ(RunPython("import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).comment.decode())\n", {path}),
                  "A comment\n");
    }
}

// A comment may hold bytes that look like an end record. Reading, the record whose comment reaches the end of
// the file is the archive's own; setting such a comment is refused (77), since Python and unzip take the last
// signature they meet. One the archive already holds is written back as it stands.
TEST(Write, CommentHoldingAnEndSignature) {
    TTempDir dir;
    const std::string hostile = dir / "hostile.zip", plain = dir / "plain.zip";
    RunPython(
        "import struct, sys, zipfile\n"
        "fake = b'PK\\x05\\x06' + struct.pack('<HHHHIIH', 0, 0, 0, 0, 0, 0, 0)\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    z.writestr('a.txt', 'a'); z.writestr('b.txt', 'b')\n"
        "    z.comment = b'note ' + fake + b' tail'\n"
        "with zipfile.ZipFile(sys.argv[2], 'w') as z:\n"
        "    z.writestr('c.txt', 'c')\n",
        {hostile, plain});
    const std::string signature("PK\x05\x06", 4);
    const std::string refused = "The archive comment holds the signature of an end record, which zip readers would take "
                                "for the archive's own";
    {
        TZipArchiver z;
        z.SetFileName(hostile);
        z.OpenArchive();
        EXPECT_EQ(z.FileCount(), 2);
        EXPECT_EQ(z.Comment().substr(0, 9), "note " + signature);
        z.AddFromBuffer("new.txt", "new", 3);
        EXPECT_EQ(z.Comment().substr(0, 9), "note " + signature);
        const std::string before = ReadFile(hostile);
        const TRaised raised = Raised([&] { z.SetComment("other " + signature); });
        EXPECT_EQ(raised.Native, 77);
        EXPECT_EQ(raised.Detail, refused);
        EXPECT_TRUE(ReadFile(hostile) == before);
        z.SetComment("A clean comment");
        z.CloseArchive();
        EXPECT_EQ(OracleFailures(hostile), "");
    }
    TZipArchiver z;
    z.SetFileName(plain);
    z.OpenArchive();
    const std::string before = ReadFile(plain);
    const TRaised raised = Raised([&] { z.SetComment("x" + signature + std::string(18, '\0')); });
    EXPECT_EQ(raised.Native, 77);
    EXPECT_EQ(raised.Detail, refused);
    EXPECT_TRUE(ReadFile(plain) == before);
}

TEST(Write, AppendAfterARebuildKeepsEveryOldEntry) {
    TTempDir dir;
    const std::string path = dir / "rebuilt.zip";
    RunPython(
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for i in range(5): z.writestr('old%d.txt' % i, 'old entry %d ' % i * 50)\n"
        "d = open(sys.argv[1], 'rb').read()\n"
        "open(sys.argv[1], 'wb').write(d[:d.find(b'PK\\x01\\x02') + 30])\n",
        {path});
    {
        TZipArchiver z;
        z.SetFileName(path);
        z.OpenArchive();
        EXPECT_EQ(z.FileCount(), 5);
        z.AddFromString("new.txt", "new");
    }
    EXPECT_EQ(OracleFailures(path), "");
    std::map<std::string, std::string> expected{{"new.txt", "new"}};
    for (int i = 0; i < 5; ++i) {
        std::string text;
        for (int k = 0; k < 50; ++k) text += "old entry " + std::to_string(i) + " ";
        expected["old" + std::to_string(i) + ".txt"] = text;
    }
    EXPECT_EQ(PythonDigests(path), Digests(expected));
}

TEST(Write, EmptyArchiveIsTheEndRecordAlone) {
    TTempDir dir;
    const std::string path = dir / "empty.zip";
    {
        TZipArchiver z;
        z.SetFileName(path);
        z.OpenArchive(fmCreate);
        z.BeginUpdate();
        z.AddFromString("gone.txt", "x");
        z.CancelUpdate();
    }
    EXPECT_EQ(ReadFile(path), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

// A component destroyed inside a transaction commits it, through the most derived class.
TEST(Write, DestroyingTheComponentCommitsThePendingUpdate) {
    TTempDir dir;
    const std::string path = dir / "pending.zip";
    {
        TZipArchiver z;
        z.SetFileName(path);
        z.OpenArchive(fmCreate);
        z.BeginUpdate();
        z.AddFromString("kept.txt", "kept");
    }
    EXPECT_EQ(PythonDigests(path), Digests({{"kept.txt", "kept"}}));
}

// AES entries of every strength and of sizes around the cipher's block and the work buffer, written by the
// engine: 7-Zip and an independent decoder read them, we read them back, and the empty one keeps method 99.
TEST(Write, AesEntriesReadBySevenZipAndAnIndependentDecoder) {
    TTempDir dir;
    const std::int64_t work = TZFBaseArchiver::GetWorkBufferSize(1);
    const std::int64_t sizes[] = {0, 1, 15, 16, 17, (1 << 20) + 1, work * 3 + 5};
    for (TZFCryptoAlgorithm algorithm :
         {TZFCryptoAlgorithm::caAES_128, TZFCryptoAlgorithm::caAES_192, TZFCryptoAlgorithm::caAES_256}) {
        SCOPED_TRACE(static_cast<int>(algorithm));
        const std::string path = dir / ("aes" + std::to_string(static_cast<int>(algorithm)) + ".zip");
        std::map<std::string, std::string> expected;
        {
            TZipArchiver z;
            z.SetFileName(path);
            z.SetEncryptionMethod(algorithm);
            z.SetPassword(ToSecure("AES pass"));
            z.OpenArchive(fmCreate);
            z.BeginUpdate();
            for (std::int64_t size : sizes)
                for (bool text : {false, true}) {
                    const std::string name = std::to_string(size) + (text ? ".txt" : ".bin");
                    expected[name] = text ? TextData(static_cast<std::size_t>(size)) : RandomData(static_cast<std::size_t>(size), 6);
                    z.AddFromBuffer(name, expected[name].data(), size);
                }
            z.EndUpdate();
            for (const auto& [name, data] : expected) {
                std::string back;
                z.ExtractToString(name, back);
                TMemoryStream m;
                z.ExtractToStream(name, m);
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<std::size_t>(m.Size())), data) << name;
            }
        }
        EXPECT_EQ(OracleFailures(path, "AES pass", true), "");
        // 7-Zip restores the same bytes.
        const std::string out = dir / "x";
        fs::remove_all(out);
        std::string log;
        ASSERT_EQ(RunCommand("7zz x -y -p'AES pass' -o" + ShellQuote(out) + " " + ShellQuote(path) + " 2>&1", &log), 0) << log;
        for (const auto& [name, data] : expected) EXPECT_TRUE(ReadFile(fs::path(out) / name) == data) << name;
        // The independent decoder agrees, and every entry is AE-2: CRC 0 and method 99, the empty ones too
        // (their field says stored).
        const std::string y = dir / "y";
        fs::remove_all(y);
        ASSERT_EQ(RunCommand(std::string(PANDREL_PYTHON) + " " + ShellQuote(std::string(PANDREL_TEST_SCRIPTS) + "/winzip_aes.py") +
                                 " extract " + ShellQuote(path) + " 'AES pass' " + ShellQuote(y) + " 2>&1",
                             &log),
                  0)
            << log;
        for (const auto& [name, data] : expected) EXPECT_TRUE(ReadFile(fs::path(y) / name) == data) << name;
        EXPECT_EQ(RunPython("import sys, zipfile\n"
                            "print(set((i.compress_type, i.CRC, i.extract_version) for i in zipfile.ZipFile(sys.argv[1]).infolist()))\n",
                            {path}),
                  "{(99, 0, 51)}\n");
    }
    // The same data and password written twice differ (a new salt each time).
    const std::string a = dir / "a.zip", b = dir / "b.zip";
    for (const std::string& p : {a, b}) {
        TZipArchiver z;
        z.SetFileName(p);
        z.SetEncryptionMethod(TZFCryptoAlgorithm::caAES_256);
        z.SetPassword(ToSecure("same"));
        z.OpenArchive(fmCreate);
        z.AddFromBuffer("same.bin", "same data", 9, 0x20, 1700000000);
    }
    EXPECT_NE(ReadFile(a), ReadFile(b));
}

// AES is keyed with the password's UTF-8 bytes, as 7-Zip keys it, whatever form the password is given in;
// entries keyed with the ANSI bytes (as written before) still open. Traditional encryption keeps the bytes.
TEST(Write, AesKeyedWithTheUtf8FormOfThePasswordAndReadInEitherForm) {
    TTempDir dir;
    const std::string ansi = "p\xE4sswort", utf8 = "p\xC3\xA4sswort";
    const std::string ours = dir / "ours.zip", utf8Keyed = dir / "utf8.zip", ansiKeyed = dir / "ansi.zip";
    for (const std::string& password : {ansi, utf8}) {
        TZipArchiver z;
        z.SetFileName(ours);
        z.SetEncryptionMethod(TZFCryptoAlgorithm::caAES_128);
        z.SetPassword(ToSecure(password));
        z.OpenArchive(fmCreate);
        z.AddFromString("a.txt", "the picture of a cat");
        z.CloseArchive();
        EXPECT_EQ(RunCommand("LC_ALL=C.UTF-8 7zz t -bso0 -bse0 -pp\xC3\xA4sswort " + ShellQuote(ours)), 0);
    }
    // Entries keyed with either form by the independent encoder (7-Zip makes none with such a password).
    RunPython(R"(
import hashlib, hmac, os, sys
sys.path.insert(0, sys.argv[1])
import winzip_aes
for password, path in ((b'p\xc3\xa4sswort', sys.argv[2]), (b'p\xe4sswort', sys.argv[3])):
    plain, salt = b'the picture of a cat', os.urandom(8)
    key, mac_key, check = winzip_aes.keys(password, salt, 16)
    data = winzip_aes.ctr(key, plain)
    open(path + '.data', 'wb').write(salt + check + data + hmac.new(mac_key, data, hashlib.sha1).digest()[:10])
    open(path + '.list', 'w').write('a.txt %s.data %d 0 02004145010000\n' % (path, len(plain)))
    winzip_aes.wrap(path, path + '.list')
)",
              {PANDREL_TEST_SCRIPTS, utf8Keyed, ansiKeyed});
    EXPECT_EQ(RunCommand("LC_ALL=C.UTF-8 7zz t -bso0 -bse0 -pp\xC3\xA4sswort " + ShellQuote(utf8Keyed)), 0);
    for (const std::string& path : {ours, utf8Keyed, ansiKeyed})
        for (const std::string& password : {ansi, utf8}) {
            SCOPED_TRACE(path + " " + password);
            TZipArchiver z;
            z.SetFileName(path);
            z.OpenArchive(fmOpenRead);
            EXPECT_TRUE(z.IsFilePasswordValid("a.txt", ToSecure(password)));
            EXPECT_FALSE(z.IsFilePasswordValid("a.txt", ToSecure("passwort")));
            z.SetPassword(ToSecure(password));
            std::string text;
            z.ExtractToString("a.txt", text);
            EXPECT_EQ(text, "the picture of a cat");
        }
    // Traditional encryption: the bytes as given, which Info-ZIP's unzip takes as they are typed.
    const std::string classic = dir / "classic.zip";
    {
        TZipArchiver z;
        z.SetFileName(classic);
        z.SetPassword(ToSecure(ansi));
        z.OpenArchive(fmCreate);
        z.AddFromString("a.txt", "the picture of a cat");
    }
    EXPECT_EQ(RunCommand("unzip -tqq -P p$(printf '\\344')sswort " + ShellQuote(classic)), 0);
}

namespace {

// The paths 7-Zip lists, one a line, with a "/" after those it takes for folders.
std::string SevenZipPaths(const std::string& path, const std::string& password = "") {
    std::string out;
    RunCommand("LC_ALL=C.UTF-8 7zz l -slt -ba -p" + ShellQuote(password) + " " + ShellQuote(path) + " 2>&1", &out);
    std::string paths;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Path = ", 0) == 0) paths += line.substr(7) + "\n";
        if (line == "Folder = +" && !paths.empty()) paths.insert(paths.size() - 1, "/");
    }
    return paths;
}

}  // namespace

// What the engine writes reads the same in unzip, 7-Zip and Python: a directory that would end in the bytes
// of a Zip64 locator is refused before anything is written, a folder has no data whatever the password and is
// stored with its "/", and a renamed entry keeps the form its name was read in.
TEST(Write, EveryToolReadsWhatTheEngineWrote) {
    TTempDir dir;
    const std::string locator = std::string("PK\x06\x07") + std::string(16, '\x01');
    const std::string pythonPair = "import sys, zipfile\n"
                                   "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                   "    z.writestr('a.txt', 'first')\n"
                                   "    z.writestr('b.txt', 'second')\n"
                                   "    z.getinfo('a.txt').comment = sys.argv[2].encode('latin-1')\n";
    auto folders = [](TZipArchiver& z) {
        z.AddFromBuffer("photos", nullptr, 0, faDirectory, 1700000000);
        z.AddFromString("photos/a.txt", "hello", faArchive, 1700000000);
    };
    struct Case {
        const char* label;
        std::function<void(const std::string&)> make;  // the archive before; none: the change creates it
        std::function<void(TZipArchiver&)> change;
        int native;           // what the change raises, -1 nothing
        const char* detail;   // in the detail of what it raises
        const char* listing;  // unzip -Z1 afterwards, which 7-Zip lists alike
        const char* password = "";
        TZFCryptoAlgorithm algorithm = TZFCryptoAlgorithm::caPkzipClassic;
    };
    const Case cases[] = {
        {"the last entry's new comment ends in a locator",
         [&](const std::string& p) { RunPython(pythonPair, {p, "note"}); },
         [&](TZipArchiver& z) { z.ChangeFilesComment("b.txt", "note" + locator); }, 78,
         "The comment of \"b.txt\" ends in the bytes of a Zip64 locator", "a.txt\nb.txt\n"},
        {"an entry whose comment ends in a locator would come last",
         [&](const std::string& p) { RunPython(pythonPair, {p, "note" + locator}); },
         [](TZipArchiver& z) { z.DeleteFiles("b.txt", TZFSearchAttr::EveryItem); }, 78,
         "The directory record of \"a.txt\" ends in the bytes of a Zip64 locator", "a.txt\nb.txt\n"},
        {"a folder from memory", {}, folders, -1, "", "photos/\nphotos/a.txt\n"},
        {"a folder from memory under a traditional password", {}, folders, -1, "", "photos/\nphotos/a.txt\n", "pw"},
        {"a folder from memory under an AES password", {}, folders, -1, "", "photos/\nphotos/a.txt\n", "pw",
         TZFCryptoAlgorithm::caAES_256},
        {"a Linux zip entry with a non-ASCII name renamed",
         [&](const std::string& p) {
             const std::string src = dir / "src";
             WriteFile(fs::path(src) / "photo-\xC3\xA4.txt", "x");
             ASSERT_EQ(RunCommand("cd " + ShellQuote(src) + " && LC_ALL=C.UTF-8 zip -qX " + ShellQuote(p) +
                                  " 'photo-\xC3\xA4.txt'"),
                       0);
         },
         [](TZipArchiver& z) { z.RenameFile("photo-\xC3\xA4.txt", "renamed-\xC3\xA9.txt"); }, -1, "",
         "renamed-\xC3\xA9.txt\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir / ("case" + std::to_string(n++) + ".zip");
        if (c.make) c.make(path);
        const std::string before = c.make ? ReadFile(path) : std::string();
        TRaised raised;
        {
            TZipArchiver z;
            z.SetFileName(path);
            z.SetEncryptionMethod(c.algorithm);
            z.SetPassword(ToSecure(c.password));
            z.OpenArchive(c.make ? fmOpenReadWrite : fmCreate);
            raised = Raised([&] { c.change(z); });
        }
        if (c.native >= 0) {
            EXPECT_EQ(raised.Native, c.native);
            EXPECT_NE(raised.Detail.find(c.detail), std::string::npos) << raised.Detail;
            EXPECT_TRUE(ReadFile(path) == before) << "a refused change wrote";
        } else {
            EXPECT_EQ(raised.Native, 0) << raised.Detail;
        }
        const bool aes = c.algorithm != TZFCryptoAlgorithm::caPkzipClassic;
        EXPECT_EQ(OracleFailures(path, c.password, aes), "");
        std::string listing;
        RunCommand("LC_ALL=C.UTF-8 unzip -Z1 " + ShellQuote(path), &listing);
        EXPECT_EQ(listing, c.listing);
        EXPECT_EQ(SevenZipPaths(path, c.password), c.listing);
        if (std::string(c.listing).rfind("photos/", 0) == 0) {
            // Extracted into an empty folder, the folder is a folder and the file inside it comes out whole.
            const std::string out = dir / ("out" + std::to_string(n));
            const std::string command =
                aes ? "7zz x -bso0 -bse0 -p" + ShellQuote(c.password) + " -o" + ShellQuote(out) + " " + ShellQuote(path)
                    : "unzip -q -P " + ShellQuote(c.password) + " " + ShellQuote(path) + " -d " + ShellQuote(out);
            EXPECT_EQ(RunCommand(command + " 2>&1"), 0);
            EXPECT_TRUE(fs::is_directory(fs::path(out) / "photos"));
            EXPECT_EQ(ReadFile(fs::path(out) / "photos" / "a.txt"), "hello");
            // No data, no encryption, whatever the password.
            EXPECT_EQ(RunPython("import sys, zipfile\n"
                                "i = zipfile.ZipFile(sys.argv[1]).getinfo('photos/')\n"
                                "print(i.flag_bits & 1, i.compress_type, i.compress_size, i.file_size)\n",
                                {path}),
                      "0 0 0 0\n");
        }
    }
}

// The renamed entries of a Linux tool are marked UTF-8 and keep their host byte, whatever their old bytes; a
// name written in a code page says so in its host byte.
TEST(Write, RenamedNamesSayTheirCodePage) {
    TTempDir dir;
    const std::string path = dir / "a.zip";
    // Entries of Info-ZIP's zip on Linux: one named in UTF-8 without flag bit 11, one in bytes that are no
    // UTF-8 (read as code page 437, where 0x84 is "ä"); and one made on FAT.
    const std::string src = dir / "src";
    RunPython("import os, sys\n"
              "os.makedirs(sys.argv[1])\n"
              "for name in (b'utf8-\\xc3\\xa4.txt', b'latin-\\x84.txt'):\n"
              "    open(os.path.join(os.fsencode(sys.argv[1]), name), 'w').write('x')\n",
              {src});
    RunPython("import sys, zipfile\n"
              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
              "    i = zipfile.ZipInfo('dos-a.txt', (2020, 1, 1, 0, 0, 0))\n"
              "    i.create_system = 0\n"
              "    z.writestr(i, 'x')\n",
              {path});
    ASSERT_EQ(RunCommand("cd " + ShellQuote(src) + " && LC_ALL=C zip -qX " + ShellQuote(path) +
                         " utf8-$(printf '\\303\\244').txt latin-$(printf '\\204').txt"),
              0);
    {
        TZipArchiver z;
        z.SetFileName(path);
        z.OpenArchive();
        z.BeginUpdate();
        z.RenameFile("utf8-\xC3\xA4.txt", "utf8-\xC3\xA9.txt");
        z.RenameFile("latin-\xC3\xA4.txt", "latin-\xC3\xA9.txt");
        z.RenameFile("dos-a.txt", "dos-\xC3\xA9.txt");
        z.EndUpdate();
    }
    // name bytes, bit 11, host byte.
    EXPECT_EQ(RunPython("import sys, zipfile\n"
                        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                        "    raw = i.filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437')\n"
                        "    print(raw, i.flag_bits & 0x800, i.create_system)\n",
                        {path}),
              "b'dos-\\x82.txt' 0 0\n"
              "b'utf8-\\xc3\\xa9.txt' 2048 3\n"
              "b'latin-\\xc3\\xa9.txt' 2048 3\n");
    EXPECT_EQ(OracleFailures(path), "");
}

// Names too long for their records get errors of their own, which quote them short.
TEST(Write, OverlongNamesHaveNamedErrorsThatQuoteThemShort) {
    TTempDir dir;
    struct Case {
        std::size_t length;
        bool unicode;
        int native;  // the item's failure, 0 none
    };
    const Case cases[] = {{32745, true, 0}, {32746, true, 71}, {65535, false, 0}, {65536, false, 61}, {70000, true, 61}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << (c.unicode ? " unicode" : ""));
        const std::string path = dir / "long.zip";
        fs::remove(path);
        int native = 0;
        std::string message;
        {
            TZipArchiver z;
            z.SetFileName(path);
            z.SetUnicodeFilenames(c.unicode);
            z.OnProcessFileFailure = [&](TZFBaseArchiver*, const std::string&, TZFProcessOperation, std::int32_t n,
                                         std::int32_t, const std::string& m, TZFAction& answer) {
                native = n;
                message = m;
                answer = TZFAction::fxaIgnore;
            };
            z.OpenArchive(fmCreate);
            z.AddFromString(std::string(c.length - 4, 'n') + ".txt", "data");
        }
        EXPECT_EQ(native, c.native);
        if (c.native != 0) {
            const std::string quoted = "\"" + std::string(60, 'n') + "\xE2\x80\xA6\"";
            EXPECT_NE(message.find(quoted), std::string::npos) << message.substr(0, 300);
            EXPECT_LT(message.size(), 200u);
        } else {
            // Info-ZIP's unzip cuts names this long short with a warning: 7-Zip and Python read them whole.
            EXPECT_EQ(RunCommand("7zz t -bso0 -bse0 " + ShellQuote(path)), 0);
            EXPECT_EQ(RunCommand(std::string(PANDREL_PYTHON) + " -m zipfile -t " + ShellQuote(path) + " >/dev/null"), 0);
        }
    }
}

// A commit refuses what would mislead a reader and nothing else: an entry whose declared data would lie under
// the new directory is refused with the archive kept byte for byte; an end record that holds the signature
// inside its own fields, an unchanged archive comment and entry comments or extra fields that hold it commit;
// an executable made on Unix keeps its host and its mode when renamed to a name a code page could hold.
TEST(Write, CommitsWhatReadersReadAndRefusesWhatMisleadsThem) {
    TTempDir dir;
    const fs::path seeds = fs::path(PANDREL_TEST_SCRIPTS) / ".." / ".." / "fuzz" / "corpus" / "change";
    // Python's view of an archive: the entry count and comment, then name, mode, flag bit 11, host and comment
    // of every entry but the padding ones.
    auto pythonView = [](const std::string& path) {
        return RunPython("import sys, zipfile\n"
                         "with zipfile.ZipFile(sys.argv[1]) as z:\n"
                         "    print(len(z.infolist()), z.comment)\n"
                         "    for i in z.infolist():\n"
                         "        if i.filename.startswith('pad/'): continue\n"
                         "        print(i.filename, oct(i.external_attr >> 16), i.flag_bits & 0x800, i.create_system,"
                         " i.comment)\n",
                         {path});
    };
    struct Case {
        const char* label;
        std::function<void(const std::string& path)> make;
        std::function<void(TZipArchiver&)> change;
        int native;            // what the change raises; 0 when it commits
        int count;             // the entries the engine finds afterwards
        const char* view;      // Python's view of the archive afterwards
        bool readersMisledBefore = false;  // the other tools misread the archive before the change, and alike after
        int mode = 0;          // the mode of the entry unzip extracts, where it matters
    };
    const std::string signature("PK\x05\x06", 4);
    const Case cases[] = {
        {"an entry without its local header declaring data over the directory",
         [&](const std::string& p) { fs::copy_file(seeds / "declared_over_directory.zip", p); },
         [](TZipArchiver& z) { z.ChangeFilesComment("b.txt", "new"); }, 87, 2, ""},
        {"19,280 entries: the end record holds the signature at its byte 10",
         [](const std::string& p) {
             // 19,279 empty entries whose names make the directory, once new.txt (46 + 7 bytes) is added,
             // 0x110605 bytes long: the end record then reads 50 4B 05 06 from its byte 10.
             RunPython("import sys, zipfile\n"
                       "n = 19279\n"
                       "extra = 0x110605 - 53 - n * (46 + 9)\n"
                       "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                       "    for i in range(n):\n"
                       "        pad = extra // n + (1 if i < extra % n else 0)\n"
                       "        z.writestr(zipfile.ZipInfo('pad/%05d' % i + 'x' * pad, (2020, 1, 1, 0, 0, 0)), '')\n",
                       {p});
         },
         [](TZipArchiver& z) { z.AddFromString("new.txt", "new", faArchive, 1700000000); }, 0, 19280,
         "19280 b''\nnew.txt 0o0 0 0 b''\n"},
        {"an unchanged archive comment holding the signature",
         [&](const std::string& p) {
             RunPython("import sys, zipfile\n"
                       "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                       "    z.writestr('a.txt', 'a'); z.writestr('b.txt', 'b')\n"
                       "    z.comment = b'note PK\\x05\\x06' + bytes(18) + b' tail'\n",
                       {p});
         },
         [](TZipArchiver& z) { z.AddFromString("new.txt", "new", faArchive, 1700000000); }, 0, 3, "0 b''\n",
         true},
        {"an entry whose comment and extra field hold the signature, renamed",
         [&](const std::string& p) {
             RunPython("import struct, sys, zipfile\n"
                       "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                       "    i = zipfile.ZipInfo('a.txt', (2020, 1, 1, 0, 0, 0))\n"
                       "    i.create_system = 0\n"
                       "    i.comment = b'see PK\\x05\\x06 here'\n"
                       "    i.extra = struct.pack('<HH', 0xCAFE, 8) + b'PK\\x05\\x06' + bytes(4)\n"
                       "    z.writestr(i, 'a')\n"
                       "    z.writestr(zipfile.ZipInfo('b.txt', (2020, 1, 1, 0, 0, 0)), 'b')\n",
                       {p});
         },
         [](TZipArchiver& z) { z.RenameFile("a.txt", "renamed.txt"); }, 0, 2,
         "2 b''\nrenamed.txt 0o600 0 0 b'see PK\\x05\\x06 here'\nb.txt 0o600 0 3 b''\n"},
        {"an executable made on Unix renamed to a name a code page holds",
         [&](const std::string& p) {
             // Info-ZIP's zip in the C locale stores the name's bytes as they are: 0x84 is no UTF-8.
             const std::string src = dir / "src";
             RunPython("import os, sys\n"
                       "os.makedirs(sys.argv[1])\n"
                       "f = os.path.join(os.fsencode(sys.argv[1]), b'run-\\x84.sh')\n"
                       "open(f, 'w').write('#!/bin/sh\\n')\n"
                       "os.chmod(f, 0o750)\n",
                       {src});
             ASSERT_EQ(RunCommand("cd " + ShellQuote(src) + " && LC_ALL=C zip -qX " + ShellQuote(p) +
                                  " run-$(printf '\\204').sh"),
                       0);
         },
         [](TZipArchiver& z) { z.RenameFile("run-\xC3\xA4.sh", "Gr\xC3\xBC\xC3\x9F" "e.txt"); }, 0, 1,
         "1 b''\nGr\xC3\xBC\xC3\x9F" "e.txt 0o100750 2048 3 b''\n", false, 0750},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir / ("case" + std::to_string(n++) + ".zip");
        c.make(path);
        const std::string before = ReadFile(path);
        const std::string viewBefore = c.readersMisledBefore ? pythonView(path) : std::string();
        TRaised raised;
        {
            TZipArchiver z;
            z.SetFileName(path);
            z.OpenArchive();
            raised = Raised([&] { c.change(z); });
        }
        EXPECT_EQ(raised.Native, c.native) << raised.Detail;
        if (c.native != 0) {
            EXPECT_TRUE(ReadFile(path) == before) << "a refused change wrote";
            continue;
        }
        // The engine's own next open, strict, reads every entry.
        TZipArchiver z;
        z.SetFileName(path);
        z.SetOpenCorruptedArchives(false);
        z.OpenArchive();
        EXPECT_EQ(z.FileCount(), c.count);
        std::vector<std::string> failed;
        RecordFailures(z, failed);
        z.TestFiles("*.*", TZFSearchAttr::EveryItem);
        EXPECT_EQ(failed, std::vector<std::string>{});
        z.CloseArchive();
        EXPECT_EQ(pythonView(path), c.view);
        if (c.readersMisledBefore)
            EXPECT_EQ(viewBefore, c.view) << "the other tools read the archive otherwise than before";
        else
            EXPECT_EQ(OracleFailures(path), "");
        if (c.mode) {
            const std::string out = dir / ("out" + std::to_string(n));
            EXPECT_EQ(RunCommand("unzip -q " + ShellQuote(path) + " -d " + ShellQuote(out) + " 2>&1"), 0);
            const auto perms = fs::status(fs::path(out) / "Gr\xC3\xBC\xC3\x9F" "e.txt").permissions();
            EXPECT_EQ(static_cast<int>(perms & fs::perms::mask), c.mode);
        }
    }
}
