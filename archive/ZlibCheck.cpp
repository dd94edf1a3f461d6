// zlib result checks.
#include "archive/ZlibCheck.h"

#include <string>

namespace pandrel {

// Zero and positive results pass through. A negative one is thrown with its number in the message.
std::int32_t CompressionCheck(std::int32_t code) {
    if (code < 0) throw ECompressionError("error " + std::to_string(code));
    return code;
}

std::int32_t DecompressionCheck(std::int32_t code) {
    // Unlike the compression check, this message leaves out the code.
    if (code < 0) throw EDecompressionError("error");
    return code;
}

}  // namespace pandrel
