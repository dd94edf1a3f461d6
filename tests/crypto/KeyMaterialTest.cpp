// Key material does not stay behind on the stack once the cipher and hash calls have returned.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CryptoTestUtil.h"
#include "crypto/Crypto.h"

namespace pandrel {
namespace {

// Looks through the stack below the caller's frame, where the frames of the calls it just made lay, for any of
// the patterns. The bytes read were written by those frames and nobody since.
// (The patterns themselves live on the heap.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((noinline)) bool StackHolds(const std::vector<std::uint8_t>& patterns) {
    volatile std::uint8_t probe[65536];  // not written on purpose: it shows what lay there
    for (std::size_t i = 0; i + 16 <= sizeof(probe); ++i)
        for (std::size_t p = 0; p + 16 <= patterns.size(); p += 16) {
            std::size_t k = 0;
            while (k < 16 && probe[i + k] == patterns[p + k]) ++k;
            if (k == 16) return true;
        }
    return false;
}
#pragma GCC diagnostic pop

// The round keys 1 to 10 of the FIPS 197 (appendix A.1) key 2b7e1516 28aed2a6 abf71588 09cf4f3c.
const std::uint8_t RoundKeys[10][16] = {
    {0xa0, 0xfa, 0xfe, 0x17, 0x88, 0x54, 0x2c, 0xb1, 0x23, 0xa3, 0x39, 0x39, 0x2a, 0x6c, 0x76, 0x05},
    {0xf2, 0xc2, 0x95, 0xf2, 0x7a, 0x96, 0xb9, 0x43, 0x59, 0x35, 0x80, 0x7a, 0x73, 0x59, 0xf6, 0x7f},
    {0x3d, 0x80, 0x47, 0x7d, 0x47, 0x16, 0xfe, 0x3e, 0x1e, 0x23, 0x7e, 0x44, 0x6d, 0x7a, 0x88, 0x3b},
    {0xef, 0x44, 0xa5, 0x41, 0xa8, 0x52, 0x5b, 0x7f, 0xb6, 0x71, 0x25, 0x3b, 0xdb, 0x0b, 0xad, 0x00},
    {0xd4, 0xd1, 0xc6, 0xf8, 0x7c, 0x83, 0x9d, 0x87, 0xca, 0xf2, 0xb8, 0xbc, 0x11, 0xf9, 0x15, 0xbc},
    {0x6d, 0x88, 0xa3, 0x7a, 0x11, 0x0b, 0x3e, 0xfd, 0xdb, 0xf9, 0x86, 0x41, 0xca, 0x00, 0x93, 0xfd},
    {0x4e, 0x54, 0xf7, 0x0e, 0x5f, 0x5f, 0xc9, 0xf3, 0x84, 0xa6, 0x4f, 0xb2, 0x4e, 0xa6, 0xdc, 0x4f},
    {0xea, 0xd2, 0x73, 0x21, 0xb5, 0x8d, 0xba, 0xd2, 0x31, 0x2b, 0xf5, 0x60, 0x7f, 0x8d, 0x29, 0x2f},
    {0xac, 0x77, 0x66, 0xf3, 0x19, 0xfa, 0xdc, 0x21, 0x28, 0xd1, 0x29, 0x41, 0x57, 0x5c, 0x00, 0x6e},
    {0xd0, 0x14, 0xf9, 0xa8, 0xc9, 0xee, 0x25, 0x89, 0xe1, 0x3f, 0x0c, 0xc8, 0xb6, 0x63, 0x0c, 0xa6},
};

TEST(KeyMaterial, RoundKeysAreNotLeftOnTheStack) {
    for (bool hardware : {true, false}) {
        if (hardware && !TCipher_Rijndael::HardwareAvailable()) continue;
        SCOPED_TRACE(hardware ? "AES instructions" : "tables");
        TSecureBytes key = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
        TCipher_Rijndael cipher(key);
        cipher.SetUseHardware(hardware);
        const std::uint8_t* work = TRijndaelInspector::WorkArea(cipher);
        // The round keys of both directions (the first is the key itself, which the key setup wipes elsewhere).
        ASSERT_EQ(std::memcmp(work + 16, RoundKeys, sizeof(RoundKeys)), 0);
        std::vector<std::uint8_t> patterns(work + 16, work + 176);
        patterns.insert(patterns.end(), work + 240 + 16, work + 240 + 160);

        std::vector<std::uint8_t> data(4096 + 7, 0x5A);
        const struct {
            const char* What;
            TCipherMode Mode;
            std::size_t Size;
            bool Decode;
        } calls[] = {{"counter mode, many blocks", TCipherMode::cmCTR, data.size(), false},
                     {"counter mode, a partial block", TCipherMode::cmCTR, 5, false},
                     {"ECB, many blocks", TCipherMode::cmECB, 4096, false},
                     {"ECB decoding", TCipherMode::cmECB, 4096, true},
                     {"CBC, one block at a time", TCipherMode::cmCBC, 4096, false},
                     {"CBC decoding", TCipherMode::cmCBC, 4096, true}};
        for (const auto& c : calls) {
            SCOPED_TRACE(c.What);
            cipher.SetMode(c.Mode);
            if (c.Decode)
                cipher.DecodeBuffer(data.data(), data.data(), static_cast<std::int64_t>(c.Size));
            else
                cipher.EncodeBuffer(data.data(), data.data(), static_cast<std::int64_t>(c.Size));
            EXPECT_FALSE(StackHolds(patterns));
        }
    }
}

// An HMAC key (and a PBKDF2 password, which is one) reaches SHA-1 as the padded key blocks; the portable
// compression keeps their words in its schedule, the SHA instructions their byte-reversed lanes.
TEST(KeyMaterial, HmacKeysAreNotLeftOnTheStack) {
    const std::vector<std::uint8_t> key = [] {
        std::vector<std::uint8_t> k(64);
        for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0xC3 ^ (i * 37));
        return k;
    }();
    std::vector<std::uint8_t> patterns;
    for (std::uint8_t pad : {0x36, 0x5C})
        for (std::size_t chunk = 0; chunk < 64; chunk += 16) {
            std::uint8_t raw[16];
            for (std::size_t i = 0; i < 16; ++i) raw[i] = key[chunk + i] ^ pad;
            patterns.insert(patterns.end(), raw, raw + 16);
            for (std::size_t i = 0; i < 16; ++i) patterns.push_back(raw[i / 4 * 4 + 3 - i % 4]);
            for (std::size_t i = 0; i < 16; ++i) patterns.push_back(raw[15 - i]);
        }
    for (bool hardware : {true, false}) {
        if (hardware && !Sha1HardwareAvailable()) continue;
        SCOPED_TRACE(hardware ? "SHA instructions" : "portable");
        Sha1UseHardware(hardware);
        THMAC_Context ctx;
        HmacStart(ctx, Sha1Descriptor(), key.data(), key.size());
        EXPECT_FALSE(StackHolds(patterns)) << "HmacStart";
        HmacFeed(ctx, "message", 7);
        THashDigest mac;
        HmacFinish(ctx, mac);
        EXPECT_FALSE(StackHolds(patterns)) << "HmacFinish";
        std::vector<std::uint8_t> derived(66);
        DerivePbkdf2Sha1(key.data(), key.size(), "salt", 4, 20, derived.data(), derived.size());
        EXPECT_FALSE(StackHolds(patterns)) << "PBKDF2";
    }
    Sha1UseHardware(true);
}

}  // namespace
}  // namespace pandrel
