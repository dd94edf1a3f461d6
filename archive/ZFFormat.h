// Printf-like formatting of the engine's message texts that never throws on a bad or missing argument.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace pandrel {

// One argument of a message: a whole number or a text. Texts are copied, so temporaries are fine.
class TZFFormatArg {
public:
    template <std::integral T>
    TZFFormatArg(T v) : FIsText(false), FNumber(static_cast<std::int64_t>(v)) {}
    TZFFormatArg(const char* s) : FIsText(true), FText(s ? s : "") {}
    TZFFormatArg(std::string_view s) : FIsText(true), FText(s) {}
    TZFFormatArg(const std::string& s) : FIsText(true), FText(s) {}
    // Any other text type (a directory item's name).
    template <typename T>
        requires(std::is_convertible_v<const T&, std::string_view> && !std::is_convertible_v<const T&, const char*>)
    TZFFormatArg(const T& s) : FIsText(true), FText(std::string_view(s)) {}

    bool IsText() const { return FIsText; }
    std::int64_t Number() const { return FNumber; }
    const std::string& Text() const { return FText; }

private:
    bool FIsText;
    std::int64_t FNumber = 0;
    std::string FText;
};

// Fills the placeholders of fmt from args. Understands "%%" and "%[index:][-][width][.prec]type" with the
// types d, u, x, X and s; a number given for "%s" is written in decimal and a text given for "%d" as it is.
// Arguments are inserted as they are and never read as format text. A placeholder that cannot be filled
// (no argument left, unknown type) is kept literally; extra arguments are ignored.
std::string ZFFormat(std::string_view fmt, std::initializer_list<TZFFormatArg> args) noexcept;

}  // namespace pandrel
