// The read-ahead buffer of the archive's reading path.
#include "archive/ZFReadAhead.h"

#include <algorithm>
#include <cstring>

#include "base/Error.h"

namespace pandrel {

void TZFReadAhead::Attach(TStream* source) {
    // Attaching the same source again keeps the buffer and cached size, so consecutive entries
    // reuse data already read.
    if (source != FSource) Invalidate();
    FSource = source;
}

std::int64_t TZFReadAhead::Size() {
    // The size is cached, with -1 meaning not yet asked. Without a source the size is 0.
    if (FSize < 0) FSize = FSource ? FSource->Size() : 0;
    return FSize;
}

std::int64_t TZFReadAhead::Read(void* buffer, std::int64_t count) {
    if (!FSource || count <= 0) return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        if (FPos >= FBufStart && FPos < FBufStart + FBufLen) {
            const std::int64_t n = std::min(count - done, FBufStart + FBufLen - FPos);
            std::memcpy(out + done, FBuf.get() + (FPos - FBufStart), static_cast<std::size_t>(n));
            done += n;
            FPos += n;
            continue;
        }
        const std::int64_t left = count - done;
        // The source is repositioned on every fill because other users of it may have moved its
        // position.
        FSource->SetPosition(FPos);
        // With 64 KiB buffers, a 100 KiB request that misses the buffer is read straight into the
        // caller's memory.
        if (left >= BufferSize) {
            // A large read gains nothing from the buffer.
            const std::int64_t n = FSource->Read(out + done, left);
            if (n <= 0) break;
            done += n;
            FPos += n;
            continue;
        }
        if (!FBuf) FBuf = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(BufferSize));
        FBufStart = FPos;
        // A failed read counts as 0 bytes and ends the loop, so Read returns the short count
        // reached so far.
        FBufLen = std::max<std::int64_t>(0, FSource->Read(FBuf.get(), BufferSize));
        if (FBufLen == 0) break;
    }
    return done;
}

std::int64_t TZFReadAhead::Seek(std::int64_t offset, TSeekOrigin origin) {
    const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPos : Size();
    // Seeking never touches the source and clamps at 0. A position past the end simply makes the
    // next read return 0.
    FPos = std::max<std::int64_t>(0, base + offset);
    return FPos;
}

void TZFReadAhead::SetSize(std::int64_t) { throw EWriteError(); }

}  // namespace pandrel
