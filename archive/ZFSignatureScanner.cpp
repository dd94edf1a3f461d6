// The buffered forward scan for record signatures.
#include "archive/ZFSignatureScanner.h"

#include <algorithm>
#include <cstring>

#include "base/ByteReader.h"

namespace pandrel {

namespace {

// Read ahead of the scan; the buffer holds this much beyond the longest record a caller looks at.
constexpr std::size_t ScanChunk = 1 << 16;
constexpr std::size_t Capacity = TZFSignatureScanner::MaxRecordSpan + ScanChunk;

}  // namespace

TZFSignatureScanner::TZFSignatureScanner(TStream& stream)
    : FStream(stream), FSize(std::max<std::int64_t>(stream.Size(), 0)) {}

bool TZFSignatureScanner::Fill(std::int64_t pos, std::size_t n) {
    if (pos < 0 || pos > FSize || static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(FSize - pos)) return false;
    if (pos >= FBufPos && pos - FBufPos <= static_cast<std::int64_t>(FLen) &&
        n <= FLen - static_cast<std::size_t>(pos - FBufPos))
        return true;
    if (n > Capacity) return false;
    if (!FBuf) {
        // A small stream gets a small buffer.
        FCap = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(Capacity), FSize));
        FBuf = std::make_unique_for_overwrite<std::uint8_t[]>(FCap);
    }
    // Keep what is buffered from the earlier of pos and FKeep, as long as the request still fits behind it.
    std::int64_t keep = std::min(pos, FKeep);
    if (static_cast<std::uint64_t>(pos - keep) + n > FCap) keep = pos;
    if (keep < FBufPos || keep > FBufPos + static_cast<std::int64_t>(FLen)) {
        FBufPos = keep;
        FLen = 0;
    } else if (keep > FBufPos) {
        const auto drop = static_cast<std::size_t>(keep - FBufPos);
        std::memmove(FBuf.get(), FBuf.get() + drop, FLen - drop);
        FLen -= drop;
        FBufPos = keep;
    }
    // Read as much as the buffer takes: the scan goes on from here.
    const std::int64_t at = FBufPos + static_cast<std::int64_t>(FLen);
    const std::size_t target =
        FLen + static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(FCap - FLen), FSize - at));
    FStream.SetPosition(at);
    while (FLen < target) {
        const std::int64_t got = FStream.Read(FBuf.get() + FLen, static_cast<std::int64_t>(target - FLen));
        if (got <= 0) break;
        FLen += static_cast<std::size_t>(got);
    }
    return pos - FBufPos <= static_cast<std::int64_t>(FLen) && n <= FLen - static_cast<std::size_t>(pos - FBufPos);
}

const std::uint8_t* TZFSignatureScanner::Peek(std::int64_t pos, std::size_t n) {
    if (!Fill(pos, n)) return nullptr;
    return FBuf.get() + (pos - FBufPos);
}

std::int64_t TZFSignatureScanner::Find(std::int64_t from, std::int64_t limit,
                                       std::initializer_list<std::uint32_t> signatures) {
    limit = std::min(limit, FSize);
    std::int64_t pos = std::max<std::int64_t>(from, 0);
    FKeep = pos;
    // Every ZIP signature begins with "PK": look for its first byte, then compare the whole of each.
    const auto first = static_cast<std::uint8_t>(*signatures.begin() & 0xFF);
    while (limit - pos >= 4) {
        if (!Fill(pos, 4)) return -1;
        const std::uint8_t* base = FBuf.get() + (pos - FBufPos);
        const std::int64_t avail = std::min(FBufPos + static_cast<std::int64_t>(FLen), limit) - pos;
        const std::uint8_t* last = base + avail - 3;  // one past the last place a whole signature can start
        for (const std::uint8_t* h = base; h < last; ++h) {
            h = static_cast<const std::uint8_t*>(std::memchr(h, first, static_cast<std::size_t>(last - h)));
            if (!h) break;
            const std::uint32_t v = GetLE32(h);
            for (std::uint32_t s : signatures) {
                if (v != s) continue;
                FKeep = pos + (h - base);
                return FKeep;
            }
        }
        pos += avail - 3;
        FKeep = pos;
    }
    return -1;
}

}  // namespace pandrel
