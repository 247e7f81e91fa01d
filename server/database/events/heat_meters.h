// The conversions of the heat-meter readings and the GPS reports, pure
// functions of their bytes (any thread).
#pragma once

#include <cstdint>
#include <string_view>

namespace server::events {

// The meter's own 4-byte float (exponent byte, sign and top mantissa bits,
// two mantissa bytes, most significant first) as an IEEE single; an
// exponent byte of 0 or 1 gives an IEEE exponent of 0.
float MeterFloatToSingle(const uint8_t b[4]);
// Four little-endian bytes taken as an IEEE single.
float BytesToSingle(const uint8_t b[4]);
// A BCD byte's two digits as a decimal number; 0 when a digit is A to F.
uint8_t BcdValue(uint8_t b);
// A BCD year byte: 1900 + its value from 0x5F on, else 2000 + its value.
int BcdYear(uint8_t b);
// The date and time of a reading of that event (0x81, 0x83 BCD; 0x89 plain
// bytes): a month reading at 00:00:00, a day reading "st51" an hour earlier
// (hour 0 stays 0).  False for month or day 0 and for a date or time that
// does not exist.
bool ReadingTime(uint8_t event, bool month, bool st51, std::string_view reading, double& out);

// A GPS position (degrees, minutes, seconds, hundredths) in hundredths of
// a second of arc; the missing bytes of a short one read 0.
int64_t PositionValue(std::string_view fourBytes);
// trunc(S × 1.604) with S the decimal number "whole.fraction" of the two
// speed bytes (12 and 5 give 12.5; 12 and 50 give 12.50).
int32_t TrackerSpeed(uint8_t whole, uint8_t fraction);

}  // namespace server::events
