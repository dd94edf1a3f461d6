// The WinZip AES transform on its own: the layout of what it stores, round trips in every call shape, entries it
// writes read by 7-Zip and by an independent Python decoder, key derivations counted, and damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CryptoTestUtil.h"
#include "TestUtil.h"
#include "base/Stream.h"
#include "crypto/AESCryptoTransform.h"
#include "crypto/Pbkdf2.h"

namespace pandrel {
namespace {

using test::RunCommand;
using test::ShellQuote;

constexpr int Strengths[] = {128, 192, 256};
constexpr std::size_t WorkBuffer = 1 << 20;  // the engine's block size

std::uint32_t Crc32(const std::string& s) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : s) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

struct TWritten {
    std::string Stored;  // start block, encrypted data, end block
    TZFCryptoExtraField Extra;
};

// Encrypts as the engine's writer will: whole pieces of Piece bytes (0: all at once) copied into a work buffer
// and encrypted there in place.
TWritten Encrypt(int bits, std::uint16_t method, std::string_view password, const std::string& data,
                 std::size_t piece = WorkBuffer) {
    TAESCryptoTransform t(bits, 2, method);
    t.Initialize(TCryptoTransformMode::Encryption, TZFCryptoItem{});
    t.GenerateKey(password);
    TWritten w;
    const auto start = t.GetFileStorageStartBlock();
    EXPECT_EQ(start.size(), static_cast<std::size_t>(t.GetFileStorageStartBlockSize()));
    w.Stored.assign(start.begin(), start.end());
    std::vector<std::uint8_t> buffer;
    const std::size_t step = piece ? piece : std::max<std::size_t>(data.size(), 1);
    for (std::size_t pos = 0; pos < data.size(); pos += step) {
        const std::size_t n = std::min(step, data.size() - pos);
        buffer.assign(data.begin() + static_cast<std::ptrdiff_t>(pos), data.begin() + static_cast<std::ptrdiff_t>(pos + n));
        EXPECT_EQ(t.EncryptBuffer(buffer.data(), 0, static_cast<std::int32_t>(n), buffer.data(), 0), static_cast<std::int32_t>(n));
        w.Stored.append(buffer.begin(), buffer.end());
    }
    const auto end = t.GetFileStorageEndBlock();
    EXPECT_EQ(end.size(), static_cast<std::size_t>(t.GetFileStorageEndBlockSize()));
    w.Stored.append(end.begin(), end.end());
    w.Extra = t.GetExtraFieldData();
    return w;
}

struct TRead {
    bool PasswordFits = false;
    bool Corrupt = true;
    std::string Plain;
};

// Reads stored bytes as the engine does: key, start block, password check, the data in pieces of Piece bytes
// (in place, or into a separate buffer at an offset), end block, integrity check.
TRead Decrypt(int bits, const std::string& stored, std::string_view password, std::size_t piece = WorkBuffer,
              bool inPlace = true, TZFCryptoItem item = {}, bool decryptAnyway = false) {
    TAESCryptoTransform t(bits, 2, 0);
    t.Initialize(TCryptoTransformMode::Decryption, item);
    t.GenerateKey(password);
    TMemoryStream s;
    s.Write(stored.data(), static_cast<std::int64_t>(stored.size()));
    s.SetPosition(0);
    t.LoadFileStorageStartBlock(s, 0);
    TRead r;
    r.PasswordFits = t.CheckPassword(password, item);
    if (!r.PasswordFits && !decryptAnyway) return r;
    const std::int64_t overhead = t.GetFileStorageStartBlockSize() + t.GetFileStorageEndBlockSize();
    const std::size_t size = static_cast<std::size_t>(std::max<std::int64_t>(0, s.Size() - overhead));
    const std::size_t step = piece ? piece : std::max<std::size_t>(size, 1);
    std::vector<std::uint8_t> in, out;
    for (std::size_t pos = 0; pos < size; pos += step) {
        const std::size_t n = std::min(step, size - pos);
        in.resize(n);
        s.ReadBuffer(in.data(), static_cast<std::int64_t>(n));
        if (inPlace) {
            t.DecryptBuffer(in.data(), 0, static_cast<std::int32_t>(n), in.data(), 0);
            r.Plain.append(in.begin(), in.end());
        } else {
            out.assign(n + 5, 0);
            EXPECT_EQ(t.DecryptBuffer(in.data(), 0, static_cast<std::int32_t>(n), out.data(), 5), static_cast<std::int32_t>(n));
            r.Plain.append(out.begin() + 5, out.end());
        }
    }
    t.LoadFileStorageEndBlock(s, 0);
    r.Corrupt = t.IsDirItemCorrupted(item, Crc32(r.Plain));
    return r;
}

std::string Hex(const std::vector<std::uint8_t>& v) { return test::ToHex(v.data(), v.size()); }

TEST(AESCryptoTransform, StoredBlocksAndExtraField) {
    const struct {
        int Bits;
        std::int32_t StartSize;
        const char* ExtraStored;
        const char* ExtraDeflated;
    } cases[] = {{128, 10, "0200414501" "0000", "0200414501" "0800"},
                 {192, 14, "0200414502" "0000", "0200414502" "0800"},
                 {256, 18, "0200414503" "0000", "0200414503" "0800"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Bits);
        TAESCryptoTransform t(c.Bits, 2, 0);
        EXPECT_EQ(t.GetFileStorageStartBlockSize(), c.StartSize);
        EXPECT_EQ(t.GetFileStorageEndBlockSize(), 10);
        const TZFCryptoExtraField field = t.GetExtraFieldData();
        EXPECT_EQ(field.HeaderID, 0x9901);
        EXPECT_EQ(Hex(field.Data), c.ExtraStored);
        EXPECT_EQ(Hex(TAESCryptoTransform(c.Bits, 2, 8).GetExtraFieldData().Data), c.ExtraDeflated);

        // The start block is the salt and the verifier PBKDF2 gives for it; an empty entry still has both
        // blocks, and its code is HMAC-SHA1 of nothing.
        const TWritten w = Encrypt(c.Bits, 0, "pw", "");
        ASSERT_EQ(w.Stored.size(), static_cast<std::size_t>(c.StartSize) + 10);
        const std::size_t kl = static_cast<std::size_t>(c.Bits) / 8;
        TPBKDF2 generator("pw", w.Stored.data(), kl / 2, 1000);
        const TSecureBytes derived = generator.GetKeyBytes(2 * kl + 2);
        EXPECT_EQ(w.Stored.substr(kl / 2, 2), std::string(derived.end() - 2, derived.end()));
        const TRead r = Decrypt(c.Bits, w.Stored, "pw");
        EXPECT_TRUE(r.PasswordFits);
        EXPECT_FALSE(r.Corrupt);
        EXPECT_EQ(r.Plain, "");
    }
    EXPECT_THROW(TAESCryptoTransform(160, 2, 0), EPandrelError);
    EXPECT_EQ(TAESCryptoTransform::StoredCrc32(2, 0x12345678), 0u);
    EXPECT_EQ(TAESCryptoTransform::StoredCrc32(1, 0x12345678), 0x12345678u);
    EXPECT_EQ(TAESCryptoTransform::StrengthBits(2), 192);
    EXPECT_EQ(TAESCryptoTransform::StrengthBits(4), 0);
}

TEST(AESCryptoTransform, RoundTripsInEveryCallShape) {
    for (int bits : Strengths) {
        for (std::size_t size : {0, 1, 15, 16, 17, 1000}) {
            const std::string plain = test::RandomData(size, static_cast<unsigned>(size + bits));
            for (std::size_t writePiece : {0, 1, 15, 16, 17}) {
                SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(size) + " bytes written in pieces of " +
                             std::to_string(writePiece));
                const TWritten w = Encrypt(bits, 0, "Secret", plain, writePiece);
                ASSERT_EQ(w.Stored.size(), bits / 16 + 2 + size + 10);
                for (std::size_t readPiece : test::CallShapes())
                    for (bool inPlace : {true, false}) {
                        const TRead r = Decrypt(bits, w.Stored, "Secret", readPiece, inPlace);
                        ASSERT_TRUE(r.PasswordFits);
                        ASSERT_FALSE(r.Corrupt) << readPiece << (inPlace ? " in place" : " apart");
                        ASSERT_TRUE(r.Plain == plain) << readPiece << (inPlace ? " in place" : " apart");
                    }
            }
        }
    }
    // The password's bytes are used as they are: letter case counts, and the empty password is a password.
    const TWritten w = Encrypt(256, 0, "Secret", "data");
    EXPECT_FALSE(Decrypt(256, w.Stored, "secret").PasswordFits);
    const TWritten empty = Encrypt(128, 0, "", "data");
    EXPECT_EQ(Decrypt(128, empty.Stored, "").Plain, "data");
}

