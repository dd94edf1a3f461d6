// Selecting files on disk for AddFiles and MoveFiles: the walk below the base folder, masks, exclusions and
// the files that are stored without compression.
#include <set>
#include <sys/stat.h>

#include "archive/DirItem.h"
#include "archive/ZFBaseArchiver.h"
#include "archive/ZFCriticalSection.h"
#include "archive/ZFDirManager.h"
#include "archive/ZFException.h"
#include "archive/ZFFileUtils.h"
#include "archive/ZFNames.h"
#include "archive/ZipRecords.h"
#include "base/ScopeGuard.h"

namespace pandrel {

namespace {

using P = TZFProcessOperation;

bool HasWildcards(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// The name part of a path after one trailing "/" is removed.
std::string LastPathComponent(const std::string& path) { return ZFExtractFileName(ZFExcludeTrailingBackslash(path)); }

}  // namespace

// The state of one search: what it looks for, the folders it has entered (so that a link leading back up
// ends the walk instead of repeating it), and the archive's own file, which it never takes.
struct TZFBaseArchiver::TZFDiskWalk {
    const TZFDiskSearch& Search;
    std::set<std::pair<std::uint64_t, std::uint64_t>> Visited;
    std::uint64_t ArchiveDevice = 0, ArchiveInode = 0;
};

void TZFBaseArchiver::ResolveDiskMask(const std::string& Mask, const std::string& Folder, std::string& FullPath,
                                      bool& Relative) const {
    const std::string folder = ZFIncludeTrailingBackslash(ZFExpandPath(Folder, "", FCurrentDir));
    Relative = false;
    if (Mask.empty()) {
        FullPath.clear();
    } else if (Mask == "/" || Mask == "\\") {
        FullPath = folder;
    } else if (Mask[0] == '/') {
        FullPath = Mask;
    } else if (Mask.rfind("./", 0) == 0) {
        FullPath = folder + Mask.substr(2);
    } else if (Mask.find("../") != std::string::npos) {
        // A mask that climbs out is taken from the folder it is given for, never from the process's folder.
        FullPath = ZFExpandFileName(folder + Mask);
    } else {
        FullPath = folder + Mask;
        Relative = true;
    }
}

bool TZFBaseArchiver::MatchDiskPath(const std::string& Path, const std::string& Mask, bool IsFolder) const {
    if (Mask == "*.*") return true;
    std::string path = Path;
    std::string mask = Mask;
    for (char& c : mask)
        if (c == '\\') c = '/';
    if (IsFolder) {
        path = ZFIncludeTrailingBackslash(path);
        if (!mask.empty() && mask.back() != '*') mask = ZFIncludeTrailingBackslash(mask);
    }
    std::string full;
    bool relative;
    ResolveDiskMask(mask, FCurrentDir, full, relative);
    if (relative) {
        // Relative to the folder searched from; a mask without a folder judges the name alone, in any folder.
        std::string rel = ZFExtractRelativePath(ZFIncludeTrailingBackslash(FCurrentDir), path);
        if (mask.find('/') == std::string::npos || (IsFolder && mask.find('/') == mask.size() - 1))
            rel = IsFolder ? ZFIncludeTrailingBackslash(LastPathComponent(path)) : ZFExtractFileName(path);
        if (rel.empty()) rel = LastPathComponent(path);
        return ZFMatchesMask(rel, mask);
    }
    // An absolute mask: its own folder, or with "*.*" everything below that folder.
    const std::string pathFolder = ZFLowerCase(ZFExtractFilePath(path));
    const std::string maskFolder = ZFLowerCase(ZFExtractFilePath(full));
    if (pathFolder == maskFolder) return ZFMatchesMask(path, full);
    if (ZFExtractFileName(full) == "*.*") return pathFolder.rfind(maskFolder, 0) == 0;
    return false;
}

bool TZFBaseArchiver::IsExcludedFromDisk(const std::string& Path, bool IsFolder, const TZFDiskWalk& Walk) const {
    for (const std::string& mask : Walk.Search.ExclusionMasks)
        if (MatchDiskPath(Path, mask, IsFolder)) return true;
    return false;
}

void TZFBaseArchiver::SearchDiskFiles(const TZFDiskSearch& Search) {
    TZFCriticalSectionLock lock;
    const std::string saved = FCurrentDir;
    // Each mask's walk runs from its own root folder; the component's own folder comes back afterwards.
    TScopedValue<std::string> current(FCurrentDir, saved);
    TZFDiskWalk walk{Search, {}, 0, 0};
    // The archive never takes its own file, whatever name leads to it.
    if (auto* file = dynamic_cast<TFileStream*>(FCompressedStream)) {
        struct stat st;
        if (::fstat(file->Handle(), &st) == 0) {
            walk.ArchiveDevice = static_cast<std::uint64_t>(st.st_dev);
            walk.ArchiveInode = static_cast<std::uint64_t>(st.st_ino);
        }
    }
    const std::string base = ZFExpandPath(FBaseDir, "", saved);
    for (const std::string& raw : Search.FileMasks) {
        std::string mask = raw;
        for (char& c : mask)
            if (c == '\\') c = '/';
        // Without a base folder, files named by a full path are stored from the mask's own folder on, never
        // from wherever the program happens to run.
        const std::string root = FBaseDir.empty() && !mask.empty() && mask[0] == '/'
                                     ? ZFExtractFilePath(ZFExpandFileName(mask))
                                     : base;
        FCurrentDir = root;
        walk.Visited.clear();
        SearchDiskFolder(root, root, mask, Search.Recurse, root, walk);
    }
}

void TZFBaseArchiver::SearchDiskFolder(const std::string& Folder, const std::string& RootFolder, const std::string& Mask,
                                       bool Recurse, const std::string& CurrentFolder, TZFDiskWalk& Walk) {
    const std::int32_t searchAttr = Walk.Search.SearchAttr;
    {
        struct stat st;
        const std::string here = ZFExpandPath(Folder, "", CurrentFolder);
        if (::stat(here.c_str(), &st) == 0 &&
            !Walk.Visited.insert({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}).second)
            return;  // entered before: a link leading back
    }
    std::string full;
    bool relative;
    ResolveDiskMask(Mask, Folder, full, relative);
    if (full.empty()) return;
    const std::string filesIn = ZFIncludeTrailingBackslash(ZFExpandPath(ZFExtractFilePath(full), "", CurrentFolder));

    if (!relative && !HasWildcards(full)) {
        // One named file; nothing else is searched for this mask.
        TZFSearchRec rec;
        if (ZFFindFirst(full, searchAttr, rec) == 0) AddFoundFile(ZFFoundEntry(rec), filesIn, RootFolder, Walk);
        return;
    }

    // The files first.
    const std::int32_t fileAttr = searchAttr & ~faDirectory;
    TZFSearchRec rec;
    for (int r = ZFFindFirst(full, fileAttr, rec); r == 0; r = ZFFindNext(rec)) {
        if (rec.Attr & faDirectory) continue;
        const bool taken = (rec.Attr & fileAttr) != 0 ||
                           (rec.Attr == 0 && (fileAttr & (faArchive | faReadOnly | faHidden | faSysFile)) ==
                                                 (faArchive | faReadOnly | faHidden | faSysFile));
        if (taken) AddFoundFile(ZFFoundEntry(rec), filesIn, RootFolder, Walk);
    }

    // Then the subfolders.
    if (!(searchAttr & faDirectory) && !Recurse) return;
    std::string listed = ZFExtractFilePath(full);
    const std::string folderPath = ZFIncludeTrailingBackslash(ZFExpandPath(Folder, "", CurrentFolder));
    if (relative && ZFIncludeTrailingBackslash(ZFExpandPath(listed, "", CurrentFolder)).find(folderPath) == std::string::npos)
        listed = folderPath;
    std::vector<TZFFoundEntry> subfolders;
    const std::string listedPath = ZFIncludeTrailingBackslash(ZFExpandPath(listed, "", CurrentFolder));
    rec.FoldersOnly = true;
    for (int r = ZFFindFirst(listed + "*", faHidden | faSysFile | faDirectory, rec); r == 0; r = ZFFindNext(rec)) {
        if (!(rec.Attr & faDirectory)) continue;
        // Moving deletes what it takes: a folder reached through a link is not taken, so nothing outside the
        // tree is ever deleted by way of the link.
        struct stat st;
        if (Walk.Search.Move && ::lstat((listedPath + rec.Name).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) continue;
        subfolders.push_back(ZFFoundEntry(rec));
    }
    for (const TZFFoundEntry& entry : subfolders) {
        const std::string sub = listedPath + entry.Name;
        if (IsExcludedFromDisk(sub, true, Walk)) continue;
        if ((searchAttr & faDirectory) && (ZFMatchesMask(sub, full) || ZFMatchesMask(sub + ".", full))) {
            // The folder becomes an item of its own, and its content follows.
            if (AddFoundFile(entry, listedPath, RootFolder, Walk))
                SearchDiskFolder(sub, RootFolder, ZFExtractFileName(full), true, CurrentFolder, Walk);
            continue;
        }
        if (!Recurse) continue;
        const bool hasPath = Mask.find('/') != std::string::npos;
        if (hasPath && !HasWildcards(Mask)) continue;
        SearchDiskFolder(sub, RootFolder, hasPath ? ZFExtractFileName(full) : Mask, true, CurrentFolder, Walk);
    }
}

bool TZFBaseArchiver::AddFoundFile(const TZFFoundEntry& Found, const std::string& FoundIn, const std::string& RootFolder,
                                   TZFDiskWalk& Walk) {
    const bool folder = Found.Attr & faDirectory;
    std::string path = FoundIn + Found.Name;
    if (folder) path = ZFIncludeTrailingBackslash(path);
    if (IsExcludedFromDisk(path, folder, Walk)) return false;
    if (Walk.ArchiveInode != 0 && Found.Device == Walk.ArchiveDevice && Found.Inode == Walk.ArchiveInode) return false;
    AddDiskFileItem(path, RootFolder, Found, Walk);
    return true;
}

void TZFBaseArchiver::AddDiskFileItem(const std::string& Path, const std::string& RootFolder, const TZFFoundEntry& Found,
                                      TZFDiskWalk& Walk) {
    bool confirm = true;
    DoConfirmProcessFile(Path, Walk.Search.Move ? P::poMove : P::poAdd, confirm);
    if (!confirm) return;
    const bool folder = Found.Attr & faDirectory;
    FWalkInfo = {!folder, folder, Found.Attr, folder ? -1 : Found.Time};
    FWalkPath = &Path;
    struct TForget {
        const std::string*& Path;
        ~TForget() { Path = nullptr; }
    } forget{FWalkPath};
    const std::int32_t index = AddOrReplaceItem(Path, RootFolder, true, 0, 0);
    if (index < 0) return;
    TDirItem& item = *DMHandle->CDir.GetItemPtr(index);
    if (Walk.Search.Move) item.Operation = P::poMove;
    for (const std::string& mask : FNoCompressionMasks)
        if (MatchDiskPath(Path, mask, folder)) {
            item.CompressionMode = 0;
            item.CentralDir.compMethod = ZipMethodStored;
            item.CompressionMethod = ZipMethodStored;
            break;
        }
    item.SetUncompressedSize(Found.Size, FZip64Mode == TZip64Mode::zmAlways ? TZip64Form::zfAsked : TZip64Form::zfIfNeeded);
}

TZFDiskFileInfo TZFBaseArchiver::DiskFileInfo(const std::string& FileName) const {
    if (FWalkPath && *FWalkPath == FileName) return FWalkInfo;
    return ZFDiskFileInfo(FileName);
}

}  // namespace pandrel
