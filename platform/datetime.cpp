/*
 * Converts between calendar times (doubles) and their parts, and formats them as text.
 * SplitDateTime is the centre: it checks the range and rounds to the millisecond, and the decoders
 * and date formatters go through it, so the date and the time of one value agree even when
 * rounding crosses midnight. Encoding runs the other way, with a day count and a fraction of a day
 * added together. FormatDuration and FormatWorkingTime handle spans instead and do not depend on
 * the calendar range.
 */
#include "platform/datetime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace platform {

bool IsLeapYear(int y) { return (y % 4 == 0) && (y % 100 != 0 || y % 400 == 0); }

// A month outside 1..12 gives 0, so the table is never indexed out of range.
int DaysInMonth(int y, int m) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12) return 0;
    return kDays[m - 1] + (m == 2 && IsLeapYear(y) ? 1 : 0);
}

// Leaves out untouched on failure; EncodeDate relies on this to return its initial 0.
bool TryEncodeDate(int y, int m, int d, double& out) {
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return false;
    int64_t days = d;
    for (int i = 1; i < m; ++i) days += DaysInMonth(y, i);
    int64_t py = y - 1;
    // Adds the full years before y, with their Gregorian leap days. For 2000-01-01, py is 1999:
    // 729635 + 499 - 19 + 4, plus day 1, gives 730120; less 693594 that is 36526, the value of
    // kDaysTo2000.
    days += py * 365 + py / 4 - py / 100 + py / 400;
    out = static_cast<double>(days - 693594);  // 693594 = days from 0001-01-01 to 1899-12-30, +1
    return true;
}

double EncodeDate(int y, int m, int d) {
    double out = 0;
    TryEncodeDate(y, m, d, out);
    return out;
}

double EncodeTime(int h, int mi, int s, int ms) {
    return (h * 3600000.0 + mi * 60000.0 + s * 1000.0 + ms) / static_cast<double>(kMsPerDay);
}

bool SplitDateTime(double t, int64_t& day, int64_t& msOfDay) {
    day = 0;
    msOfDay = 0;
    // Checked before any conversion: a value from a file or the network may
    // be far outside what an integer holds.
    if (!(t >= kFirstCalendarDay && t < kEndCalendarDay)) return false;  // NaN too
    // Calendar times before 1899-12-30 carry the time of day as a positive
    // fraction after a negative day; the systems' archives hold none, so the
    // plain floor split serves.
    double whole = std::floor(t);
    // The fraction is counted from the floor, so it is not negative even before 1899: -0.25 splits
    // into day -1 and 64,800,000 ms, which is 18:00.
    int64_t ms = std::llround((t - whole) * kMsPerDay);
    int64_t d = static_cast<int64_t>(whole);
    // Rounding can yield a full 86,400,000 ms; this carries it into the next day and keeps the
    // milliseconds below one day.
    if (ms >= kMsPerDay) { ++d; ms -= kMsPerDay; }
    // The last millisecond of 9999-12-31 may round up into the year 10000.
    if (static_cast<double>(d) >= kEndCalendarDay) return false;
    day = d;
    msOfDay = ms;
    return true;
}

bool InCalendar(double t) {
    int64_t day, ms;
    return SplitDateTime(t, day, ms);
}

double JoinDateTime(int64_t day, int64_t msOfDay) {
    return static_cast<double>(day) + static_cast<double>(msOfDay) / kMsPerDay;
}

DateParts DecodeDate(double t) {
    int64_t day, ms;
    if (!SplitDateTime(t, day, ms)) return DateParts{0, 0, 0};
    int64_t n = day + 693593;  // days since 0001-01-01, 0-based
    DateParts p;
    // Peels off cycles of 400, 100, 4 and 1 years, of 146097, 36524, 1461 and 365 days. The range
    // check in SplitDateTime keeps n from being negative, so plain division serves.
    int64_t y400 = n / 146097; n %= 146097;
    // The last day of a 400-year cycle divides to 4 and must stay in the fourth century. For
    // 2000-12-31 n is 146096 here, and without the clamp the year would come out as 2001. The
    // clamp on y1 does the same for the last day of a leap year.
    int64_t y100 = n / 36524; if (y100 == 4) y100 = 3; n -= y100 * 36524;
    int64_t y4 = n / 1461; n %= 1461;
    int64_t y1 = n / 365; if (y1 == 4) y1 = 3; n -= y1 * 365;
    int year = static_cast<int>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
    int month = 1;
    while (n >= DaysInMonth(year, month)) { n -= DaysInMonth(year, month); ++month; }
    p.year = year;
    p.month = month;
    p.day = static_cast<int>(n) + 1;
    return p;
}