TEST(AESCryptoTransform, TwoWritesOfTheSameDataDiffer) {
    const std::string plain(100, 'x');
    const TWritten a = Encrypt(256, 0, "pw", plain), b = Encrypt(256, 0, "pw", plain);
    EXPECT_NE(a.Stored.substr(0, 16), b.Stored.substr(0, 16));     // salt
    EXPECT_NE(a.Stored.substr(18, 100), b.Stored.substr(18, 100));  // cipher text
    EXPECT_EQ(Decrypt(256, a.Stored, "pw").Plain, plain);
    EXPECT_EQ(Decrypt(256, b.Stored, "pw").Plain, plain);
}

// Entries this transform writes are WinZip AES entries for any reader: 7-Zip tests and extracts them, and a small
// Python decoder written from the format note (hashlib, AES-ECB over the counters, hmac) agrees.
TEST(AESCryptoTransform, WrittenEntriesReadBySevenZipAndAnIndependentDecoder) {
    test::TTempDir dir;
    const std::string password = "p\xe4ss word";  // a byte above 0x7F, as an ANSI password holds
    const std::vector<std::size_t> sizes = {0, 1, 15, 16, 17, WorkBuffer + 1, 3 * WorkBuffer + 5};
    // A deflated entry: the raw Deflate stream is made by Python's zlib and encrypted here as the data.
    const std::string text = [] {
        std::string s;
        for (int i = 0; i < 20000; ++i) s += "line " + std::to_string(i) + "\n";
        return s;
    }();
    test::WriteFile(dir / "text.txt", text);
    test::RunPython("import sys,zlib; c=zlib.compressobj(6,8,-15); d=open(sys.argv[1],'rb').read();"
                    "open(sys.argv[2],'wb').write(c.compress(d)+c.flush())",
                    {dir / "text.txt", dir / "text.deflate"});
    const std::string deflated = test::ReadFile(dir / "text.deflate");
    ASSERT_LT(deflated.size(), text.size());

    for (int bits : Strengths) {
        SCOPED_TRACE(bits);
        const std::string zip = dir / ("w" + std::to_string(bits) + ".zip");
        std::string manifest;
        std::vector<std::pair<std::string, std::string>> expected;
        for (std::size_t size : sizes) {
            const std::string name = "s" + std::to_string(size) + ".bin";
            const std::string plain = test::RandomData(size, static_cast<unsigned>(size * 3 + bits));
            const TWritten w = Encrypt(bits, 0, password, plain);
            test::WriteFile(dir / (name + ".aes"), w.Stored);
            manifest += name + " " + (dir / (name + ".aes")) + " " + std::to_string(size) + " 0 " + Hex(w.Extra.Data) + "\n";
            expected.emplace_back(name, plain);
        }
        const TWritten w = Encrypt(bits, 8, password, deflated, 4096);
        test::WriteFile(dir / "text.aes", w.Stored);
        manifest += "text.txt " + (dir / "text.aes") + " " + std::to_string(text.size()) + " 0 " + Hex(w.Extra.Data) + "\n";
        expected.emplace_back("text.txt", text);
        test::WriteFile(dir / "manifest", manifest);
        ASSERT_EQ(RunCommand(std::string(PANDREL_PYTHON) + " " + PANDREL_TEST_SCRIPTS "/winzip_aes.py wrap " +
                             ShellQuote(zip) + " " + ShellQuote(dir / "manifest")),
                  0);

        std::string out;
        ASSERT_EQ(RunCommand("7zz t -p" + ShellQuote(password) + " " + ShellQuote(zip) + " 2>&1", &out), 0) << out;
        EXPECT_NE(out.find("Everything is Ok"), std::string::npos) << out;
        const std::string by7z = dir / ("x7z" + std::to_string(bits)), byPython = dir / ("xpy" + std::to_string(bits));
        ASSERT_EQ(RunCommand("7zz x -y -p" + ShellQuote(password) + " -o" + ShellQuote(by7z) + " " + ShellQuote(zip) +
                             " >/dev/null 2>&1"),
                  0);
        ASSERT_EQ(RunCommand(std::string(PANDREL_PYTHON) + " " + PANDREL_TEST_SCRIPTS "/winzip_aes.py extract " +
                                 ShellQuote(zip) + " " + ShellQuote(password) + " " + ShellQuote(byPython) + " 2>&1",
                             &out),
                  0)
            << out;
        for (const auto& [name, plain] : expected) {
            EXPECT_TRUE(test::ReadFile(by7z + "/" + name) == plain) << name << " from 7-Zip";
            EXPECT_TRUE(test::ReadFile(byPython + "/" + name) == plain) << name << " from the Python decoder";
        }
        // And a wrong password is refused by the independent decoder.
        EXPECT_NE(RunCommand(std::string(PANDREL_PYTHON) + " " + PANDREL_TEST_SCRIPTS "/winzip_aes.py extract " +
                             ShellQuote(zip) + " wrong " + ShellQuote(byPython) + " >/dev/null"),
                  0);
    }
}

