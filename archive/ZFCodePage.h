// The two 8-bit code pages of stored names: Windows-1252 ("ANSI") and code page 437 ("OEM"), from our own
// tables, with conversions to and from UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "base/Bytes.h"

namespace pandrel {

enum class TZFCodePage { cpAnsi, cpOem };

// The character a byte stands for. Every byte has one: the five bytes that Windows-1252 leaves undefined
// stand for the C1 controls of the same value (0x81, 0x8D, 0x8F, 0x90, 0x9D).
char32_t ZFCodePageChar(TZFCodePage cp, unsigned char b) noexcept;

// Decodes 8-bit bytes; never fails.
std::string ZFCodePageToUtf8(std::string_view bytes, TZFCodePage cp);

// Encodes UTF-8 text. Returns False when the text is not well-formed UTF-8 or holds a character the code page
// lacks; those characters become "?" in bytes.
bool ZFUtf8ToCodePage(std::string_view text, TZFCodePage cp, TRawByteString& bytes);

// Byte for byte conversion between the two code pages (same length); a character the target lacks becomes "?".
TRawByteString ZFAnsiToOem(std::string_view bytes);
TRawByteString ZFOemToAnsi(std::string_view bytes);

}  // namespace pandrel
