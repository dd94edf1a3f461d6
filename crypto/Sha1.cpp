// SHA-1: a portable compression function and one on the x86 SHA extensions, chosen at run time.
#include "crypto/Sha1.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define PANDREL_SHA_NI 1
#include "crypto/Sha1Ni.h"
#endif

namespace pandrel {

namespace {

const std::uint32_t Sha1Oid[6] = {1, 3, 14, 3, 2, 26};

std::uint32_t Load32BE(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint32_t Rol(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void CompressPortable(std::uint32_t state[5], const std::uint8_t* blocks, std::size_t count) {
    for (; count > 0; --count, blocks += 64) {
        std::uint32_t w[80];
        for (int t = 0; t < 16; ++t) w[t] = Load32BE(blocks + 4 * t);
        for (int t = 16; t < 80; ++t) w[t] = Rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        for (int t = 0; t < 80; ++t) {
            std::uint32_t f, k;
            if (t < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (t < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (t < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            std::uint32_t tmp = Rol(a, 5) + f + e + k + w[t];
            e = d;
            d = c;
            c = Rol(b, 30);
            b = a;
            a = tmp;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

#ifdef PANDREL_SHA_NI
PANDREL_SHA_TARGET void CompressShaNi(std::uint32_t state[5], const std::uint8_t* blocks, std::size_t count) {
    const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    TShaNiState s = LoadShaNiState(state);
    for (; count > 0; --count, blocks += 64) {
        __m128i w[4];
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), mask);
        s = CompressNi(s, w[0], w[1], w[2], w[3]);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(s.Abcd, 0x1B));
    state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(s.E, 3));
}

// Asked through cpuid directly: not every compiler knows the "sha" feature name of __builtin_cpu_supports.
bool DetectShaNi() {
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    bool ssse3 = ecx & bit_SSSE3, sse41 = ecx & bit_SSE4_1;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return ssse3 && sse41 && (ebx & bit_SHA);
}
#else
bool DetectShaNi() { return false; }
#endif

const bool HardwareAvailable = DetectShaNi();
std::atomic<bool> UseHardware{true};

}  // namespace

void Sha1Compress(std::uint32_t State[5], const std::uint8_t* Blocks, std::size_t BlockCount) {
#ifdef PANDREL_SHA_NI
    if (HardwareAvailable && UseHardware.load(std::memory_order_relaxed)) {
        CompressShaNi(State, Blocks, BlockCount);
        return;
    }
#endif
    CompressPortable(State, Blocks, BlockCount);
}

bool Sha1HardwareAvailable() { return HardwareAvailable; }
void Sha1UseHardware(bool Use) { UseHardware = Use; }
bool Sha1HardwareInUse() { return HardwareAvailable && UseHardware.load(std::memory_order_relaxed); }

void Sha1Start(THashContext& Context) {
    Context = THashContext();
    Context.Hash[0] = 0x67452301;
    Context.Hash[1] = 0xEFCDAB89;
    Context.Hash[2] = 0x98BADCFE;
    Context.Hash[3] = 0x10325476;
    Context.Hash[4] = 0xC3D2E1F0;
}

void Sha1Feed(THashContext& Context, const void* Msg, std::size_t Len) {
    if (Len == 0) return;
    auto* p = static_cast<const std::uint8_t*>(Msg);
    // The 64-bit bit count in MLen[0] (low) and MLen[1] (high).
    std::uint64_t bits = (std::uint64_t(Context.MLen[1]) << 32 | Context.MLen[0]) + std::uint64_t(Len) * 8;
    Context.MLen[0] = static_cast<std::uint32_t>(bits);
    Context.MLen[1] = static_cast<std::uint32_t>(bits >> 32);
    if (Context.Index > 0) {
        std::size_t take = std::min<std::size_t>(64 - static_cast<std::size_t>(Context.Index), Len);
        std::memcpy(Context.Buffer + Context.Index, p, take);
        Context.Index += static_cast<std::int32_t>(take);
        p += take;
        Len -= take;
        if (Context.Index < 64) return;
        Sha1Compress(Context.Hash, Context.Buffer, 1);
        Context.Index = 0;
    }
    // Whole blocks straight from the input.
    if (Len >= 64) {
        Sha1Compress(Context.Hash, p, Len / 64);
        p += Len / 64 * 64;
        Len %= 64;
    }
    std::memcpy(Context.Buffer, p, Len);
    Context.Index = static_cast<std::int32_t>(Len);
}

void Sha1Finish(THashContext& Context, THashDigest& Digest) {
    std::size_t i = static_cast<std::size_t>(Context.Index);
    Context.Buffer[i++] = 0x80;
    if (i > 56) {
        std::memset(Context.Buffer + i, 0, 64 - i);
        Sha1Compress(Context.Hash, Context.Buffer, 1);
        i = 0;
    }
    std::memset(Context.Buffer + i, 0, 56 - i);
    std::uint64_t bits = std::uint64_t(Context.MLen[1]) << 32 | Context.MLen[0];
    for (int k = 0; k < 8; ++k) Context.Buffer[56 + k] = static_cast<std::uint8_t>(bits >> (56 - 8 * k));
    Sha1Compress(Context.Hash, Context.Buffer, 1);
    std::memset(Digest.Bytes, 0, sizeof(Digest.Bytes));
    for (int w = 0; w < 5; ++w)
        for (int k = 0; k < 4; ++k) Digest.Bytes[4 * w + k] = static_cast<std::uint8_t>(Context.Hash[w] >> (24 - 8 * k));
    Context = THashContext();
}

PHashDesc Sha1Descriptor() {
    static const THashDesc desc = [] {
        THashDesc d;
        d.HSig = C_HashSig;
        d.HDSize = C_HashDescSize;
        d.HDVersion = C_HashVers;
        d.HBlockLen = 64;
        d.HDigestlen = 20;
        d.HInit = Sha1Start;
        d.HFinal = Sha1Finish;
        d.HUpdateXL = Sha1Feed;
        d.HAlgNum = C_SHA1_AlgNum;
        d.HName = "SHA1";
        d.HPtrOID = Sha1Oid;
        d.HLenOID = 6;
        return d;
    }();
    return &desc;
}

}  // namespace pandrel
