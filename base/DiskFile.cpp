// A file from disk opened by exactly its path, and the attribute rule for disk items.
#include "base/DiskFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace pandrel {

namespace {
// The DOS bits as archives store them in the external attributes.
constexpr std::int32_t kReadOnly = 0x01;
constexpr std::int32_t kDirectory = 0x10;
constexpr std::int32_t kArchive = 0x20;
}  // namespace

std::int32_t DosAttrOfMode(mode_t mode) {
    // The owner's write bit stands for the read-only attribute.
    return (S_ISDIR(mode) ? kDirectory : kArchive) | ((mode & S_IWUSR) ? 0 : kReadOnly);
}

TDiskFile::TDiskFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        FFailure = TFailure::CannotOpen;
        FError = errno;
        return;
    }
    if (::fstat(fd, &FStat) != 0 || !S_ISREG(FStat.st_mode)) {
        const int err = errno;
        ::close(fd);
        FFailure = TFailure::NotAFile;
        FError = S_ISREG(FStat.st_mode) ? err : 0;
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FStream = std::make_unique<TFileStream>(fd, path);
}

TDiskFile::TIdentity TDiskFile::IdentityOf(const TStream* stream) {
    const auto* file = dynamic_cast<const TFileStream*>(stream);
    struct stat st {};
    if (!file || ::fstat(file->Handle(), &st) != 0) return {};
    return {st.st_dev, st.st_ino};
}

}  // namespace pandrel
