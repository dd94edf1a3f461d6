// Bounds-checked little-endian reader and writer.
#include "base/ByteReader.h"

#include <cstring>

namespace pandrel {

// On a short read, out is left untouched. A zero count copies nothing and still succeeds unless
// the reader is already short.
bool TByteReader::Bytes(void* out, std::size_t n) {
    const std::uint8_t* p = Peek(n);
    if (!p) return false;
    if (n) std::memcpy(out, p, n);
    return true;
}

std::string TByteReader::Str(std::size_t n) {
    const std::uint8_t* p = Peek(n);
    if (!p) return {};
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Skipping past the end sets the short flag and leaves the position where it was.
void TByteReader::Skip(std::size_t n) { Peek(n); }

const std::uint8_t* TByteReader::Peek(std::size_t n) {
    // Once the flag is set, every later request fails, even one for 0 bytes, so the flag stays
    // sticky.
    if (FShort || Remaining() < n) {
        FShort = true;
        return nullptr;
    }
    const std::uint8_t* p = FData + FPos;
    FPos += n;
    return p;
}

void TByteWriter::Bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    FOut.insert(FOut.end(), b, b + n);
}

// Lowest byte first: Put(0x1234, 2) appends 0x34, then 0x12.
void TByteWriter::Put(std::uint64_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) FOut.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace pandrel
