// The block cipher framework and AES: FIPS 197 and SP 800-38A known answers in every call shape, the counter
// mode against an independent AES, the hardware and table paths against each other, and the framework's rules.
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "CryptoTestUtil.h"
#include "TestUtil.h"
#include "crypto/Crypto.h"

namespace pandrel {
namespace {

using test::CallShapes;
using test::FromHex;
using test::ToHex;

// Both block paths when the processor has AES instructions, else the table path alone.
std::vector<bool> Paths() {
    return TCipher_Rijndael::HardwareAvailable() ? std::vector<bool>{true, false} : std::vector<bool>{false};
}

TRef<TCipher_Rijndael> MakeCipher(const std::string& key, bool hardware, TCipherMode mode, const std::string& iv = {}) {
    auto c = MakeRef<TCipher_Rijndael>();
    c->SetUseHardware(hardware);
    c->SetMode(mode);
    c->Init(key.data(), static_cast<std::int64_t>(key.size()), iv.empty() ? nullptr : iv.data());
    return c;
}

std::string Code(TCipher& c, const std::string& in, std::size_t piece, bool encode) {
    std::string out(in.size(), '\0');
    test::FeedInPieces(in, piece, [&](const char* p, std::size_t n) {
        char* d = out.data() + (p - in.data());
        if (encode)
            c.EncodeBuffer(p, d, static_cast<std::int64_t>(n));
        else
            c.DecodeBuffer(p, d, static_cast<std::int64_t>(n));
    });
    return out;
}

// FIPS 197, appendix C.
TEST(Rijndael, Fips197) {
    const std::string plain = FromHex("00112233445566778899aabbccddeeff");
    const std::string key = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const struct {
        std::size_t KeyLen;
        int Rounds;
        const char* Cipher;
    } cases[] = {{16, 10, "69c4e0d86a7b0430d8cdb78070b4c55a"},
                 {24, 12, "dda97ca4864cdfe06eaf70a0ec0d7191"},
                 {32, 14, "8ea2b7ca516745bfeafc49904b496089"}};
    for (bool hw : Paths())
        for (const auto& c : cases) {
            auto cipher = MakeCipher(key.substr(0, c.KeyLen), hw, TCipherMode::cmECB);
            EXPECT_EQ(cipher->Rounds(), c.Rounds);
            std::string block = plain;
            cipher->EncryptBlock(block.data());
            EXPECT_EQ(ToHex(block), c.Cipher) << c.KeyLen << (hw ? " hardware" : " table");
            cipher->DecryptBlock(block.data());
            EXPECT_EQ(block, plain);
        }
}

// Short keys are zero-padded to the next size, long ones cut at 32 bytes.
TEST(Rijndael, KeyLengths) {
    const std::string key40 = test::RandomData(40, 3);
    const std::string block = test::RandomData(16, 4);
    auto encrypt = [&](const std::string& key) {
        std::string b = block;
        MakeCipher(key, false, TCipherMode::cmECB)->EncryptBlock(b.data());
        return b;
    };
    EXPECT_EQ(MakeCipher(key40.substr(0, 20), false, TCipherMode::cmECB)->Rounds(), 12);
    EXPECT_EQ(encrypt(key40.substr(0, 20)), encrypt(key40.substr(0, 20) + std::string(4, '\0')));
    EXPECT_EQ(encrypt(key40.substr(0, 5)), encrypt(key40.substr(0, 5) + std::string(11, '\0')));
    EXPECT_EQ(encrypt(key40), encrypt(key40.substr(0, 32)));
    EXPECT_EQ(MakeCipher("", false, TCipherMode::cmECB)->Rounds(), 10);

    // With the key-size check on, a long key is refused with code 2.
    SetCheckCipherKeySize(true);
    try {
        MakeCipher(key40, false, TCipherMode::cmECB);
        ADD_FAILURE();
    } catch (const ECipherException& e) {
        EXPECT_EQ(e.ErrorCode, 2);
        EXPECT_STREQ(e.what(), "Length from Encryptionkey is invalid.\r\nKeysize for TCipher_Rijndael must be to 0-32 bytes");
    }
    SetCheckCipherKeySize(false);
}

// SP 800-38A, F.1 (ECB), F.2 (CBC) and F.3.7-F.3.12 (CFB8), encrypting and decrypting.
TEST(Rijndael, Sp80038aInEveryCallShape) {
    const std::string iv = FromHex("000102030405060708090a0b0c0d0e0f");
    const std::string plain = FromHex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const std::string k128 = FromHex("2b7e151628aed2a6abf7158809cf4f3c"),
                      k192 = FromHex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b"),
                      k256 = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const struct {
        TCipherMode Mode;
        const std::string* Key;
        std::size_t Length;
        const char* Cipher;
    } cases[] = {
        {TCipherMode::cmECB, &k128, 64, "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
        {TCipherMode::cmECB, &k192, 64, "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eefef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
        {TCipherMode::cmECB, &k256, 64, "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
        {TCipherMode::cmCBC, &k128, 64, "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {TCipherMode::cmCBC, &k192, 64, "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
        {TCipherMode::cmCBC, &k256, 64, "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
        {TCipherMode::cmCFB, &k128, 18, "3b79424c9c0dd436bace9e0ed4586a4f32b9"},
        {TCipherMode::cmCFB, &k192, 18, "cda2521ef0a905ca44cd057cbf0d47a0678a"},
        {TCipherMode::cmCFB, &k256, 18, "dc1f1a8520a64db55fcc8ac554844e889700"},
    };
    for (bool hw : Paths())
        for (const auto& c : cases)
            for (std::size_t piece : CallShapes()) {
                // ECB and CBC take whole blocks only when the vector has to stay meaningful.
                if (c.Mode != TCipherMode::cmCFB && piece % 16) continue;
                SCOPED_TRACE(testing::Message() << int(c.Mode) << " key " << c.Key->size() << " piece " << piece << (hw ? " hw" : ""));
                const std::string in = plain.substr(0, c.Length);
                auto enc = MakeCipher(*c.Key, hw, c.Mode, iv);
                EXPECT_EQ(ToHex(Code(*enc, in, piece, true)), c.Cipher);
                auto dec = MakeCipher(*c.Key, hw, c.Mode, iv);
                EXPECT_EQ(Code(*dec, FromHex(c.Cipher), piece, false), in);
            }
}

// The counter mode: the i-th keystream block is AES-ECB of LE64(i) || 0^8, checked with Python's cryptography.
TEST(Rijndael, CounterModeAgainstIndependentAes) {
    for (std::size_t keyLen : {16, 32}) {
        const std::string key = test::RandomData(keyLen, static_cast<unsigned>(keyLen));
        const std::string expected = test::RunPython(
            "import sys,struct\n"
            "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
            "e=Cipher(algorithms.AES(bytes.fromhex(sys.argv[1])),modes.ECB()).encryptor()\n"
            "print(e.update(b''.join(struct.pack('<Q',i)+bytes(8) for i in range(1,301))).hex(),end='')",
            {ToHex(key)});
        const std::string zeros(1000, '\0'), data = test::RandomData(4800, 5);
        for (bool hw : Paths())
            for (std::size_t piece : CallShapes()) {
                SCOPED_TRACE(testing::Message() << keyLen << " piece " << piece << (hw ? " hw" : ""));
                auto c = MakeCipher(key, hw, TCipherMode::cmCTR);
                EXPECT_EQ(ToHex(Code(*c, zeros, piece, true)), expected.substr(0, 2000));
                // The position carries on into the next call: bytes 1000.. of the keystream follow.
                auto d = MakeCipher(key, hw, TCipherMode::cmCTR);
                const std::string coded = Code(*d, data, piece, true);
                std::string stream(4800, '\0');
                XorBytes(coded.data(), data.data(), 4800, stream.data());
                EXPECT_EQ(ToHex(stream), expected.substr(0, 9600));
                // Decoding is the same operation, in place.
                auto e = MakeCipher(key, hw, TCipherMode::cmCTR);
                std::string inPlace = coded;
                e->DecodeBuffer(inPlace.data(), inPlace.data(), static_cast<std::int64_t>(inPlace.size()));
                EXPECT_EQ(inPlace, data);
            }
    }
}

// What the AES transform does: byte-key constructor, counter mode, data in blocks of any size.
TEST(Rijndael, ByteKeyConstructorAsTheTransformUsesIt) {
    const std::string plainKey = test::RandomData(32, 9);
    TSecureBytes key(plainKey.begin(), plainKey.end());
    TCipher_Rijndael c(key);
    EXPECT_EQ(key.size(), 32u);
    EXPECT_NE(std::string(key.begin(), key.end()), plainKey);  // the caller's buffer no longer holds the key
    EXPECT_TRUE(c.Initialized());
    EXPECT_TRUE(c.HasHashKey());
    EXPECT_FALSE(c.Actions().Contains(TPAction::paEncode));  // no chain and no actions in this form
    c.SetMode(TCipherMode::cmCTR);
    std::string first(16, '\0');
    c.EncodeBuffer(first.data(), first.data(), 16);
    std::string counter1(16, '\0');
    counter1[0] = 1;
    MakeCipher(plainKey, false, TCipherMode::cmECB)->EncryptBlock(counter1.data());
    EXPECT_EQ(first, counter1);

    TCipher_Rijndael none(nullptr, 0);
    EXPECT_FALSE(none.Initialized());
}

// Re-keying starts a new keystream from counter 1 and forgets the old keystream block.
TEST(Rijndael, RekeyResetsTheCounter) {
    const std::string k1 = test::RandomData(16, 1), k2 = test::RandomData(16, 2);
    auto c = MakeCipher(k1, false, TCipherMode::cmCTR);
    std::string buf(23, '\0');
    c->EncodeBuffer(buf.data(), buf.data(), 23);
    c->Init(k2.data(), 16, nullptr);
    std::string after(40, '\0');
    c->EncodeBuffer(after.data(), after.data(), 40);
    std::string fresh(40, '\0');
    MakeCipher(k2, false, TCipherMode::cmCTR)->EncodeBuffer(fresh.data(), fresh.data(), 40);
    EXPECT_EQ(after, fresh);
}

// Every mode codes and decodes data of any length in pieces, the hardware path as the table path does.
TEST(Rijndael, ModesRoundTripAndPathsAgree) {
    const std::string key = test::RandomData(24, 6), iv = test::RandomData(16, 7);
    const TCipherMode modes[] = {TCipherMode::cmCTS, TCipherMode::cmCBC, TCipherMode::cmCFB, TCipherMode::cmOFB,
                                 TCipherMode::cmCTR};
    for (std::size_t len : {0, 1, 15, 16, 17, 100, 1000}) {
        const std::string data = test::RandomData(len, static_cast<unsigned>(len + 3));
        for (TCipherMode mode : modes) {
            SCOPED_TRACE(testing::Message() << int(mode) << " length " << len);
            const std::string reference = Code(*MakeCipher(key, false, mode, iv), data, 0, true);
            for (bool hw : Paths()) {
                // Block modes take whole blocks per call, the rest of the message goes last.
                const std::size_t piece = mode == TCipherMode::cmCTS || mode == TCipherMode::cmCBC ? 16 : 7;
                std::string enc(data.size(), '\0');
                auto e = MakeCipher(key, hw, mode, iv);
                std::size_t whole = mode == TCipherMode::cmCTS || mode == TCipherMode::cmCBC ? len / 16 * 16 : len;
                for (std::size_t pos = 0; pos < whole; pos += piece)
                    e->EncodeBuffer(data.data() + pos, enc.data() + pos, static_cast<std::int64_t>(std::min(piece, whole - pos)));
                e->EncodeBuffer(data.data() + whole, enc.data() + whole, static_cast<std::int64_t>(len - whole));
                EXPECT_EQ(enc, reference);
                auto d = MakeCipher(key, hw, mode, iv);
                EXPECT_EQ(Code(*d, enc, 0, false), data);
            }
        }
    }
    // The MAC modes write nothing and leave the same MAC in the feedback on both paths.
    const std::string data = test::RandomData(77, 8);
    for (TCipherMode mode : {TCipherMode::cmCTSMAC, TCipherMode::cmCBCMAC, TCipherMode::cmCFBMAC}) {
        std::string mac;
        for (bool hw : Paths()) {
            auto c = MakeCipher(key, hw, mode, iv);
            std::string out(77, 'u');
            c->EncodeBuffer(data.data(), out.data(), 77);
            EXPECT_EQ(out, std::string(77, 'u'));
            std::string m(reinterpret_cast<const char*>(c->Feedback()), 16);
            EXPECT_NE(m, iv);
            if (!mac.empty()) {
                EXPECT_EQ(m, mac);
            }
            mac = m;
        }
    }
    // CBC-MAC of whole blocks is the last CBC cipher block.
    const std::string blocks = test::RandomData(64, 9);
    auto mac = MakeCipher(key, false, TCipherMode::cmCBCMAC, iv);
    mac->EncodeBuffer(blocks.data(), nullptr, 64);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mac->Feedback()), 16),
              Code(*MakeCipher(key, false, TCipherMode::cmCBC, iv), blocks, 0, true).substr(48));
}

TEST(Rijndael, FrameworkRules) {
    // Coding before key setup raises code 3 with the class name.
    TCipher_Rijndael plain;
    char b[16] = {};
    try {
        plain.EncodeBuffer(b, b, 16);
        ADD_FAILURE();
    } catch (const ECipherException& e) {
        EXPECT_EQ(e.ErrorCode, 3);
        EXPECT_STREQ(e.what(), "TCipher_Rijndael is not initialized call Init() or InitKey() before.");
    }

    // ECB refuses a partial block and leaves the output alone.
    auto ecb = MakeCipher("k", false, TCipherMode::cmECB);
    std::string in(20, 'a'), out(20, 'o');
    try {
        ecb->EncodeBuffer(in.data(), out.data(), 20);
        ADD_FAILURE();
    } catch (const ECipherException& e) {
        EXPECT_EQ(e.ErrorCode, 4);
    }
    EXPECT_EQ(out, std::string(20, 'o'));
    // A key that is not a whole number of blocks still sets up in ECB, and its buffer is scrambled.
    std::string key20 = test::RandomData(20, 5);
    const std::string plainKey = key20;
    ecb->InitKey(reinterpret_cast<std::uint8_t*>(key20.data()), 20, nullptr);
    EXPECT_TRUE(ecb->Initialized());
    EXPECT_NE(key20, plainKey);
    EXPECT_EQ(ecb->Mode(), TCipherMode::cmECB);

    // The default vector is the encryption of an all-FF block; Done returns the feedback to it.
    auto c = MakeCipher("key", false, TCipherMode::cmCBC);
    std::string ff(16, '\xff');
    MakeCipher("key", false, TCipherMode::cmECB)->EncryptBlock(ff.data());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c->Vector()), 16), ff);
    std::string msg = test::RandomData(32, 1);
    const std::string once = Code(*c, msg, 0, true);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(c->Feedback()), 16), ff);
    c->Done();
    EXPECT_EQ(Code(*c, msg, 0, true), once);

    // Protect forgets the key.
    c->Protect();
    EXPECT_FALSE(c->Initialized());
    EXPECT_THROW(c->EncodeBuffer(b, b, 16), ECipherException);

    // The block calls check for a key schedule themselves, on both paths: before any key, after Protect, and
    // with the ready flag set by hand.
    auto raisesCode3 = [](auto call) {
        try {
            call();
            return false;
        } catch (const ECipherException& e) {
            return e.ErrorCode == 3;
        }
    };
    for (bool hw : Paths()) {
        TCipher_Rijndael none;
        none.SetUseHardware(hw);
        EXPECT_TRUE(raisesCode3([&] { none.EncryptBlock(b); }));
        EXPECT_TRUE(raisesCode3([&] { none.DecryptBlock(b); }));
        none.SetInitialized(true);
        EXPECT_TRUE(raisesCode3([&] { none.EncodeBuffer(b, b, 16); }));
        auto forgotten = MakeCipher("key", hw, TCipherMode::cmECB);
        forgotten->Protect();
        EXPECT_TRUE(raisesCode3([&] { forgotten->EncryptBlock(b); }));
        EXPECT_TRUE(raisesCode3([&] { forgotten->DecryptBlock(b); }));
    }

    // A pass phrase keys through the default hash class (RIPEMD-256): its digest is the AES-256 key.
    TCipher_Rijndael phrase("my pass phrase");
    EXPECT_TRUE(phrase.HasHashKey());
    EXPECT_EQ(phrase.HashClass(), THash_RipeMD256::Class());
    EXPECT_EQ(phrase.Rounds(), 14);
    const std::string digest = THash_RipeMD256::Class()->CalcString("my pass phrase", nullptr, 1);
    std::string x = test::RandomData(16, 2), y = x;
    phrase.EncryptBlock(x.data());
    MakeCipher(digest, false, TCipherMode::cmECB)->EncryptBlock(y.data());
    EXPECT_EQ(x, y);

    // The class list and the self test.
    auto list = CipherClassList();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].Text, "Rijndael=");
    EXPECT_EQ(list[0].Class, TCipher_Rijndael::Class());
    EXPECT_FALSE(AddCipherClass(nullptr));
    EXPECT_TRUE(AddCipherClass(TCipher_Rijndael::Class(), "  AES ", "FIPS 197"));
    EXPECT_EQ(CipherClassList()[0].Text, "AES=FIPS 197");
    EXPECT_TRUE(AddCipherClass(TCipher_Rijndael::Class()));
    EXPECT_EQ(CipherClassList()[0].Text, "Rijndael=");
    EXPECT_EQ(CipherClassList().size(), list.size());
    EXPECT_EQ(TCipher_Rijndael::Class()->MaxKeySize(), 32);
    try {
        TCipher_Rijndael::Class()->SelfTest();
        ADD_FAILURE();
    } catch (const EPandrelError& e) {
        EXPECT_STREQ(e.what(), "Not implemented 14");
    }
}

