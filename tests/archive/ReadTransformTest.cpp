// The reading path drives an entry's encryption transform in the designed order: key, start block and password
// check (asking again on a wrong one), decryption of every block in place, end block and integrity check.
// A toy transform over a hand-made archive with AES-marked entries stands in for the real cipher.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "archive/DirItem.h"
#include "archive/ZFDirManager.h"
#include "archive/ZipArchiver.h"
#include "base/ByteReader.h"
#include "crypto/ZFCryptoTransform.h"

namespace pandrel {
namespace {

// Entries marked as AES-256 (method 99, field 0x9901 with the real method); the data are a 2-byte "verifier"
// (the sum of the password bytes), the compressed bytes xor-ed with the password, and a 4-byte "MAC" (the
// CRC-32 of the plain data; the central CRC is 0, as AE-2 stores it).
const char* MakeArchive = R"PY(
import struct, sys, zlib
out, pw, corrupt, strength = sys.argv[1], sys.argv[2].encode(), sys.argv[3] == "1", int(sys.argv[4])
entries = [("a.txt", b"hello transform\n" * 90000, 8), ("s.bin", bytes(range(256)) * 9000, 0), ("e.txt", b"", 0)]
local, central = bytearray(), bytearray()
for name, plain, method in entries:
    if method == 8:
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        comp = c.compress(plain) + c.flush()
    else:
        comp = plain
    mac = zlib.crc32(plain) ^ (1 if corrupt and name == "a.txt" else 0)
    stream = (pw * (len(comp) // len(pw) + 1))[:len(comp)]
    xored = (int.from_bytes(comp, "little") ^ int.from_bytes(stream, "little")).to_bytes(len(comp), "little")
    data = struct.pack("<H", sum(pw)) + xored + struct.pack("<I", mac)
    extra = struct.pack("<HHHHBH", 0x9901, 7, 2, 0x4541, strength, method)
    off = len(local)
    n = name.encode()
    local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 51, 1, 99, 0, 0x21, 0, len(data), len(plain), len(n), len(extra))
    local += n + extra + data
    central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 51, 51, 1, 99, 0, 0x21, 0, len(data), len(plain),
                           len(n), len(extra), 0, 0, 0, 0, off) + n + extra
end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(local), 0)
open(out, "wb").write(local + central + end)
)PY";

// Records the name of each call in the shared Log. It accepts a password when its byte sum matches
// the 2-byte verifier read from the start block, decrypts by xor with the password repeated from
// Offset, and calls the entry corrupted when the CRC it is given differs from the 4-byte value
// read from the end block.
struct TToyTransform : TZFCryptoTransform {
    std::vector<std::string>& Log;
    std::string Password;
    // Set only by LoadFileStorageStartBlock, so the reader must load the start block before each
    // CheckPassword.
    std::uint16_t Verifier = 0;
    std::uint32_t Mac = 0;
    // Position in the repeating password across DecryptBuffer calls, so a block split continues
    // the key stream where the previous block stopped.
    std::int64_t Offset = 0;

    explicit TToyTransform(std::vector<std::string>& log) : Log(log) {}

