// The PBKDF2 key generator.
#include "crypto/Pbkdf2.h"

#include "crypto/KeyDeriv.h"

namespace pandrel {

TPBKDF2::TPBKDF2(std::string_view Password, std::size_t SaltSize, std::int32_t Iterations)
    : FIterationNumber(Iterations), FSaltValue(SaltSize), FPassword(ToSecure(Password)) {
    // A repeated salt would repeat the AES key and keystream, so it comes from the kernel, never a clock seed.
    if (SaltSize) RandomBytes(FSaltValue.data(), SaltSize);
}

TPBKDF2::TPBKDF2(std::string_view Password, const void* Salt, std::size_t SaltLength, std::int32_t Iterations)
    : FIterationNumber(Iterations),
      FSaltValue(static_cast<const std::uint8_t*>(Salt), static_cast<const std::uint8_t*>(Salt) + (Salt ? SaltLength : 0)),
      FPassword(ToSecure(Password)) {}

TSecureBytes TPBKDF2::GetKeyBytes(std::size_t Cb) const {
    TSecureBytes key(Cb);
    GetKeyBytes(Cb, key.data());
    return key;
}

void TPBKDF2::GetKeyBytes(std::size_t Cb, void* Key) const {
    DerivePbkdf2Sha1(FPassword.data(), FPassword.size(), FSaltValue.data(), FSaltValue.size(), FIterationNumber, Key, Cb);
}

}  // namespace pandrel
