// SHA-1: a portable compression function and one on the x86 SHA extensions, chosen at run time.
#include "crypto/Sha1.h"

#include <atomic>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define PANDREL_SHA_NI 1
#include "crypto/Sha1Ni.h"
#endif

namespace pandrel {

namespace {

// Six arcs, matching HLenOID in the descriptor.
const std::uint32_t Sha1Oid[6] = {1, 3, 14, 3, 2, 26};

// Big-endian, as SHA-1 reads its message words.
std::uint32_t Load32BE(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Called only with n = 1, 5 and 30, which keeps the right shift below 32.
std::uint32_t Rol(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// One of the 80 steps (FIPS 180-4, 6.1.2), unrolled at compile time. The five working words stay where they
// are and their names move instead: step T finds a in V[-T mod 5], b after it, and so on; so no word is copied
// and the compiler keeps all five in registers. The schedule is the 16-word window the standard allows
// (6.1.3), computed as the steps need it.
template <int T>
__attribute__((always_inline)) inline void Sha1Step(std::uint32_t (&V)[5], std::uint32_t (&W)[16],
                                                    const std::uint8_t* Block) {
    // Where a sits for step T. T = 0 gives V[0]; T = 1 gives V[4], the word step 0 wrote its new a
    // into; T = 5 gives V[0] again.
    constexpr int A = (5 - T % 5) % 5;
    std::uint32_t& a = V[A];
    std::uint32_t& b = V[(A + 1) % 5];
    // c and d are only read; e receives the new a and b is rotated in place, so step T + 1 finds
    // them under the next names.
    const std::uint32_t c = V[(A + 2) % 5], d = V[(A + 3) % 5];
    std::uint32_t& e = V[(A + 4) % 5];
    // The 16-word window. At T = 16 this reads W[13], W[8] and W[2], which are words 13, 8 and 2,
    // and the slot itself, which holds word 0; the new word 16 then replaces word 0.
    std::uint32_t& w = W[T % 16];
    if constexpr (T < 16)
        w = Load32BE(Block + 4 * T);
    else
        w = Rol(W[(T + 13) % 16] ^ W[(T + 8) % 16] ^ W[(T + 2) % 16] ^ w, 1);
    std::uint32_t f, k;
    // The round function and constant change every 20 steps, as FIPS 180-4 sets them; steps 20-39
    // and 60-79 both use parity.
    if constexpr (T < 20) {
        f = d ^ (b & (c ^ d));  // Ch
        k = 0x5A827999;
    } else if constexpr (T < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
    } else if constexpr (T < 60) {
        f = (b & c) | (d & (b | c));  // Maj
        k = 0x8F1BBCDC;
    } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
    }
    // This sum is the new a, left in e's slot, where the next step's naming finds it.
    e += Rol(a, 5) + f + k + w;
    b = Rol(b, 30);
}

// The comma fold runs the steps strictly in order 0 to 79.
template <std::size_t... T>
__attribute__((always_inline)) inline void Sha1Steps(std::uint32_t (&V)[5], std::uint32_t (&W)[16],
                                                     const std::uint8_t* Block, std::index_sequence<T...>) {
    (Sha1Step<static_cast<int>(T)>(V, W, Block), ...);
}

void CompressPortable(std::uint32_t state[5], const std::uint8_t* blocks, std::size_t count) {
    for (; count > 0; --count, blocks += 64) {
        // Needs no initial value: steps 0-15 write every slot before any later step reads it.
        std::uint32_t w[16];
        std::uint32_t v[5] = {state[0], state[1], state[2], state[3], state[4]};
        Sha1Steps(v, w, blocks, std::make_index_sequence<80>());
        // After 80 steps (a multiple of 5) every word is back under its own name.
        for (int i = 0; i < 5; ++i) state[i] += v[i];
    }
}

#ifdef PANDREL_SHA_NI
PANDREL_SHA_TARGET void CompressShaNi(std::uint32_t state[5], const std::uint8_t* blocks, std::size_t count) {
    // Reverses all 16 bytes of each load, turning big-endian message words into the instructions'
    // lane order.
    const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    // The state is loaded once and kept in registers across all blocks.
    TShaNiState s = LoadShaNiState(state);
    for (; count > 0; --count, blocks += 64) {
        __m128i w[4];
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), mask);
        s = CompressNi(s, w[0], w[1], w[2], w[3]);
    }
    // Shuffle 0x1B reverses the lane order back, so state[0..3] get a, b, c, d; e comes from lane
    // 3 of its register.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(s.Abcd, 0x1B));
    state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(s.E, 3));
}

// Asked through cpuid directly: not every compiler knows the "sha" feature name of __builtin_cpu_supports.
bool DetectShaNi() {
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    // SSSE3 covers _mm_shuffle_epi8 and SSE4.1 covers _mm_extract_epi32, as the target attribute
    // requires, alongside the SHA bit of leaf 7.
    bool ssse3 = ecx & bit_SSSE3, sse41 = ecx & bit_SSE4_1;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return ssse3 && sse41 && (ebx & bit_SHA);
}
#else
bool DetectShaNi() { return false; }
#endif

// Detected once during static initialization; later calls only read it.
const bool HardwareAvailable = DetectShaNi();
// Relaxed ordering is enough here: both paths give the same digest, so the switch guards no other
// data.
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

// Starting words from FIPS 180-4.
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
    // Fills a partial block first. With Index 60 and Len 10, 4 bytes complete the block, which is
    // compressed, and the other 6 are buffered with Index 6.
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
        // Whole blocks are compressed straight from the input, without being copied into the
        // buffer.
        Sha1Compress(Context.Hash, p, Len / 64);
        p += Len / 64 * 64;
        Len %= 64;
    }
    // Fewer than 64 bytes remain here and wait in the buffer.
    std::memcpy(Context.Buffer, p, Len);
    Context.Index = static_cast<std::int32_t>(Len);
}

void Sha1Finish(THashContext& Context, THashDigest& Digest) {
    std::size_t i = static_cast<std::size_t>(Context.Index);
    Context.Buffer[i++] = 0x80;
    // The 8-byte length needs bytes 56-63. With Index 55 the 0x80 byte ends at 56 and one block is
    // enough; with Index 56, i becomes 57 and an extra zero-padded block is compressed first.
    if (i > 56) {
        std::memset(Context.Buffer + i, 0, 64 - i);
        Sha1Compress(Context.Hash, Context.Buffer, 1);
        i = 0;
    }
    std::memset(Context.Buffer + i, 0, 56 - i);
    std::uint64_t bits = std::uint64_t(Context.MLen[1]) << 32 | Context.MLen[0];
    // The bit count is stored big-endian in the last 8 bytes.
    for (int k = 0; k < 8; ++k) Context.Buffer[56 + k] = static_cast<std::uint8_t>(bits >> (56 - 8 * k));
    Sha1Compress(Context.Hash, Context.Buffer, 1);
    // Digest bytes after the 20 SHA-1 bytes are zero.
    std::memset(Digest.Bytes, 0, sizeof(Digest.Bytes));
    for (int w = 0; w < 5; ++w)
        for (int k = 0; k < 4; ++k) Digest.Bytes[4 * w + k] = static_cast<std::uint8_t>(Context.Hash[w] >> (24 - 8 * k));
    // Resets the context, clearing the hash words and the buffered message bytes.
    Context = THashContext();
}

PHashDesc Sha1Descriptor() {
    // A function-local static is set up once, even with concurrent first calls, and the returned
    // pointer stays valid for the whole program.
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