    // Resetting Offset here means that after a refused password the next key starts its stream at
    // byte 0 again.
    void GenerateKey(std::string_view p) override {
        Log.push_back("GenerateKey " + std::string(p));
        Password = p;
        Offset = 0;
    }
    // The sum wraps at 65536, as the script's "<H" packing needs. For "key": 107 + 101 + 121 =
    // 329, which is what the script stores; "bad" gives 98 + 97 + 100 = 295 and is refused.
    bool CheckPassword(std::string_view p, const TZFCryptoItem&) override {
        std::uint16_t sum = 0;
        for (unsigned char c : p) sum = static_cast<std::uint16_t>(sum + c);
        Log.push_back("CheckPassword " + std::string(p));
        return sum == Verifier && !p.empty();
    }
    const std::uint8_t* GetKey() override { return nullptr; }
    TSecureString GetPassword() override { return ToSecure(Password); }
    void Initialize(TCryptoTransformMode mode, const TZFCryptoItem& item) override {
        TZFCryptoTransform::Initialize(mode, item);
        Log.push_back(mode == TCryptoTransformMode::Decryption ? "Initialize Decryption" : "Initialize Encryption");
    }
    void Reset() override {}
    std::int32_t DecryptBuffer(const std::uint8_t* in, std::int32_t inOff, std::int32_t n, std::uint8_t* out,
                               std::int32_t outOff) override {
        // Consecutive calls log one "DecryptBuffer", so the expected log stays the same however
        // many blocks the entry takes.
        if (Log.empty() || Log.back() != "DecryptBuffer") Log.push_back("DecryptBuffer");
        // Both checks hold the reader to decrypting in place, in the same buffer at the same
        // offset.
        EXPECT_EQ(in, out);
        EXPECT_EQ(inOff, outOff);
        // Example: with "key" and Offset 4, the byte is xor-ed with Password[1], that is 'e'.
        for (std::int32_t i = 0; i < n; ++i, ++Offset)
            out[outOff + i] = in[inOff + i] ^ static_cast<std::uint8_t>(Password[Offset % Password.size()]);
        return n;
    }
    std::int32_t EncryptBuffer(const std::uint8_t*, std::int32_t, std::int32_t, std::uint8_t*, std::int32_t) override {
        ADD_FAILURE();
        return 0;
    }
    std::vector<std::uint8_t> GetFileStorageStartBlock() override { return {}; }
    // The start block is the first two data bytes. The test requires offset 0 and reads them from
    // the stream's current position.
    void LoadFileStorageStartBlock(TStream& s, std::int64_t offset) override {
        Log.push_back("LoadFileStorageStartBlock");
        EXPECT_EQ(offset, 0);
        std::uint8_t b[2];
        s.ReadBuffer(b, 2);
        Verifier = GetLE16(b);
    }
    std::int32_t GetFileStorageStartBlockSize() override { return 2; }
    std::vector<std::uint8_t> GetFileStorageEndBlock() override { return {}; }
    // The end block holds the CRC-32 of the plain data that the script wrote after the xor-ed
    // bytes.
    void LoadFileStorageEndBlock(TStream& s, std::int64_t offset) override {
        Log.push_back("LoadFileStorageEndBlock");
        EXPECT_EQ(offset, 0);
        std::uint8_t b[4];
        s.ReadBuffer(b, 4);
        Mac = GetLE32(b);
    }
    std::int32_t GetFileStorageEndBlockSize() override { return 4; }
    // The reader passes a CRC that must equal the CRC-32 of the plain data, because the archive's
    // central CRC is 0. A flipped MAC therefore makes this return true.
    bool IsDirItemCorrupted(const TZFCryptoItem&, std::uint32_t crc) override {
        Log.push_back("IsDirItemCorrupted");
        return crc != Mac;
    }
    TZFCryptoExtraField GetExtraFieldData() override { return {}; }
};

// Every encrypted entry gets a new TToyTransform that writes into this archiver's Log, so one log
// shows the whole sequence of calls.
class TToyArchiver : public TZipArchiver {
public:
    std::vector<std::string> Log;

protected:
    std::unique_ptr<TZFCryptoTransform> CreateDecryptionTransform(const TDirItem& item) override {
        // The script's default strength 3 must map to AES-256 before a transform is asked for.
        EXPECT_EQ(item.ZFEncryptionAlgorithm, TZFCryptoAlgorithm::caAES_256);
        Log.push_back("Create");
        return std::make_unique<TToyTransform>(Log);
    }
};

std::string MakeToyArchive(const test::TTempDir& dir, bool corrupt, int strength = 3) {
    // The name includes corrupt and strength, so the different variants can share one directory.
    std::string path = dir / ((corrupt ? "corrupt" : "toy") + std::to_string(strength) + ".zip");
    test::RunPython(MakeArchive, {path, "key", corrupt ? "1" : "0", std::to_string(strength)});
    return path;
}

