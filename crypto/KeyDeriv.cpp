// PBKDF2 over HMAC. The pad states are hashed once per derivation, not once per iteration: each iteration
// then costs two compressions instead of four, with the same output. With the SHA instructions, the iterations
// of up to four output blocks run side by side with their states in registers.
#include "crypto/KeyDeriv.h"

#include <algorithm>
#include <cstring>

#include "base/Error.h"
#include "base/SecureBytes.h"
#include "crypto/DecUtil.h"
#include "crypto/Hmac.h"
#include "crypto/Sha1.h"

#if defined(__x86_64__) || defined(__i386__)
#define PANDREL_SHA_NI 1
#include "crypto/Sha1Ni.h"
#endif

namespace pandrel {

namespace {

// The SHA-1 states after the inner and the outer pad block of an HMAC key.
struct TPadStates {
    std::uint32_t Inner[5];
    std::uint32_t Outer[5];
    ~TPadStates() { SecureWipe(this, sizeof(*this)); }
};

void MakePadStates(const THMAC_Context& keyed, TPadStates& states) {
    // keyed.hashctx has absorbed the inner pad block; the outer state is made here from the same pad.
    std::memcpy(states.Inner, keyed.hashctx.Hash, sizeof(states.Inner));
    std::uint8_t opad[64];
    for (int i = 0; i < 64; ++i) opad[i] = keyed.hmacbuf[i] ^ 0x6A;
    states.Outer[0] = 0x67452301;
    states.Outer[1] = 0xEFCDAB89;
    states.Outer[2] = 0x98BADCFE;
    states.Outer[3] = 0x10325476;
    states.Outer[4] = 0xC3D2E1F0;
    Sha1Compress(states.Outer, opad, 1);
    SecureWipe(opad, sizeof(opad));
}

// SHA-1 with the message U (20 bytes) after one pad block: the padded last block is fixed, so each
// iteration is one compression per pad with no buffering.
void Sha1Iterations(const TPadStates& pads, const std::uint8_t* firstMac, std::int32_t iterations,
                    std::uint8_t* acc) {
    std::uint32_t inner[5], outer[5];
    std::memcpy(inner, pads.Inner, sizeof(inner));
    std::memcpy(outer, pads.Outer, sizeof(outer));

    // One block: 20 bytes of message, 0x80, zeros, and the bit length of pad block + 20 bytes (672).
    std::uint8_t block[64] = {};
    std::memcpy(block, firstMac, 20);
    block[20] = 0x80;
    block[62] = 0x02;
    block[63] = 0xA0;
    for (std::int32_t it = 1; it < iterations; ++it) {
        std::uint32_t s[5];
        std::memcpy(s, inner, sizeof(s));
        Sha1Compress(s, block, 1);
        for (int w = 0; w < 5; ++w)
            for (int k = 0; k < 4; ++k) block[4 * w + k] = static_cast<std::uint8_t>(s[w] >> (24 - 8 * k));
        std::memcpy(s, outer, sizeof(s));
        Sha1Compress(s, block, 1);
        for (int w = 0; w < 5; ++w)
            for (int k = 0; k < 4; ++k) block[4 * w + k] = static_cast<std::uint8_t>(s[w] >> (24 - 8 * k));
        for (int i = 0; i < 20; ++i) acc[i] ^= block[i];
        SecureWipe(s, sizeof(s));
    }
    SecureWipe(block, sizeof(block));
    SecureWipe(inner, sizeof(inner));
    SecureWipe(outer, sizeof(outer));
}

#ifdef PANDREL_SHA_NI
// The iterations 2 .. Iterations of Lanes output blocks at once; the lanes are independent, so the processor
// overlaps their compressions, which one block alone would leave waiting on each other. firstMacs holds each
// lane's U1 (20 bytes), acc receives each lane's 20 output bytes.
template <int Lanes>
PANDREL_SHA_TARGET void Sha1IterationsNi(const TPadStates& pads, const std::uint8_t* firstMacs, std::int32_t iterations,
                                         std::uint8_t* acc) {
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    const __m128i highLane = _mm_set_epi32(-1, 0, 0, 0);
    // After the 20 bytes of U: the 0x80 byte, zeros, and the bit length of pad block and U (672).
    const __m128i pad1 = _mm_set_epi32(0, static_cast<int>(0x80000000u), 0, 0);
    const __m128i zero = _mm_setzero_si128();
    const __m128i length = _mm_set_epi32(0, 0, 0, 672);
    const TShaNiState inner = LoadShaNiState(pads.Inner), outer = LoadShaNiState(pads.Outer);
    TShaNiState u[Lanes], t[Lanes], sum[Lanes];
    for (int l = 0; l < Lanes; ++l) {
        const std::uint8_t* mac = firstMacs + 20 * l;
        const std::uint32_t w4 = std::uint32_t(mac[16]) << 24 | std::uint32_t(mac[17]) << 16 |
                                 std::uint32_t(mac[18]) << 8 | mac[19];
        u[l] = {_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mac)), reverse),
                _mm_set_epi32(static_cast<int>(w4), 0, 0, 0)};
        sum[l] = u[l];
    }
    for (std::int32_t it = 1; it < iterations; ++it) {
        for (int l = 0; l < Lanes; ++l)
            t[l] = CompressNi(inner, u[l].Abcd, _mm_or_si128(_mm_and_si128(u[l].E, highLane), pad1), zero, length);
        for (int l = 0; l < Lanes; ++l)
            u[l] = CompressNi(outer, t[l].Abcd, _mm_or_si128(_mm_and_si128(t[l].E, highLane), pad1), zero, length);
        for (int l = 0; l < Lanes; ++l) {
            sum[l].Abcd = _mm_xor_si128(sum[l].Abcd, u[l].Abcd);
            sum[l].E = _mm_xor_si128(sum[l].E, u[l].E);
        }
    }
    for (int l = 0; l < Lanes; ++l) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + 20 * l), _mm_shuffle_epi8(sum[l].Abcd, reverse));
        const std::uint32_t w4 = static_cast<std::uint32_t>(_mm_extract_epi32(sum[l].E, 3));
        for (int k = 0; k < 4; ++k) acc[20 * l + 16 + k] = static_cast<std::uint8_t>(w4 >> (24 - 8 * k));
    }
    SecureWipe(u, sizeof(u));
    SecureWipe(t, sizeof(t));
    SecureWipe(sum, sizeof(sum));
}

