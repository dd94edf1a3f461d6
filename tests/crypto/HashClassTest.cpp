// The hash classes MD4 and RIPEMD-256: published known answers, call shapes, padding edges, class operations.
#include <gtest/gtest.h>

#include "CryptoTestUtil.h"
#include "TestUtil.h"
#include "base/Stream.h"
#include "crypto/Crypto.h"

namespace pandrel {
namespace {

using test::CallShapes;
using test::FeedInPieces;
using test::ToHex;

// Builds a fresh hash from the class, then runs Init, feeds the data through FeedInPieces and runs
// Done. The digest is hex-encoded at the instance's own size. A piece of 0, or an empty message,
// gives a single Calc call, which is of length 0 for an empty message.
std::string DigestHex(THashClass cls, const std::string& data, std::size_t piece) {
    TRef<THash> h = cls->Create(nullptr);
    h->Init();
    FeedInPieces(data, piece, [&](const char* p, std::size_t n) { h->Calc(p, static_cast<std::int64_t>(n)); });
    h->Done();
    return ToHex(h->DigestKey(), static_cast<std::size_t>(h->DigestKeySize()));
}

// Digest is compared as a string with ToHex output, so it must be lowercase hex.
struct TVector {
    std::string Message;
    const char* Digest;
};

const std::string Alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Gives 80 bytes, eight copies of the ten digits, so the message runs past the first 64-byte
// block.
std::string Digits80() {
    std::string s;
    for (int i = 0; i < 8; ++i) s += "1234567890";
    return s;
}

// RFC 1320, appendix A.5.
TEST(HashClasses, Md4KnownAnswers) {
    const TVector vectors[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {Alnum, "043f8582f241db351ce627e153e7f0e4"},
        {Digits80(), "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    // Every vector runs in all eight call shapes, and each result must match the same digest.
    for (const auto& v : vectors)
        for (std::size_t piece : CallShapes()) EXPECT_EQ(DigestHex(THash_MD4::Class(), v.Message, piece), v.Digest) << v.Message;
}

// The RIPEMD-256 test values published with the RIPEMD-160 definition.
TEST(HashClasses, RipeMD256KnownAnswers) {
    const TVector vectors[] = {
        {"", "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
        {"a", "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
        {"abc", "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
        {"message digest", "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
        {"abcdefghijklmnopqrstuvwxyz", "649d3034751ea216776bf9a18acc81bc7896118a5197968782dd1fd97d8d5133"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "3843045583aac6c8c8d9128573e7a9809afb2a0f34ccc36ea9e72f16f6368e3f"},
        {Alnum, "5740a408ac16b720b84424ae931cbb1fe363d1d0bf4017f1a89f7ea6de77a0b8"},
        {Digits80(), "06fdcc7a409548aaf91368c06a6275b553e3f099bf0ea4edfd6778df89a890dd"},
        {std::string(1000000, 'a'), "ac953744e10e31514c150d4d8d7b677342e33399788296e43ae4850ce4f97978"},
    };
    for (const auto& v : vectors)
        for (std::size_t piece : CallShapes()) {
            // Skips pieces 1, 3 and 7 for the million-byte message, which would take up to a
            // million Calc calls. Pieces 0, 16, 63, 64 and 65 still run on it.
            if (v.Message.size() > 100000 && piece && piece < 16) continue;
            // Reports size/piece rather than the message, which may be a million bytes long.
            EXPECT_EQ(DigestHex(THash_RipeMD256::Class(), v.Message, piece), v.Digest) << v.Message.size() << "/" << piece;
        }
}

TEST(HashClasses, ClassOperationsAndEdges) {
    // The class carries DigestKeySize as a value, while the instance at 134 answers through a
    // method.
    EXPECT_EQ(THash_MD4::Class()->DigestKeySize, 16);
    EXPECT_EQ(THash_RipeMD256::Class()->DigestKeySize, 32);
    EXPECT_EQ(THash::Class()->DigestKeySize, 0);
    EXPECT_EQ(DefaultHashClass(), THash_RipeMD256::Class());
    EXPECT_EQ(THash_RipeMD256().DigestKeySize(), 32);

    // Format 1 gives the digest bytes as they are; hexadecimal needs an alphabet the library does not carry.
    EXPECT_EQ(ToHex(THash_MD4::Class()->CalcString("abc", nullptr, 1)), "a448017aaf21d8525fc10ae87aa6729d");
    EXPECT_EQ(ToHex(THash_MD4::Class()->CalcBuffer("abc", 3, nullptr, 1)), "a448017aaf21d8525fc10ae87aa6729d");
    // Format 16 has to throw. ADD_FAILURE marks the test failed if it returns.
    try {
        THash_MD4::Class()->CalcString("abc", nullptr, 16);
        ADD_FAILURE();
    } catch (const EPandrelError& e) {
        EXPECT_STREQ(e.what(), "Not Implemented 2");
    }
    // SelfTest throws for the base class and both concrete classes alike.
    for (THashClass cls : {THash::Class(), THash_MD4::Class(), THash_RipeMD256::Class()}) {
        try {
            cls->SelfTest();
            ADD_FAILURE();
        } catch (const EPandrelError& e) {
            EXPECT_STREQ(e.what(), "Not implemented 14");
        }
    }
    // The abstract base class refuses to create an instance.
    EXPECT_THROW(THash::Class()->Create(nullptr), EPandrelError);
    // A subclass that overrides only Calc has no digest of its own, so DigestKey throws.
    struct TCalcOnly : THash {
        void Calc(const void*, std::int64_t) override {}
    };
    EXPECT_THROW(TCalcOnly().DigestKey(), EPandrelError);
    EXPECT_THROW(THash_RipeMD256().KnownAnswer(), EPandrelError);

    // 55 bytes pad within one block, 56 need a second; 100 bytes in pieces of 1, 63 and 36 as in one call.
    const std::string data = test::RandomData(100, 2);
    // The pieces 1 and 63 end exactly on the 64-byte block boundary, and the last 36 bytes stay
    // buffered until Done.
    for (THashClass cls : {THash_MD4::Class(), THash_RipeMD256::Class()}) {
        TRef<THash> h = cls->Create(nullptr);
        h->Init();
        h->Calc(data.data(), 1);
        h->Calc(data.data() + 1, 63);
        h->Calc(data.data() + 64, 36);
        h->Done();
        EXPECT_EQ(ToHex(h->DigestKey(), static_cast<std::size_t>(cls->DigestKeySize)), DigestHex(cls, data, 0));
        // A second Done without Init pads again.
        const std::string first = ToHex(h->DigestKey(), static_cast<std::size_t>(cls->DigestKeySize));
        // Done runs over the state left by the first Done, so its padding and length go into a new
        // digest.
        h->Done();
        EXPECT_NE(ToHex(h->DigestKey(), static_cast<std::size_t>(cls->DigestKeySize)), first);
    }
    // Values from OpenSSL's MD4.
    EXPECT_EQ(DigestHex(THash_MD4::Class(), std::string(55, 'x'), 0), "92f32bb82c95ad10e8f87ae58ab06807");
    EXPECT_EQ(DigestHex(THash_MD4::Class(), std::string(56, 'x'), 0), "374d5f08103b7092c83b4626ebceffab");
}

// The bit count is 64-bit: a message of 4 GiB (counted, not hashed) ends with its full length in bits.
TEST(HashClasses, LengthIsCountedIn64Bits) {
    // Keeps a copy of the last block compressed. SetCount writes the byte counter directly, so no
    // data has to be hashed.
    struct TProbe : THash_MD4 {
        std::uint8_t Last[64] = {};
        void CompressBlock(const std::uint8_t* Block) override {
            std::copy_n(Block, 64, Last);
            THash_MD4::CompressBlock(Block);
        }
        void SetCount(std::uint64_t n) { FCount = n; }
    };
    TProbe probe;
    probe.Init();
    // The counter holds bytes. 2^32 bytes makes a length of 2^35 bits, which is 0x08 in byte 4 of
    // the little-endian field. A 32-bit bit count would wrap to 0.
    probe.SetCount(std::uint64_t{1} << 32);
    // With nothing buffered, Done pads into a single block, so Last holds the length at offset 56.
    probe.Done();
    EXPECT_EQ(ToHex(probe.Last + 56, 8), "0000000008000000");  // 2^35 bits, little-endian
}

TEST(HashClasses, StreamsAndFiles) {
    test::TTempDir dir;
    const std::string data = test::RandomData(10000, 8);
    test::WriteFile(dir / "f", data);
    const std::string expected = DigestHex(THash_RipeMD256::Class(), data, 0);
    // Hashing the file with format 1 must give the same raw digest as hashing the data in one
    // call.
    EXPECT_EQ(ToHex(THash_RipeMD256::Class()->CalcFile(dir / "f", nullptr, 1)), expected);

    TMemoryStream ms;
    ms.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    // Negative size: the whole stream from the start, wherever its position stands.
    EXPECT_EQ(ToHex(THash_RipeMD256::Class()->CalcStream(ms, -1, nullptr, 1)), expected);
    // A size: from the current position; a stream that ends early hashes what it has.
    ms.SetPosition(5000);
    // Only 5000 bytes remain after position 5000, so the digest covers data.substr(5000).
    EXPECT_EQ(ToHex(THash_RipeMD256::Class()->CalcStream(ms, 1000000, nullptr, 1)),
              DigestHex(THash_RipeMD256::Class(), data.substr(5000), 0));

    std::vector<std::int64_t> progress;
    // Each hook call appends its current and maximum values as a pair.
    SetProgressHook([&](TProtection*, std::int64_t cur, std::int64_t max) { progress.push_back(cur); progress.push_back(max); });
    ms.SetPosition(0);
    THash_MD4::Class()->CalcStream(ms, 5000, nullptr, 1);
    SetProgressHook(nullptr);
    // The pairs trace the reads. (0, 5000) comes at the start, (4096, 5000) after one 4096-byte
    // read, (5000, 5000) after the remaining 904 bytes, and (0, 0) at the end.
    EXPECT_EQ(progress, (std::vector<std::int64_t>{0, 5000, 4096, 5000, 5000, 5000, 0, 0}));

    // A file that does not exist raises EFOpenError from CalcFile.
    EXPECT_THROW(THash_MD4::Class()->CalcFile(dir / "missing", nullptr, 1), EFOpenError);
}

}  // namespace
}  // namespace pandrel
