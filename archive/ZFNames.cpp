// Case folding, mask matching and stored-name encoding.
#include "archive/ZFNames.h"

#include <vector>

#include "archive/ZFCodePage.h"
#include "base/Utf.h"

namespace pandrel {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Splits UTF-8 into characters: a well-formed sequence is one character, any other byte one of its own
// (kept apart from every real character).
std::vector<char32_t> Characters(std::string_view s, bool fold) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (n > 1 && (i + n > s.size() || !IsValidUtf8(s.substr(i, n)))) n = 0;
        if (n == 0) {
            out.push_back(0x110000 + c);
            ++i;
            continue;
        }
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        if (fold && cp >= 'A' && cp <= 'Z') cp += 32;
        out.push_back(cp);
        i += n;
    }
    return out;
}

}  // namespace

std::string ZFLowerCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = Lower(c);
    return r;
}

std::string ZFUpperCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = Upper(c);
    return r;
}

std::string ZFStringReplace(std::string_view s, std::string_view oldPattern, std::string_view newPattern,
                            unsigned flags) {
    if (oldPattern.empty()) return std::string(s);
    const bool fold = flags & rfIgnoreCase;
    const std::string hay = fold ? ZFLowerCase(s) : std::string(s);
    const std::string needle = fold ? ZFLowerCase(oldPattern) : std::string(oldPattern);
    std::string out;
    std::size_t pos = 0;
    while (pos <= s.size()) {
        std::size_t hit = hay.find(needle, pos);
        if (hit == std::string::npos) break;
        out.append(s.substr(pos, hit - pos));
        out.append(newPattern);
        pos = hit + needle.size();
        if (!(flags & rfReplaceAll)) break;
    }
    if (pos <= s.size()) out.append(s.substr(pos));
    return out;
}

// The matcher follows the classic recursive rules: a call tests "whole remaining mask is *.*", then walks
// literal and "?" characters, answers True when the remaining mask is "*", and at a "*" tries every start
// position of the rest of the name (not the end) with a fresh call on the mask after the star. A fresh call
// can only begin right after a star, so the answers of the fresh calls after one star form one row over the
// name positions, and each row needs only the row of the next star: the rows are filled from the last star
// back to the first.
bool ZFMatchPattern(std::string_view element, std::string_view pattern, bool caseInsensitive) {
    if (pattern == "*") return true;  // the everyday mask of a whole search, asked once per item
    const std::vector<char32_t> e = Characters(element, caseInsensitive);
    const std::vector<char32_t> p = Characters(pattern, caseInsensitive);
    const std::size_t n = e.size(), m = p.size();

    auto restIs = [&](std::size_t at, std::u32string_view what) {
        return std::u32string_view(p.data() + at, m - at) == what;
    };
    // Star positions; a fresh call starts at 0 or right after one of them.
    std::vector<std::size_t> stars;
    for (std::size_t j = 0; j < m; ++j)
        if (p[j] == U'*') stars.push_back(j);

    // anyNext[i]: some fresh call at the mask after the following star matches from a start >= i (i < n).
    std::vector<char> anyNext(n + 1, 0), row(n + 1, 0);
    for (std::size_t k = stars.size() + 1; k-- > 0;) {
        const std::size_t start = k == 0 ? 0 : stars[k - 1] + 1;
        const std::size_t last = k == 0 ? 0 : n;  // the call at mask start is made for name position 0 only
        for (std::size_t i0 = 0; i0 <= last; ++i0) {
            bool result = false;
            if (restIs(start, U"*.*")) {
                result = true;
            } else {
                std::size_t i = i0, j = start;
                for (;;) {
                    if (restIs(j, U"*")) {
                        result = true;
                        break;
                    }
                    if (i == n) {
                        result = j == m;
                        break;
                    }
                    if (j == m) break;
                    if (p[j] == U'*') {
                        result = anyNext[i];
                        break;
                    }
                    if (p[j] != U'?' && p[j] != e[i]) break;
                    ++i;
                    ++j;
                }
            }
            row[i0] = result;
        }
        if (k == 0) return row[0];
        // Suffix "or" over starts below n for the star before this row.
        char acc = 0;
        anyNext[n] = 0;
        for (std::size_t i = n; i-- > 0;) {
            acc = acc || row[i];
            anyNext[i] = acc;
        }
    }
    return false;
}

std::string ZFShortName(std::string_view name) {
    constexpr std::size_t shown = 60;
    const bool utf8 = IsValidUtf8(name);
    std::size_t chars = 0, at = 0;
    for (; at < name.size() && chars < shown; ++chars) {
        ++at;
        // The continuation bytes of a UTF-8 sequence belong to the character before them.
        while (utf8 && at < name.size() && (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80) ++at;
    }
    if (at >= name.size()) return std::string(name);
    return std::string(name.substr(0, at)) + "\xE2\x80\xA6";  // "…"
}

bool ZFToStoredName(std::string_view name, TRawByteString& bytes, bool oemFileNames) {
    if (!IsValidUtf8(name)) {
        bytes.assign(name);
        return false;
    }
    TRawByteString coded;
    const TZFCodePage cp = oemFileNames ? TZFCodePage::cpOem : TZFCodePage::cpAnsi;
    if (ZFUtf8ToCodePage(name, cp, coded) && ZFCodePageToUtf8(coded, cp) == name &&
        !(HasNonAscii(coded) && IsValidUtf8(coded))) {
        bytes = std::move(coded);
        return false;
    }
    bytes.assign(name);
    return true;
}

bool ZFFromStoredName(std::string_view bytes, std::string& name, bool oemFileNames) {
    if (HasNonAscii(bytes) && IsValidUtf8(bytes)) {
        name.assign(bytes);
        return true;
    }
    name = ZFCodePageToUtf8(bytes, oemFileNames ? TZFCodePage::cpOem : TZFCodePage::cpAnsi);
    return false;
}

}  // namespace pandrel
