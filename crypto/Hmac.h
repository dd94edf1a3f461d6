// HMAC (RFC 2104) over any hash of the descriptor registry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/HashDesc.h"

namespace pandrel {

// The state of one HMAC; the padded key and hash state are wiped when it is released.
struct THMAC_Context {
    THashContext hashctx;
    std::uint8_t hmacbuf[128] = {};  // the key padded with 0x36 (the inner pad)
    PHashDesc phashd = nullptr;      // null when started without a hash: Feed and Finish then do nothing

    THMAC_Context() = default;
    THMAC_Context(const THMAC_Context&) = default;
    THMAC_Context& operator=(const THMAC_Context&) = default;
    ~THMAC_Context();
};

// A key longer than the hash's block is replaced by its digest; one of exactly the block length is used as is.
// A descriptor whose lengths do not fit the buffers (see HashDescFitsBuffers) counts as none.
void HmacStart(THMAC_Context& Context, PHashDesc Desc, const void* Key, std::size_t KeyLen);
void HmacFeed(THMAC_Context& Context, const void* Data, std::size_t Len);
// The first HDigestlen bytes of Mac receive the HMAC.
void HmacFinish(THMAC_Context& Context, THashDigest& Mac);

}  // namespace pandrel
