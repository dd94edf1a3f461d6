// A string that takes one pointer inside its owner and nothing at all while it is empty: for the fields of a
// directory item that most items leave empty (a comment, a pending rename, a source file), so that a
// directory of a million entries does not carry a million empty std::strings.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <string_view>

#include "base/SecureBytes.h"

namespace pandrel {

// Characters of names side by side, never changed once written, freed with the last name that points into
// them. A loaded directory puts its names into blocks of TZFNameArena::BlockSize instead of one allocation
// each; copies of a name (the rollback directory, an item copied whole) share its block instead of its bytes.
class TZFNameBlock {
public:
    static TZFNameBlock* Make(std::uint32_t capacity) {
        void* raw = ::operator new(sizeof(TZFNameBlock) + capacity);
        return new (raw) TZFNameBlock(capacity);
    }
    void Hold() noexcept { FRefs.fetch_add(1, std::memory_order_relaxed); }
    void Release() noexcept {
        if (FRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            this->~TZFNameBlock();
            ::operator delete(this);
        }
    }
    char* Chars() noexcept { return reinterpret_cast<char*>(this + 1); }
    // Room for n characters and a NUL after those written so far.
    bool Fits(std::size_t n) const noexcept { return n + 1 <= FCapacity - FUsed; }
    // Appends s and a NUL; returns where s starts. The caller has checked that it fits.
    std::uint32_t Append(std::string_view s) noexcept {
        const std::uint32_t at = FUsed;
        std::memcpy(Chars() + at, s.data(), s.size());
        Chars()[at + s.size()] = '\0';
        FUsed += static_cast<std::uint32_t>(s.size() + 1);
        return at;
    }

private:
    explicit TZFNameBlock(std::uint32_t capacity) noexcept : FCapacity(capacity) {}
    std::atomic<std::uint32_t> FRefs{0};
    std::uint32_t FCapacity;
    std::uint32_t FUsed = 0;
};

// The name of a directory item: read like a const std::string, replaced whole. Two pointers wide; the
// characters stand in a TZFNameBlock, shared with the names loaded beside it and with every copy.
class TZFName {
public:
    static constexpr std::size_t npos = std::string_view::npos;

    TZFName() noexcept = default;
    // Explicit, so that a choice between a std::string and a name gives a std::string.
    explicit TZFName(std::string_view s) { Set(s); }
    TZFName(const TZFName& o) noexcept : FBlock(o.FBlock), FAt(o.FAt), FSize(o.FSize) {
        if (FBlock) FBlock->Hold();
    }
    TZFName(TZFName&& o) noexcept : FBlock(o.FBlock), FAt(o.FAt), FSize(o.FSize) { o.Forget(); }
    TZFName& operator=(const TZFName& o) noexcept {
        if (o.FBlock) o.FBlock->Hold();
        Drop();
        FBlock = o.FBlock;
        FAt = o.FAt;
        FSize = o.FSize;
        return *this;
    }
    TZFName& operator=(TZFName&& o) noexcept {
        if (this != &o) {
            Drop();
            FBlock = o.FBlock;
            FAt = o.FAt;
            FSize = o.FSize;
            o.Forget();
        }
        return *this;
    }
    TZFName& operator=(std::string_view s) {
        Set(s);
        return *this;
    }
    TZFName& operator=(const std::string& s) { return *this = std::string_view(s); }
    TZFName& operator=(const char* s) { return *this = std::string_view(s ? s : ""); }
    ~TZFName() { Drop(); }

    // A name in block b, which has room for it (a loaded directory's names share their blocks).
    static TZFName InBlock(TZFNameBlock* b, std::string_view s) {
        TZFName n;
        if (s.empty()) return n;
        n.FAt = b->Append(s);
        n.FSize = static_cast<std::uint32_t>(s.size());
        b->Hold();
        n.FBlock = b;
        return n;
    }

