// Traditional PKWARE encryption routines.
#include "crypto/PkzipClassic.h"

#include <array>

#include "base/SecureBytes.h"

namespace pandrel {

namespace {

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}

constexpr std::array<std::uint32_t, 256> CrcTable = MakeCrcTable();

}  // namespace

// Overwrites all three key words when the record is destroyed, so state derived from the password
// does not stay in released memory.
TPkzipClassicKeys::~TPkzipClassicKeys() { SecureWipe(this, sizeof(*this)); }

// Table-driven byte step: the low byte of Crc xor C picks an entry, and the rest of Crc shifts
// down 8 bits. For example, Crc = 0 and C = 0 pick entry 0, which is 0, so the result is 0.
std::uint32_t PkzipClassicCrc32Step(std::uint8_t C, std::uint32_t Crc) noexcept {
    return CrcTable[(Crc ^ C) & 0xFF] ^ (Crc >> 8);
}

void PkzipClassicUpdateKeys(std::uint8_t C, TPkzipClassicKeys& Keys) noexcept {
    Keys.Key0 = PkzipClassicCrc32Step(C, Keys.Key0);
    // Key1 takes the low byte of the new Key0 and then makes a multiply-and-add step; unsigned
    // arithmetic wraps modulo 2^32 by the language's rules.
    Keys.Key1 = (Keys.Key1 + (Keys.Key0 & 0xFF)) * 134775813u + 1u;
    // Only the top byte of Key1 reaches Key2, which changes through the same CRC step as Key0.
    Keys.Key2 = PkzipClassicCrc32Step(static_cast<std::uint8_t>(Keys.Key1 >> 24), Keys.Key2);
}

std::uint8_t PkzipClassicStreamByte(const TPkzipClassicKeys& Keys) noexcept {
    // Only the low 16 bits matter; computing in 32 bits keeps the product clear of signed overflow.
    std::uint32_t t = (Keys.Key2 | 2u) & 0xFFFFu;
    // t always has bit 1 set. For example, Key2 = 0 gives t = 2 and t * (t ^ 1) = 6, whose bits
    // 8-15 give keystream byte 0.
    return static_cast<std::uint8_t>(((t * (t ^ 1u)) & 0xFFFFu) >> 8);
}

std::uint8_t PkzipClassicEncryptByte(const std::uint8_t& C, TPkzipClassicKeys& Keys) noexcept {
    // The keystream byte is taken before the update, and the update uses the plain byte, so
    // decryption can repeat the same steps with the byte it recovers.
    std::uint8_t k = PkzipClassicStreamByte(Keys);
    PkzipClassicUpdateKeys(C, Keys);
    return static_cast<std::uint8_t>(C ^ k);
}

void PkzipClassicEncryptBuffer(std::int64_t Count, std::int64_t Start, std::uint8_t* Buffer,
                               TPkzipClassicKeys& Keys) noexcept {
    if (Count <= 0 || !Buffer) return;
    // Start only offsets the pointer; the caller must make Start + Count fit the buffer.
    std::uint8_t* p = Buffer + Start;
    for (std::int64_t i = 0; i < Count; ++i) p[i] = PkzipClassicEncryptByte(p[i], Keys);
}

void PkzipClassicDecryptBuffer(std::uint8_t* Buffer, std::int64_t Count, TPkzipClassicKeys& Keys) noexcept {
    if (Count <= 0 || !Buffer) return;
    // Local copies let the compiler keep the keys in registers over the hot loop.
    std::uint32_t k0 = Keys.Key0, k1 = Keys.Key1, k2 = Keys.Key2;
    for (std::int64_t i = 0; i < Count; ++i) {
        std::uint32_t t = (k2 | 2u) & 0xFFFFu;
        // Same keystream formula as PkzipClassicStreamByte. The keys then advance with the
        // decrypted byte p, not the cipher byte, which matches what encryption fed them.
        std::uint8_t p = static_cast<std::uint8_t>(Buffer[i] ^ (((t * (t ^ 1u)) & 0xFFFFu) >> 8));
        Buffer[i] = p;
        k0 = CrcTable[(k0 ^ p) & 0xFF] ^ (k0 >> 8);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1u;
        k2 = CrcTable[(k2 ^ (k1 >> 24)) & 0xFF] ^ (k2 >> 8);
    }
    // Writes the advanced keys back, so a later call continues the same stream.
    Keys.Key0 = k0;
    Keys.Key1 = k1;
    Keys.Key2 = k2;
}

void PkzipClassicInitKeys(std::string_view Password, TPkzipClassicKeys& Keys) noexcept {
    Keys.Key0 = 0x12345678;
    Keys.Key1 = 0x23456789;
    Keys.Key2 = 0x34567890;
    // Each char is taken as an unsigned byte with no change of encoding, so the same text in
    // another encoding gives other keys.
    for (char c : Password) PkzipClassicUpdateKeys(static_cast<std::uint8_t>(c), Keys);
}

void PkzipClassicDecryptHeader(std::string_view Password, TPkzipClassicKeys& Keys, std::uint8_t* Header) noexcept {
    PkzipClassicInitKeys(Password, Keys);
    // After the 12 header bytes the keys stand where the first data byte needs them; the caller
    // compares Header[11] with PkzipClassicCheckByte.
    PkzipClassicDecryptBuffer(Header, PkzipClassicHeaderSize, Keys);
}

std::uint8_t PkzipClassicCheckByte(std::uint16_t Flags, std::uint16_t LastModFileTime, std::uint32_t Crc32) noexcept {
    if (Flags & 0x0008) return static_cast<std::uint8_t>(LastModFileTime >> 8);
    return static_cast<std::uint8_t>(Crc32 >> 24);
}

void PkzipClassicEncryptHeader(std::string_view Password, TPkzipClassicKeys& Keys, std::uint32_t Crc32,
                               std::uint8_t* Header) {
    // The keys advance with these plain header bytes, so random bytes give the entry's data a
    // different keystream each time, even with the same password.
    RandomBytes(Header, 10);
    Header[10] = static_cast<std::uint8_t>(Crc32 >> 16);
    Header[11] = static_cast<std::uint8_t>(Crc32 >> 24);
    PkzipClassicInitKeys(Password, Keys);
    // Encrypting all 12 bytes from offset 0 leaves Keys in the state for the entry's first data
    // byte.
    PkzipClassicEncryptBuffer(PkzipClassicHeaderSize, 0, Header, Keys);
}

}  // namespace pandrel
