// Conversions between MS-DOS date-times and calendar dates.
#include "archive/DosDateTime.h"

#include <cstdlib>
#include <string>

namespace pandrel {

namespace {

// Gregorian rule: 2000 is a leap year, 2100 is not.
bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1..12 to index the table; IsValid checks the month before it calls this.
    return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

// The year is not checked here: a decoded year is always 1980..2107, and the encoder checks its
// range itself.
bool IsValid(const TZFDateTime& dt) {
    return dt.Month >= 1 && dt.Month <= 12 && dt.Day >= 1 && dt.Day <= DaysInMonth(dt.Year, dt.Month) &&
           dt.Hour >= 0 && dt.Hour <= 23 && dt.Minute >= 0 && dt.Minute <= 59 && dt.Second >= 0 &&
           dt.Second <= 59;
}

}  // namespace

std::optional<TZFDateTime> DosDateTimeToDateTime(std::uint32_t dosDateTime) noexcept {
    std::uint32_t date = dosDateTime >> 16, time = dosDateTime & 0xFFFF;
    TZFDateTime dt;
    // The seven high bits count years from 1980, so 0..127 gives 1980..2107.
    dt.Year = static_cast<int>(date >> 9) + 1980;
    dt.Month = static_cast<int>((date >> 5) & 0x0F);
    dt.Day = static_cast<int>(date & 0x1F);
    dt.Hour = static_cast<int>(time >> 11);
    dt.Minute = static_cast<int>((time >> 5) & 0x3F);
    // Seconds are stored in two-second units: field 29 gives 58, while fields 30 and 31 give 60
    // and 62, which IsValid rejects.
    dt.Second = static_cast<int>(time & 0x1F) * 2;
    if (!IsValid(dt)) return std::nullopt;
    return dt;
}

std::uint32_t DateTimeToDosDateTime(const TZFDateTime& dt) noexcept {
    // The year must fit the seven-bit field.
    if (dt.Year < 1980 || dt.Year > 2107 || !IsValid(dt)) return 0;
    std::uint32_t date = (static_cast<std::uint32_t>(dt.Year - 1980) << 9) |
                         (static_cast<std::uint32_t>(dt.Month) << 5) | static_cast<std::uint32_t>(dt.Day);
    std::uint32_t time = (static_cast<std::uint32_t>(dt.Hour) << 11) |
                         (static_cast<std::uint32_t>(dt.Minute) << 5) | static_cast<std::uint32_t>(dt.Second / 2);
    return MakeDosDateTime(static_cast<std::uint16_t>(date), static_cast<std::uint16_t>(time));
}

std::uint32_t UnixTimeToDosDateTime(std::time_t t) noexcept {
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return 0;
    TZFDateTime dt{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                   tm.tm_sec > 59 ? 59 : tm.tm_sec};
    return DateTimeToDosDateTime(dt);
}

namespace {

// Days from 1970-01-01 to a civil date (the proleptic Gregorian calendar).
std::int64_t DaysFromCivil(int y, int m, int d) {
    // Counting years from March puts February's leap day at the year's end.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Day of the year from March 1: March 1 gives 0, and January 1 gives (153*10+2)/5 = 306.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01: y=1969, era=4, yoe=369, doe=135080, and 4*146097+135080-719468 = 0.
    return era * 146097 + doe - 719468;
}

std::int64_t AsIfUtc(const TZFDateTime& dt) {
    // The local fields are read as if they were UTC; subtracting mktime's result gives the zone's
    // offset.
    return DaysFromCivil(dt.Year, dt.Month, dt.Day) * 86400 + dt.Hour * 3600 + dt.Minute * 60 + dt.Second;
}

std::optional<std::time_t> LocalMakeTime(const TZFDateTime& dt) {
    std::tm tm{};
    tm.tm_year = dt.Year - 1900;
    tm.tm_mon = dt.Month - 1;
    tm.tm_mday = dt.Day;
    tm.tm_hour = dt.Hour;
    tm.tm_min = dt.Minute;
    tm.tm_sec = dt.Second;
    // -1 lets mktime decide whether daylight saving applies.
    tm.tm_isdst = -1;
    std::time_t t = mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return t;
}

}  // namespace

std::optional<std::time_t> DosDateTimeToUnixTime(std::uint32_t dosDateTime) noexcept {
    auto dt = DosDateTimeToDateTime(dosDateTime);
    if (!dt) return std::nullopt;
    // mktime looks at the time zone's file on every call; the files of one archive mostly share few dates, so
    // each date's offset from UTC is asked once, and a date on which the offset changes is asked every time.
    struct TDayOffset {
        std::uint16_t Date = 0;
        std::string Zone;
        bool Steady = false;
        std::int64_t Offset = 0;
    };
    // Each thread has its own cache, so no locking is needed.
    thread_local TDayOffset cache;
    const std::uint16_t date = static_cast<std::uint16_t>(dosDateTime >> 16);
    const char* tz = std::getenv("TZ");
    const std::string zone = tz ? tz : std::string("\x01");
    // The cache is keyed by the DOS date word and the TZ value; a change in either recomputes it.
    if (cache.Date != date || cache.Zone != zone) {
        // Steady starts false, so a failed mktime leaves this date on the per-call path.
        cache = TDayOffset{date, zone, false, 0};
        TZFDateTime first = *dt, last = *dt;
        first.Hour = first.Minute = first.Second = 0;
        last.Hour = 23;
        last.Minute = last.Second = 59;
        const auto a = LocalMakeTime(first), b = LocalMakeTime(last);
        // The same offset at 00:00:00 and 23:59:59 is taken to hold for the whole day.
        if (a && b && AsIfUtc(first) - *a == AsIfUtc(last) - *b) {
            cache.Steady = true;
            cache.Offset = AsIfUtc(first) - *a;
        }
    }
    if (cache.Steady) return static_cast<std::time_t>(AsIfUtc(*dt) - cache.Offset);
    // On a date whose offset changes, or when mktime failed, mktime is called every time.
    return LocalMakeTime(*dt);
}

}  // namespace pandrel