// Key material is wiped when it is released: the key records, hash and HMAC states, and the cipher's round keys.
template <class T, class Fill>
bool WipedOnRelease(Fill fill) {
    alignas(T) unsigned char storage[sizeof(T)];
    T* p = new (storage) T();
    fill(*p);
    bool dirty = false;
    for (unsigned char c : storage) dirty |= c != 0;
    p->~T();
    bool clean = true;
    for (unsigned char c : storage) clean &= c == 0;
    return dirty && clean;
}

TEST(Rijndael, KeyMaterialIsWiped) {
    EXPECT_TRUE(WipedOnRelease<TPkzipClassicKeys>([](TPkzipClassicKeys& k) { PkzipClassicInitKeys("secret", k); }));
    EXPECT_TRUE(WipedOnRelease<THMAC_Context>([](THMAC_Context& c) {
        HmacStart(c, Sha1Descriptor(), "key", 3);
        HmacFeed(c, "data", 4);
        c.phashd = nullptr;  // the descriptor pointer is not secret, but the check wants every byte
    }));
    EXPECT_TRUE(WipedOnRelease<THashDigest>([](THashDigest& d) { HashDescDigest(Sha1Descriptor(), d, "abc", 3); }));

    TCipher_Rijndael c;
    const std::string key = test::RandomData(32, 3);
    c.Init(key.data(), 32, nullptr);
    auto nonZero = [&] {
        int n = 0;
        for (int i = 0; i < 480; ++i) n += TRijndaelInspector::WorkArea(c)[i] != 0;
        return n;
    };
    EXPECT_GT(nonZero(), 400);
    c.Protect();
    EXPECT_EQ(nonZero(), 0);
}

}  // namespace
}  // namespace pandrel