// One derivation costs about a millisecond; a thousand protected thumbnails must not pay it three times each.
TEST(AESCryptoTransform, OneKeyDerivationPerPassword) {
    const TWritten w = Encrypt(192, 0, "right", "some data");
    auto derivations = [] { return TAESCryptoTransform::DerivationCount(); };

    std::uint64_t before = derivations();
    TAESCryptoTransform t(192, 2, 0);
    t.Initialize(TCryptoTransformMode::Decryption, {});
    t.GenerateKey("wrong");
    EXPECT_EQ(derivations() - before, 0u) << "no salt loaded yet";
    TMemoryStream s;
    s.Write(w.Stored.data(), static_cast<std::int64_t>(w.Stored.size()));
    s.SetPosition(0);
    t.LoadFileStorageStartBlock(s, 0);
    EXPECT_FALSE(t.CheckPassword("wrong", {}));
    EXPECT_EQ(derivations() - before, 1u);
    // The engine's retry: a new password, the start block again.
    t.GenerateKey("right");
    s.SetPosition(0);
    t.LoadFileStorageStartBlock(s, 0);
    EXPECT_TRUE(t.CheckPassword("right", {}));
    EXPECT_EQ(derivations() - before, 2u);
    // Reloading the same block for the same password, as a confirming read does, derives nothing.
    s.SetPosition(0);
    t.LoadFileStorageStartBlock(s, 0);
    EXPECT_TRUE(t.CheckPassword("right", {}));
    EXPECT_EQ(derivations() - before, 2u);
    // Checking another password than the keys' costs its own derivation and leaves the keys alone.
    EXPECT_FALSE(t.CheckPassword("other", {}));
    EXPECT_EQ(derivations() - before, 3u);
    std::string data = w.Stored.substr(14, 9);
    t.DecryptBuffer(reinterpret_cast<std::uint8_t*>(data.data()), 0, 9, reinterpret_cast<std::uint8_t*>(data.data()), 0);
    EXPECT_EQ(data, "some data");
    s.SetPosition(static_cast<std::int64_t>(w.Stored.size()) - 10);
    t.LoadFileStorageEndBlock(s, 0);
    EXPECT_FALSE(t.IsDirItemCorrupted({}, 0));
    EXPECT_EQ(derivations() - before, 3u);

    before = derivations();
    Encrypt(256, 0, "pw", "x");
    EXPECT_EQ(derivations() - before, 1u) << "writing";
}

