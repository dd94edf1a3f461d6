// Reading an archive through a buffer kept between entries: a small entry's local header and data come in
// one read, and often the next entries' with them.
#pragma once

#include <cstdint>
#include <memory>

#include "base/Stream.h"

namespace pandrel {

// A read-only view of a source stream. Reads of less than the buffer are served from it (filled with one read
// of the source at the position asked for); larger reads go straight to the source. The buffer, and the
// source's size (asked once, not once per entry), stay valid across entries until Invalidate (the owner
// writes to the source) or another source is attached. Used by one thread at a time.
class TZFReadAhead final : public TStream {
public:
    static constexpr std::int64_t BufferSize = 64 * 1024;

    // Reads from source from now on; the buffer is kept when source is the one it was filled from.
    void Attach(TStream* source);
    void Invalidate() {
        FBufLen = 0;
        FSize = -1;
    }

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override;
    void SetSize(std::int64_t) override;

private:
    TStream* FSource = nullptr;
    std::unique_ptr<std::uint8_t[]> FBuf;
    std::int64_t FBufStart = 0;
    std::int64_t FBufLen = 0;
    std::int64_t FPos = 0;
    std::int64_t FSize = -1;  // the source's, once asked; -1 until then
};

}  // namespace pandrel
