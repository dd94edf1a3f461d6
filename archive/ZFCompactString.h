// A string that takes one pointer inside its owner and nothing at all while it is empty: for the fields of a
// directory item that most items leave empty (a comment, a pending rename, a source file), so that a
// directory of a million entries does not carry a million empty std::strings.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace pandrel {

class TZFCompactString {
public:
    TZFCompactString() noexcept = default;
    TZFCompactString(std::string_view s) { Set(s); }  // NOLINT: takes the place of a std::string field
    TZFCompactString(const std::string& s) { Set(s); }  // NOLINT
    TZFCompactString(const char* s) { Set(s ? std::string_view(s) : std::string_view()); }  // NOLINT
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

}  // namespace pandrel
