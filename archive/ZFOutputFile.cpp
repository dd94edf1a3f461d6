// Extracted files written through a temporary file in the target's folder.
#include "archive/ZFOutputFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/DosDateTime.h"
#include "archive/ZFFileUtils.h"
#include "base/Error.h"
#include "base/SecureBytes.h"

namespace pandrel {

namespace {

// A unique hidden name for a file in the making; the kernel's random source makes it unguessable.
std::string RandomHiddenName() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[12];
    RandomBytes(random, sizeof random);
    std::string name = ".pandrel-";
    for (unsigned char b : random) name += alphabet[b % (sizeof alphabet - 1)];
    return name;
}

// A file opened with O_TMPFILE is named through its /proc link; without /proc it could not be named at all.
bool CanNameUnnamedFiles() {
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

}  // namespace

TZFOutputFile::TZFOutputFile(int folderFd, std::string leaf, std::string targetName)
    : FFolderFd(folderFd), FLeaf(std::move(leaf)), FTargetName(std::move(targetName)) {}

TZFOutputFile::TZFOutputFile(std::string targetName) : FTargetName(std::move(targetName)) {
    FLeaf = ZFExtractFileName(FTargetName);
    const std::string folder = ZFExtractFilePath(FTargetName);
    FFolderFd = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    FOwnsFolder = FFolderFd >= 0;
}

TZFOutputFile::~TZFOutputFile() {
    Discard();
    if (FOwnsFolder) ::close(FFolderFd);
}

bool TZFOutputFile::Create() {
    Discard();
    if (FFolderFd < 0 || FLeaf.empty()) {
        errno = FFolderFd < 0 ? ENOENT : EISDIR;
        return false;
    }
    // No name is made until the data are complete: a crash leaves nothing half-written in the folder.
    if (CanNameUnnamedFiles()) {
        int fd = ::openat(FFolderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0) {
            FHandle = fd;
            FPosition = 0;
            FUnnamed = true;
            return true;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    }
    return CreateNamed();
}

bool TZFOutputFile::CreateNamed() {
    // mkstemp would give mode 0600; the file should get what any new file gets, so the unique name is
    // claimed with O_EXCL.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = RandomHiddenName();
        int fd = ::openat(FFolderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            FHandle = fd;
            FPosition = 0;
            FUnnamed = false;
            FTempName = ZFExtractFilePath(FTargetName) + name;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

std::int64_t TZFOutputFile::Read(void* buffer, std::int64_t count) {
    if (FHandle < 0 || count <= 0) return 0;
    for (;;) {
        ssize_t n = ::read(FHandle, buffer, static_cast<std::size_t>(count));
        if (n >= 0) {
            FPosition += n;
            return n;
        }
        if (errno != EINTR) return 0;
    }
}

std::int64_t TZFOutputFile::Write(const void* buffer, std::int64_t count) {
    if (FHandle < 0 || count <= 0) return 0;
    const char* p = static_cast<const char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        ssize_t n = ::write(FHandle, p + done, static_cast<std::size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            FLastError = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    FPosition += done;
    return done;
}

std::int64_t TZFOutputFile::Seek(std::int64_t offset, TSeekOrigin origin) {
    if (FHandle < 0) return 0;
    // The position is kept here: the writers ask for it around every block, and a file of a few bytes
    // should not cost a system call per question.
    if ((origin == TSeekOrigin::soCurrent && offset == 0) || (origin == TSeekOrigin::soBeginning && offset == FPosition))
        return FPosition;
    int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
    if (r < 0) r = ::lseek(FHandle, 0, SEEK_CUR);
    FPosition = r;
    return r;
}

std::int64_t TZFOutputFile::Size() {
    struct stat st;
    return FHandle >= 0 && ::fstat(FHandle, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

void TZFOutputFile::SetSize(std::int64_t newSize) {
    if (FHandle < 0 || ::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0) throw EWriteError();
}

bool TZFOutputFile::LinkUnder(const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(FHandle);
    return ::linkat(AT_FDCWD, self.c_str(), FFolderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool TZFOutputFile::ReplaceThroughName() {
    // Named beside the target first, then put in its place in one step.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = RandomHiddenName();
        if (!LinkUnder(name)) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (::renameat(FFolderFd, name.c_str(), FFolderFd, FLeaf.c_str()) == 0) return true;
        const int saved = errno;
        ::unlinkat(FFolderFd, name.c_str(), 0);
        errno = saved;
        return false;
    }
    errno = EEXIST;
    return false;
}

bool TZFOutputFile::Commit(std::uint32_t dosDateTime, bool readOnly, bool flush, dev_t protectDev,
                           ino_t protectIno) {
    if (FHandle < 0) {
        errno = EBADF;
        return false;
    }
    bool ok = true;
    if (auto t = DosDateTimeToUnixTime(dosDateTime)) {
        const struct timespec times[2] = {{*t, 0}, {*t, 0}};
        ok = ::futimens(FHandle, times) == 0;
    }
    if (ok && readOnly) {
        struct stat st;
        ok = ::fstat(FHandle, &st) == 0 &&
             ::fchmod(FHandle, st.st_mode & 07777 & static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH))) == 0;
    }
    if (ok && flush) ok = ::fsync(FHandle) == 0;

    // A nameless file is first linked under the target's name without looking: linking never replaces
    // anything, so only a name that is taken needs the looks below.
    bool placed = false;
    if (ok && FUnnamed) {
        placed = LinkUnder(FLeaf);
        if (!placed && errno != EEXIST) ok = false;
    }
    if (ok && !placed) {
        // What stands at the target now, looked at itself (a link is not followed).
        struct stat target;
        const bool exists = ::fstatat(FFolderFd, FLeaf.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0;
        if (exists && protectIno != 0 && target.st_dev == protectDev && target.st_ino == protectIno) {
            ok = false;
            errno = EBUSY;
        } else if (!FUnnamed) {
            ok = ::renameat(FFolderFd, ZFExtractFileName(FTempName).c_str(), FFolderFd, FLeaf.c_str()) == 0;
            if (ok) FTempName.clear();
        } else {
            ok = ReplaceThroughName();
        }
    }
    const int saved = errno;
    Discard();
    errno = saved;
    return ok;
}

void TZFOutputFile::Discard() {
    if (FHandle >= 0) ::close(FHandle);
    FHandle = -1;
    FUnnamed = false;
    if (!FTempName.empty()) ::unlinkat(FFolderFd, ZFExtractFileName(FTempName).c_str(), 0);
    FTempName.clear();
}

}  // namespace pandrel
