// Number and time texts of the table engine: parsing with the defaults the
// field setters need, and the general decimal form of floating values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tables {

// Decimal integer (optional sign, leading blanks, "$" hexadecimal); false
// for anything else or a value outside int64.
bool ParseInt64(std::string_view s, int64_t& out);
// As ParseInt64 but the value must fit int32.
bool ParseInt32(std::string_view s, int32_t& out);
// Hexadecimal digits only (either case), 1 to 8 of them; false otherwise.
bool ParseHex32(std::string_view s, uint32_t& out);
// Decimal number with '.' or ',' as separator, optional exponent; false
// for anything else (and for infinities and NaN).
bool ParseNumber(std::string_view s, double& out);
// Time of day "H:mm", "H:mm:ss" or "H:mm:ss.zzz" as a day fraction.
bool ParseTimeOfDay(std::string_view s, double& out);

// Shortest general decimal form of up to 15 significant digits ("0.1",
// "-3.5", "1E20").
std::string FormatGeneral(double v);
// The shortest text that reads back as the same single ("0.1").
std::string FormatGeneralSingle(float v);

// The class library's Format with one floating argument: the format's
// literal text with exactly one directive %[-][width][.precision] and the
// kind f (fixed), e (scientific), g (general) or n (fixed with thousands
// separators ","), "%%" for a percent sign; the decimal point is '.'.  The
// format itself never reaches a C formatter.  False, with out untouched,
// for a format with no directive, more than one, or one not known.
bool FormatFloat(std::string_view format, double v, std::string& out);

// Truncation toward zero that saturates instead of overflowing (NaN: 0).
int64_t TruncSaturated(double x);
int32_t TruncToInt32(double x);

// Seconds since 2000-01-01 00:00:00 to a calendar time and back (the
// whole seconds of the time of day, milliseconds dropped; 32-bit).
double SecondsToDateTime(uint32_t s);
uint32_t DateTimeToSeconds(double t);

// The number of a template base "sh" + six hexadecimal digits: characters 3
// to 8 of its name ("sh00002D": 45); 0 when they are not hexadecimal digits.
int32_t TemplateNumberOf(std::string_view name);

}  // namespace tables
