// Bounds-checked little-endian reading and writing of packed records. A read past the end sets a sticky
// "short" flag and yields zeros, so a record is parsed field by field and checked once at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pandrel {

class TByteReader {
public:
    TByteReader(const void* data, std::size_t size)
        : FData(static_cast<const std::uint8_t*>(data)), FSize(size) {}

    std::uint8_t U8() { return static_cast<std::uint8_t>(Take(1)); }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Take(2)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Take(4)); }
    std::uint64_t U64() { return Take(8); }

    // Copies n bytes; on a short read copies nothing and sets the flag.
    bool Bytes(void* out, std::size_t n);
    std::string Str(std::size_t n);
    void Skip(std::size_t n);
    // A view of the next n bytes (nullptr and the flag set when they are not all there).
    const std::uint8_t* Peek(std::size_t n);

    bool Short() const { return FShort; }
    std::size_t Pos() const { return FPos; }
    std::size_t Remaining() const { return FSize - FPos; }
    std::size_t Size() const { return FSize; }

private:
    // Inline: a directory of a million entries reads a dozen fields from each.
    std::uint64_t Take(unsigned n) {
        if (FShort || Remaining() < n) {
            FShort = true;
            return 0;
        }
        std::uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(FData[FPos + i]) << (8 * i);
        FPos += n;
        return v;
    }

    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FPos = 0;
    bool FShort = false;
};

// Appends little-endian values to a growing byte vector.
class TByteWriter {
public:
    explicit TByteWriter(std::vector<std::uint8_t>& out) : FOut(out) {}

    void U8(std::uint8_t v) { FOut.push_back(v); }
    void U16(std::uint16_t v) { Put(v, 2); }
    void U32(std::uint32_t v) { Put(v, 4); }
    void U64(std::uint64_t v) { Put(v, 8); }
    void Bytes(const void* p, std::size_t n);
    void Str(const std::string& s) { Bytes(s.data(), s.size()); }
    std::size_t Size() const { return FOut.size(); }

private:
    void Put(std::uint64_t v, unsigned n);
    std::vector<std::uint8_t>& FOut;
};

// Little-endian helpers for fixed places in a buffer the caller has checked.
inline std::uint16_t GetLE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t GetLE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t GetLE64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(GetLE32(p)) | (static_cast<std::uint64_t>(GetLE32(p + 4)) << 32);
}
inline void PutLE16(std::uint8_t* p, std::uint16_t v) { p[0] = v & 0xFF; p[1] = v >> 8; }
inline void PutLE32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutLE64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace pandrel
