// Flag-bit routines shared by all code that runs on the DataBase thread.
//
// Bits are numbered from 1: N = 1 is the lowest bit, N = 8 (or 16) the
// highest.  Any other N reads as false and leaves the flags unchanged.
#pragma once

#include <cstdint>

namespace server {

constexpr bool GetBit8(uint8_t flags, int n) {
    return n >= 1 && n <= 8 && ((flags >> (n - 1)) & 1u) != 0;
}

constexpr void SetBit8(uint8_t& flags, int n, bool on) {
    if (n < 1 || n > 8) return;
    const uint8_t mask = static_cast<uint8_t>(1u << (n - 1));
    flags = on ? static_cast<uint8_t>(flags | mask) : static_cast<uint8_t>(flags & ~mask);
}

constexpr bool GetBit16(uint16_t flags, int n) {
    return n >= 1 && n <= 16 && ((flags >> (n - 1)) & 1u) != 0;
}

constexpr void SetBit16(uint16_t& flags, int n, bool on) {
    if (n < 1 || n > 16) return;
    const uint16_t mask = static_cast<uint16_t>(1u << (n - 1));
    flags = on ? static_cast<uint16_t>(flags | mask) : static_cast<uint16_t>(flags & ~mask);
}

// Odd hours 1, 3, ..., 23 pick the high half of a weekly-schedule byte.
// 0 and everything from 24 up (and below 0) are not odd hours.
constexpr bool IsOddHour(int h) { return h >= 1 && h <= 23 && (h % 2) == 1; }

}  // namespace server
