// The key generator of one password and salt: PBKDF2-HMAC-SHA1, as the AES transform uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/SecureBytes.h"

namespace pandrel {

// Holds copies of the password and salt (wiped when released). Not shared between threads.
class TPBKDF2 {
public:
    // A new random salt of SaltSize bytes from the kernel's random source.
    TPBKDF2(std::string_view Password, std::size_t SaltSize, std::int32_t Iterations);
    // A copy of the first SaltLength bytes of Salt.
    TPBKDF2(std::string_view Password, const void* Salt, std::size_t SaltLength, std::int32_t Iterations);
    virtual ~TPBKDF2() = default;

    // Cb bytes of PBKDF2-HMAC-SHA1 of the password and salt; the same bytes on every call.
    TSecureBytes GetKeyBytes(std::size_t Cb) const;
    // Fills Cb bytes at Key with the same.
    void GetKeyBytes(std::size_t Cb, void* Key) const;
    void Initialize() {}
    void Reset() {}
    std::int32_t IterationCount() const { return FIterationNumber; }
    // A copy of the salt that outlives the object.
    TSecureBytes GetSaltValue() const { return FSaltValue; }
    std::size_t SaltLength() const { return FSaltValue.size(); }

private:
    std::int32_t FIterationNumber;
    TSecureBytes FSaltValue;
    TSecureString FPassword;
};

}  // namespace pandrel
