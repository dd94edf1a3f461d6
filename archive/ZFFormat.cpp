// Message formatting for engine errors and prompts.
#include "archive/ZFFormat.h"

#include <vector>

namespace pandrel {

namespace {

// Builds the digits from the lowest up by putting each in front; the do-while writes "0" for v =
// 0.
std::string Digits(std::uint64_t v, unsigned base, bool upper) {
    const char* d = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string s;
    do {
        s.insert(s.begin(), d[v % base]);
        v /= base;
    } while (v);
    return s;
}

std::string FormatOne(const TZFFormatArg& a, char type, int prec) {
    if (type == 's') {
        std::string s;
        if (a.IsText()) {
            s = a.Text();
        } else if (a.Number() < 0) {
            s = "-";
            s += Digits(0 - static_cast<std::uint64_t>(a.Number()), 10, false);
        } else {
            s = Digits(static_cast<std::uint64_t>(a.Number()), 10, false);
        }
        // For "%s", prec is a maximum length: "%.3s" of "abcdef" gives "abc".
        if (prec >= 0 && static_cast<std::size_t>(prec) < s.size()) s.resize(static_cast<std::size_t>(prec));
        return s;
    }
    // A text given for a number type is returned unchanged, and prec is ignored; width is still
    // applied by ZFFormat.
    if (a.IsText()) return a.Text();
    std::int64_t n = a.Number();
    bool neg = false;
    std::string digits;
    switch (type) {
    case 'd':
        neg = n < 0;
        digits = Digits(neg ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n), 10, false);
        break;
    // u, x and X show the 64-bit two's complement of a negative number: -1 gives
    // 18446744073709551615 or ffffffffffffffff.
    case 'u': digits = Digits(static_cast<std::uint64_t>(n), 10, false); break;
    case 'x': digits = Digits(static_cast<std::uint64_t>(n), 16, false); break;
    default: digits = Digits(static_cast<std::uint64_t>(n), 16, true); break;
    }
    // For numbers, prec is a minimum digit count, zero-padded before the sign is added: "%.3d" of
    // -7 gives "-007".
    if (prec > 0 && digits.size() < static_cast<std::size_t>(prec))
        digits.insert(0, static_cast<std::size_t>(prec) - digits.size(), '0');
    return neg ? "-" + digits : digits;
}

}  // namespace

std::string ZFFormat(std::string_view fmt, std::initializer_list<TZFFormatArg> args) noexcept {
    try {
        const TZFFormatArg* argv = args.begin();
        const std::size_t argc = args.size();
        std::size_t next = 0;
        std::string out;
        out.reserve(fmt.size() + 32);
        std::size_t i = 0;
        while (i < fmt.size()) {
            char c = fmt[i];
            if (c != '%') {
                out += c;
                ++i;
                continue;
            }
            if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
                out += '%';
                i += 2;
                continue;
            }
            // Parse "%[index:][-][width][.prec]type"; on anything unexpected copy the text as it stands.
            std::size_t j = i + 1;
            auto number = [&](int& v) {
                bool any = false;
                v = 0;
                while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') {
                    // Further digits are consumed but no longer added once v reaches 100000, which
                    // keeps v near a million at most, well inside int.
                    if (v < 100000) v = v * 10 + (fmt[j] - '0');
                    ++j;
                    any = true;
                }
                return any;
            };
            int index = -1, width = 0, prec = -1, v = 0;
            bool left = false;
            std::size_t save = j;
            // "%2:s" takes argument 2. Digits not followed by ":" are read again as the width, as
            // in "%5d".
            if (number(v) && j < fmt.size() && fmt[j] == ':') {
                index = v;
                ++j;
            } else {
                j = save;
            }
            if (j < fmt.size() && fmt[j] == '-') {
                left = true;
                ++j;
            }
            number(width);
            if (j < fmt.size() && fmt[j] == '.') {
                ++j;
                number(prec);
            }
            // OR-ing 0x20 lowercases a letter, so "D", "U" and "S" act like their lower-case
            // forms; only "X" keeps upper-case hex.
            char type = j < fmt.size() ? static_cast<char>(fmt[j] | 0x20) : '\0';
            bool known = type == 'd' || type == 'u' || type == 'x' || type == 's';
            if (known && fmt[j] == 'X') type = 'X';
            std::size_t argIndex = index >= 0 ? static_cast<std::size_t>(index) : next;
            if (!known || argIndex >= argc) {
                // An unknown type is copied up to but not including its character, which the main
                // loop then copies as plain text. A known type with no argument is copied through
                // its letter.
                std::size_t end = known ? j + 1 : j;
                out.append(fmt.substr(i, end - i));
                i = end;
                continue;
            }
            // Unindexed placeholders continue after the last argument used, so "%1:s %s" takes
            // arguments 1 and 2.
            next = argIndex + 1;
            std::string s = FormatOne(argv[argIndex], type, prec);
            // A "-" pads on the right, otherwise on the left; a width no larger than the text's
            // length adds nothing.
            if (static_cast<std::size_t>(width) > s.size()) {
                std::string pad(static_cast<std::size_t>(width) - s.size(), ' ');
                s = left ? s + pad : pad + s;
            }
            out += s;
            i = j + 1;
        }
        return out;
    } catch (...) {
        // Only memory can run out here; a message with its placeholders is better than none.
        try {
            return std::string(fmt);
        } catch (...) {
            return std::string();
        }
    }
}

}  // namespace pandrel
