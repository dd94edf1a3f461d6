// Temporary file names of the engine.
#include "archive/ZFTempFileName.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "archive/ZFFileUtils.h"
#include "base/Error.h"

namespace pandrel {

// TMPDIR counts only when it is set, not empty and an existing folder; /tmp is the last choice and
// is returned without checking that it exists.
std::string ZFSystemTempDir() {
    const char* env = std::getenv("TMPDIR");
    if (env && *env && ZFDirectoryExists(env)) return env;
    return ZFDirectoryExists("/var/tmp") ? "/var/tmp" : "/tmp";
}

std::string ZFCreateTempFile(const std::string& tempDir, int& fd) {
    const std::string folder = ZFIncludeTrailingBackslash(tempDir.empty() ? ZFSystemTempDir() : tempDir);
    std::string name = folder + "FCXXXXXX.tmp";
    // The suffix length 4 keeps ".tmp" fixed while the six X's before it are replaced, and
    // O_CLOEXEC keeps the descriptor from programs this process starts.
    fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0) {
        // errno is copied first because the calls that build the message may overwrite it.
        int saved = errno;
        throw EFCreateError(folder + "FC*.tmp", std::strerror(saved));
    }
    return name;
}

std::string ZFCreateTempFile(const std::string& tempDir) {
    int fd = -1;
    std::string name = ZFCreateTempFile(tempDir, fd);
    ::close(fd);
    return name;
}

}  // namespace pandrel
