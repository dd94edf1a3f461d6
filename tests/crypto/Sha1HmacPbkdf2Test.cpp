// SHA-1, HMAC-SHA1 and PBKDF2-HMAC-SHA1 against published known answers and Python's hashlib and hmac.
#include <gtest/gtest.h>

#include <cstring>

#include "CryptoTestUtil.h"
#include "TestUtil.h"
#include "crypto/Crypto.h"

namespace pandrel {
namespace {

using test::CallShapes;
using test::FeedInPieces;
using test::FromHex;
using test::ToHex;

std::string Sha1Hex(const std::string& data, std::size_t piece) {
    THashContext ctx;
    Sha1Start(ctx);
    FeedInPieces(data, piece, [&](const char* p, std::size_t n) { Sha1Feed(ctx, p, n); });
    THashDigest d;
    Sha1Finish(ctx, d);
    for (int i = 20; i < 64; ++i) EXPECT_EQ(d.Bytes[i], 0);
    return ToHex(d.Bytes, 20);
}

// RFC 3174, section 7.3, and FIPS 180 examples.
TEST(Sha1, KnownAnswersInEveryCallShape) {
    const struct {
        std::string Message;
        const char* Digest;
    } cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {[] {
             std::string s;
             for (int i = 0; i < 10; ++i) s += "0123456701234567012345670123456701234567012345670123456701234567";
             return s;
         }(),
         "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    };
    for (bool hardware : {true, false}) {
        Sha1UseHardware(hardware);
        for (const auto& c : cases)
            for (std::size_t piece : CallShapes()) {
                if (c.Message.size() > 100000 && piece && piece < 16) continue;  // a million calls prove nothing more
                EXPECT_EQ(Sha1Hex(c.Message, piece), c.Digest) << c.Message.size() << " bytes in pieces of " << piece;
            }
    }
    Sha1UseHardware(true);
}

// The SHA instructions and the portable code agree on every length around the padding boundaries.
TEST(Sha1, HardwareAndPortableAgree) {
    if (!Sha1HardwareAvailable()) GTEST_SKIP() << "no SHA instructions on this processor";
    const std::string data = test::RandomData(300, 11);
    for (std::size_t len = 0; len <= data.size(); ++len) {
        Sha1UseHardware(true);
        std::string a = Sha1Hex(data.substr(0, len), 0);
        Sha1UseHardware(false);
        ASSERT_EQ(a, Sha1Hex(data.substr(0, len), 0)) << len;
    }
    Sha1UseHardware(true);
}

TEST(HashRegistry, LookupsAndRefusals) {
    PHashDesc sha1 = HashDescFindById(3);
    ASSERT_NE(sha1, nullptr);
    EXPECT_EQ(sha1, Sha1Descriptor());
    EXPECT_EQ(sha1->HDSize, 80);
    EXPECT_EQ(sha1->HBlockLen, 64);
    EXPECT_EQ(sha1->HDigestlen, 20);
    EXPECT_EQ(sha1->HLenOID, 6);
    EXPECT_EQ(sha1->HPtrOID[5], 26u);
    for (int id : {0, 1, 2, 4, 8, 9, 200}) EXPECT_EQ(HashDescFindById(static_cast<std::uint8_t>(id)), nullptr) << id;
    for (const char* name : {"SHA1", "sha1", "Sha1"}) EXPECT_EQ(HashDescFindByName(name), sha1) << name;
    for (const char* name : {"SHA-1", "SHA", "SHA1 "}) EXPECT_EQ(HashDescFindByName(name), nullptr) << name;

    // Only the first 19 characters count. (The registry keeps the pointer: the descriptor must outlive it.)
    static THashDesc longName = *sha1;
    longName.HAlgNum = 5;
    longName.HName = "ABCDEFGHIJKLMNOPQRSxyz";
    HashDescAdd(5, &longName);
    EXPECT_EQ(HashDescFindByName("abcdefghijklmnopqrsTUV"), &longName);
    EXPECT_EQ(HashDescFindById(5), &longName);

    // Refused silently: wrong number, size, signature or version; numbers outside the table.
    static THashDesc bad = *sha1;
    bad.HAlgNum = 6;
    HashDescAdd(7, &bad);
    EXPECT_EQ(HashDescFindById(7), nullptr);
    bad.HAlgNum = 7;
    bad.HDSize = 81;
    HashDescAdd(7, &bad);
    EXPECT_EQ(HashDescFindById(7), nullptr);
    bad.HDSize = 80;
    bad.HSig = 0x1234;
    HashDescAdd(7, &bad);
    EXPECT_EQ(HashDescFindById(7), nullptr);
    bad.HSig = C_HashSig;
    bad.HDVersion = 0x00010002;
    HashDescAdd(7, &bad);
    EXPECT_EQ(HashDescFindById(7), nullptr);
    bad.HAlgNum = 9;
    HashDescAdd(9, &bad);
    EXPECT_EQ(HashDescFindById(9), nullptr);
    HashDescAdd(7, nullptr);
    // Block and digest lengths beyond what the HMAC pad (128 bytes) and the digest and PBKDF2 buffers (64 bytes)
    // hold: refused, so no registered hash can write past them.
    bad = *sha1;
    bad.HAlgNum = 7;
    for (auto [block, digest] : {std::pair{129, 20}, std::pair{64, 65}, std::pair{0xFFFF, 0xFFFF}}) {
        bad.HBlockLen = static_cast<std::uint16_t>(block);
        bad.HDigestlen = static_cast<std::uint16_t>(digest);
        HashDescAdd(7, &bad);
        EXPECT_EQ(HashDescFindById(7), nullptr) << block << " " << digest;
    }
    // The largest lengths that fit are taken (slot 5 again, then back to what it held).
    static THashDesc largest = longName;
    largest.HBlockLen = 128;
    largest.HDigestlen = 64;
    HashDescAdd(5, &largest);
    EXPECT_EQ(HashDescFindById(5), &largest);
    HashDescAdd(5, &longName);

    // A null descriptor leaves the digest alone.
    THashDigest d;
    d.Bytes[0] = 0x42;
    HashDescDigest(nullptr, d, "abc", 3);
    EXPECT_EQ(d.Bytes[0], 0x42);
}

std::string HmacHex(const std::string& key, const std::string& data, std::size_t piece) {
    THMAC_Context ctx;
    HmacStart(ctx, HashDescFindByName("SHA1"), key.data(), key.size());
    FeedInPieces(data, piece, [&](const char* p, std::size_t n) { HmacFeed(ctx, p, n); });
    THashDigest mac;
    HmacFinish(ctx, mac);
    return ToHex(mac.Bytes, 20);
}

// RFC 2202, section 3: all seven HMAC-SHA1 cases.
TEST(HmacSha1, Rfc2202InEveryCallShape) {
    const struct {
        std::string Key, Data;
        const char* Mac;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const auto& c : cases)
        for (std::size_t piece : CallShapes()) EXPECT_EQ(HmacHex(c.Key, c.Data, piece), c.Mac) << c.Data << " / " << piece;
}

// A key of exactly the block length is used as it is, one byte more is hashed first; empty keys work.
TEST(HmacSha1, BlockLengthKeysAgainstPython) {
    const std::string data = test::RandomData(200, 4);
    for (std::size_t keyLen : {0, 63, 64, 65, 200}) {
        const std::string key = test::RandomData(keyLen, static_cast<unsigned>(keyLen + 1));
        const std::string expected = test::RunPython(
            "import hmac,sys;print(hmac.new(bytes.fromhex(sys.argv[1]),bytes.fromhex(sys.argv[2]),'sha1').hexdigest(),end='')",
            {ToHex(key), ToHex(data)});
        for (std::size_t piece : CallShapes()) EXPECT_EQ(HmacHex(key, data, piece), expected) << keyLen;
    }
    // Started without a hash: feeding and finishing do nothing.
    THMAC_Context ctx;
    HmacStart(ctx, nullptr, "k", 1);
    HmacFeed(ctx, "x", 1);
    THashDigest mac;
    mac.Bytes[0] = 7;
    HmacFinish(ctx, mac);
    EXPECT_EQ(mac.Bytes[0], 7);
}

std::string Pbkdf2Hex(const std::string& password, const std::string& salt, int iterations, std::size_t dkLen) {
    std::string dk(dkLen, '\0');
    EXPECT_EQ(DerivePbkdf2Sha1(password.data(), password.size(), salt.data(), salt.size(), iterations, dk.data(), dkLen), 0);
    return ToHex(dk);
}

// RFC 6070 (all but the 16,777,216-iteration case, which would only make the suite slow).
TEST(Pbkdf2, Rfc6070) {
    const struct {
        std::string Password, Salt;
        int Iterations;
        std::size_t DkLen;
        const char* Dk;
    } cases[] = {
        {"password", "salt", 1, 20, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
        {"password", "salt", 2, 20, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
        {"password", "salt", 4096, 20, "4b007901b765489abead49d926f721d065a429c1"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const auto& c : cases) EXPECT_EQ(Pbkdf2Hex(c.Password, c.Salt, c.Iterations, c.DkLen), c.Dk) << c.Password;
}

// The lengths the AES transform derives (34, 50, 66), long passwords and salts past the old 16-bit limits,
// and an empty password, against hashlib.
TEST(Pbkdf2, AgainstHashlib) {
    const struct {
        std::string Password, Salt;
        int Iterations;
        std::size_t DkLen;
    } cases[] = {
        {"secret", "12345678", 1000, 34},
        {"secret", "123456789012", 1000, 50},
        {"secret", "1234567890123456", 1000, 66},
        {"", "salt", 1000, 34},
        {std::string(40000, 'p'), "salt", 3, 66},
        {std::string(70000, 'q'), std::string(70000, 's'), 2, 20},
        {"p", "s", 1, 70000},
    };
    // Long runs of one character travel to Python as "char*count", which keeps the command line short.
    auto arg = [](const std::string& s) {
        return s.size() > 1000 && s.find_first_not_of(s[0]) == std::string::npos ? s.substr(0, 1) + "*" + std::to_string(s.size()) : s;
    };
    for (const auto& c : cases) {
        const std::string expected = test::RunPython(
            "import hashlib,sys\n"
            "a=lambda s:(s.split('*')[0]*int(s.split('*')[1]) if '*' in s else s).encode()\n"
            "print(hashlib.pbkdf2_hmac('sha1',a(sys.argv[1]),a(sys.argv[2]),int(sys.argv[3]),int(sys.argv[4])).hex(),end='')",
            {arg(c.Password), arg(c.Salt), std::to_string(c.Iterations), std::to_string(c.DkLen)});
        EXPECT_EQ(Pbkdf2Hex(c.Password, c.Salt, c.Iterations, c.DkLen), expected) << c.Password.size() << "/" << c.DkLen;
    }
}

TEST(Pbkdf2, EdgesAndErrors) {
    // A derived length of 0 writes nothing; iterations of 0 or less give zero bytes.
    char guard = 'g';
    EXPECT_EQ(DerivePbkdf2Sha1("p", 1, "s", 1, 1000, &guard, 0), 0);
    EXPECT_EQ(guard, 'g');
    EXPECT_EQ(Pbkdf2Hex("p", "s", 0, 25), std::string(50, '0'));
    EXPECT_EQ(Pbkdf2Hex("p", "s", -3, 5), std::string(10, '0'));
    char dk[4];
    EXPECT_EQ(DerivePbkdf2(nullptr, "p", 1, "s", 1, 1, dk, 4), 1);
    THashDesc empty = *Sha1Descriptor();
    empty.HDigestlen = 0;
    EXPECT_EQ(DerivePbkdf2(&empty, "p", 1, "s", 1, 1, dk, 4), 2);
    // A descriptor the registry would refuse, handed over directly, writes nothing either.
    THashDesc huge = *Sha1Descriptor();
    huge.HDigestlen = 65;
    EXPECT_EQ(DerivePbkdf2(&huge, "p", 1, "s", 1, 1, dk, 4), 2);
    huge.HDigestlen = 20;
    huge.HBlockLen = 129;
    EXPECT_EQ(DerivePbkdf2(&huge, "p", 1, "s", 1, 1, dk, 4), 2);
    THMAC_Context ctx;
    HmacStart(ctx, &huge, "key", 3);
    THashDigest mac;
    mac.Bytes[0] = 0x42;
    HmacFinish(ctx, mac);
    EXPECT_EQ(mac.Bytes[0], 0x42);

    // The generic path (any registry hash) and the SHA-1 fast path give the same bytes.
    THashDesc generic = *Sha1Descriptor();
    generic.HUpdateXL = [](THashContext& c, const void* m, std::size_t n) { Sha1Feed(c, m, n); };
    std::string a(66, '\0');
    ASSERT_EQ(DerivePbkdf2(&generic, "pw", 2, "salt", 4, 1000, a.data(), a.size()), 0);
    EXPECT_EQ(ToHex(a), Pbkdf2Hex("pw", "salt", 1000, 66));
}

// With the SHA instructions the iterations of up to four output blocks run side by side: every number of
// blocks (and a cut last block) gives what the portable code gives.
TEST(Pbkdf2, HardwareAndPortableAgree) {
    if (!Sha1HardwareAvailable()) GTEST_SKIP() << "no SHA instructions on this processor";
    for (std::size_t dkLen : {1, 20, 34, 50, 66, 80, 81, 100, 161})
        for (int iterations : {1, 2, 1000}) {
            Sha1UseHardware(false);
            const std::string portable = Pbkdf2Hex("pass\xffword", "salty", iterations, dkLen);
            Sha1UseHardware(true);
            EXPECT_EQ(Pbkdf2Hex("pass\xffword", "salty", iterations, dkLen), portable) << dkLen << " " << iterations;
        }
}

TEST(Pbkdf2, KeyGenerator) {
    TPBKDF2 a("password", 16, 1000), b("password", 16, 1000);
    EXPECT_EQ(a.GetSaltValue().size(), 16u);
    EXPECT_NE(a.GetSaltValue(), b.GetSaltValue());
    EXPECT_EQ(a.IterationCount(), 1000);
    TSecureBytes salt;
    {
        TPBKDF2 c("x", 8, 1);
        salt = c.GetSaltValue();
    }
    EXPECT_EQ(salt.size(), 8u);

    const std::string s = "saltSALT";
    TPBKDF2 fixed("password", s.data(), s.size(), 4096);
    auto k1 = fixed.GetKeyBytes(34), k2 = fixed.GetKeyBytes(34);
    EXPECT_EQ(k1, k2);
    EXPECT_EQ(ToHex(k1.data(), k1.size()), Pbkdf2Hex("password", s, 4096, 34));
    TPBKDF2 emptyPassword("", s.data(), s.size(), 10);
    EXPECT_EQ(ToHex(emptyPassword.GetKeyBytes(20).data(), 20), Pbkdf2Hex("", s, 10, 20));
}

}  // namespace
}  // namespace pandrel
