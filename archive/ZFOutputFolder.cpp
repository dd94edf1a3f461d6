// Walking below the output folder one component at a time, refusing symbolic links.
#include "archive/ZFOutputFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/ZFBaseArchiver.h"
#include "archive/ZFDriveInfo.h"
#include "archive/ZFFileUtils.h"

namespace pandrel {

// CloseLast runs before the root is closed, because it skips a cached descriptor equal to FRootFd,
// which would otherwise be closed twice.
TZFOutputFolder::~TZFOutputFolder() {
    CloseLast();
    if (FRootFd >= 0) ::close(FRootFd);
}

void TZFOutputFolder::CloseLast() {
    if (FLastFd >= 0 && FLastFd != FRootFd) ::close(FLastFd);
    FLastFd = -1;
    FLastRel.clear();
}

// Reopening releases the cached folder and the old root first. FRemovable is reset because the new
// root may lie on another drive.
bool TZFOutputFolder::Open(const std::string& root) {
    CloseLast();
    if (FRootFd >= 0) ::close(FRootFd);
    FRootFd = -1;
    FRoot = ZFIncludeTrailingBackslash(root);
    const std::string path = ZFExcludeTrailingBackslash(FRoot);
    if (!ZFDirectoryExists(path) && !ZFForceDirectories(path)) return false;
    // Stripping the trailing separator from "/" leaves an empty path, so the file system root is
    // opened by name.
    FRootFd = ::open(path.empty() ? "/" : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (FRootFd < 0) return false;
    FRemovable = -1;
    return true;
}

bool TZFOutputFolder::Removable() {
    if (FRemovable < 0) FRemovable = IsRemovableDrive(FRoot) ? 1 : 0;
    return FRemovable == 1;
}

int TZFOutputFolder::Folder(std::string_view rel, bool create) {
    // Both messages are cleared on every call, so they only ever describe the latest failure.
    FFailure.clear();
    FFailedPath.clear();
    if (FRootFd < 0) {
        FFailure = "The output folder is not open";
        FFailedPath = FRoot;
        return -1;
    }
    // The descriptor returned here, and the cached one, belong to this object. A cached one stays
    // valid only until Folder reaches another rel, Open is called, or the object is destroyed.
    if (rel.empty()) return FRootFd;
    if (FLastFd >= 0 && rel == FLastRel) return FLastFd;

    // Start from the deepest folder already held when rel lies below it.
    int fd = FRootFd;
    std::size_t done = 0;
    // The '/' test keeps a sibling from passing as a child. With FLastRel "a/b", rel "a/b/c"
    // starts at done = 4 and opens only "c", but "a/bc" walks from the root.
    if (FLastFd >= 0 && rel.size() > FLastRel.size() && rel.substr(0, FLastRel.size()) == FLastRel &&
        rel[FLastRel.size()] == '/') {
        // The cached descriptor is duplicated because the loop closes every non-root descriptor it
        // moves past. If dup fails, the walk restarts from the root.
        fd = ::dup(FLastFd);
        done = FLastRel.size() + 1;
        if (fd < 0) {
            fd = FRootFd;
            done = 0;
        }
    }
    while (done < rel.size()) {
        std::size_t end = rel.find('/', done);
        if (end == std::string_view::npos) end = rel.size();
        const std::string part(rel.substr(done, end - done));
        const std::string shown = FRoot + std::string(rel.substr(0, end));
        int next = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Only a missing component is created. EEXIST means it appeared meanwhile, or stands as
        // something else, and the reopen below decides which.
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(fd, part.c_str(), 0777) == 0 || errno == EEXIST)
                next = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            // errno is saved before fstatat and strerror can change it, and restored for the
            // caller after the close.
            const int err = errno;
            struct stat st;
            // A link component makes the open fail. Here it is told apart from a plain non-folder
            // so the message names the cause.
            const bool link = ::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            FFailedPath = shown;
            if (link)
                FFailure = "\"" + shown + "\" is a symbolic link; nothing is written through a link";
            else if (err == ENOTDIR)
                FFailure = "\"" + shown + "\" is not a folder";
            else
                FFailure = "Cannot open folder \"" + shown + "\": " + std::strerror(err);
            if (fd != FRootFd) ::close(fd);
            errno = err;
            return -1;
        }
        if (fd != FRootFd) ::close(fd);
        fd = next;
        done = end + 1;
    }
    // Caching the new folder closes the previous one, so any descriptor returned earlier for
    // another rel is no longer valid.
    CloseLast();
    FLastFd = fd;
    FLastRel = std::string(rel);
    return fd;
}

}  // namespace pandrel