    std::size_t size() const noexcept { return FSize; }
    std::size_t length() const noexcept { return FSize; }
    bool empty() const noexcept { return FSize == 0; }
    const char* data() const noexcept { return FBlock ? FBlock->Chars() + FAt : ""; }
    const char* c_str() const noexcept { return data(); }
    const char* begin() const noexcept { return data(); }
    const char* end() const noexcept { return data() + FSize; }
    std::string_view view() const noexcept { return {data(), FSize}; }
    operator std::string_view() const noexcept { return view(); }  // NOLINT
    operator std::string() const { return std::string(view()); }   // NOLINT
    std::string str() const { return std::string(view()); }
    char operator[](std::size_t i) const noexcept { return data()[i]; }
    char front() const noexcept { return data()[0]; }
    char back() const noexcept { return data()[FSize - 1]; }
    std::size_t find(char c, std::size_t pos = 0) const noexcept { return view().find(c, pos); }
    std::size_t find(std::string_view s, std::size_t pos = 0) const noexcept { return view().find(s, pos); }
    std::size_t rfind(char c, std::size_t pos = npos) const noexcept { return view().rfind(c, pos); }
    std::size_t find_last_of(char c, std::size_t pos = npos) const noexcept { return view().find_last_of(c, pos); }
    std::size_t find_first_not_of(std::string_view s, std::size_t pos = 0) const noexcept {
        return view().find_first_not_of(s, pos);
    }
    std::size_t find_first_of(std::string_view s, std::size_t pos = 0) const noexcept {
        return view().find_first_of(s, pos);
    }
    std::size_t find_last_of(std::string_view s, std::size_t pos = npos) const noexcept {
        return view().find_last_of(s, pos);
    }
    std::string substr(std::size_t pos, std::size_t n = npos) const { return std::string(view().substr(pos, n)); }
    bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
    bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }
    bool ends_with(char c) const noexcept { return view().ends_with(c); }
    int compare(std::string_view s) const noexcept { return view().compare(s); }
    void clear() noexcept {
        Drop();
        Forget();
    }

    friend bool operator==(const TZFName& a, const TZFName& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const TZFName& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const TZFName& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const TZFName& a, const char* b) noexcept { return a.view() == b; }
    friend auto operator<=>(const TZFName& a, const TZFName& b) noexcept { return a.view() <=> b.view(); }
    friend std::string operator+(const std::string& a, const TZFName& b) { return a + std::string(b.view()); }
    friend std::string operator+(const TZFName& a, const std::string& b) { return std::string(a.view()) + b; }
    friend std::string operator+(const char* a, const TZFName& b) { return a + std::string(b.view()); }
    friend std::string operator+(const TZFName& a, const char* b) { return std::string(a.view()) + b; }
    friend std::string operator+(const TZFName& a, char b) { return std::string(a.view()) + b; }
    friend std::ostream& operator<<(std::ostream& os, const TZFName& n) { return os << n.view(); }

private:
    void Set(std::string_view s) {
        TZFName made;
        if (!s.empty()) {
            TZFNameBlock* b = TZFNameBlock::Make(static_cast<std::uint32_t>(s.size() + 1));
            made = InBlock(b, s);
        }
        *this = std::move(made);
    }
    void Drop() noexcept {
        if (FBlock) FBlock->Release();
    }
    void Forget() noexcept {
        FBlock = nullptr;
        FAt = FSize = 0;
    }

    TZFNameBlock* FBlock = nullptr;
    std::uint32_t FAt = 0;
    std::uint32_t FSize = 0;
};

// Hands out names whose characters share blocks: the names of one directory, made one after another.
class TZFNameArena {
public:
    static constexpr std::uint32_t BlockSize = 32 * 1024;

    TZFNameArena() = default;
    TZFNameArena(const TZFNameArena&) = delete;
    TZFNameArena& operator=(const TZFNameArena&) = delete;
    ~TZFNameArena() { Reset(); }

    TZFName Make(std::string_view s) {
        if (s.empty()) return TZFName();
        // A long name gets a block of its own rather than leave most of a shared one unused.
        if (s.size() >= BlockSize / 8) return TZFName(s);
        if (!FBlock || !FBlock->Fits(s.size())) {
            Reset();
            FBlock = TZFNameBlock::Make(BlockSize);
            FBlock->Hold();
        }
        return TZFName::InBlock(FBlock, s);
    }
    // The block being filled is let go; names made from it keep it alive.
    void Reset() noexcept {
        if (FBlock) FBlock->Release();
        FBlock = nullptr;
    }

private:
    TZFNameBlock* FBlock = nullptr;
};

class TZFCompactString {
public:
    TZFCompactString() noexcept = default;
    TZFCompactString(std::string_view s) { Set(s); }  // NOLINT: takes the place of a std::string field
    TZFCompactString(const std::string& s) { Set(s); }  // NOLINT
    TZFCompactString(const char* s) { Set(s ? std::string_view(s) : std::string_view()); }  // NOLINT
    TZFCompactString(const TZFName& s) { Set(s.view()); }  // NOLINT
    TZFCompactString(const TZFCompactString& o) { Set(o.view()); }
    TZFCompactString(TZFCompactString&& o) noexcept : FData(o.FData) { o.FData = nullptr; }
    TZFCompactString& operator=(const TZFCompactString& o) {
        if (this != &o) Set(o.view());
        return *this;
    }
    TZFCompactString& operator=(TZFCompactString&& o) noexcept {
        if (this != &o) {
            delete[] FData;
            FData = o.FData;
            o.FData = nullptr;
        }
        return *this;
    }
    TZFCompactString& operator=(std::string_view s) {
        Set(s);
        return *this;
    }
    TZFCompactString& operator=(const std::string& s) { return *this = std::string_view(s); }
    TZFCompactString& operator=(const TZFName& s) { return *this = s.view(); }
    TZFCompactString& operator=(const char* s) { return *this = std::string_view(s ? s : ""); }
    ~TZFCompactString() { delete[] FData; }

