// Texts of the stream exceptions.
#include "base/Error.h"

namespace pandrel {

// The message is a fixed lead, the file name in quotes, then the reason; ErrNo stays 0 until the
// thrower sets it.
EFOpenError::EFOpenError(const std::string& fileName, const std::string& reason)
    : EStreamError("Cannot open file \"" + fileName + "\". " + reason) {}

// Built the same way as the open error, with a different lead.
EFCreateError::EFCreateError(const std::string& fileName, const std::string& reason)
    : EStreamError("Cannot create file \"" + fileName + "\". " + reason) {}

}  // namespace pandrel
