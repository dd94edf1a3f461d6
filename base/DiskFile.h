// A file from disk opened by exactly the path given, with what one look at the open file told about it.
#pragma once

#include "base/Stream.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace pandrel {

// The DOS attributes that archives store for a disk item of this mode: archive (or folder), and read-only
// when the owner lacks the write bit. The engine's disk search gives the same bits, and hidden for a
// leading "." in the name.
std::int32_t DosAttrOfMode(mode_t mode);

// Opened without wildcards or letter-case matching, so that the file read is the one named; never blocks on
// a FIFO or device and takes only a regular file. Used by one thread at a time.
class TDiskFile {
public:
    enum class TFailure { None, CannotOpen, NotAFile };

    explicit TDiskFile(const std::string& path);
    TDiskFile(const TDiskFile&) = delete;
    TDiskFile& operator=(const TDiskFile&) = delete;

    // Why the file could not be taken, with the errno behind it (0 when there is none).
    TFailure Failure() const { return FFailure; }
    int Error() const { return FError; }

    // Only when Failure() is None.
    TFileStream& Stream() { return *FStream; }
    // Which file a stream reads: its device and inode, zero when it is no file stream.
    struct TIdentity {
        dev_t Device = 0;
        ino_t Inode = 0;
    };
    static TIdentity IdentityOf(const TStream* stream);
    // True when this is that very file (under another name or link of it too).
    bool SameFileAs(const TIdentity& other) const {
        return other.Inode != 0 && FStat.st_dev == other.Device && FStat.st_ino == other.Inode;
    }
    std::int32_t Attr() const { return DosAttrOfMode(FStat.st_mode); }
    std::time_t Modified() const { return FStat.st_mtime; }

private:
    TFailure FFailure = TFailure::None;
    int FError = 0;
    struct stat FStat {};
    std::unique_ptr<TFileStream> FStream;
};

}  // namespace pandrel
