// HMAC over a registry hash.
#include "crypto/Hmac.h"

#include <cstring>

#include "base/SecureBytes.h"
#include "crypto/DecUtil.h"

namespace pandrel {

THMAC_Context::~THMAC_Context() { SecureWipe(hmacbuf, sizeof(hmacbuf)); }

void HmacStart(THMAC_Context& Context, PHashDesc Desc, const void* Key, std::size_t KeyLen) {
    // The reset comes first, so a start with an unusable descriptor leaves phashd null and later
    // calls do nothing. It also zeroes hmacbuf, which pads a shorter key to the block length.
    Context = THMAC_Context();
    if (!HashDescFitsBuffers(Desc)) return;
    Context.phashd = Desc;
    const std::size_t blockLen = Desc->HBlockLen;
    // For example, with a 64-byte block a 100-byte key becomes its digest followed by zeros.
    if (KeyLen > blockLen) {
        THashDigest d;
        HashDescDigest(Desc, d, Key, KeyLen);
        std::memcpy(Context.hmacbuf, d.Bytes, Desc->HDigestlen);
    } else if (KeyLen) {
        std::memcpy(Context.hmacbuf, Key, KeyLen);
    }
    // Only the first blockLen bytes are padded; the rest stays zero.
    for (std::size_t i = 0; i < blockLen; ++i) Context.hmacbuf[i] ^= 0x36;
    Desc->HInit(Context.hashctx);
    Desc->HUpdateXL(Context.hashctx, Context.hmacbuf, blockLen);
    // The hash's schedule held the padded key.
    WipeStackBelow();
}

void HmacFeed(THMAC_Context& Context, const void* Data, std::size_t Len) {
    if (!Context.phashd) return;
    Context.phashd->HUpdateXL(Context.hashctx, Data, Len);
}

void HmacFinish(THMAC_Context& Context, THashDigest& Mac) {
    PHashDesc d = Context.phashd;
    if (!d) return;
    // Mac first receives the inner digest. That digest is then hashed after the outer pad, and the
    // result overwrites Mac with the HMAC.
    d->HFinal(Context.hashctx, Mac);
    const std::size_t blockLen = d->HBlockLen;
    // 0x36 ^ 0x6A = 0x5C: the inner pad becomes the outer pad.
    for (std::size_t i = 0; i < blockLen; ++i) Context.hmacbuf[i] ^= 0x6A;
    d->HInit(Context.hashctx);
    d->HUpdateXL(Context.hashctx, Context.hmacbuf, blockLen);
    d->HUpdateXL(Context.hashctx, Mac.Bytes, d->HDigestlen);
    d->HFinal(Context.hashctx, Mac);
    WipeStackBelow();
}

}  // namespace pandrel
