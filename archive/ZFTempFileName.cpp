// Temporary file names of the engine.
#include "archive/ZFTempFileName.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "archive/ZFFileUtils.h"
#include "base/Error.h"

namespace pandrel {

std::string ZFSystemTempDir() {
    const char* env = std::getenv("TMPDIR");
    if (env && *env && ZFDirectoryExists(env)) return env;
    return "/tmp";
}

std::string ZFCreateTempFile(const std::string& tempDir) {
    const std::string folder = ZFIncludeTrailingBackslash(tempDir.empty() ? ZFSystemTempDir() : tempDir);
    std::string name = folder + "FCXXXXXX.tmp";
    int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) {
        int saved = errno;
        throw EFCreateError(folder + "FC*.tmp", std::strerror(saved));
    }
    ::close(fd);
    return name;
}

}  // namespace pandrel
