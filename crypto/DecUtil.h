// Small byte and bit helpers of the cipher library, its progress hook, and the routines it does not carry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/Error.h"

namespace pandrel {

class TProtection;

// Raised by the library routines this system does not carry; the text names which one ("Not implemented 14").
[[noreturn]] void RaiseNotImplemented(const std::string& message);

// True when p is not null and points to an object of class T or a descendant.
template <class T, class U>
bool IsLiveObjectOf(const U* p) {
    return p && dynamic_cast<const T*>(p);
}

inline std::uint32_t RotateLeft32(std::uint32_t value, unsigned n) {
    n &= 31;
    return n ? (value << n) | (value >> (32 - n)) : value;
}

inline std::uint32_t SwapBytesOf32(std::uint32_t value) { return __builtin_bswap32(value); }

// Byte-swapping a buffer of 32-bit words is not carried ("Not implemented 8").
void SwapBytesOf32Buffer(const void* source, void* dest, std::int64_t count);

// 0 when the first n bytes are equal (and for n <= 0); else the first differing byte of a minus that of b.
int CompareBytes(const void* a, const void* b, std::int64_t n);

// Overwrites the stack below the caller's frame, where the frames of the calls it just made lay. Round keys,
// schedule words and hash blocks that the compiler spilled there have no name that could be wiped; callers run
// this after the calls that handle keys.
void WipeStackBelow() noexcept;

// dest[i] := a[i] xor b[i] for i < n; dest may be a or b.
void XorBytes(const void* a, const void* b, std::int64_t n, void* dest);

// The processor level the library was tuned by; always 4.
inline int CpuLevel() { return 4; }

// The progress hook: called with the coding object, the current and the maximal count. Empty unless set.
using TProgressHook = std::function<void(TProtection* Sender, std::int64_t Current, std::int64_t Maximal)>;
void SetProgressHook(TProgressHook hook);
void ReportProgress(TProtection* Sender, std::int64_t Current, std::int64_t Maximal);

// Formats one of the library's messages with printf-style arguments.
std::string FormatMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace pandrel
