// zlib's wiping allocator: each block carries its size in front of it, so it can be wiped on release.
#include "archive/ZFWipingAlloc.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/SecureBytes.h"

namespace pandrel {

namespace {

// Room for the size, and alignment as malloc gives it.
constexpr std::size_t AllocHeader = 16;

}  // namespace

voidpf WipingAlloc(voidpf, uInt items, uInt size) {
    std::size_t n = static_cast<std::size_t>(items) * size;
    auto* p = static_cast<unsigned char*>(std::malloc(n + AllocHeader));
    if (!p) return Z_NULL;
    std::memcpy(p, &n, sizeof n);
    return p + AllocHeader;
}

void WipingFree(voidpf, voidpf address) {
    auto* p = static_cast<unsigned char*>(address) - AllocHeader;
    std::size_t n;
    std::memcpy(&n, p, sizeof n);
    SecureWipe(address, n);
    std::free(p);
}

}  // namespace pandrel
