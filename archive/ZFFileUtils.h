// The engine's file-system and path helpers on POSIX: "/" is the separator, ":" is an ordinary character,
// there are no drives or network shares. Failures are reported through the results, never raised.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/ZFFileAttr.h"

namespace pandrel {

// The path helpers keep their historical names; the separator they add, remove and look for is "/".
std::string ZFIncludeTrailingBackslash(std::string_view s);
std::string ZFExcludeTrailingBackslash(std::string_view s);  // removes one trailing "/"

bool ZFDirectoryExists(const std::string& name);  // symbolic links are followed
bool ZFFileExists(const std::string& name);       // an existing non-folder; links followed
bool ZFForceDirectories(const std::string& dir);  // creates dir and its missing parents

// The file name (a file, not a folder) exists as it is, or as a name in its folder that differs only in the case
// of ASCII letters (the first such in byte order): found gets the name that exists.
bool ZFFindFileNoCase(const std::string& name, std::string& found);

bool ZFDeleteFile(const std::string& name);
// Removes the folder path and, depth first, every subfolder in it; files are not deleted, so a folder that
// still holds one stays (and the result is False). A link inside the tree is never followed: a link to a
// folder counts as a file. True when the folder is gone or was never there.
bool ZFRemoveFolderTree(const std::string& path);
// The size of a file (links followed); -1 when it cannot be had.
std::int64_t ZFFileSize(const std::string& name);
// Moves a file; never replaces an existing newName (checked atomically where the file system allows) and works
// across file systems (copy, flush, then unlink the source). False on failure, with errno set.
bool ZFRenameFile(const std::string& oldName, const std::string& newName);
// Copies data, permission bits and modification time. With failIfExists False an existing newName is replaced
// through a temporary file in its folder, so a failed copy leaves it intact.
bool ZFCopyFile(const std::string& existingName, const std::string& newName, bool failIfExists);

// The file's DOS attribute bits (faDirectory, faReadOnly, faHidden, faArchive for a regular file); -1 when it
// does not exist.
std::int32_t ZFFileGetAttr(const std::string& name);
// Only faReadOnly has an effect: it clears or restores the write bits. True on success.
bool ZFFileSetAttr(const std::string& name, std::int32_t attr);

// ZFFileExists, ZFDirectoryExists, ZFFileGetAttr and ZFFileAge of a disk name from one stat.
TZFDiskFileInfo ZFDiskFileInfo(const std::string& name);

// The last-write time in local time as a DOS date (high 16 bits) and time (low 16 bits); -1 for a folder or a
// file that cannot be read.
std::int32_t ZFFileAge(const std::string& name);
// Local time of a POSIX time as DOS date and time; years before 1980 give 1980-01-01, after 2107 the last day.
std::int32_t ZFDateTimeToFileDate(std::int64_t unixTime);

std::string ZFExtractFileName(std::string_view name);  // after the last "/"
std::string ZFExtractFilePath(std::string_view name);  // up to and including the last "/"
std::string ZFExtractFileExt(std::string_view name);   // from the last "." of the name part, or empty
// Relative path from the folder of baseName to destName, with "../" for each level up.
std::string ZFExtractRelativePath(std::string_view baseName, std::string_view destName);
// Absolute form against the current folder with "." and ".." resolved and doubled "/" folded (no links
// resolved); a trailing "/" is kept.
std::string ZFExpandFileName(std::string_view name);
std::string ZFGetCurrentDir();

// BaseDir with a trailing "/" when it is set, else CurrentDir with one.
std::string ZFBaseDirectory(std::string_view baseDir, std::string_view currentDir);
// The absolute path that name stands for relative to dir (or currentDir, or the process's folder).
std::string ZFExpandPath(std::string_view dir, std::string_view name, std::string_view currentDir);

// The stored name ("/" separators, no leading "/") of an item made from the disk file fileName.
std::string ZFGetStoredPath(std::string_view fileName, std::string_view baseDir, TZFStorePathMode storePath,
                            std::string_view currentDir);

// A folder search: ZFFindFirst("dir/mask", attr, rec) fills rec with the first entry whose name matches the mask
// and whose hidden, system and folder bits are all in attr ("." and ".." are not reported). Entries come in byte
// order of their names, so archives made from a folder are the same every time; FIFOs, sockets, devices and
// links that lead nowhere are not reported (they have no data to add). 0 on success, else an errno value
// (ENOENT when nothing more matches). ZFFindClose releases the search.
struct TZFSearchRec {
    std::int32_t Time = 0;  // DOS date and time
    std::int64_t Size = 0;
    std::int32_t Attr = 0;
    std::string Name;
    std::uint64_t Device = 0, Inode = 0;  // of what the entry leads to (links followed)
    std::int32_t ExcludeAttr = 0;
    std::string FindPath;  // folder of the search, with a trailing "/"
    std::string FindMask;
    // Entries the folder's listing already shows to be neither a folder nor a link are passed over without
    // a stat: a walk looking for subfolders then costs nothing per file.
    bool FoldersOnly = false;
    std::vector<std::pair<std::string, unsigned char>> Names;  // the folder's entries and their d_type, sorted
    std::size_t Next = 0;

    TZFSearchRec() = default;
    TZFSearchRec(const TZFSearchRec&) = delete;
    TZFSearchRec& operator=(const TZFSearchRec&) = delete;
    ~TZFSearchRec();
};
// One entry a search found, kept beyond the search.
struct TZFFoundEntry {
    std::string Name;
    std::int32_t Attr = 0;
    std::int64_t Size = 0;
    std::int32_t Time = 0;
    std::uint64_t Device = 0, Inode = 0;
};
inline TZFFoundEntry ZFFoundEntry(const TZFSearchRec& r) { return {r.Name, r.Attr, r.Size, r.Time, r.Device, r.Inode}; }

int ZFFindFirst(const std::string& pathWithMask, std::int32_t attr, TZFSearchRec& rec);
int ZFFindNext(TZFSearchRec& rec);
void ZFFindClose(TZFSearchRec& rec);

}  // namespace pandrel
