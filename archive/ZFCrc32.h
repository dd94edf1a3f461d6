// CRC-32 of entry data (reflected polynomial 0xEDB88320, as in the ZIP format note) kept as a running register,
// and the two zlib header bytes for a compression level.
#pragma once

#include <cstdint>

namespace pandrel {

// The register starts at 0xFFFFFFFF and is complemented once at the end to give the entry's CRC-32.
constexpr std::uint32_t ZFCrc32Init = 0xFFFFFFFFu;

// Continues the register over Count bytes of Buffer (nothing when Count is 0 or less).
std::uint32_t CalcCrc32(std::uint32_t Crc, const void* Buffer, std::int32_t Count) noexcept;

inline void UpdateCrc32(const void* Buffer, std::int32_t Count, std::uint32_t& Crc) noexcept {
    Crc = CalcCrc32(Crc, Buffer, Count);
}

// The zlib stream header (RFC 1950) for a deflate level 0-9: CMF in the high byte, FLG in the low byte;
// level 1 gives 0x7801.
std::uint16_t ZlibHeaderForLevel(std::int32_t Level) noexcept;

}  // namespace pandrel
