// The interface through which the archive engine encrypts and decrypts one entry's data with a block cipher
// without knowing the cipher (the AES transform implements it; traditional encryption does not use it).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/SecureBytes.h"

namespace pandrel {

class TStream;

enum class TCryptoTransformMode : std::uint8_t { Encryption = 0, Decryption = 1 };

// What a transform needs to know of the entry whose data it codes. The engine fills it from its own records;
// this library knows nothing of them.
struct TZFCryptoItem {
    // The CRC-32 the entry's records give for its plain data.
    std::uint32_t Crc32 = 0;
    // The vendor version the entry's encryption field gives: for WinZip AES, 1 (AE-1: the CRC-32 is checked
    // as well as the authentication code) or 2 (AE-2: the CRC-32 is not stored and not checked).
    std::uint16_t VendorVersion = 2;
};

// The extra field that marks an entry as encrypted by a transform: its identifier and its data bytes, which
// the engine writes as a field of its records.
struct TZFCryptoExtraField {
    std::uint16_t HeaderID = 0;
    std::vector<std::uint8_t> Data;
};

// The engine makes one transform per entry and per pass, for one direction, and destroys it afterwards.
// Not shared between threads.
//
// Writing:  Initialize(Encryption), GenerateKey(password), GetFileStorageStartBlock, EncryptBuffer per block,
//           GetFileStorageEndBlock; GetExtraFieldData gives the field for the entry's headers.
// Reading:  Initialize(Decryption), GenerateKey(password), LoadFileStorageStartBlock(stream, 0),
//           CheckPassword (on a new password: GenerateKey again and reload the start block), DecryptBuffer per
//           block, LoadFileStorageEndBlock(stream, 0), IsDirItemCorrupted.
// A wrong password shows only through CheckPassword, damaged data only through IsDirItemCorrupted.
class TZFCryptoTransform {
public:
    TZFCryptoTransform() = default;
    virtual ~TZFCryptoTransform() = default;
    TZFCryptoTransform(const TZFCryptoTransform&) = delete;
    TZFCryptoTransform& operator=(const TZFCryptoTransform&) = delete;

    // Remembers the password and prepares the keys for the current mode (new key material when encrypting).
    virtual void GenerateKey(std::string_view Password) = 0;
    // True when Password matches the verification data read by LoadFileStorageStartBlock; the keys in use
    // are not disturbed.
    virtual bool CheckPassword(std::string_view Password, const TZFCryptoItem& Item) = 0;
    // The current encryption key, owned by the transform.
    virtual const std::uint8_t* GetKey() = 0;
    // The password last given to GenerateKey.
    virtual TSecureString GetPassword() = 0;
    // Stores the direction; descendants call this and may prepare more.
    virtual void Initialize(TCryptoTransformMode Mode, [[maybe_unused]] const TZFCryptoItem& Item) { FTransformMode = Mode; }
    // Forgets the password, key length, keys, cipher and key generator.
    virtual void Reset() = 0;
    // Code InputCount bytes from InputBuffer + InputOffset into OutputBuffer + OutputOffset (the two may be the
    // same bytes); return the number of bytes written.
    virtual std::int32_t DecryptBuffer(const std::uint8_t* InputBuffer, std::int32_t InputOffset,
                                       std::int32_t InputCount, std::uint8_t* OutputBuffer,
                                       std::int32_t OutputOffset) = 0;
    virtual std::int32_t EncryptBuffer(const std::uint8_t* InputBuffer, std::int32_t InputOffset,
                                       std::int32_t InputCount, std::uint8_t* OutputBuffer,
                                       std::int32_t OutputOffset) = 0;
    // The bytes stored in front of the entry's data (exactly GetFileStorageStartBlockSize bytes).
    virtual std::vector<std::uint8_t> GetFileStorageStartBlock() = 0;
    // Skips Offset bytes from the stream's position, then reads the start block; stream errors pass through.
    virtual void LoadFileStorageStartBlock(TStream& Stream, std::int64_t Offset) = 0;
    virtual std::int32_t GetFileStorageStartBlockSize() = 0;
    // The bytes stored after the entry's data; empty when the transform stores none.
    virtual std::vector<std::uint8_t> GetFileStorageEndBlock() = 0;
    virtual void LoadFileStorageEndBlock(TStream& Stream, std::int64_t Offset) = 0;
    // 0 when there is no end block.
    virtual std::int32_t GetFileStorageEndBlockSize() = 0;
    // After all data has passed: true when the entry fails the transform's integrity check. Crc32 is the
    // CRC-32 the engine computed over the plain output.
    virtual bool IsDirItemCorrupted(const TZFCryptoItem& Item, std::uint32_t Crc32) = 0;
    // The extra field that marks the entry as encrypted by this transform.
    virtual TZFCryptoExtraField GetExtraFieldData() = 0;

    TCryptoTransformMode TransformMode() const { return FTransformMode; }

protected:
    TCryptoTransformMode FTransformMode = TCryptoTransformMode::Encryption;
};

}  // namespace pandrel
