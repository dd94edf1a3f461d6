// Wiping and random bytes for secrets.
#include "base/SecureBytes.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

#include "base/Error.h"

namespace pandrel {

void SecureWipe(void* p, std::size_t n) noexcept {
    // A null pointer or zero length does nothing; explicit_bzero is not dropped as a dead store,
    // unlike a plain memset.
    if (p && n) explicit_bzero(p, n);
}

void RandomBytes(void* p, std::size_t n) {
    auto* out = static_cast<unsigned char*>(p);
    // getrandom may return fewer bytes than asked, so the loop goes on until n reaches zero, and a
    // call interrupted by a signal is retried.
    while (n > 0) {
        ssize_t got = getrandom(out, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw EPandrelError(std::string("Cannot read random bytes: ") + std::strerror(errno));
        }
        out += got;
        n -= static_cast<std::size_t>(got);
    }
}

}  // namespace pandrel
