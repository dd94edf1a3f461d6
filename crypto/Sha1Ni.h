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

// One compression (Intel SHA extensions: four rounds per instruction, the schedule four words at a time).
PANDREL_SHA_TARGET __attribute__((always_inline)) inline TShaNiState CompressNi(const TShaNiState& s, __m128i m0,
                                                                              __m128i m1, __m128i m2, __m128i m3) {
    __m128i w[20] = {m0, m1, m2, m3};
    for (int i = 4; i < 20; ++i)
        w[i] = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w[i - 4], w[i - 3]), w[i - 2]), w[i - 1]);
    __m128i abcd = s.Abcd, prev = abcd;
    __m128i e = _mm_add_epi32(s.E, w[0]);
    abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
    for (int i = 1; i < 5; ++i) {
        e = _mm_sha1nexte_epu32(prev, w[i]);
        prev = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
    }
    for (int i = 5; i < 10; ++i) {
        e = _mm_sha1nexte_epu32(prev, w[i]);
        prev = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e, 1);
    }
    for (int i = 10; i < 15; ++i) {
        e = _mm_sha1nexte_epu32(prev, w[i]);
        prev = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e, 2);
    }
    for (int i = 15; i < 20; ++i) {
        e = _mm_sha1nexte_epu32(prev, w[i]);
        prev = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e, 3);
    }
    return {_mm_add_epi32(abcd, s.Abcd), _mm_sha1nexte_epu32(prev, s.E)};
}

}  // namespace pandrel
