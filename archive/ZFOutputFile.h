// The output file of one extracted entry, written beside its target and put in its place only on success.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "base/Stream.h"

namespace pandrel {

// The data go to a file with no name (O_TMPFILE) or, where the file system has no such files, with a unique
// hidden name, in the target's folder. Commit gives it the target's name, so a failed, skipped or cancelled
// item never destroys the file it was to replace; a symbolic link standing at the target is replaced, never
// followed. The folder is addressed by its descriptor, so nothing is reached through a link. Used by one
// thread at a time.
class TZFOutputFile : public TStream {
public:
    // The target leaf in the folder open as folderFd (borrowed: it must outlive this object); targetName is
    // the full path, for messages.
    TZFOutputFile(int folderFd, std::string leaf, std::string targetName);
    // A target given as a path: its folder is opened here (following what the caller named).
    explicit TZFOutputFile(std::string targetName);
    ~TZFOutputFile() override;  // an uncommitted temporary file is removed
    TZFOutputFile(const TZFOutputFile&) = delete;
    TZFOutputFile& operator=(const TZFOutputFile&) = delete;

    // Makes the temporary file, with the permissions new files get (0666 less the umask). False with errno.
    bool Create();

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override;
    void SetSize(std::int64_t newSize) override;

    // Dates the file with a DOS date-time taken as local time (an invalid one leaves the time of writing),
    // takes away its write bits when readOnly, flushes it to the disk when flush, and gives it the target's
    // name. When the file standing at the target is protect (same device and inode: the archive being read),
    // nothing is replaced and errno is EBUSY. False with errno set when any step fails; the temporary file is
    // then gone.
    bool Commit(std::uint32_t dosDateTime, bool readOnly, bool flush, dev_t protectDev = 0, ino_t protectIno = 0);
    // Removes the temporary file; the target stays as it was.
    void Discard();

    const std::string& TargetName() const { return FTargetName; }
    // The temporary name in the target's folder; empty while the file has no name.
    const std::string& TempName() const { return FTempName; }
    // errno of the last Write that moved fewer bytes than asked (0 when none did).
    int LastError() const { return FLastError; }

private:
    bool CreateNamed();
    bool LinkUnder(const std::string& name);
    bool ReplaceThroughName();

    int FFolderFd = -1;
    bool FOwnsFolder = false;
    std::string FLeaf;
    std::string FTargetName;
    std::string FTempName;  // leaf of the named temporary file
    int FHandle = -1;
    std::int64_t FPosition = 0;  // where the next read or write of FHandle happens
    bool FUnnamed = false;
    int FLastError = 0;
};

}  // namespace pandrel