// Iterations of Count blocks (their U1 in firstMacs, 20 bytes each) into acc, four at a time.
void Sha1IterationsHardware(const TPadStates& pads, const std::uint8_t* firstMacs, std::size_t count,
                            std::int32_t iterations, std::uint8_t* acc) {
    for (std::size_t b = 0; b < count;) {
        const std::size_t lanes = std::min<std::size_t>(4, count - b);
        switch (lanes) {
        case 1: Sha1IterationsNi<1>(pads, firstMacs + 20 * b, iterations, acc + 20 * b); break;
        case 2: Sha1IterationsNi<2>(pads, firstMacs + 20 * b, iterations, acc + 20 * b); break;
        case 3: Sha1IterationsNi<3>(pads, firstMacs + 20 * b, iterations, acc + 20 * b); break;
        default: Sha1IterationsNi<4>(pads, firstMacs + 20 * b, iterations, acc + 20 * b); break;
        }
        b += lanes;
    }
}
#endif

}  // namespace

std::int32_t DerivePbkdf2(PHashDesc Desc, const void* Password, std::size_t PasswordLen, const void* Salt,
                          std::size_t SaltLen, std::int32_t Iterations, void* DK, std::size_t DKLen) {
    if (!Desc) return 1;
    const std::size_t hLen = Desc->HDigestlen;
    if (hLen == 0 || !HashDescFitsBuffers(Desc)) return 2;
    const bool sha1 = Desc->HInit == Sha1Start && Desc->HFinal == Sha1Finish && Desc->HUpdateXL == Sha1Feed;
    auto* out = static_cast<std::uint8_t*>(DK);
    // One block even for DKLen 0, as the standard's block count formula gives.
    const std::size_t blocks = DKLen == 0 ? 1 : (DKLen - 1) / hLen + 1;

    THMAC_Context keyed;
    HmacStart(keyed, Desc, Password, PasswordLen);
    TPadStates pads;
    if (sha1) MakePadStates(keyed, pads);
    std::uint8_t counter[4] = {0, 0, 0, 0};
    // U1 of the next block: the HMAC of the salt and the block's number, counted from 1, big-endian.
    auto firstMac = [&](THashDigest& mac) {
        for (int i = 3; i >= 0 && ++counter[i] == 0; --i) {
        }
        THMAC_Context ctx = keyed;
        HmacFeed(ctx, Salt, SaltLen);
        HmacFeed(ctx, counter, 4);
        HmacFinish(ctx, mac);
    };
    std::size_t written = 0;

#ifdef PANDREL_SHA_NI
    if (sha1 && Iterations > 0 && Sha1HardwareInUse()) {
        for (std::size_t b = 0; b < blocks; b += 4) {
            const std::size_t count = std::min<std::size_t>(4, blocks - b);
            std::uint8_t macs[4 * 20], acc[4 * 20];
            for (std::size_t l = 0; l < count; ++l) {
                THashDigest mac;
                firstMac(mac);
                std::memcpy(macs + 20 * l, mac.Bytes, 20);
            }
            Sha1IterationsHardware(pads, macs, count, Iterations, acc);
            const std::size_t n = std::min(20 * count, DKLen - written);
            if (n) std::memcpy(out + written, acc, n);
            written += n;
            SecureWipe(macs, sizeof(macs));
            SecureWipe(acc, sizeof(acc));
        }
        WipeStackBelow();
        return 0;
    }
#endif

    for (std::size_t b = 0; b < blocks; ++b) {
        std::uint8_t acc[64] = {};
        if (Iterations > 0) {
            THashDigest mac;
            firstMac(mac);
            std::memcpy(acc, mac.Bytes, hLen);
            if (sha1) {
                Sha1Iterations(pads, mac.Bytes, Iterations, acc);
            } else {
                THMAC_Context ctx;
                for (std::int32_t it = 1; it < Iterations; ++it) {
                    ctx = keyed;
                    HmacFeed(ctx, mac.Bytes, hLen);
                    HmacFinish(ctx, mac);
                    for (std::size_t i = 0; i < hLen; ++i) acc[i] ^= mac.Bytes[i];
                }
            }
        }
        std::size_t n = std::min(hLen, DKLen - written);
        if (n) std::memcpy(out + written, acc, n);
        written += n;
        SecureWipe(acc, sizeof(acc));
    }
    WipeStackBelow();
    return 0;
}

std::int32_t DerivePbkdf2Sha1(const void* Password, std::size_t PasswordLen, const void* Salt, std::size_t SaltLen,
                              std::int32_t Iterations, void* DK, std::size_t DKLen) {
    std::int32_t rc = DerivePbkdf2(HashDescFindById(C_SHA1_AlgNum), Password, PasswordLen, Salt, SaltLen, Iterations,
                                   DK, DKLen);
    if (rc != 0) throw EPandrelError("Internal error 254: SHA-1 is missing from the hash registry");
    return rc;
}

}  // namespace pandrel