// Finds the entry by name with a linear search and extracts all of it (count 0, start 0) into
// memory.
std::string ExtractNamed(TZFBaseArchiver& z, const std::string& name) {
    for (std::int32_t i = 0; i < DirManagerOf(z)->CDir.Count(); ++i)
        if (DirManagerOf(z)->CDir[i].Name == name) {
            TMemoryStream m;
            z.ExtractItemToStream(i, m, 0, 0);
            return std::string(reinterpret_cast<char*>(m.Memory()), m.Size());
        }
    throw std::runtime_error("no item " + name);
}

TEST(ReadTransform, DrivenInOrderWithThePasswordLoop) {
    test::TTempDir dir;
    TToyArchiver z;
    z.SetFileName(MakeToyArchive(dir, false));
    z.OpenArchive(fmOpenRead);
    z.SetPassword(ToSecure("bad"));
    int prompts = 0;
    // Only a.txt prompts: once "key" fits, it stays for the later entries.
    z.OnPassword = [&](TZFBaseArchiver*, const std::string& name, TSecureString& pw, bool&) {
        EXPECT_EQ(name, "a.txt");
        ++prompts;
        pw = ToSecure("key");
    };
    std::string plain;
    // 16 bytes times 90000 gives 1,440,000 bytes.
    for (int i = 0; i < 90000; ++i) plain += "hello transform\n";
    EXPECT_TRUE(ExtractNamed(z, "a.txt") == plain);  // 1.4 MB: more than one block
    EXPECT_EQ(prompts, 1);
    // The refused "bad" is followed by a second GenerateKey and a reload of the start block before
    // "key" is checked. The end block and integrity check come only after all data are decrypted.
    const std::vector<std::string> expected = {
        "Create", "Initialize Decryption", "GenerateKey bad", "LoadFileStorageStartBlock", "CheckPassword bad",
        "GenerateKey key", "LoadFileStorageStartBlock", "CheckPassword key", "DecryptBuffer",
        "LoadFileStorageEndBlock", "IsDirItemCorrupted"};
    EXPECT_EQ(z.Log, expected);

    std::string bytes;
    for (int i = 0; i < 9000; ++i)
        for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    EXPECT_TRUE(ExtractNamed(z, "s.bin") == bytes);
    // e.txt holds only the verifier and the MAC with no payload between them, so it decrypts to
    // nothing.
    EXPECT_EQ(ExtractNamed(z, "e.txt"), "");
    // Neither the stored entry nor the empty one prompts again.
    EXPECT_EQ(prompts, 1);
}

TEST(ReadTransform, FailedIntegrityCheckIsError8) {
    test::TTempDir dir;
    TToyArchiver z;
    // The corrupt variant flips the lowest bit of a.txt's MAC only.
    z.SetFileName(MakeToyArchive(dir, true));
    z.OpenArchive(fmOpenRead);
    z.SetPassword(ToSecure("key"));
    try {
        ExtractNamed(z, "a.txt");
        ADD_FAILURE() << "no error";
    } catch (const EZFException& e) {
        EXPECT_EQ(e.NativeError(), 8);
    }
    // The error comes from the integrity check after decryption, not from an earlier step.
    EXPECT_EQ(z.Log.back(), "IsDirItemCorrupted");
    EXPECT_EQ(ExtractNamed(z, "e.txt"), "");  // the others are sound
}

// An AES field whose strength names no key length leaves the entry without a transform: it fails at once,
// before anybody is asked for a password.
TEST(ReadTransform, WithoutATransformTheEntryFails) {
    test::TTempDir dir;
    TZipArchiver z;
    // Strength 4 is passed to the AES field's strength byte.
    z.SetFileName(MakeToyArchive(dir, false, 4));
    z.OpenArchive(fmOpenRead);
    z.SetPassword(ToSecure("key"));
    bool asked = false;
    // skip is also set, so an unexpected prompt would end the item instead of asking again.
    z.OnPassword = [&](TZFBaseArchiver*, const std::string&, TSecureString&, bool& skip) { asked = skip = true; };
    try {
        ExtractNamed(z, "a.txt");
        ADD_FAILURE() << "no error";
    } catch (const EZFException& e) {
        EXPECT_EQ(e.NativeError(), 8);
    }
    EXPECT_FALSE(asked);
}

}  // namespace
}  // namespace pandrel
