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

TZFOutputFile::TZFOutputFile(std::string targetName) : FTargetName(std::move(targetName)) {}

TZFOutputFile::~TZFOutputFile() { Discard(); }

bool TZFOutputFile::Create() {
    Discard();
    // mkstemp would give mode 0600; the file should get what any new file gets, so the unique name is made
    // here from the kernel's random source and claimed with O_EXCL.
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::string folder = ZFExtractFilePath(FTargetName);
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[12];
        RandomBytes(random, sizeof random);
        std::string name = folder + ".pandrel-";
        for (unsigned char b : random) name += alphabet[b % (sizeof alphabet - 1)];
        int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            FHandle = fd;
            FTempName = std::move(name);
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
        if (n >= 0) return n;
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
    return done;
}

std::int64_t TZFOutputFile::Seek(std::int64_t offset, TSeekOrigin origin) {
    if (FHandle < 0) return 0;
    int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
    return r < 0 ? ::lseek(FHandle, 0, SEEK_CUR) : r;
}

std::int64_t TZFOutputFile::Size() {
    struct stat st;
    return FHandle >= 0 && ::fstat(FHandle, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

void TZFOutputFile::SetSize(std::int64_t newSize) {
    if (FHandle < 0 || ::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0) throw EWriteError();
}

bool TZFOutputFile::Commit(std::uint32_t dosDateTime, bool readOnly, bool flush) {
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
    int fd = FHandle;
    FHandle = -1;
    if (::close(fd) != 0) ok = false;
    if (ok) ok = ::rename(FTempName.c_str(), FTargetName.c_str()) == 0;
    if (!ok) {
        int saved = errno;
        ::unlink(FTempName.c_str());
        errno = saved;
    }
    FTempName.clear();
    return ok;
}

void TZFOutputFile::Discard() {
    if (FHandle >= 0) ::close(FHandle);
    FHandle = -1;
    if (!FTempName.empty()) ::unlink(FTempName.c_str());
    FTempName.clear();
}

}  // namespace pandrel
