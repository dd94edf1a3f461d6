// CRC-32 register over libdeflate's crc32 (carry-less multiply where the processor has it), and the zlib
// header bytes.
#include "archive/ZFCrc32.h"

#include <libdeflate.h>

namespace pandrel {

std::uint32_t CalcCrc32(std::uint32_t Crc, const void* Buffer, std::int32_t Count) noexcept {
    if (Count <= 0) return Crc;
    // libdeflate, as zlib, takes and returns the complemented value; the register is its complement. Its
    // folding code checks a photo's megabytes several times faster than zlib's tables.
    return ~libdeflate_crc32(~Crc, Buffer, static_cast<std::size_t>(Count));
}

std::uint16_t ZlibHeaderForLevel(std::int32_t Level) noexcept {
    // FLEVEL as zlib's deflate sets it: 0 fastest, 1 fast, 2 default, 3 maximum compression.
    unsigned level = Level <= 1 ? 0u : Level <= 5 ? 1u : Level == 6 ? 2u : 3u;
    unsigned cmf = 0x78;  // deflate, 32 KiB window
    unsigned flg = level << 6;
    flg += 31 - (cmf * 256 + flg) % 31;
    return static_cast<std::uint16_t>(cmf << 8 | flg);
}

}  // namespace pandrel
