// A forward reader for the signature scans of the directory loader: it finds the next record signature and
// hands out the bytes of the record there from one buffer that it keeps, so that a pass over a file reads each
// byte about once, however many candidate signatures the file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "base/Stream.h"

namespace pandrel {

// Used by one thread; the stream is not owned and is read at positions of the scanner's choosing.
class TZFSignatureScanner {
public:
    // The most bytes Peek hands out at once beyond the last position Find returned: a local header with the
    // longest name and extra area, or a data descriptor with what follows it.
    static constexpr std::size_t MaxRecordSpan = 30 + 0xFFFF + 0xFFFF;

    explicit TZFSignatureScanner(TStream& stream);
    TZFSignatureScanner(const TZFSignatureScanner&) = delete;
    TZFSignatureScanner& operator=(const TZFSignatureScanner&) = delete;

    // The first position at or after from where one of the signatures begins with all four bytes before limit
    // (the stream's size at most); -1 when there is none. Bytes before from, and before the position found,
    // are not needed any more.
    std::int64_t Find(std::int64_t from, std::int64_t limit, std::initializer_list<std::uint32_t> signatures);
    // The n bytes at pos, valid until the next call; null when the stream ends before pos + n. Bytes from the
    // position Find returned last up to MaxRecordSpan beyond it are read once; others may be read again.
    const std::uint8_t* Peek(std::int64_t pos, std::size_t n);

    std::int64_t Size() const { return FSize; }

private:
    // Makes [pos, pos + n) part of the buffer, keeping what is buffered from FKeep on and filling the rest.
    bool Fill(std::int64_t pos, std::size_t n);

    TStream& FStream;
    std::int64_t FSize;
    std::unique_ptr<std::uint8_t[]> FBuf;
    std::size_t FCap = 0;
    std::int64_t FBufPos = 0;  // stream position of FBuf[0]
    std::size_t FLen = 0;      // bytes buffered
    std::int64_t FKeep = 0;    // bytes before this position may be dropped
};

}  // namespace pandrel
