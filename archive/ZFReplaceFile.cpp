// A new file written beside its target and renamed over it when complete.
#include "archive/ZFReplaceFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/ZFFileUtils.h"
#include "archive/ZFTempFileName.h"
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
    const std::string folder = ZFExtractFilePath(ZFExpandFileName(target));
    int fd = -1;
    FTempName = ZFCreateTempFile(folder, fd);
    FStream = std::make_unique<TFileStream>(fd, FTempName);
}

TZFReplaceFile::~TZFReplaceFile() {
    FStream.reset();
    if (!FDone) ::unlink(FTempName.c_str());
}

void TZFReplaceFile::Commit(mode_t mode, bool flush) {
    if (::fchmod(FStream->Handle(), mode) != 0)
        throw EStreamError("Cannot set the mode of \"" + FTempName + "\": " + std::strerror(errno));
    // The new content reaches the disk before the name points at it.
    if (flush) FStream->Flush();
    FStream.reset();
    if (::rename(FTempName.c_str(), FTarget.c_str()) != 0)
        throw EStreamError("Cannot rename \"" + FTempName + "\" to \"" + FTarget + "\": " + std::strerror(errno));
    FDone = true;
}

}  // namespace pandrel
