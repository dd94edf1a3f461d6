// UTF-8 and UTF-16 conversions (RFC 3629, Unicode chapter 3 "best practice" for U+FFFD replacement).
#include "base/Utf.h"

#include <cstring>

#include <cstdint>

namespace pandrel {
namespace {

// Decodes one code point at s[i]; returns the length taken (at least 1) and sets cp, or U+FFFD when the
// sequence is ill-formed (then the length is that of the maximal ill-formed prefix).
std::size_t DecodeOne(std::string_view s, std::size_t i, char32_t& cp) {
    // Each byte is read as unsigned, so the range tests below hold even where char is signed.
    auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    std::uint8_t c = b(i);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t need;
    // The second byte's range depends on the lead: E0 and F0 raise its floor to shut out overlong
    // forms, ED lowers its ceiling to shut out surrogates, and F4 lowers it to stay at or below
    // U+10FFFF.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        // Stray continuation bytes and the leads C0, C1 and F5 to FF each become one U+FFFD for a
        // single byte.
        cp = 0xFFFD;
        return 1;
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) break;
        std::uint8_t t = b(i + k);
        if (t < lo || t > hi) break;
        // Only the second byte has a narrowed range; every later one must be 80..BF.
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (t & 0x3F);
    }
    // k is the index of the byte that broke the sequence, so the replacement covers only the
    // prefix before it: E2 82 41 gives U+FFFD for two bytes, then 41 is decoded on its own as 'A'.
    if (k <= need) {
        cp = 0xFFFD;
        return k;
    }
    return need + 1;
}

}  // namespace

bool IsValidUtf8(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        std::size_t n = DecodeOne(s, i, cp);
        // A real U+FFFD in the input is EF BF BD, three bytes with lead EF; a failed EF sequence
        // returns at most 2, so only genuine replacement characters pass.
        if (cp == 0xFFFD && !(n == 3 && static_cast<std::uint8_t>(s[i]) == 0xEF)) return false;
        i += n;
    }
    return true;
}

bool HasNonAscii(std::string_view s) noexcept {
    // Eight bytes at a time: every name of a directory passes through here.
    std::size_t i = 0;
    // memcpy reads the eight bytes without alignment trouble; the mask tests the top bit of every
    // byte, so byte order does not matter.
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if (word & 0x8080808080808080u) return true;
    }
    for (; i < s.size(); ++i)
        if (static_cast<std::uint8_t>(s[i]) >= 0x80) return true;
    return false;
}

// The lead byte carries the high bits and each continuation byte six more: U+20AC gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    // No code point or replacement takes more UTF-16 units than the bytes it consumed, so the byte
    // count is an upper bound.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        i += DecodeOne(s, i, cp);
        // Above the BMP a surrogate pair is written: U+1F600 less 0x10000 is 0xF600, giving D83D
        // then DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        // Only a high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = U+1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Any other surrogate, a high one at the end included, becomes U+FFFD for that unit
            // alone, and the next unit is read afresh.
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

}  // namespace pandrel
