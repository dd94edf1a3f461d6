// The WinZip AES encryption of one entry (AE-1 and AE-2): keys from the password and a salt through
// PBKDF2-HMAC-SHA1, AES in counter mode over the entry's data, and HMAC-SHA1 over the encrypted bytes as its
// authentication code.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/SecureBytes.h"
#include "crypto/CipherRijndael.h"
#include "crypto/HashDesc.h"
#include "crypto/Hmac.h"
#include "crypto/ZFCryptoTransform.h"

namespace pandrel {

// The stored data of an entry: the start block (salt of half the key length, then a 2-byte password verifier),
// the encrypted data, and the end block (the first 10 bytes of HMAC-SHA1 over the encrypted data). The entry's
// headers carry the extra field 0x9901 (vendor version, "AE", strength 1..3, the actual compression method).
//
// One key derivation per entry and password: GenerateKey derives nothing while reading (no salt yet); loading
// the start block derives once; CheckPassword reuses that verifier for the same password; reloading the same
// start block with the same password derives nothing. Not shared between threads; keys, the password and the
// HMAC state are wiped when released.
class TAESCryptoTransform final : public TZFCryptoTransform {
public:
    static constexpr std::uint16_t ExtraFieldID = 0x9901;
    static constexpr std::uint16_t ExtraFieldDataSize = 7;
    static constexpr std::uint16_t VendorID = 0x4541;  // "AE" as stored, little-endian
    static constexpr std::int32_t PasswordVerifierSize = 2;
    static constexpr std::int32_t AuthenticationCodeSize = 10;
    static constexpr std::int32_t KeyIterations = 1000;

    // Strength is the key length in bits (128, 192 or 256; anything else raises EPandrelError), Crypt_version
    // the vendor version written into the extra field (2 for new entries), ActualCompMethod the entry's real
    // compression method (0 stored, also for an entry with no data; 8 Deflate).
    TAESCryptoTransform(std::int32_t Strength, std::uint16_t Crypt_version, std::uint16_t ActualCompMethod);
    ~TAESCryptoTransform() override;

    void GenerateKey(std::string_view Password) override;
    bool CheckPassword(std::string_view Password, const TZFCryptoItem& Item) override;
    const std::uint8_t* GetKey() override;
    TSecureString GetPassword() override;
    void Initialize(TCryptoTransformMode Mode, const TZFCryptoItem& Item) override;
    void Reset() override;
    std::int32_t DecryptBuffer(const std::uint8_t* InputBuffer, std::int32_t InputOffset, std::int32_t InputCount,
                               std::uint8_t* OutputBuffer, std::int32_t OutputOffset) override;
    std::int32_t EncryptBuffer(const std::uint8_t* InputBuffer, std::int32_t InputOffset, std::int32_t InputCount,
                               std::uint8_t* OutputBuffer, std::int32_t OutputOffset) override;
    std::vector<std::uint8_t> GetFileStorageStartBlock() override;
    void LoadFileStorageStartBlock(TStream& Stream, std::int64_t Offset) override;
    std::int32_t GetFileStorageStartBlockSize() override;
    std::vector<std::uint8_t> GetFileStorageEndBlock() override;
    void LoadFileStorageEndBlock(TStream& Stream, std::int64_t Offset) override;
    std::int32_t GetFileStorageEndBlockSize() override;
    bool IsDirItemCorrupted(const TZFCryptoItem& Item, std::uint32_t Crc32) override;
    TZFCryptoExtraField GetExtraFieldData() override;

    // The CRC-32 an entry of this vendor version stores in its headers: the real one for AE-1, 0 for AE-2
    // (a real CRC of the plain data would leak through the encryption).
    static std::uint32_t StoredCrc32(std::uint16_t VendorVersion, std::uint32_t Crc32) {
        return VendorVersion == 1 ? Crc32 : 0;
    }
    // The key length in bits of a strength byte of the extra field (1, 2, 3); 0 for any other.
    static std::int32_t StrengthBits(std::uint8_t StrengthByte);

    // PBKDF2 key derivations made by all transforms of the process so far (for tests and benchmarks).
    static std::uint64_t DerivationCount() { return FDerivations.load(std::memory_order_relaxed); }

private:
    std::size_t SaltLength() const { return FKeyLengthBytes / 2u; }
    std::size_t DerivedLength() const { return 2u * FKeyLengthBytes + PasswordVerifierSize; }
    // 2 KL + 2 bytes of PBKDF2 from Password and Salt into Out; counted.
    void Derive(std::string_view Password, const std::uint8_t* Salt, TSecureBytes& Out) const;
    // Derives the keys from FPassword and FSaltValue unless they were derived from the same already.
    void DeriveKeys();
    // A new cipher (counter from 1) and a new HMAC from the derived keys: the start of the entry's data.
    void StartData();
    void ForgetKeys();
    // The keys of the current password and salt, derived when missing; raises when there is no salt yet.
    void EnsureKeys();

    static std::atomic<std::uint64_t> FDerivations;

    PHashDesc FPHash;
    std::uint16_t FKeyLengthBytes;
    std::uint16_t FVersion;
    std::uint16_t FActualCompressionMethod;
    TSecureString FPassword;
    TSecureBytes FSaltValue;                     // loaded or made; zeros until then
    std::uint8_t FStoredVerifier[PasswordVerifierSize] = {};
    bool FSaltPresent = false;                   // a salt was made or loaded
    bool FStartBlockComplete = false;            // the loaded start block was read whole
    // The derived bytes (AES key, HMAC key, verifier) and what they were derived from.
    TSecureBytes FDerived;
    TSecureString FDerivedPassword;
    TSecureBytes FDerivedSalt;
    TSecureBytes FEncryptionKey;                 // the AES key as the cipher's key setup leaves it
    TRef<TCipher_Rijndael> FCryptor;
    THMAC_Context FHMAC_Context;
    bool FHmacFinished = false;
    std::uint8_t FComputedCode[AuthenticationCodeSize] = {};
    std::uint8_t FAuthenticationCode[AuthenticationCodeSize] = {};
    bool FEndBlockComplete = false;
};

}  // namespace pandrel
