// The SHA-1 compression on the x86 SHA extensions, shared by the hash and by the key derivation's lanes.
// Included only where PANDREL_SHA_NI is defined; every function carries the instructions' target, and the
// caller checks at run time that the processor has them.
#pragma once

#include <cstdint>
#include <immintrin.h>

namespace pandrel {

#define PANDREL_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// A SHA-1 state in the instructions' order: a, b, c, d from the highest lane down, e in the highest lane of its
// own register (the others zero). A big-endian message block loaded with its 16 bytes reversed has the same
// order, so a digest enters the next compression as message words as it is.
struct TShaNiState {
    __m128i Abcd, E;
};

PANDREL_SHA_TARGET inline TShaNiState LoadShaNiState(const std::uint32_t* words) {
    return {_mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)), 0x1B),
            _mm_set_epi32(static_cast<int>(words[4]), 0, 0, 0)};
}

// Rounds 4*from .. 4*to - 1, which all use round function Function (the instruction takes it as an immediate).
template <int Function>
PANDREL_SHA_TARGET __attribute__((always_inline)) inline void ShaNiRounds(__m128i& abcd, __m128i& prev, const __m128i* w,
                                                                          int from, int to) {
    for (int i = from; i < to; ++i) {
        const __m128i e = _mm_sha1nexte_epu32(prev, w[i]);
        prev = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e, Function);
    }
}

// One compression (Intel SHA extensions: four rounds per instruction, the schedule four words at a time).
PANDREL_SHA_TARGET __attribute__((always_inline)) inline TShaNiState CompressNi(const TShaNiState& s, __m128i m0,
                                                                              __m128i m1, __m128i m2, __m128i m3) {
    __m128i w[20] = {m0, m1, m2, m3};
    for (int i = 4; i < 20; ++i)
        w[i] = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w[i - 4], w[i - 3]), w[i - 2]), w[i - 1]);
    __m128i prev = s.Abcd;
    __m128i abcd = _mm_sha1rnds4_epu32(s.Abcd, _mm_add_epi32(s.E, w[0]), 0);
    ShaNiRounds<0>(abcd, prev, w, 1, 5);
    ShaNiRounds<1>(abcd, prev, w, 5, 10);
    ShaNiRounds<2>(abcd, prev, w, 10, 15);
    ShaNiRounds<3>(abcd, prev, w, 15, 20);
    return {_mm_add_epi32(abcd, s.Abcd), _mm_sha1nexte_epu32(prev, s.E)};
}

}  // namespace pandrel
