// PBKDF2 over HMAC. The pad states are hashed once per derivation, not once per iteration: each iteration
// then costs two compressions instead of four, with the same output.
#include "crypto/KeyDeriv.h"

#include <algorithm>
#include <cstring>

#include "base/Error.h"
#include "base/SecureBytes.h"
#include "crypto/DecUtil.h"
#include "crypto/Hmac.h"
#include "crypto/Sha1.h"

namespace pandrel {

namespace {

// SHA-1 with the message U (20 bytes) after one pad block: the padded last block is fixed, so each
// iteration is one compression per pad with no buffering.
void Sha1Iterations(const THMAC_Context& keyed, const std::uint8_t* firstMac, std::int32_t iterations,
                    std::uint8_t* acc) {
    // keyed.hashctx has absorbed the inner pad block; the outer state is made here from the same pad.
    std::uint32_t inner[5], outer[5];
    std::memcpy(inner, keyed.hashctx.Hash, sizeof(inner));
    std::uint8_t opad[64];
    for (int i = 0; i < 64; ++i) opad[i] = keyed.hmacbuf[i] ^ 0x6A;
    outer[0] = 0x67452301;
    outer[1] = 0xEFCDAB89;
    outer[2] = 0x98BADCFE;
    outer[3] = 0x10325476;
    outer[4] = 0xC3D2E1F0;
    Sha1Compress(outer, opad, 1);
    SecureWipe(opad, sizeof(opad));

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
    std::uint8_t counter[4] = {0, 0, 0, 0};
    std::size_t written = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        for (int i = 3; i >= 0 && ++counter[i] == 0; --i) {
        }
        std::uint8_t acc[64] = {};
        if (Iterations > 0) {
            THMAC_Context ctx = keyed;
            THashDigest mac;
            HmacFeed(ctx, Salt, SaltLen);
            HmacFeed(ctx, counter, 4);
            HmacFinish(ctx, mac);
            std::memcpy(acc, mac.Bytes, hLen);
            if (sha1) {
                Sha1Iterations(keyed, mac.Bytes, Iterations, acc);
            } else {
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
