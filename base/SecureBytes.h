// Byte buffers for secrets (passwords, keys, derived bytes) that wipe themselves when released.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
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
// A password as text (the engine's passwords are byte strings); wiped on release. Unlike a std::string it has
// no small-string buffer inside the object: every byte, however short the password, lives on the heap and is
// wiped before that memory is given back, also when the string grows.
class TSecureString {
public:
    TSecureString() noexcept = default;
    TSecureString(const char* s) : TSecureString(std::string_view(s ? s : "")) {}  // NOLINT: literals
    TSecureString(const char* s, std::size_t n) { assign(s, n); }
    explicit TSecureString(std::string_view s) { assign(s.data(), s.size()); }
    TSecureString(const TSecureString& o) { assign(o.data(), o.size()); }
    TSecureString(TSecureString&& o) noexcept : FData(o.FData), FSize(o.FSize), FCapacity(o.FCapacity) {
        o.FData = nullptr;
        o.FSize = o.FCapacity = 0;
    }
    TSecureString& operator=(const TSecureString& o) {
        if (this != &o) assign(o.data(), o.size());
        return *this;
    }
    TSecureString& operator=(TSecureString&& o) noexcept {
        if (this != &o) {
            Release();
            FData = o.FData;
            FSize = o.FSize;
            FCapacity = o.FCapacity;
            o.FData = nullptr;
            o.FSize = o.FCapacity = 0;
        }
        return *this;
    }
    ~TSecureString() { Release(); }

    // Always terminated by a NUL byte, so data() may be handed to C routines.
    const char* data() const noexcept { return FData ? FData : ""; }
    const char* c_str() const noexcept { return data(); }
    char* data() noexcept { return FData ? FData : Empty(); }
    std::size_t size() const noexcept { return FSize; }
    std::size_t length() const noexcept { return FSize; }
    bool empty() const noexcept { return FSize == 0; }
    std::string_view view() const noexcept { return {data(), FSize}; }
    char operator[](std::size_t i) const noexcept { return FData[i]; }
    char& operator[](std::size_t i) noexcept { return FData[i]; }
    const char* begin() const noexcept { return data(); }
    const char* end() const noexcept { return data() + FSize; }

    void clear() noexcept {
        if (FData) SecureWipe(FData, FSize);
        FSize = 0;
        if (FData) FData[0] = '\0';
    }
    void assign(const char* s, std::size_t n) {
        if (n > FCapacity) {
            Release();
            Grow(n);
        }
        if (n) std::memcpy(FData, s, n);
        else if (FData) SecureWipe(FData, FSize);
        FSize = n;
        if (FData) FData[n] = '\0';
    }
    void append(const char* s, std::size_t n) {
        if (n == 0) return;
        if (FSize + n > FCapacity) Reallocate(std::max(FSize + n, FCapacity * 2));
        std::memcpy(FData + FSize, s, n);
        FSize += n;
        FData[FSize] = '\0';
    }
    void append(std::string_view s) { append(s.data(), s.size()); }
    void push_back(char c) { append(&c, 1); }
    TSecureString& operator+=(std::string_view s) {
        append(s);
        return *this;
    }
    TSecureString& operator+=(char c) {
        push_back(c);
        return *this;
    }
    void resize(std::size_t n, char fill = '\0') {
        if (n > FCapacity) Reallocate(n);
        if (n > FSize) std::memset(FData + FSize, fill, n - FSize);
        else if (FData) SecureWipe(FData + n, FSize - n);
        FSize = n;
        if (FData) FData[n] = '\0';
    }

    friend bool operator==(const TSecureString& a, const TSecureString& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const TSecureString& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const TSecureString& a, const char* b) noexcept { return a.view() == std::string_view(b); }

private:
    static char* Empty() noexcept {
        static char none = '\0';
        return &none;
    }
    void Grow(std::size_t n) {
        FData = TWipingAllocator<char>().allocate(n + 1);
        FCapacity = n;
    }
    void Reallocate(std::size_t n) {
        char* old = FData;
        const std::size_t oldCapacity = FCapacity, oldSize = FSize;
        Grow(n);
        if (old) {
            std::memcpy(FData, old, oldSize);
            TWipingAllocator<char>().deallocate(old, oldCapacity + 1);
        }
    }
    void Release() noexcept {
        if (FData) TWipingAllocator<char>().deallocate(FData, FCapacity + 1);
        FData = nullptr;
        FSize = FCapacity = 0;
    }

    char* FData = nullptr;
    std::size_t FSize = 0;
    std::size_t FCapacity = 0;
};

inline TSecureString ToSecure(std::string_view s) { return TSecureString(s); }

}  // namespace pandrel
