// A new file written beside its target and renamed over it when complete.
#include "archive/ZFReplaceFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/ZFFileUtils.h"
#include "archive/ZFJournal.h"
#include "base/Error.h"

namespace pandrel {

namespace {

// The process's umask as the kernel reports it; reading it with umask(2) would change it for a moment under
// every other thread.
mode_t ProcessUmask() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "Umask:") {
            std::string value;
            status >> value;
            return static_cast<mode_t>(std::stoul(value, nullptr, 8));
        }
        status.ignore(4096, '\n');
    }
    return 022;
}

}  // namespace

mode_t ZFNewFileMode(mode_t requested) { return requested & ~ProcessUmask() & 07777; }

int ZFFileMode(const std::string& name) {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

bool ZFSameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

TZFReplaceFile::TZFReplaceFile(const std::string& target) : FTarget(target) {
    // The folder of the target, so that the rename stays on one file system.
    const std::string full = ZFExpandFileName(target);
    FFolder = ZFExtractFilePath(full);
    ZFRemoveLeftovers(full);
    try {
        FClaim = std::make_unique<TZFClaim>(full);
    } catch (const EFCreateError& e) {
        throw EFCreateError(full, std::string("no file can be made beside it: ") + e.what());
    }
    int fd = ZFUnnamedFilesRefused ? -1 : ::open(FFolder.empty() ? "." : FFolder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        FTempName = FFolder;
    } else {
        // Named as its claim says, so that whoever finds what a killed run left knows what it was.
        FTempName = FClaim->CopyName();
        fd = ::open(FTempName.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int saved = errno;
            throw EFCreateError(FTempName, std::strerror(saved));
        }
        FNamed = true;
    }
    // Held until the file has taken the target's place.
    ::flock(fd, LOCK_EX);
    FStream = std::make_unique<TFileStream>(fd, FTempName);
}

TZFReplaceFile::~TZFReplaceFile() {
    // The name goes only while it still is this file; the claim after it.
    if (!FDone && FNamed) ZFUnlinkIfSame(FTempName, FStream->Handle());
    FStream.reset();
    FClaim.reset();
}

void TZFReplaceFile::Commit(mode_t mode, bool flush) {
    const int fd = FStream->Handle();
    // Readable by exactly whom the file it replaces is, not by whom its folder hands new files down to.
    if (const int old = ::open(FTarget.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); old >= 0) {
        const bool copied = ZFCopyAccessAcl(old, fd);
        const int saved = errno;
        ::close(old);
        if (!copied)
            throw EStreamError("Cannot give \"" + FTempName + "\" the access ACL of \"" + FTarget + "\": " +
                               std::strerror(saved));
    }
    if (::fchmod(fd, mode) != 0)
        throw EStreamError("Cannot set the mode of \"" + FTempName + "\": " + std::strerror(errno));
    // The new content reaches the disk before the name points at it.
    if (flush) FStream->Flush();
    if (!FNamed) {
        // A name of its own first (a link cannot replace a file), the one its claim names; the file stays
        // locked until it is renamed.
        const std::string name = FClaim->CopyName();
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        int linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno != EEXIST) linked = ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
        if (linked != 0)
            throw EStreamError("Cannot give the new \"" + FTarget + "\" a name in its folder: " + std::strerror(errno));
        FTempName = name;
        FNamed = true;
    }
    ZFCommitPoint(TZFCommitStep::csCopyNamed);
    if (::rename(FTempName.c_str(), FTarget.c_str()) != 0)
        throw EStreamError("Cannot rename \"" + FTempName + "\" to \"" + FTarget + "\": " + std::strerror(errno));
    FDone = true;
    FStream.reset();
    FClaim.reset();
}

}  // namespace pandrel
