// Bytes as lower-case hexadecimal text, two digits a byte, for golden-byte
// comparisons that show where two byte strings differ.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

inline std::string Hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace testsupport
