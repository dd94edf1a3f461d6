// Name helpers of the engine: ASCII case folding, the wildcard matcher of file masks, and the choice between
// a code page and UTF-8 for the bytes a name is stored under.
#pragma once

#include <string>
#include <string_view>

#include "base/Bytes.h"

namespace pandrel {

// Only the ASCII letters change; no locale is consulted.
std::string ZFLowerCase(std::string_view s);
std::string ZFUpperCase(std::string_view s);

// Flags of ZFStringReplace.
constexpr unsigned rfReplaceAll = 1;
constexpr unsigned rfIgnoreCase = 2;  // ASCII letters only
std::string ZFStringReplace(std::string_view s, std::string_view oldPattern, std::string_view newPattern,
                            unsigned flags);

// Size of a string in bytes.
inline std::size_t ZFStringByteSize(std::string_view s) { return s.size(); }

// Wildcard match of one name against one mask: "*" any run of characters, "?" exactly one character (a
// UTF-8 sequence counts as one). A mask that is exactly "*.*" matches everything, also after a "*"; elsewhere
// "*.*" is matched literally, so "ab" does not match "a*.*". Runs in O(name x mask), never backtracks
// exponentially.
bool ZFMatchPattern(std::string_view element, std::string_view pattern, bool caseInsensitive);
inline bool ZFMatchesMask(std::string_view name, std::string_view mask, bool caseInsensitive = true) {
    return ZFMatchPattern(name, mask, caseInsensitive);
}

// A name as error texts quote it: whole up to 60 characters, else its first 60 followed by "…", so that a
// name of 64 KiB never fills a message. A name that is not well-formed UTF-8 is cut at 60 bytes.
std::string ZFShortName(std::string_view name);

// The bytes to store for a name (UTF-8 text). Returns False when the bytes are in the code page that is really
// stored (code page 437 when oemFileNames is on, else Windows-1252), so the caller writes them as they are and
// converts nothing further. Returns True when the bytes are the name's full UTF-8 form (never cut short); the
// caller then sets flag bit 11. UTF-8 is chosen when the name does not survive the round trip through that code
// page, and also when its code-page bytes would read back as UTF-8 (well-formed with a byte of 0x80 or above),
// since ZFFromStoredName would then decode them as UTF-8. A name that is not well-formed UTF-8 (a disk name in
// some other encoding) is stored as its bytes, unmarked.
bool ZFToStoredName(std::string_view name, TRawByteString& bytes, bool oemFileNames = false);

// The name for stored bytes: decoded as UTF-8 (result True) when the bytes are well-formed UTF-8 with at least
// one byte of 0x80 or above, else decoded from the given code page (result False; pure ASCII takes this way).
bool ZFFromStoredName(std::string_view bytes, std::string& name, bool oemFileNames = false);

}  // namespace pandrel
