// Calendar and compact times.
//
// A calendar time is a double: whole days since 1899-12-30 plus the time of
// day as a fraction, in local time.  A compact time is a 32-bit count of
// seconds since 2000-01-01 00:00:00 local time.  The fixed display formats
// are kept here: dates "dd.mm.yyyy", times "H:mm:ss".
#pragma once

#include <cstdint>
#include <string>

namespace platform {

constexpr double kDaysTo2000 = 36526.0;  // 2000-01-01 as a calendar time
constexpr int64_t kMsPerDay = 86'400'000;

struct DateParts { int year = 1899, month = 12, day = 30; };
struct TimeParts { int hour = 0, minute = 0, second = 0, ms = 0; };

// Day count of a Gregorian date (1 <= month <= 12, 1 <= day <= days in
// month, 1 <= year <= 9999); returns false for an invalid date.
bool TryEncodeDate(int year, int month, int day, double& out);
double EncodeDate(int year, int month, int day);  // 0 for an invalid date
double EncodeTime(int hour, int minute, int second, int ms);
// Year, month and day; all 0 outside the calendar.
DateParts DecodeDate(double t);
// Time of day rounded to the nearest millisecond; all 0 outside the
// calendar.
TimeParts DecodeTime(double t);

// Calendar times outside the years 1 to 9999 (and NaN, the infinities)
// are no date: every conversion below reads them as zero parts and empty
// text.  InCalendar: the time, rounded to the millisecond, lies in
// 0001-01-01 .. 9999-12-31 23:59:59.999.
constexpr double kFirstCalendarDay = -693593.0;  // 0001-01-01
constexpr double kEndCalendarDay = 2958466.0;    // 10000-01-01
bool InCalendar(double t);

// Day number and milliseconds of the day, the time rounded to the nearest
// millisecond (a round-up to midnight moves to the next day).  False, with
// both 0, for a time outside the calendar.
bool SplitDateTime(double t, int64_t& day, int64_t& msOfDay);
double JoinDateTime(int64_t day, int64_t msOfDay);

double Now();   // local date and time, to the millisecond
// A moment of the system clock (seconds since 1970 UTC and milliseconds)
// as a local calendar time.
double LocalCalendarTime(int64_t unixSeconds, int ms);
double Date();  // local date, time of day 0
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Fixed display formats; empty outside the calendar.
std::string FormatDate(double t);          // dd.mm.yyyy
std::string FormatTime(double t);          // H:mm:ss
std::string FormatDateTime(double t);      // dd.mm.yyyy H:mm:ss; time left out at midnight
std::string FormatYmd(double t);           // yyyymmdd
std::string FormatYm(double t);            // yyyymm
std::string FormatY(double t);             // yyyy
// dd.mm.yyyy H:mm:ss always (log lines).
std::string FormatLogStamp(double t);
// A span as whole days, a blank and the rest as H:mm:ss ("2 3:04:05").
std::string FormatDuration(double days);
// A working time in milliseconds: whole days, a blank, the rest as H:mm:ss,
// a full stop and the milliseconds without leading zeros
// (90,061,001 ms: "1 1:01:01.1").
std::string FormatWorkingTime(int64_t ms);

}  // namespace platform
