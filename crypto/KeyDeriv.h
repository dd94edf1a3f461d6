// PBKDF2 (RFC 2898) with HMAC over any registry hash, and its fixed SHA-1 form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/HashDesc.h"

namespace pandrel {

// Derives DKLen bytes into DK. Returns 0 on success, 1 for a null descriptor, 2 for a digest length of 0 or one
// the buffers do not hold (also a block length they do not hold; see HashDescFitsBuffers).
// An iteration count of 0 or less gives zero bytes. Lengths are not limited to 16 bits.
std::int32_t DerivePbkdf2(PHashDesc Desc, const void* Password, std::size_t PasswordLen, const void* Salt,
                          std::size_t SaltLen, std::int32_t Iterations, void* DK, std::size_t DKLen);

// DerivePbkdf2 with the SHA-1 descriptor of slot 3. A registry without SHA-1 is an internal error.
std::int32_t DerivePbkdf2Sha1(const void* Password, std::size_t PasswordLen, const void* Salt, std::size_t SaltLen,
                              std::int32_t Iterations, void* DK, std::size_t DKLen);

}  // namespace pandrel
