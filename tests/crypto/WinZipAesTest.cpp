// The path the AES transform takes, checked on entries 7-Zip encrypts in the WinZip AES format: PBKDF2 over
// HMAC-SHA1 with the stored salt, the password verifier, AES in counter mode and the authentication code.
#include <gtest/gtest.h>

#include <cstring>

#include "CryptoTestUtil.h"
#include "TestUtil.h"
#include "crypto/Crypto.h"

namespace pandrel {
namespace {

using test::ShellQuote;

struct TAesEntry {
    std::uint16_t Method = 0;
    std::string Extra, Data;  // the extra fields; the stored bytes: salt, verifier, encrypted data, code
};

TAesEntry FirstEntry(const std::string& zip) {
    const std::string f = test::ReadFile(zip);
    auto le16 = [&](std::size_t o) { return static_cast<std::uint16_t>(std::uint8_t(f.at(o)) | std::uint8_t(f.at(o + 1)) << 8); };
    auto le32 = [&](std::size_t o) { return le16(o) | std::uint32_t(le16(o + 2)) << 16; };
    TAesEntry e;
    e.Method = le16(8);
    const std::size_t nameLen = le16(26), extraLen = le16(28);
    e.Extra = f.substr(30 + nameLen, extraLen);
    e.Data = f.substr(30 + nameLen + extraLen, le32(18));
    return e;
}

TEST(WinZipAes, ReadsAndReproducesSevenZipEntries) {
    test::TTempDir dir;
    const std::string plain = test::RandomData(5000, 12);
    test::WriteFile(dir / "p.bin", plain);
    const std::string password = "Secret pass";
    const struct {
        const char* Method;
        std::size_t KeyLen;
        int Strength;
    } cases[] = {{"AES128", 16, 1}, {"AES192", 24, 2}, {"AES256", 32, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Method);
        const std::string zip = dir / (std::string(c.Method) + ".zip");
        ASSERT_EQ(test::RunCommand("cd " + ShellQuote(dir.Path().string()) + " && 7zz a -tzip -mx=0 -mem=" + c.Method +
                                   " -p" + ShellQuote(password) + " " + ShellQuote(zip) + " p.bin >/dev/null"),
                  0);
        const TAesEntry e = FirstEntry(zip);
        ASSERT_EQ(e.Method, 99);
        // The 0x9901 field: version, "AE", strength, actual method (stored).
        ASSERT_EQ(e.Extra.size(), 11u);
        EXPECT_EQ(test::ToHex(e.Extra.substr(0, 4)), "01990700");
        EXPECT_EQ(e.Extra.substr(6, 2), "AE");
        EXPECT_EQ(e.Extra[8], c.Strength);

        const std::size_t kl = c.KeyLen, saltLen = kl / 2;
        ASSERT_EQ(e.Data.size(), saltLen + 2 + plain.size() + 10);
        const std::string salt = e.Data.substr(0, saltLen), verifier = e.Data.substr(saltLen, 2);
        const std::string enc = e.Data.substr(saltLen + 2, plain.size()), code = e.Data.substr(e.Data.size() - 10);

        TPBKDF2 generator(password, salt.data(), salt.size(), 1000);
        TSecureBytes derived = generator.GetKeyBytes(2 * kl + 2);
        EXPECT_EQ(std::string(derived.begin() + static_cast<std::ptrdiff_t>(2 * kl), derived.end()), verifier);
        TPBKDF2 wrongCase("secret pass", salt.data(), salt.size(), 1000);
        const TSecureBytes wrong = wrongCase.GetKeyBytes(2 * kl + 2);
        EXPECT_NE(std::string(wrong.begin() + static_cast<std::ptrdiff_t>(2 * kl), wrong.end()), verifier);

        // The authentication code covers exactly the encrypted bytes.
        THMAC_Context mac;
        HmacStart(mac, HashDescFindByName("SHA1"), derived.data() + kl, kl);
        test::FeedInPieces(enc, 7, [&](const char* p, std::size_t n) { HmacFeed(mac, p, n); });
        THashDigest digest;
        HmacFinish(mac, digest);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(digest.Bytes), 10), code);

        // Decrypting in blocks of 1, 15, 16, 17 and the rest, as the engine's reads may come.
        TSecureBytes aesKey(derived.begin(), derived.begin() + static_cast<std::ptrdiff_t>(kl));
        TCipher_Rijndael dec(aesKey);
        dec.SetMode(TCipherMode::cmCTR);
        std::string out = enc;
        std::size_t pos = 0;
        for (std::size_t n : {1, 15, 16, 17}) {
            dec.DecodeBuffer(out.data() + pos, out.data() + pos, static_cast<std::int64_t>(n));
            pos += n;
        }
        dec.DecodeBuffer(out.data() + pos, out.data() + pos, static_cast<std::int64_t>(out.size() - pos));
        EXPECT_EQ(out, plain);

        // Encrypting with the same salt gives 7-Zip's bytes.
        TSecureBytes key2(derived.begin(), derived.begin() + static_cast<std::ptrdiff_t>(kl));
        TCipher_Rijndael encryptor(key2);
        encryptor.SetMode(TCipherMode::cmCTR);
        std::string again(plain.size(), '\0');
        encryptor.EncodeBuffer(plain.data(), again.data(), static_cast<std::int64_t>(plain.size()));
        EXPECT_EQ(again, enc);
    }
}

}  // namespace
}  // namespace pandrel
