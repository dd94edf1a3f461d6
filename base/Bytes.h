// Byte strings kept exactly as a ZIP record stores them (stored names, comments, passwords).
#pragma once

#include <string>

namespace pandrel {

// Bytes, not text: no code page or UTF-8 is implied.
using TRawByteString = std::string;

}  // namespace pandrel
