// Byte helpers, progress reporting and message formatting of the cipher library.
#include "crypto/DecUtil.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/SecureBytes.h"

namespace pandrel {

namespace {

// A function-local static is constructed on first use, so other files' static initialisers can set
// or report progress safely.
std::mutex& HookMutex() {
    static std::mutex m;
    return m;
}

TProgressHook& Hook() {
    static TProgressHook hook;
    return hook;
}

}  // namespace

// Every routine this library does not carry reaches this function and throws.
void RaiseNotImplemented(const std::string& message) { throw EPandrelError(message); }

void SwapBytesOf32Buffer(const void*, void*, std::int64_t) { RaiseNotImplemented("Not implemented 8"); }

int CompareBytes(const void* a, const void* b, std::int64_t n) {
    const auto* pa = static_cast<const std::uint8_t*>(a);
    const auto* pb = static_cast<const std::uint8_t*>(b);
    for (std::int64_t i = 0; i < n; ++i)
        if (pa[i] != pb[i]) return int(pa[i]) - int(pb[i]);
    return 0;
}

// noinline keeps area in a frame of its own below the caller's. On a downward-growing stack, that
// covers where the frames of the caller's earlier calls lay.
__attribute__((noinline)) void WipeStackBelow() noexcept {
    // Deeper than the cipher and hash calls go, also with the sanitizers' larger frames.
    std::uint8_t area[8192];
    SecureWipe(area, sizeof(area));
}

void XorBytes(const void* a, const void* b, std::int64_t n, void* dest) {
    const auto* pa = static_cast<const std::uint8_t*>(a);
    const auto* pb = static_cast<const std::uint8_t*>(b);
    auto* d = static_cast<std::uint8_t*>(dest);
    // Each byte is read before its index is written, so dest may equal a or b.
    for (std::int64_t i = 0; i < n; ++i) d[i] = pa[i] ^ pb[i];
}

void SetProgressHook(TProgressHook hook) {
    std::lock_guard lock(HookMutex());
    Hook() = std::move(hook);
}

void ReportProgress(TProtection* Sender, std::int64_t Current, std::int64_t Maximal) {
    TProgressHook hook;
    {
        std::lock_guard lock(HookMutex());
        // The hook is copied under the lock and called outside it. A hook that calls
        // SetProgressHook does not deadlock, and a concurrent replacement cannot destroy the
        // function while it runs.
        hook = Hook();
    }
    if (hook) hook(Sender, Current, Maximal);
}

std::string FormatMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first vsnprintf consumes its list, so sizing uses a copy and writing uses the original.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    // The + 1 lets vsnprintf write its terminator into the string's own trailing null. A negative
    // n, from a format error, gives an empty string.
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
    va_end(args);
    return out;
}

}  // namespace pandrel
