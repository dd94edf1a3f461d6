// MD4 and the block buffering shared with RIPEMD-256.
#include "crypto/HashMD4.h"

#include <bit>
#include <cstring>

#include "base/SecureBytes.h"
#include "crypto/DecUtil.h"

namespace pandrel {

// DigestKey hands out FDigest as raw bytes, which equal the little-endian word output only on a
// little-endian machine.
static_assert(std::endian::native == std::endian::little, "the digest is read as little-endian words in place");

namespace {

TRef<THash> Create(TProtection* p) { return TRef<THash>(new THash_MD4(p)); }
// The class reference gives a 16-byte digest, the four state words.
const THashClassInfo Md4Class{"THash_MD4", 16, Create};

std::uint32_t Load32LE(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace

THashClass THash_MD4::Class() { return &Md4Class; }

THash_MD4::~THash_MD4() { SecureWipe(FDigest, sizeof(FDigest)); SecureWipe(FBuffer, sizeof(FBuffer)); }

const std::uint8_t* THash_MD4::KnownAnswer() const { RaiseNotImplemented("Not implemented 28"); }

// Shared by MD4 and RIPEMD-256. It clears the buffer and all ten state words, loads Count words
// (at most 10), resets the byte count and calls Protect(true) as THash::Init would.
void THash_MD4::SetInitialState(const std::uint32_t* Words, int Count) {
    std::memset(FBuffer, 0, sizeof(FBuffer));
    std::memset(FDigest, 0, sizeof(FDigest));
    std::memcpy(FDigest, Words, sizeof(std::uint32_t) * static_cast<std::size_t>(Count));
    FCount = 0;
    Protect(true);
}

void THash_MD4::Init() {
    static const std::uint32_t iv[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    SetInitialState(iv, 4);
}

void THash_MD4::Calc(const void* Data, std::int64_t DataSize) {
    if (DataSize <= 0) return;
    auto* p = static_cast<const std::uint8_t*>(Data);
    std::size_t size = static_cast<std::size_t>(DataSize);
    // FCount % 64 is the number of bytes already waiting in FBuffer. Example: with 60 waiting and
    // DataSize 10, 4 bytes complete the buffer, it is compressed, and the other 6 start a new
    // buffer; with DataSize 3 they are only appended, as 4 > 3.
    std::size_t i = static_cast<std::size_t>(FCount % 64);
    FCount += size;
    if (i > 0) {
        if (64 - i > size) {
            std::memcpy(FBuffer + i, p, size);
            return;
        }
        std::memcpy(FBuffer + i, p, 64 - i);
        CompressBlock(FBuffer);
        p += 64 - i;
        size -= 64 - i;
    }
    // Whole blocks are compressed straight from the caller's memory without being copied.
    for (; size >= 64; size -= 64, p += 64) CompressBlock(p);
    std::memcpy(FBuffer, p, size);
}

void THash_MD4::Done() {
    std::size_t i = static_cast<std::size_t>(FCount % 64);
    FBuffer[i++] = 0x80;
    // The 0x80 byte must be followed by zeros and an 8-byte bit count at offsets 56 to 63.
    // Example: with 55 bytes waiting, 0x80 goes to 55 and the count fits; with 56, i becomes 57,
    // so a block padded with zeros is compressed first.
    if (i > 56) {
        std::memset(FBuffer + i, 0, 64 - i);
        CompressBlock(FBuffer);
        i = 0;
    }
    std::memset(FBuffer + i, 0, 64 - i);
    const std::uint64_t bits = FCount * 8;
    // The bit count is written low byte first at offset 56; FCount * 8 wraps modulo 2^64.
    for (int k = 0; k < 8; ++k) FBuffer[56 + k] = static_cast<std::uint8_t>(bits >> (8 * k));
    CompressBlock(FBuffer);
    // The buffer held message bytes; after clearing it, only the digest remains in FDigest.
    std::memset(FBuffer, 0, sizeof(FBuffer));
    Protect(false);
}

const std::uint8_t* THash_MD4::DigestKey() const { return reinterpret_cast<const std::uint8_t*>(FDigest); }

// Three rounds of 16 steps run over the 16 little-endian message words. Round one takes them in
// order, round two in k2 order with 0x5A827999 added, and round three in k3 order with 0x6ED9EBA1;
// the result is added into the state.
void THash_MD4::CompressBlock(const std::uint8_t* Block) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = Load32LE(Block + 4 * i);
    std::uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3];
    auto f = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); };
    auto g = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (x & z) | (y & z); };
    auto h = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; };
    static const int s1[4] = {3, 7, 11, 19}, s2[4] = {3, 5, 9, 13}, s3[4] = {3, 9, 11, 15};
    static const int k2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    static const int k3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    // Each step updates one of a, b, c, d in turn (RFC 1320, 3.4).
    auto step = [&](std::uint32_t& r, std::uint32_t v, int s) { r = RotateLeft32(r + v, static_cast<unsigned>(s)); };
    for (int j = 0; j < 16; j += 4) {
        step(a, f(b, c, d) + x[j], s1[0]);
        step(d, f(a, b, c) + x[j + 1], s1[1]);
        step(c, f(d, a, b) + x[j + 2], s1[2]);
        step(b, f(c, d, a) + x[j + 3], s1[3]);
    }
    for (int j = 0; j < 16; j += 4) {
        step(a, g(b, c, d) + x[k2[j]] + 0x5A827999, s2[0]);
        step(d, g(a, b, c) + x[k2[j + 1]] + 0x5A827999, s2[1]);
        step(c, g(d, a, b) + x[k2[j + 2]] + 0x5A827999, s2[2]);
        step(b, g(c, d, a) + x[k2[j + 3]] + 0x5A827999, s2[3]);
    }
    for (int j = 0; j < 16; j += 4) {
        step(a, h(b, c, d) + x[k3[j]] + 0x6ED9EBA1, s3[0]);
        step(d, h(a, b, c) + x[k3[j + 1]] + 0x6ED9EBA1, s3[1]);
        step(c, h(d, a, b) + x[k3[j + 2]] + 0x6ED9EBA1, s3[2]);
        step(b, h(c, d, a) + x[k3[j + 3]] + 0x6ED9EBA1, s3[3]);
    }
    FDigest[0] += a;
    FDigest[1] += b;
    FDigest[2] += c;
    FDigest[3] += d;
    SecureWipe(x, sizeof(x));
}

}  // namespace pandrel
