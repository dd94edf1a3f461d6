// Traditional PKWARE encryption of ZIP entries (APPNOTE 6.1): three 32-bit keys, a keystream byte and the
// 12-byte encryption header in front of an entry's data. Plain functions; the caller owns one key set per entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pandrel {

// Size of the encryption header that precedes an encrypted entry's data and counts in its compressed size.
inline constexpr std::size_t PkzipClassicHeaderSize = 12;

// The key state of one entry. All arithmetic is modulo 2^32. The keys are wiped when the record is released.
struct TPkzipClassicKeys {
    std::uint32_t Key0 = 0x12345678;
    std::uint32_t Key1 = 0x23456789;
    std::uint32_t Key2 = 0x34567890;

    TPkzipClassicKeys() = default;
    TPkzipClassicKeys(const TPkzipClassicKeys&) = default;
    TPkzipClassicKeys& operator=(const TPkzipClassicKeys&) = default;
    ~TPkzipClassicKeys();
};

// One step of the reflected CRC-32 (polynomial 0xEDB88320) over byte C.
std::uint32_t PkzipClassicCrc32Step(std::uint8_t C, std::uint32_t Crc) noexcept;

// Advances the keys with the plain byte C.
void PkzipClassicUpdateKeys(std::uint8_t C, TPkzipClassicKeys& Keys) noexcept;

// The next keystream byte; the keys do not change.
std::uint8_t PkzipClassicStreamByte(const TPkzipClassicKeys& Keys) noexcept;

// Returns C encrypted with the keystream byte taken before the update, then advances the keys with C.
std::uint8_t PkzipClassicEncryptByte(const std::uint8_t& C, TPkzipClassicKeys& Keys) noexcept;

// Encrypts bytes Start .. Start + Count - 1 of Buffer in place, in ascending order; nothing when Count <= 0.
void PkzipClassicEncryptBuffer(std::int64_t Count, std::int64_t Start, std::uint8_t* Buffer,
                               TPkzipClassicKeys& Keys) noexcept;

// Decrypts bytes 0 .. Count - 1 of Buffer in place, in ascending order; nothing when Count <= 0.
void PkzipClassicDecryptBuffer(std::uint8_t* Buffer, std::int64_t Count, TPkzipClassicKeys& Keys) noexcept;

// Resets the keys to their initial constants and advances them with every byte of the password, as it is.
void PkzipClassicInitKeys(std::string_view Password, TPkzipClassicKeys& Keys) noexcept;

// Initializes the keys from the password and decrypts the 12 header bytes at Header in place; the keys are
// then ready for the entry's data.
void PkzipClassicDecryptHeader(std::string_view Password, TPkzipClassicKeys& Keys, std::uint8_t* Header) noexcept;

// The byte a decrypted header must carry at offset 11: the high byte of the DOS modification time when
// general-purpose flag bit 3 is set (the CRC is not known when the header is written), else the CRC's top byte.
std::uint8_t PkzipClassicCheckByte(std::uint16_t Flags, std::uint16_t LastModFileTime, std::uint32_t Crc32) noexcept;

// True when a header decrypted by PkzipClassicDecryptHeader carries the check byte. Only byte 11 counts.
inline bool PkzipClassicHeaderMatches(const std::uint8_t* Header, std::uint8_t CheckByte) noexcept {
    return Header[11] == CheckByte;
}

// Makes the 12-byte encrypted header of a new entry at Header: initializes the keys from the password, fills
// bytes 0-9 from the kernel's random source, bytes 10 and 11 with bits 16-31 of the entry's CRC-32, and
// encrypts all 12 in place. The keys then run on into the entry's data. Raises EPandrelError when no random
// bytes can be had.
void PkzipClassicEncryptHeader(std::string_view Password, TPkzipClassicKeys& Keys, std::uint32_t Crc32,
                               std::uint8_t* Header);

}  // namespace pandrel