    std::size_t size() const noexcept {
        if (!FData) return 0;
        std::uint32_t n;
        std::memcpy(&n, FData, sizeof n);
        return n;
    }
    bool empty() const noexcept { return FData == nullptr; }
    const char* data() const noexcept { return FData ? FData + sizeof(std::uint32_t) : ""; }
    const char* c_str() const noexcept { return data(); }
    std::string_view view() const noexcept { return {data(), size()}; }
    operator std::string_view() const noexcept { return view(); }  // NOLINT
    operator std::string() const { return std::string(view()); }   // NOLINT
    std::string str() const { return std::string(view()); }
    char back() const noexcept { return data()[size() - 1]; }
    std::size_t find(char c) const noexcept { return view().find(c); }
    void clear() noexcept {
        delete[] FData;
        FData = nullptr;
    }
    void assign(const char* s, std::size_t n) { Set(std::string_view(s, n)); }

    friend bool operator==(const TZFCompactString& a, const TZFCompactString& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const TZFCompactString& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const TZFCompactString& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const TZFCompactString& a, const char* b) noexcept { return a.view() == b; }
    friend std::string operator+(const std::string& a, const TZFCompactString& b) { return a + std::string(b.view()); }
    friend std::string operator+(const TZFCompactString& a, const std::string& b) { return std::string(a.view()) + b; }
    friend std::string operator+(const char* a, const TZFCompactString& b) { return a + std::string(b.view()); }
    friend std::string operator+(const TZFCompactString& a, const char* b) { return std::string(a.view()) + b; }

private:
    void Set(std::string_view s) {
        char* data = nullptr;
        if (!s.empty()) {
            const auto n = static_cast<std::uint32_t>(s.size());
            data = new char[sizeof n + s.size() + 1];
            std::memcpy(data, &n, sizeof n);
            std::memcpy(data + sizeof n, s.data(), s.size());
            data[sizeof n + s.size()] = '\0';
        }
        delete[] FData;
        FData = data;
    }

    char* FData = nullptr;  // the length (4 bytes), the characters and a NUL; null when empty
};


// A password kept by a directory item: one pointer inside the item, nothing while it is empty. Like
// TSecureString it keeps no byte inside the object, and wipes its heap bytes before they are given back.
class TZFCompactSecret {
public:
    TZFCompactSecret() noexcept = default;
    TZFCompactSecret(const TSecureString& s) { Set(s.view()); }  // NOLINT: takes the place of a TSecureString
    TZFCompactSecret(const TZFCompactSecret& o) { Set(o.view()); }
    TZFCompactSecret(TZFCompactSecret&& o) noexcept : FData(o.FData) { o.FData = nullptr; }
    TZFCompactSecret& operator=(const TZFCompactSecret& o) {
        if (this != &o) Set(o.view());
        return *this;
    }
    TZFCompactSecret& operator=(TZFCompactSecret&& o) noexcept {
        if (this != &o) {
            Release();
            FData = o.FData;
            o.FData = nullptr;
        }
        return *this;
    }
    TZFCompactSecret& operator=(const TSecureString& s) {
        Set(s.view());
        return *this;
    }
    ~TZFCompactSecret() { Release(); }

    std::size_t size() const noexcept {
        if (!FData) return 0;
        std::uint32_t n;
        std::memcpy(&n, FData, sizeof n);
        return n;
    }
    std::size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return FData == nullptr; }
    const char* data() const noexcept { return FData ? FData + sizeof(std::uint32_t) : ""; }
    const char* c_str() const noexcept { return data(); }
    std::string_view view() const noexcept { return {data(), size()}; }
    // A wiping copy, for the routines that take a TSecureString.
    operator TSecureString() const { return TSecureString(data(), size()); }  // NOLINT
    void clear() noexcept { Release(); }

    friend bool operator==(const TZFCompactSecret& a, const TZFCompactSecret& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const TZFCompactSecret& a, const TSecureString& b) noexcept { return a.view() == b.view(); }

private:
    void Set(std::string_view s) {
        char* data = nullptr;
        if (!s.empty()) {
            const auto n = static_cast<std::uint32_t>(s.size());
            data = TWipingAllocator<char>().allocate(sizeof n + s.size() + 1);
            std::memcpy(data, &n, sizeof n);
            std::memcpy(data + sizeof n, s.data(), s.size());
            data[sizeof n + s.size()] = '\0';
        }
        Release();
        FData = data;
    }
    void Release() noexcept {
        if (FData) TWipingAllocator<char>().deallocate(FData, sizeof(std::uint32_t) + size() + 1);
        FData = nullptr;
    }

    char* FData = nullptr;  // the length (4 bytes), the characters and a NUL; null when empty
};

}  // namespace pandrel
