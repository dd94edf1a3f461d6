// AES (FIPS 197) with 128-, 192- and 256-bit keys as a TCipher: a portable table-driven path and one on the
// processor's AES instructions, chosen at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto/Cipher.h"

namespace pandrel {

// Keys are zero-padded to 16, 24 or 32 bytes (10, 12 or 14 rounds) and cut at 32. Without a vector the
// default vector is the encryption of an all-FF block. The work area keeps the encryption round keys in its
// first 240 bytes and those of the equivalent inverse cipher in the second 240.
struct TRijndaelInspector;

class TCipher_Rijndael final : public TCipher {
public:
    // No key: coding raises code 3 until InitKey.
    TCipher_Rijndael();
    // A pass-phrase key through the hash class (none for an empty password), with an optional protection link.
    explicit TCipher_Rijndael(std::string_view Password, TProtection* AProtection = nullptr);
    // The byte-key form: no chain, no actions. The KeyLength bytes at Key are used as the key and then
    // overwritten with their encryption (so the caller's buffer no longer holds the plain key); null: no key.
    TCipher_Rijndael(std::uint8_t* Key, std::size_t KeyLength);
    explicit TCipher_Rijndael(TSecureBytes& Key) : TCipher_Rijndael(Key.data(), Key.size()) {}

    static TCipherClass Class();
    TCipherClass ClassInfo() const override { return Class(); }

    const std::uint8_t* KnownAnswer() const override;
    void EncryptBlock(void* Block) override;
    void DecryptBlock(void* Block) override;
    void Init(const void* Key, std::int64_t Size, const void* IVector) override;

    std::int32_t Rounds() const { return FRounds; }

    // Whether this machine has the AES instructions; each object uses them when there, unless told not to.
    static bool HardwareAvailable();
    void SetUseHardware(bool Use) { FUseHardware = Use && HardwareAvailable(); }
    bool UseHardware() const { return FUseHardware; }

protected:
    void EncryptBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) override;
    void CodeCounterBlocks(std::uint8_t* Nonce, std::uint8_t* Data, std::size_t Count, std::uint8_t* LastBlock) override;

private:
    // Tests look into the work area to see the round keys in place and wiped.
    friend struct TRijndaelInspector;

    std::int32_t FRounds = 10;
    bool FUseHardware;
};

}  // namespace pandrel
