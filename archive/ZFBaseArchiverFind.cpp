// Finding entries of the open archive: FindFirst and FindNext over the in-memory directory.
#include "archive/ZFBaseArchiver.h"

#include "archive/ZFDirManager.h"
#include "archive/ZFFileUtils.h"
#include "archive/ZFNames.h"

namespace pandrel {

namespace {

// Stored names written by Windows tools may use "\"; both count as separators here.
std::string Slashed(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

std::string WithoutTrailingSeparator(std::string s) {
    if (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    return s;
}

std::string FolderKey(const std::string& slashedName) { return ZFLowerCase(ZFExtractFilePath(slashedName)); }

// One name against one mask, with the mask quirks file managers have taught users: the first "*.*" means
// "*", and a mask ending in "." matches only names without an extension.
bool MatchItemName(const std::string& name, const std::string& mask) {
    if (mask.empty()) return false;
    if (mask == "*.*" || mask == "*") return true;
    std::string m = mask;
    if (std::size_t p = m.find("*.*"); p != std::string::npos) m.erase(p + 1, 2);
    const bool dotMask = mask.back() == '.';
    if (!m.empty() && m.back() == '.') m.pop_back();
    std::string n = name;
    if (!n.empty() && n.back() == '.') n.pop_back();
    if (!ZFMatchesMask(n, m, true)) return false;
    if (!dotMask) return true;
    const std::string ext = ZFExtractFileExt(name);
    return ext.empty() || ext == ".";
}

// Hidden, system, volume and folder items are returned only when the filter has their bit.
bool MatchesSearchAttr(std::uint32_t attr, std::int32_t searchAttr) {
    return (attr & ~static_cast<std::uint32_t>(searchAttr) & 0x1E) == 0;
}

}  // namespace

bool TZFBaseArchiver::FindFirst(const std::string& fileMask, TZFArchiveItem& f, std::int32_t searchAttr,
                                const std::string& exclusionMask) {
    CheckActive();
    TInternalSearchRec& h = f.Handle;
    h.CFindMask = Slashed(fileMask);
    h.ExclusionMask = Slashed(exclusionMask);
    h.UseProperties = false;
    h.FWildCards = h.CFindMask.find_first_of("*?") != std::string::npos;
    h.FFindAttr = searchAttr;
    h.ItemNo = 0;
    return FindItem(f);
}

bool TZFBaseArchiver::FindFirst(TZFArchiveItem& f) {
    CheckActive();
    // Every field the search reads is set, so a record used before cannot leak its old mask into this search.
    TInternalSearchRec& h = f.Handle;
    h.CFindMask.clear();
    h.ExclusionMask.clear();
    h.FWildCards = true;
    h.UseProperties = true;
    h.FFindAttr = FOptions.SearchAttr;
    h.ItemNo = 0;
    return FindItem(f);
}

bool TZFBaseArchiver::FindNext(TZFArchiveItem& f) {
    CheckActive();
    ++f.Handle.ItemNo;
    return FindItem(f);
}

bool TZFBaseArchiver::ItemMatchesSearch(const std::string& storedName, const TInternalSearchRec& h) const {
    if (h.UseProperties) {
        // The whole name against the list masks; without recursion a mask only reaches its own folder.
        const std::string name = Slashed(storedName);
        const std::string folder = FolderKey(WithoutTrailingSeparator(name));
        for (const std::string& raw : FFileMasks) {
            const std::string mask = Slashed(raw);
            if (!FOptions.Recurse && FolderKey(mask) != folder) continue;
            if (!MatchItemName(name, mask)) continue;
            for (const std::string& exclusion : FExclusionMasks)
                if (MatchItemName(name, Slashed(exclusion))) return false;
            return true;
        }
        return false;
    }
    // The whole-archive mask matches every name: a listing builds no string for it.
    if ((h.CFindMask == "*.*" || h.CFindMask == "*") && h.ExclusionMask.empty()) return true;
    const std::string name = Slashed(WithoutTrailingSeparator(storedName));
    if (!MatchItemName(name, h.CFindMask) && !MatchItemName(ZFExtractFileName(name), h.CFindMask)) return false;
    return h.ExclusionMask.empty() || !MatchItemName(name, h.ExclusionMask);
}

bool TZFBaseArchiver::FindItem(TZFArchiveItem& f) {
    TInternalSearchRec& h = f.Handle;
    TZFDirArray& dir = DMHandle->CDir;
    std::int32_t found = -1;
    if (!h.FWildCards && !FOptions.Recurse && !h.UseProperties) {
        // A plain name: one lookup in the name index, no attribute or exclusion filter.
        std::int32_t index = -1;
        if (dir.FileExists(h.CFindMask, index) && index >= h.ItemNo) found = index;
    } else {
        const std::string maskFolder = FolderKey(h.CFindMask);
        for (std::int32_t i = std::max(h.ItemNo, 0); i < dir.Count() && found < 0; ++i) {
            const TDirItem& item = dir[i];
            if (!FOptions.Recurse && !h.UseProperties &&
                FolderKey(Slashed(WithoutTrailingSeparator(item.Name))) != maskFolder)
                continue;
            if (!ItemMatchesSearch(item.Name, h)) continue;
            if (!MatchesSearchAttr(item.CentralDir.externalAttr, h.FFindAttr)) continue;
            found = i;
        }
    }
    if (found < 0) return false;

    h.ItemNo = found;
    FillArchiveItem(found, f);
    return true;
}

bool TZFBaseArchiver::ItemInfo(std::int32_t Index, TZFArchiveItem& f) {
    CheckActive();
    if (Index < 0 || Index >= DMHandle->CDir.Count()) return false;
    f.Handle.ItemNo = Index;
    FillArchiveItem(Index, f);
    return true;
}

void TZFBaseArchiver::FillArchiveItem(std::int32_t Index, TZFArchiveItem& f) {
    const TDirItem& item = DMHandle->CDir[Index];
    // Split in place and assigned into the record's own strings, which keep their room from item to item.
    std::string_view name = item.Name;
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
    // Searched by hand: find_last_of calls memchr over its two separators for every byte it passes.
    std::size_t cut = name.size();
    while (cut > 0 && name[cut - 1] != '/' && name[cut - 1] != '\\') --cut;
    cut = cut == 0 ? std::string_view::npos : cut - 1;
    f.FileName.assign(cut == std::string_view::npos ? name : name.substr(cut + 1));
    f.StoredPath.assign(cut == std::string_view::npos ? std::string_view() : name.substr(0, cut + 1));
    for (char& c : f.StoredPath)
        if (c == '\\') c = '/';
    const TZFZipCentralDir& cd = item.CentralDir;
    f.CompressedSize = item.CompressedSize();
    f.UncompressedSize = item.UncompressedSize();
    if (f.UncompressedSize > 0) {
        f.CompressionRate = (1.0 - static_cast<double>(f.CompressedSize) / static_cast<double>(f.UncompressedSize)) * 100.0;
        if (f.CompressionRate < 0) f.CompressionRate = 0;
    } else {
        f.CompressionRate = 100;
    }
    f.Encrypted = cd.genPurposeFlag & 1;
    f.LastModFileDate = cd.lastModDate;
    f.LastModFileTime = cd.lastModTime;
    f.CRC = static_cast<std::int32_t>(cd.crc32);
    f.ExternalFileAttributes = cd.externalAttr;
    f.Comment = item.Comment;
}

}  // namespace pandrel
