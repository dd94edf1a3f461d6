// The encryption of an entry: traditional PKWARE or WinZip AES with its key length.
#pragma once

#include <cstdint>

namespace pandrel {

enum class TZFCryptoAlgorithm : std::uint8_t { caPkzipClassic = 0, caAES_128 = 1, caAES_192 = 2, caAES_256 = 3 };

}  // namespace pandrel