// The design kept the stored and the derived verifier in one buffer: a start block cut short left the derived
// one there, and every password passed. Cut blocks never pass now, and a cut code is a damaged entry.
TEST(AESCryptoTransform, CutBlocksNeverPass) {
    for (int bits : Strengths) {
        const TWritten w = Encrypt(bits, 0, "pw", "0123456789abcdef0123");
        const std::size_t salt = static_cast<std::size_t>(bits) / 16;
        for (std::size_t cut : {std::size_t{0}, std::size_t{1}, salt - 1, salt, salt + 1}) {
            SCOPED_TRACE(std::to_string(bits) + " bits cut after " + std::to_string(cut));
            const TRead r = Decrypt(bits, w.Stored.substr(0, cut), "pw", WorkBuffer, true, {}, true);
            EXPECT_FALSE(r.PasswordFits);
            EXPECT_TRUE(r.Corrupt);
        }
        const std::size_t whole = w.Stored.size();
        for (std::size_t cut : {whole - 10, whole - 1}) {
            const TRead r = Decrypt(bits, w.Stored.substr(0, cut), "pw", WorkBuffer, true, {}, true);
            EXPECT_TRUE(r.Corrupt) << bits << " bits, code cut after " << cut - (whole - 10);
        }
    }
}

// Data altered after encryption, and a wrong password that slips past the 2-byte verifier, show as a damaged
// entry. An AE-1 entry's CRC-32 is checked after its code; an AE-2 entry's is not.
TEST(AESCryptoTransform, TamperedEntriesAreCorrupt) {
    const std::string plain = test::RandomData(5000, 7);
    const std::uint32_t crc = Crc32(plain);
    const TWritten w = Encrypt(256, 0, "right", plain);
    auto flipped = [&](std::size_t at) {
        std::string s = w.Stored;
        s[at] = static_cast<char>(s[at] ^ 0x01);
        return s;
    };
    // The verifier a wrong password gives for this salt.
    TPBKDF2 wrongKeys("wrong", w.Stored.data(), 16, 1000);
    const TSecureBytes wrongDerived = wrongKeys.GetKeyBytes(66);
    std::string forged = w.Stored;
    forged.replace(16, 2, std::string(wrongDerived.end() - 2, wrongDerived.end()));

    const struct {
        const char* What;
        std::string Stored;
        const char* Password;
        TZFCryptoItem Item;
        bool Corrupt;
    } cases[] = {
        {"sound AE-2", w.Stored, "right", {0, 2}, false},
        {"AE-2 with a CRC-32 that differs", w.Stored, "right", {crc ^ 1, 2}, false},
        {"sound AE-1", w.Stored, "right", {crc, 1}, false},
        {"AE-1 with a CRC-32 that differs", w.Stored, "right", {crc ^ 1, 1}, true},
        {"a cipher text byte flipped", flipped(18 + 2500), "right", {0, 2}, true},
        {"the first cipher text byte flipped", flipped(18), "right", {0, 2}, true},
        {"a code byte flipped", flipped(w.Stored.size() - 3), "right", {0, 2}, true},
        {"a wrong password past the verifier", forged, "wrong", {0, 2}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const TRead r = Decrypt(256, c.Stored, c.Password, 4096, true, c.Item);
        EXPECT_TRUE(r.PasswordFits);
        EXPECT_EQ(r.Corrupt, c.Corrupt);
    }
}

}  // namespace
}  // namespace pandrel
