// Code page tables and conversions for stored names.
#include "archive/ZFCodePage.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/Utf.h"

namespace pandrel {

namespace {

// Bytes 0x80 to 0xFF; bytes below 0x80 are ASCII in both pages.
constexpr char16_t k1252[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,  // A8
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,  // B8
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,  // C0
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,  // C8
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,  // D0
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,  // D8
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,  // E0
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,  // E8
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,  // F0
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,  // F8
};
// The table used for cpOem, in the same layout as k1252: entry i is the character for byte 0x80 +
// i.
constexpr char16_t k437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

using TReverse = std::array<std::pair<char16_t, unsigned char>, 128>;

// Pairs each character with its byte and sorts by character, so ByteOf can binary-search. If a
// character sat at two bytes, the lower byte would sort first and be the one found.
TReverse MakeReverse(const char16_t* table) {
    TReverse r;
    for (int i = 0; i < 128; ++i) r[static_cast<std::size_t>(i)] = {table[i], static_cast<unsigned char>(0x80 + i)};
    std::sort(r.begin(), r.end());
    return r;
}

// Each reverse table is built once, on first use. Any code page other than cpOem gets the ansi
// table.
const TReverse& Reverse(TZFCodePage cp) {
    static const TReverse ansi = MakeReverse(k1252);
    static const TReverse oem = MakeReverse(k437);
    return cp == TZFCodePage::cpOem ? oem : ansi;
}

// The byte for a character, or -1.
int ByteOf(TZFCodePage cp, char32_t c) {
    // Below 0x80 both pages are ASCII, so the character is its own byte and no search is needed.
    if (c < 0x80) return static_cast<int>(c);
    // Table entries are 16-bit, so nothing above 0xFFFF can be in them. Without this check, the
    // cast below would cut 0x120AC down to 0x20AC and match the wrong character.
    if (c > 0xFFFF) return -1;
    const TReverse& r = Reverse(cp);
    // A key with byte 0 sorts before every pair with the same character, so lower_bound lands on
    // the first entry for c, if there is one.
    auto it = std::lower_bound(r.begin(), r.end(), std::pair<char16_t, unsigned char>(static_cast<char16_t>(c), 0));
    return it != r.end() && it->first == c ? it->second : -1;
}

// Decodes one well-formed UTF-8 sequence at s[i]; returns its length, 0 when ill-formed.
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t& cp) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    // Only these lead bytes start a sequence. Continuation bytes, 0xC0, 0xC1 and anything above
    // 0xF4 give n = 0.
    std::size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    // A sequence cut short by the end of the string counts as ill-formed.
    if (n == 0 || i + n > s.size()) return 0;
    if (!IsValidUtf8(s.substr(i, n))) return 0;
    // The lead byte gives its payload bits and each continuation adds six. For example, C3 A9
    // gives (0x03 << 6) | 0x29 = 0xE9.
    cp = n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
    return n;
}

// The output is always the same length as the input. Each byte goes through its character in
// `from` to a byte in `to`, and a character that `to` lacks becomes '?'.
TRawByteString Convert(std::string_view bytes, TZFCodePage from, TZFCodePage to) {
    TRawByteString out(bytes);
    for (char& ch : out) {
        int b = ByteOf(to, ZFCodePageChar(from, static_cast<unsigned char>(ch)));
        ch = static_cast<char>(b < 0 ? '?' : b);
    }
    return out;
}

}  // namespace

// The lookup cannot fail: every byte from 0x80 to 0xFF has a table entry.
char32_t ZFCodePageChar(TZFCodePage cp, unsigned char b) noexcept {
    if (b < 0x80) return b;
    return (cp == TZFCodePage::cpOem ? k437 : k1252)[b - 0x80];
}

std::string ZFCodePageToUtf8(std::string_view bytes, TZFCodePage cp) {
    // Both pages keep ASCII as it is, and nearly every stored name is ASCII: one copy, no per-byte appends.
    if (!HasNonAscii(bytes)) return std::string(bytes);
    std::string out;
    // Each byte from 0x80 up becomes two or three UTF-8 bytes, so this is only an estimate. The
    // string still grows if it is exceeded.
    out.reserve(bytes.size() + bytes.size() / 2);
    for (char ch : bytes) AppendUtf8(out, ZFCodePageChar(cp, static_cast<unsigned char>(ch)));
    return out;
}

// Returns false if any character had to be replaced. The bytes written are still usable, with '?'
// in place of what did not fit.
bool ZFUtf8ToCodePage(std::string_view text, TZFCodePage cp, TRawByteString& bytes) {
    bytes.clear();
    bytes.reserve(text.size());
    bool exact = true;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        std::size_t n = DecodeUtf8(text, i, c);
        int b = n ? ByteOf(cp, c) : -1;
        // An ill-formed byte is skipped alone and gives one '?' each: a stray 0xFF advances by 1.
        // A well-formed character missing from the page gives one '?' for its whole sequence.
        if (b < 0) {
            exact = false;
            bytes += '?';
            i += n ? n : 1;
        } else {
            bytes += static_cast<char>(b);
            i += n;
        }
    }
    return exact;
}

// ASCII bytes pass through unchanged. Only bytes from 0x80 up are looked up in the other page.
TRawByteString ZFAnsiToOem(std::string_view bytes) { return Convert(bytes, TZFCodePage::cpAnsi, TZFCodePage::cpOem); }
TRawByteString ZFOemToAnsi(std::string_view bytes) { return Convert(bytes, TZFCodePage::cpOem, TZFCodePage::cpAnsi); }

}  // namespace pandrel
