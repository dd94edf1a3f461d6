// Exceptions for failures of zlib, and the checks that turn a negative zlib result into one.
#pragma once

#include <cstdint>

#include "base/Error.h"

namespace pandrel {

class EZlibError : public EPandrelError {
public:
    using EPandrelError::EPandrelError;
};
class ECompressionError : public EZlibError {
public:
    using EZlibError::EZlibError;
};
class EDecompressionError : public EZlibError {
public:
    using EZlibError::EZlibError;
};

// Return code unchanged when it is 0 or more (stream end and need-dictionary included); a negative code
// raises ECompressionError "error <code>" or EDecompressionError "error".
std::int32_t CompressionCheck(std::int32_t code);
std::int32_t DecompressionCheck(std::int32_t code);

}  // namespace pandrel
