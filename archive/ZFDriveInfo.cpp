// The drive-information layer on Linux: /sys for the drive kind, statvfs for the free space.
#include "archive/ZFDriveInfo.h"

#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include "archive/ZFFileUtils.h"
#include "base/Stream.h"

namespace pandrel {

namespace {

std::mutex& DriveInfoLock() {
    static std::mutex m;
    return m;
}

std::shared_ptr<TZFDriveInfo>& Installed() {
    static std::shared_ptr<TZFDriveInfo> info;
    return info;
}

bool ReadSysFlag(const std::string& path) {
    std::ifstream in(path);
    int v = 0;
    return in >> v && v == 1;
}

// The path itself when it exists, else its nearest existing folder; empty when nothing of it exists.
std::string NearestExisting(const std::string& path, struct stat& st) {
    if (path.empty()) return std::string();
    std::string p = ZFExpandFileName(path);
    while (::stat(p.c_str(), &st) != 0) {
        if (p == "/" || p.empty()) return std::string();
        p = ZFExtractFilePath(ZFExcludeTrailingBackslash(p));
    }
    return p;
}

}  // namespace

bool TZFDriveInfo::IsRemovable(const std::string& path) {
    struct stat st;
    if (NearestExisting(path, st).empty()) return false;
    const std::string dev = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    // A partition has no flag of its own; its parent folder in /sys is the whole disk.
    return ReadSysFlag(dev + "/removable") || ReadSysFlag(dev + "/../removable");
}

std::int64_t TZFDriveInfo::FreeBytes(const std::string& path) {
    struct stat st;
    const std::string p = NearestExisting(path, st);
    struct statvfs vfs;
    if (p.empty() || ::statvfs(p.c_str(), &vfs) != 0) return -1;
    return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

bool TZFDriveInfo::SetLabel(const std::string&, const std::string&) { return false; }

void TZFDriveInfo::Flush(TFileStream& file) { file.Flush(); }

std::shared_ptr<TZFDriveInfo> ZFGetDriveInfo() {
    std::lock_guard<std::mutex> lock(DriveInfoLock());
    if (!Installed()) Installed() = std::make_shared<TZFDriveInfo>();
    return Installed();
}

std::shared_ptr<TZFDriveInfo> ZFSetDriveInfo(std::shared_ptr<TZFDriveInfo> info) {
    std::lock_guard<std::mutex> lock(DriveInfoLock());
    std::shared_ptr<TZFDriveInfo> previous = std::move(Installed());
    Installed() = info ? std::move(info) : std::make_shared<TZFDriveInfo>();
    return previous;
}

bool IsRemovableDrive(const std::string& path) { return ZFGetDriveInfo()->IsRemovable(path); }

bool IsFloppyDrive(const std::string&) { return false; }

std::int64_t GetDiskFreeBytes(const std::string& path) { return ZFGetDriveInfo()->FreeBytes(path); }

}  // namespace pandrel
