// Reduction of entry names to paths inside the output folder.
#include "archive/ZFExtractPath.h"

#include <vector>

namespace pandrel {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool ZFSafeRelativePath(std::string_view entryName, std::string& relPath) {
    relPath.clear();
    if (entryName.find('\0') != std::string_view::npos) return false;

    std::string_view rest = entryName;
    // A drive letter of a name stored with its drive ("C:/pics/a.jpg", "C:a.jpg").
    if (rest.size() >= 2 && IsAsciiLetter(rest[0]) && rest[1] == ':') rest.remove_prefix(2);
    // A network path names a server and a share before its own folders; both go.
    if (rest.size() >= 3 && IsSeparator(rest[0]) && IsSeparator(rest[1]) && !IsSeparator(rest[2])) {
        rest.remove_prefix(2);
        for (int part = 0; part < 2 && !rest.empty(); ++part) {
            std::size_t i = 0;
            while (i < rest.size() && !IsSeparator(rest[i])) ++i;
            rest.remove_prefix(i < rest.size() ? i + 1 : i);
        }
    }

    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && !IsSeparator(rest[i])) continue;
        std::string_view part = rest.substr(start, i - start);
        if (!part.empty() && part != "." && part != "..") parts.push_back(part);
        start = i + 1;
    }
    for (std::string_view part : parts) {
        if (!relPath.empty()) relPath += '/';
        relPath += part;
    }
    if (!relPath.empty() && !rest.empty() && IsSeparator(rest.back())) relPath += '/';
    return true;
}

}  // namespace pandrel
