// File-system and path helpers of the engine on POSIX.
#include "archive/ZFFileUtils.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

#include "archive/ZFNames.h"
#include "base/DiskFile.h"

namespace pandrel {

namespace {

// Splits p at "/" and drops empty components, so leading, trailing and doubled separators vanish:
// "/a//b/" gives {"a", "b"}. The loop runs while i <= size so that the last component, which has
// no "/" after it, is still taken when find falls back to the end.
std::vector<std::string> SplitPath(std::string_view p) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= p.size()) {
        std::size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        if (j > i) parts.emplace_back(p.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

// Owns a file descriptor.
class TFd {
public:
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd() {
        if (FFd >= 0) ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    // Closes now and reports the result, so a write failure that close reports reaches the caller.
    // FFd is set to -1 first so the destructor does not close the descriptor a second time.
    bool Close() {
        int fd = FFd;
        FFd = -1;
        return ::close(fd) == 0;
    }

private:
    int FFd;
};

// Copies everything of in to out and gives out the mode bits and times of st; flushes it to the disk.
bool CopyContents(int in, int out, const struct stat& st) {
    std::vector<char> buf(1 << 16);
    for (;;) {
        // Reads until read returns 0. A read or write interrupted by a signal (EINTR) is retried;
        // any other error ends the copy and leaves errno for the caller.
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        // write may take fewer bytes than asked, so this loop keeps writing from done until all n
        // bytes of the chunk are out.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += w;
        }
    }
    // Mode and times are applied only after all data is written, and fsync comes last, so a true
    // result means the copy is on disk. The mask 07777 keeps the permission, setuid, setgid and
    // sticky bits and drops the file-type bits of st_mode.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::fchmod(out, st.st_mode & 07777) != 0) return false;
    ::futimens(out, times);
    return ::fsync(out) == 0;
}

// Copies oldName to newName, which must not exist yet; removes the partial copy on failure.
bool CopyToNewFile(const std::string& oldName, const std::string& newName) {
    // in and out are TFd, so each descriptor is closed on every return path.
    TFd in(::open(oldName.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (in.Get() < 0 || ::fstat(in.Get(), &st) != 0) return false;
    // Only a regular file is copied; a folder, device or FIFO fails with errno set to EISDIR.
    if (!S_ISREG(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    // O_EXCL makes the open fail with EEXIST when newName already exists, so an existing file is
    // never overwritten. The copy starts at mode 0600 and gets the source's bits only once
    // CopyContents has written it.
    TFd out(::open(newName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.Get() < 0) return false;
    if (!CopyContents(in.Get(), out.Get(), st) || !out.Close()) {
        // errno is saved around the unlink so the caller sees why the copy failed, not the
        // unlink's result.
        int saved = errno;
        ::unlink(newName.c_str());
        errno = saved;
        return false;
    }
    return true;
}

// Packs a broken-down local time into DOS form: date = (year-1980)<<9 | month<<5 | day, time =
// hour<<11 | minute<<5 | seconds/2. For 2024-03-15 10:30:45 that is date 44*512+3*32+15 = 22639
// and time 20480+960+22 = 21462. Years that the 7-bit year field cannot hold are clamped to
// 1980-01-01 00:00 or to 2107-12-31 23:59:58.
std::int32_t DosDateTime(const struct tm& t) {
    int year = t.tm_year + 1900;
    if (year < 1980) return (1 << 5 | 1) << 16;
    if (year > 2107) return static_cast<std::int32_t>(((127u << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 59u << 5 | 29u));
    std::uint32_t date = static_cast<std::uint32_t>((year - 1980) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
    std::uint32_t time = static_cast<std::uint32_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
    return static_cast<std::int32_t>(date << 16 | time);
}

std::int32_t AttrOf(const struct stat& st, std::string_view name) {
    std::int32_t a = DosAttrOfMode(st.st_mode);
    // The trailing "/" is removed first, so "dir/.git/" counts as hidden, while "." and ".." do
    // not.
    std::string base = ZFExtractFileName(ZFExcludeTrailingBackslash(name));
    if (base.size() > 1 && base[0] == '.' && base != "..") a |= faHidden;
    return a;
}

}  // namespace

std::string ZFIncludeTrailingBackslash(std::string_view s) {
    std::string r(s);
    // An empty string becomes "/".
    if (r.empty() || r.back() != '/') r += '/';
    return r;
}

std::string ZFExcludeTrailingBackslash(std::string_view s) {
    std::string r(s);
    // Only one "/" goes: "a//" gives "a/".
    if (!r.empty() && r.back() == '/') r.pop_back();
    return r;
}

bool ZFDirectoryExists(const std::string& name) {
    struct stat st;
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ZFFileExists(const std::string& name) {
    struct stat st;
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Expands dir to an absolute path and creates each component from "/" downward. EEXIST is
// accepted, but the component must then be a folder (links followed), so an existing file in the
// way ends with false.
bool ZFForceDirectories(const std::string& dir) {
    if (dir.empty()) return false;
    std::string path = ZFExpandFileName(dir);
    if (ZFDirectoryExists(path)) return true;
    std::string built = "/";
    for (const std::string& part : SplitPath(path)) {
        built += part;
        if (::mkdir(built.c_str(), 0777) != 0 && errno != EEXIST) return false;
        if (!ZFDirectoryExists(built)) return false;
        built += '/';
    }
    return true;
}

// An exact match is tried first, and the folder is scanned only when it fails.
bool ZFFindFileNoCase(const std::string& name, std::string& found) {
    if (ZFFileExists(name)) {
        found = name;
        return true;
    }
    const std::string folder = ZFExtractFilePath(name);
    const std::string want = ZFExtractFileName(name);
    // A name ending in "/" or an empty name leaves no file name to look for.
    if (want.empty()) return false;
    // Only ASCII A-Z fold to a-z; all other bytes must be equal.
    auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return false;
    std::string best;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n(e->d_name);
        // Names of another length, and names not smaller than the best so far, are skipped. Among
        // several case variants that are files, the smallest in byte order therefore wins.
        if (n.size() != want.size() || (!best.empty() && n >= best)) continue;
        if (!std::equal(n.begin(), n.end(), want.begin(),
                        [&](char a, char b) { return fold(static_cast<unsigned char>(a)) == fold(static_cast<unsigned char>(b)); }))
            continue;
        if (ZFFileExists(folder + std::string(n))) best = n;
    }
    ::closedir(d);
    if (best.empty()) return false;
    // found keeps the folder part of name as given. When that part is empty the current folder was
    // searched, and found is the bare name.
    found = folder + best;
    return true;
}

bool ZFDeleteFile(const std::string& name) { return ::unlink(name.c_str()) == 0; }

bool ZFRenameFile(const std::string& oldName, const std::string& newName) {
    if (::renameat2(AT_FDCWD, oldName.c_str(), AT_FDCWD, newName.c_str(), RENAME_NOREPLACE) == 0) return true;
    // EINVAL or ENOSYS means the flag or the call is not supported here.
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the no-replace flag: a hard link fails on an existing target, atomically.
        struct stat st;
        if (::lstat(oldName.c_str(), &st) != 0) return false;
        // Folders cannot be hard-linked, so they go on to the plain rename below. Once the link
        // succeeds, both names lead to the same file, and the source name is removed.
        if (!S_ISDIR(st.st_mode) && ::link(oldName.c_str(), newName.c_str()) == 0) {
            ::unlink(oldName.c_str());
            return true;
        }
        // When the link failed for a reason other than crossing file systems, an existing target
        // is reported as EEXIST, whether link said so or an lstat finds newName. Otherwise a plain
        // rename is tried.
        if (errno != EXDEV) {
            if (errno == EEXIST || ::lstat(newName.c_str(), &st) == 0) {
                errno = EEXIST;
                return false;
            }
            return ::rename(oldName.c_str(), newName.c_str()) == 0;
        }
    }
    // Reached with EXDEV from renameat2 or from link; any other error is returned as it is.
    if (errno != EXDEV) return false;
    // Another file system: the source goes only once its copy is complete and flushed.
    if (!CopyToNewFile(oldName, newName)) return false;
    // If the source cannot be removed, the copy is removed so the file does not end up under two
    // names.
    if (::unlink(oldName.c_str()) != 0) {
        int saved = errno;
        ::unlink(newName.c_str());
        errno = saved;
        return false;
    }
    return true;
}

bool ZFCopyFile(const std::string& existingName, const std::string& newName, bool failIfExists) {
    // With failIfExists the O_EXCL copy does the work and refuses an existing newName.
    if (failIfExists) return CopyToNewFile(existingName, newName);
    if (ZFDirectoryExists(newName)) {
        errno = EISDIR;
        return false;
    }
    TFd in(::open(existingName.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (in.Get() < 0 || ::fstat(in.Get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    // mkstemp replaces the XXXXXX and creates the file exclusively in newName's folder. The copy
    // is then on the same file system, so the final rename replaces newName in one step and
    // readers see either the old file or the full copy. With no folder in newName, the temporary
    // file goes in the current folder.
    std::string tmp = ZFExtractFilePath(newName) + ".pandrel-copy-XXXXXX";
    TFd out(::mkstemp(tmp.data()));
    if (out.Get() < 0) return false;
    // Any failure removes the temporary file and leaves newName untouched.
    if (!CopyContents(in.Get(), out.Get(), st) || !out.Close() || ::rename(tmp.c_str(), newName.c_str()) != 0) {
        int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
        return false;
    }
    return true;
}

namespace {

// Removes the empty folders below the folder open as fd, depth first; false when one could not go.
bool RemoveSubfolders(int fd) {
    // On success the DIR takes over fd, and closedir closes it; on failure fd is closed here.
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return false;
    }
    // Names are gathered first and folders removed only after the listing is done, so the folder
    // is not changed while readdir walks it.
    std::vector<std::string> folders;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        // With AT_SYMLINK_NOFOLLOW a link to a folder is seen as a link, is not collected, and
        // stays like a file.
        if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            folders.push_back(name);
    }
    bool ok = true;
    for (const std::string& name : folders) {
        // O_NOFOLLOW makes the open fail if the name became a link after the fstatat. The
        // recursive call owns sub and closes it. A folder that still holds a file fails unlinkat,
        // and the loop stops at the first failure.
        const int sub = ::openat(::dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0 || !RemoveSubfolders(sub) || ::unlinkat(::dirfd(d), name.c_str(), AT_REMOVEDIR) != 0) {
            ok = false;
            break;
        }
    }
    ::closedir(d);
    return ok;
}

}  // namespace

bool ZFRemoveFolderTree(const std::string& path) {
    const std::string folder = ZFExcludeTrailingBackslash(path);
    struct stat st;
    // Nothing at path counts as success; any other lstat error is a failure.
    if (::lstat(folder.c_str(), &st) != 0) return errno == ENOENT;
    // A link to a folder at the top is refused, because lstat sees the link, not the folder.
    if (!S_ISDIR(st.st_mode)) return false;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || !RemoveSubfolders(fd)) return false;
    // ENOENT from rmdir means the folder vanished meanwhile, so it is gone as asked.
    return ::rmdir(folder.c_str()) == 0 || errno == ENOENT;
}

std::int64_t ZFFileSize(const std::string& name) {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

std::int32_t ZFFileGetAttr(const std::string& name) { return ZFDiskFileInfo(name).Attr; }

bool ZFFileSetAttr(const std::string& name, std::int32_t attr) {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) return false;
    mode_t mode = st.st_mode & 07777;
    // faReadOnly clears the owner, group and other write bits. Without it, only the owner's write
    // bit is restored, and only if it is missing. All other bits of attr are ignored.
    if (attr & faReadOnly)
        mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
    else if (!(mode & S_IWUSR))
        mode |= S_IWUSR;
    // chmod is skipped when the mode would not change.
    return mode == (st.st_mode & 07777) || ::chmod(name.c_str(), mode) == 0;
}

std::int32_t ZFDateTimeToFileDate(std::int64_t unixTime) {
    time_t t = static_cast<time_t>(unixTime);
    struct tm tmv;
    // A time that localtime_r cannot convert gives 1980-01-01, the same as a year that is too
    // early.
    if (!localtime_r(&t, &tmv)) return (1 << 5 | 1) << 16;
    return DosDateTime(tmv);
}

TZFDiskFileInfo ZFDiskFileInfo(const std::string& name) {
    TZFDiskFileInfo info;
    struct stat st;
    // An empty name keeps all defaults: not existing, not a folder, Attr and Age -1.
    if (name.empty()) return info;
    // stat follows links, so a link to a folder counts as a folder and a link to a file as a file.
    if (::stat(name.c_str(), &st) == 0) {
        info.Folder = S_ISDIR(st.st_mode);
        info.Exists = !info.Folder;
        info.Attr = AttrOf(st, name);
        if (!info.Folder) info.Age = ZFDateTimeToFileDate(st.st_mtime);
    } else if (::lstat(name.c_str(), &st) == 0) {
        info.Attr = faSysFile;  // a dangling link: it is there but cannot be read
    }
    return info;
}

std::int32_t ZFFileAge(const std::string& name) { return ZFDiskFileInfo(name).Age; }

std::string ZFExtractFileName(std::string_view name) {
    std::size_t p = name.rfind('/');
    return std::string(p == std::string_view::npos ? name : name.substr(p + 1));
}

std::string ZFExtractFilePath(std::string_view name) {
    std::size_t p = name.rfind('/');
    return p == std::string_view::npos ? std::string() : std::string(name.substr(0, p + 1));
}

// The dot is looked for only in the name part, so "a.d/file" has no extension. ".bashrc" gives
// ".bashrc" and "x.tar.gz" gives ".gz".
std::string ZFExtractFileExt(std::string_view name) {
    std::string file = ZFExtractFileName(name);
    std::size_t p = file.rfind('.');
    return p == std::string::npos ? std::string() : file.substr(p);
}

// Compares the folder components byte by byte, so case counts, and writes "../" for each base
// component past the common part. For base "/a/b/x.zip" and dest "/a/c/f.txt" the common part is
// {"a"}, giving "../c/f.txt".
std::string ZFExtractRelativePath(std::string_view baseName, std::string_view destName) {
    std::vector<std::string> base = SplitPath(ZFExtractFilePath(baseName));
    std::vector<std::string> dest = SplitPath(ZFExtractFilePath(destName));
    std::size_t common = 0;
    while (common < base.size() && common < dest.size() && base[common] == dest[common]) ++common;
    std::string r;
    for (std::size_t i = common; i < base.size(); ++i) r += "../";
    for (std::size_t i = common; i < dest.size(); ++i) r += dest[i] + "/";
    return r + ZFExtractFileName(destName);
}

std::string ZFGetCurrentDir() {
    std::vector<char> buf(4096);
    // getcwd fails with ERANGE when the buffer is too small, and the buffer then doubles. Past 1
    // MiB, or on any other error, the result is "/".
    while (!::getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE || buf.size() > (1u << 20)) return "/";
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

std::string ZFExpandFileName(std::string_view name) {
    if (name.empty()) return std::string();
    // A relative name is joined to the process's current folder. A ".." with nothing to pop is
    // dropped, so "/.." stays "/". For "/a/./b/../c/" the components left are a and c, giving
    // "/a/c/".
    std::string full = name[0] == '/' ? std::string(name) : ZFIncludeTrailingBackslash(ZFGetCurrentDir()) + std::string(name);
    std::vector<std::string> out;
    for (std::string& part : SplitPath(full)) {
        if (part == ".") continue;
        if (part == "..") {
            if (!out.empty()) out.pop_back();
            continue;
        }
        out.push_back(std::move(part));
    }
    std::string r;
    for (const std::string& part : out) r += "/" + part;
    // No components at all gives "/" alone, with no second "/" added.
    if (r.empty()) return "/";
    if (name.back() == '/') r += '/';
    return r;
}

std::string ZFBaseDirectory(std::string_view baseDir, std::string_view currentDir) {
    return ZFIncludeTrailingBackslash(baseDir.empty() ? currentDir : baseDir);
}

std::string ZFExpandPath(std::string_view dir, std::string_view name, std::string_view currentDir) {
    // currentDir stands in for an empty dir, and the process's folder is used only when both are
    // empty. An absolute name ignores dir.
    std::string cur = currentDir.empty() ? ZFGetCurrentDir() : std::string(currentDir);
    std::string d = ZFIncludeTrailingBackslash(dir.empty() ? std::string_view(cur) : dir);
    if (!name.empty()) return ZFExpandFileName(name[0] == '/' ? std::string(name) : d + std::string(name));
    // With no name and a dir that is not an existing folder, dir is returned as given: not
    // expanded and with no "/" added.
    if (!dir.empty() && !ZFDirectoryExists(d)) return std::string(dir);
    return ZFExpandFileName(d);
}

std::string ZFGetStoredPath(std::string_view fileName, std::string_view baseDir, TZFStorePathMode storePath,
                            std::string_view currentDir) {
    // x is the base folder in absolute form. y is fileName resolved against x, with a trailing "/"
    // removed, so a folder is stored like a file name.
    const std::string x = ZFExpandPath(baseDir, "", currentDir);
    std::string y = ZFExpandPath(x, fileName, currentDir);
    if (!y.empty() && y.back() == '/') y.pop_back();
    switch (storePath) {
    case TZFStorePathMode::spNoPath: y = ZFExtractFileName(y); break;
    case TZFStorePathMode::spRelativePath: {
        // A file outside the base folder keeps its full path.
        std::string r = ZFExtractRelativePath(ZFBaseDirectory(x, currentDir), y);
        if (r.find("../") == std::string::npos && r.find("..\\") == std::string::npos) y = r;
        break;
    }
    case TZFStorePathMode::spFullPath: break;
    case TZFStorePathMode::spFullPathWithDrive: y = ZFExpandFileName(y); break;
    }
    // Stored names use "/" and never start with one (a backslash of a disk name would act as one on extraction).
    for (char& c : y)
        if (c == '\\') c = '/';
    // The leading "/" is cut here, so with spFullPath "/home/u/docs/a.txt" is stored as
    // "home/u/docs/a.txt"; a y of only "/" gives an empty name.
    std::size_t start = y.find_first_not_of('/');
    return start == std::string::npos ? std::string() : y.substr(start);
}

// Clearing the entry list here means an unfinished search needs no explicit close.
TZFSearchRec::~TZFSearchRec() { ZFFindClose(*this); }

// Name, Attr and the other results of the last match stay as they were.
void ZFFindClose(TZFSearchRec& rec) {
    rec.Names.clear();
    rec.Next = 0;
}

int ZFFindNext(TZFSearchRec& rec) {
    // Next is the cursor into the sorted list, so each call resumes after the last entry it handed
    // out.
    while (rec.Next < rec.Names.size()) {
        const auto& [name, type] = rec.Names[rec.Next++];
        // With FoldersOnly, an entry whose d_type says it is neither a folder nor a link is passed
        // over without a stat. Links and DT_UNKNOWN (a file system that does not fill d_type)
        // still reach the stat, which settles what they are.
        if (rec.FoldersOnly && type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN) continue;
        if (!ZFMatchPattern(name, rec.FindMask, true)) continue;
        const std::string full = rec.FindPath + name;
        struct stat st;
        if (::stat(full.c_str(), &st) != 0) continue;  // a link that leads nowhere
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        std::int32_t attr = AttrOf(st, name);
        // An entry is skipped when it has any hidden, system, volume or folder bit that the
        // caller's attr lacks.
        if (attr & rec.ExcludeAttr) continue;
        rec.Name = name;
        rec.Attr = attr;
        // A folder reports size 0.
        rec.Size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::int64_t>(st.st_size);
        rec.Time = ZFDateTimeToFileDate(st.st_mtime);
        rec.Device = static_cast<std::uint64_t>(st.st_dev);
        rec.Inode = static_cast<std::uint64_t>(st.st_ino);
        return 0;
    }
    return ENOENT;
}

int ZFFindFirst(const std::string& pathWithMask, std::int32_t attr, TZFSearchRec& rec) {
    // Any earlier search in rec is dropped first, so one record can be reused.
    ZFFindClose(rec);
    rec.FindPath = ZFExtractFilePath(pathWithMask);
    rec.FindMask = ZFExtractFileName(pathWithMask);
    // Read-only and archive bits in attr make no difference. For AnyFile (0x1EF), which lacks
    // faDirectory, ExcludeAttr is faDirectory and folders are skipped. EveryItem (0x28BF) has all
    // four bits, so nothing is excluded.
    rec.ExcludeAttr = ~attr & (faHidden | faSysFile | faDirectory | faVolumeID);
    DIR* dir = ::opendir(rec.FindPath.empty() ? "." : rec.FindPath.c_str());
    // The errno from opendir is returned, and rec stays empty.
    if (!dir) return errno;
    // The whole listing is read and the folder closed before the first match is looked for. Later
    // calls work on the list alone, so no folder stays open between calls.
    while (dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") rec.Names.emplace_back(name, e->d_type);
    }
    ::closedir(dir);
    // Pairs sort by name bytes first; names in one folder are unique, so d_type never decides the
    // order.
    std::sort(rec.Names.begin(), rec.Names.end());
    int r = ZFFindNext(rec);
    // When nothing matches, the list is released at once and ENOENT is returned.
    if (r != 0) ZFFindClose(rec);
    return r;
}

}  // namespace pandrel