TimeParts DecodeTime(double t) {
    int64_t day, ms;
    SplitDateTime(t, day, ms);  // zero parts outside the calendar
    TimeParts p;
    p.hour = static_cast<int>(ms / 3600000);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.ms = static_cast<int>(ms % 1000);
    return p;
}

double LocalCalendarTime(int64_t unixSeconds, int ms) {
    const std::time_t secs = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    // Applies the machine's time zone, so the result is local time. tm counts years from 1900 and
    // months from 0, hence the additions below.
    localtime_r(&secs, &tm);
    return EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) +
           EncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

double Now() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t secs = system_clock::to_time_t(now);
    int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    if (ms < 0) ms += 1000;
    return LocalCalendarTime(secs, ms);
}

double Date() { return std::floor(Now()); }

std::string FormatDate(double t) {
    if (!InCalendar(t)) return {};
    DateParts d = DecodeDate(t);
    char b[16];
    std::snprintf(b, sizeof b, "%02d.%02d.%04d", d.day, d.month, d.year);
    return b;
}

std::string FormatTime(double t) {
    if (!InCalendar(t)) return {};
    TimeParts p = DecodeTime(t);
    char b[16];
    std::snprintf(b, sizeof b, "%d:%02d:%02d", p.hour, p.minute, p.second);
    return b;
}

std::string FormatDuration(double days) {
    // The negated test also turns NaN into 0, which a plain days < 0 would let through to the
    // rounding.
    if (!(days > 0)) days = 0;
    const int64_t ms = static_cast<int64_t>(std::llround(days * 86400000.0));
    const int64_t d = ms / 86400000;
    // Seconds are cut, not rounded, after the span was rounded to milliseconds: 1.9996 seconds
    // shows as 0:00:02, but 1.9 seconds as 0:00:01.
    const int64_t rest = ms % 86400000 / 1000;
    char b[48];
    std::snprintf(b, sizeof b, "%lld %lld:%02lld:%02lld", static_cast<long long>(d),
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60));
    return b;
}

std::string FormatWorkingTime(int64_t ms) {
    if (ms < 0) ms = 0;
    const int64_t d = ms / 86400000;
    const int64_t r = ms - d * 86400000;
    const int64_t s = r / 1000;
    char b[64];
    std::snprintf(b, sizeof b, "%lld %lld:%02lld:%02lld.%lld", static_cast<long long>(d),
                  static_cast<long long>(s / 3600), static_cast<long long>(s / 60 % 60),
                  static_cast<long long>(s % 60), static_cast<long long>(r % 1000));
    return b;
}

std::string FormatDateTime(double t) {
    int64_t day, ms;
    if (!SplitDateTime(t, day, ms)) return {};
    // Tests the rounded milliseconds, so a time within half a millisecond of midnight also prints
    // as a bare date.
    if (ms == 0) return FormatDate(t);
    return FormatDate(t) + " " + FormatTime(t);
}

std::string FormatLogStamp(double t) {
    if (!InCalendar(t)) return {};
    return FormatDate(t) + " " + FormatTime(t);
}

std::string FormatYmd(double t) {
    if (!InCalendar(t)) return {};
    DateParts d = DecodeDate(t);
    char b[16];
    std::snprintf(b, sizeof b, "%04d%02d%02d", d.year, d.month, d.day);
    return b;
}

std::string FormatYm(double t) {
    if (!InCalendar(t)) return {};
    DateParts d = DecodeDate(t);
    char b[16];
    std::snprintf(b, sizeof b, "%04d%02d", d.year, d.month);
    return b;
}

std::string FormatY(double t) {
    if (!InCalendar(t)) return {};
    DateParts d = DecodeDate(t);
    char b[8];
    std::snprintf(b, sizeof b, "%04d", d.year);
    return b;
}

}  // namespace platform
