// What the engine asks of the drive a file lies on: whether it is removable, how much room it has, its label,
// and flushing a file onto it. One replaceable layer, so that tests can put a simulated removable drive in its
// place; spanning onto removable disks is written against it.
//
// Threading: installing and fetching the layer are safe from any thread (extraction asks from workers); an
// installed layer must answer from any thread too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace pandrel {

class TFileStream;

// The system's answers. Subclasses (tests) replace what they simulate and keep the rest.
class TZFDriveInfo {
public:
    virtual ~TZFDriveInfo() = default;

    // The "removable" flag in /sys/dev/block of the device that holds path (of the whole disk for a
    // partition); for a path that does not exist (yet), of its nearest existing folder.
    virtual bool IsRemovable(const std::string& path);
    // The bytes an unprivileged writer may still put on the file system that holds path (statvfs, the
    // nearest existing folder of a missing path); -1 when that cannot be learnt.
    virtual std::int64_t FreeBytes(const std::string& path);
    // Gives the disk that holds path a volume label. Not supported here: a file system's label is set on its
    // unmounted block device by a tool of its own kind, as root; so this answers False and changes nothing.
    virtual bool SetLabel(const std::string& path, const std::string& label);
    // Writes what the file holds through to the disk, so that the disk can be taken out afterwards.
    virtual void Flush(TFileStream& file);
};

// The installed layer (the system's when none was installed); never null.
std::shared_ptr<TZFDriveInfo> ZFGetDriveInfo();
// Installs a layer (null puts the system's back) and returns the one it replaces.
std::shared_ptr<TZFDriveInfo> ZFSetDriveInfo(std::shared_ptr<TZFDriveInfo> info);

// Installs a layer for the lifetime of the scope and puts the previous one back afterwards.
class TZFDriveInfoScope {
public:
    explicit TZFDriveInfoScope(std::shared_ptr<TZFDriveInfo> info) : FPrevious(ZFSetDriveInfo(std::move(info))) {}
    ~TZFDriveInfoScope() { ZFSetDriveInfo(std::move(FPrevious)); }
    TZFDriveInfoScope(const TZFDriveInfoScope&) = delete;
    TZFDriveInfoScope& operator=(const TZFDriveInfoScope&) = delete;

private:
    std::shared_ptr<TZFDriveInfo> FPrevious;
};

// Whether path lies on a removable drive, as the installed layer says.
bool IsRemovableDrive(const std::string& path);
// There are no floppy drive letters here: always False.
bool IsFloppyDrive(const std::string& path);
// The free bytes of the drive that holds path, as the installed layer says; -1 when unknown.
std::int64_t GetDiskFreeBytes(const std::string& path);

}  // namespace pandrel
