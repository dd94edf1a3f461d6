// UTF-8 and UTF-16 conversions. Text inside the program is UTF-8; the Unicode-name record and a few
// library routines work on UTF-16 code units.
#pragma once

#include <string>
#include <string_view>

namespace pandrel {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view s) noexcept;
// True when some byte is 0x80 or above.
bool HasNonAscii(std::string_view s) noexcept;

// Ill-formed input becomes U+FFFD, one for each maximal ill-formed subsequence.
std::u16string Utf8ToUtf16(std::string_view s);
// A lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);

// Appends the UTF-8 form of one code point (which must be a scalar value).
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace pandrel
