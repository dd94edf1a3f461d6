// MS-DOS date and time as ZIP records store them: date in the high word, time in the low word.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace pandrel {

// A calendar date and time with whole seconds, as a DOS date-time stands for it (local time).
struct TZFDateTime {
    int Year = 1980;
    int Month = 1;
    int Day = 1;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    bool operator==(const TZFDateTime&) const = default;
};

// Builds the 32-bit DOS date-time from the two 16-bit record fields.
constexpr std::uint32_t MakeDosDateTime(std::uint16_t date, std::uint16_t time) {
    return (static_cast<std::uint32_t>(date) << 16) | time;
}

// Decodes a stored date and time. A field out of range (month 0 or 13, day 0 or past the month's end,
// hour 24, minute 60, seconds 60 or more) gives no date; nothing throws.
std::optional<TZFDateTime> DosDateTimeToDateTime(std::uint32_t dosDateTime) noexcept;

// Encodes a date and time; seconds are rounded down to even. A year outside 1980..2107 or a field out of
// range gives 0, which readers take as no date.
std::uint32_t DateTimeToDosDateTime(const TZFDateTime& dt) noexcept;

// The local time of a POSIX time stamp as a DOS date-time (0 when it cannot be expressed).
std::uint32_t UnixTimeToDosDateTime(std::time_t t) noexcept;
// The POSIX time stamp of a stored local date-time; no value for an invalid one.
std::optional<std::time_t> DosDateTimeToUnixTime(std::uint32_t dosDateTime) noexcept;

}  // namespace pandrel
