// Traditional PKWARE encryption: known answers, call shapes, and entries made by Info-ZIP and 7-Zip.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "crypto/Crypto.h"

namespace pandrel {
namespace {

using test::RunCommand;
using test::ShellQuote;
using test::TTempDir;

std::vector<std::uint8_t> Hex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::vector<std::uint8_t> Bytes(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

// The cipher texts were checked with Python's zipfile decrypter, an independent implementation.
struct TKnownAnswer {
    std::string Password;
    std::string PlainHex;
    std::string CipherHex;
};

const TKnownAnswer KnownAnswers[] = {
    {"", "54686520717569636b2062726f776e20666f78", "ff172f092df564123ec24b5fc4bea7b4ffd14d"},
    {"secret", "00000000000000000000000000000000", "c889c95bb4deac0e5a9d7e610bba69e7"},
    // Bytes 0x80..0xFF take part as they are, with no code-page conversion.
    {"\xe9t\xe9 \xff\x80", "50616e6472656c2030313233343536373839", "707f98bdff7b750731f47a129a57735dabbf"},
    {std::string(100, 'A'), "0009121b242d363f48515a636c757e879099a2abb4bdc6cfd8e1eaf3fc",
     "917b7af9904918b9ddf19829a141db937118d9ed166027b064c2cbc3c8"},
};

TEST(PkzipClassic, KnownAnswersInEveryCallShape) {
    for (const auto& ka : KnownAnswers) {
        SCOPED_TRACE(ka.Password);
        const auto plain = Hex(ka.PlainHex), cipher = Hex(ka.CipherHex);
        for (std::size_t chunk : {plain.size(), std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
            SCOPED_TRACE(chunk);
            TPkzipClassicKeys keys;
            PkzipClassicInitKeys(ka.Password, keys);
            auto buf = plain;
            for (std::size_t pos = 0; pos < buf.size(); pos += chunk) {
                auto n = std::min(chunk, buf.size() - pos);
                PkzipClassicEncryptBuffer(static_cast<std::int64_t>(n), static_cast<std::int64_t>(pos), buf.data(), keys);
            }
            EXPECT_EQ(buf, cipher);

            PkzipClassicInitKeys(ka.Password, keys);
            for (std::size_t pos = 0; pos < buf.size(); pos += chunk) {
                auto n = std::min(chunk, buf.size() - pos);
                PkzipClassicDecryptBuffer(buf.data() + pos, static_cast<std::int64_t>(n), keys);
            }
            EXPECT_EQ(buf, plain);
        }
        // Byte by byte through the single-byte routine.
        TPkzipClassicKeys keys;
        PkzipClassicInitKeys(ka.Password, keys);
        std::vector<std::uint8_t> out;
        for (std::uint8_t p : plain) out.push_back(PkzipClassicEncryptByte(p, keys));
        EXPECT_EQ(out, cipher);
    }
}

TEST(PkzipClassic, KeysAndEdges) {
    TPkzipClassicKeys keys;
    keys.Key0 = keys.Key1 = keys.Key2 = 0xFFFFFFFF;
    PkzipClassicInitKeys("", keys);
    EXPECT_EQ(keys.Key0, 0x12345678u);
    EXPECT_EQ(keys.Key1, 0x23456789u);
    EXPECT_EQ(keys.Key2, 0x34567890u);

    // The stream byte does not move the keys, and only the low 16 bits of Key2 matter.
    TPkzipClassicKeys other = keys;
    other.Key2 ^= 0xABCD0000;
    EXPECT_EQ(PkzipClassicStreamByte(keys), PkzipClassicStreamByte(other));
    EXPECT_EQ(keys.Key2, 0x34567890u);
    EXPECT_EQ(PkzipClassicCrc32Step(0, 0), 0u);
    EXPECT_EQ(PkzipClassicCrc32Step(1, 0), 0x77073096u);

    // Start > 0 leaves the bytes before it alone; Count <= 0 changes nothing.
    std::vector<std::uint8_t> buf(10, 0x5A);
    PkzipClassicInitKeys("pw", keys);
    PkzipClassicEncryptBuffer(4, 6, buf.data(), keys);
    EXPECT_EQ(std::vector<std::uint8_t>(buf.begin(), buf.begin() + 6), std::vector<std::uint8_t>(6, 0x5A));
    auto before = buf;
    TPkzipClassicKeys same = keys;
    PkzipClassicEncryptBuffer(0, 0, buf.data(), keys);
    PkzipClassicEncryptBuffer(-5, 0, buf.data(), keys);
    PkzipClassicDecryptBuffer(buf.data(), -1, keys);
    EXPECT_EQ(buf, before);
    EXPECT_EQ(keys.Key0, same.Key0);
    EXPECT_EQ(keys.Key2, same.Key2);

    // Bit 3 set: the check byte is the high byte of the DOS time even when the CRC is known.
    EXPECT_EQ(PkzipClassicCheckByte(0x0009, 0x5734, 0x3B5ED15E), 0x57);
    EXPECT_EQ(PkzipClassicCheckByte(0x0001, 0x5734, 0x3B5ED15E), 0x3B);
}

TEST(PkzipClassic, NewHeadersAreRandomAndDecryptWithTheirPassword) {
    const std::string data = test::RandomData(5000, 3);
    std::uint8_t h1[12], h2[12];
    TPkzipClassicKeys k1, k2;
    PkzipClassicEncryptHeader("pw", k1, 0xA1B2C3D4, h1);
    PkzipClassicEncryptHeader("pw", k2, 0xA1B2C3D4, h2);
    EXPECT_NE(0, std::memcmp(h1, h2, 12));
    auto c1 = Bytes(data), c2 = Bytes(data);
    PkzipClassicEncryptBuffer(static_cast<std::int64_t>(c1.size()), 0, c1.data(), k1);
    PkzipClassicEncryptBuffer(static_cast<std::int64_t>(c2.size()), 0, c2.data(), k2);
    EXPECT_NE(c1, c2);

    TPkzipClassicKeys r;
    PkzipClassicDecryptHeader("pw", r, h1);
    EXPECT_EQ(h1[10], 0xB2);
    EXPECT_TRUE(PkzipClassicHeaderMatches(h1, PkzipClassicCheckByte(0, 0, 0xA1B2C3D4)));
    PkzipClassicDecryptBuffer(c1.data(), static_cast<std::int64_t>(c1.size()), r);
    EXPECT_EQ(c1, Bytes(data));
}

struct TLocalEntry {
    std::uint16_t Flags = 0, Method = 0, Time = 0;
    std::uint32_t Crc = 0;
    std::vector<std::uint8_t> Data;  // the stored bytes: 12-byte header and the encrypted data
};

// Reads the first local header of a zip file by its own lengths (APPNOTE 4.3.7).
TLocalEntry FirstEntry(const std::string& zipPath) {
    auto file = Bytes(test::ReadFile(zipPath));
    auto le16 = [&](std::size_t o) { return static_cast<std::uint16_t>(file.at(o) | file.at(o + 1) << 8); };
    auto le32 = [&](std::size_t o) { return static_cast<std::uint32_t>(le16(o) | std::uint32_t(le16(o + 2)) << 16); };
    TLocalEntry e;
    EXPECT_EQ(le32(0), 0x04034B50u);
    e.Flags = le16(6);
    e.Method = le16(8);
    e.Time = le16(10);
    e.Crc = le32(14);
    std::size_t start = 30u + le16(26) + le16(28);
    e.Data.assign(file.begin() + start, file.begin() + start + le32(18));
    return e;
}

// Info-ZIP sets flag bit 3 on encrypted entries (check byte from the time); 7-Zip does not (from the CRC).
TEST(PkzipClassic, ReadsEntriesOfOtherTools) {
    TTempDir dir;
    const std::string plain = test::RandomData(70000, 9) + std::string(30000, 'z');
    test::WriteFile(dir / "photo.bin", plain);
    // 7-Zip takes its password as text in the locale, so it gets an ASCII one; zip passes bytes as they are.
    const std::string zipPassword = "S\xe9same 1", sevenZipPassword = "Sesame 1";
    struct TTool {
        const char* Name;
        std::string Command;
        bool Bit3;
        std::string Password;
    } tools[] = {
        {"zip", "cd " + ShellQuote(dir.Path().string()) + " && zip -q -0 -P " + ShellQuote(zipPassword) + " z.zip photo.bin",
         true, zipPassword},
        {"7zz", "cd " + ShellQuote(dir.Path().string()) + " && 7zz a -tzip -mx=0 -mem=ZipCrypto -p" +
                    ShellQuote(sevenZipPassword) + " s.zip photo.bin >/dev/null",
         false, sevenZipPassword},
    };
    for (const auto& tool : tools) {
        SCOPED_TRACE(tool.Name);
        ASSERT_EQ(RunCommand(tool.Command), 0);
        auto e = FirstEntry(dir / (tool.Bit3 ? "z.zip" : "s.zip"));
        ASSERT_EQ(e.Method, 0);
        ASSERT_EQ(e.Flags & 1, 1);
        EXPECT_EQ((e.Flags & 8) != 0, tool.Bit3);
        ASSERT_EQ(e.Data.size(), plain.size() + 12);
        const std::uint8_t check = PkzipClassicCheckByte(e.Flags, e.Time, e.Crc);

        std::uint8_t header[12];
        std::memcpy(header, e.Data.data(), 12);
        TPkzipClassicKeys keys;
        PkzipClassicDecryptHeader(tool.Password, keys, header);
        ASSERT_TRUE(PkzipClassicHeaderMatches(header, check));
        std::vector<std::uint8_t> data(e.Data.begin() + 12, e.Data.end());
        // Blocks of uneven sizes, as the reader hands them over.
        for (std::size_t pos = 0, n = 1; pos < data.size(); pos += n, n = n * 3 + 1)
            PkzipClassicDecryptBuffer(data.data() + pos, static_cast<std::int64_t>(std::min(n, data.size() - pos)), keys);
        EXPECT_EQ(data, Bytes(plain));

        // About one wrong password in 256 passes the check byte: most of the first 512 are refused, and one
        // that passes (however far it takes to find) does not decrypt the data.
        int refused = 0;
        bool passedOne = false;
        for (int i = 0; i < 512 || !passedOne; ++i) {
            std::string wrong = "wrong" + std::to_string(i);
            std::memcpy(header, e.Data.data(), 12);
            PkzipClassicDecryptHeader(wrong, keys, header);
            if (!PkzipClassicHeaderMatches(header, check)) {
                refused += i < 512;
                continue;
            }
            if (passedOne) continue;
            passedOne = true;
            std::vector<std::uint8_t> bad(e.Data.begin() + 12, e.Data.end());
            PkzipClassicDecryptBuffer(bad.data(), static_cast<std::int64_t>(bad.size()), keys);
            EXPECT_NE(bad, Bytes(plain));
        }
        EXPECT_GT(refused, 450);
    }
}

// What we encrypt, Info-ZIP's unzip and Python's zipfile decrypt.
TEST(PkzipClassic, OtherToolsReadWhatWeEncrypt) {
    TTempDir dir;
    const std::string plain = test::RandomData(40000, 5);
    test::WriteFile(dir / "p", plain);
    const std::string crcText = test::RunPython("import zlib,sys;print(zlib.crc32(open(sys.argv[1],'rb').read()),end='')", {dir / "p"});
    const auto crc = static_cast<std::uint32_t>(std::stoul(crcText));

    const std::string password = "p\xe4ss";
    std::uint8_t header[12];
    TPkzipClassicKeys keys;
    PkzipClassicEncryptHeader(password, keys, crc, header);
    auto data = Bytes(plain);
    for (std::size_t pos = 0; pos < data.size(); pos += 4096)
        PkzipClassicEncryptBuffer(static_cast<std::int64_t>(std::min<std::size_t>(4096, data.size() - pos)),
                                  static_cast<std::int64_t>(pos), data.data(), keys);
    std::string enc(reinterpret_cast<char*>(header), 12);
    enc.append(data.begin(), data.end());
    test::WriteFile(dir / "enc", enc);
    ASSERT_EQ(RunCommand(std::string(PANDREL_PYTHON) + " " + PANDREL_TEST_SCRIPTS "/crypto_pkzip.py " + ShellQuote(dir / "enc") +
                         " " + std::to_string(plain.size()) + " " + std::to_string(crc) + " " + ShellQuote(dir / "t.zip") + " p"),
              0);

    std::string out;
    ASSERT_EQ(RunCommand("unzip -p -P " + ShellQuote(password) + " " + ShellQuote(dir / "t.zip") + " p", &out), 0);
    EXPECT_EQ(out, plain);
    out = test::RunPython("import os,zipfile,sys;sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read('p', pwd=os.fsencode(sys.argv[2])))",
                          {dir / "t.zip", "p\xe4ss"});
    EXPECT_EQ(out, plain);
}

}  // namespace
}  // namespace pandrel
