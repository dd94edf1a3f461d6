// Byte buffers for secrets (passwords, keys, derived bytes) that wipe themselves when released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pandrel {

// Overwrites n bytes with zeros in a way the optimizer may not drop.
void SecureWipe(void* p, std::size_t n) noexcept;

// Fills n bytes from the kernel's random source (getrandom); throws EPandrelError when it cannot.
void RandomBytes(void* p, std::size_t n);

// An allocator that wipes memory before giving it back, so every copy a container makes while it grows
// is wiped too.
template <class T>
struct TWipingAllocator {
    using value_type = T;
    TWipingAllocator() noexcept = default;
    template <class U>
    TWipingAllocator(const TWipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        SecureWipe(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const TWipingAllocator<U>&) const noexcept { return true; }
};

// A password or key as bytes; wiped on release.
using TSecureBytes = std::vector<std::uint8_t, TWipingAllocator<std::uint8_t>>;
// A password as text (the engine's passwords are byte strings); wiped on release.
using TSecureString = std::basic_string<char, std::char_traits<char>, TWipingAllocator<char>>;

inline TSecureString ToSecure(std::string_view s) { return TSecureString(s.data(), s.size()); }

}  // namespace pandrel
