// Code page conversions and the case-insensitive text functions on any
// bytes: code page 1251 text survives the way to UTF-8 and back (the one
// unassigned byte 0x98 aside), and case folding keeps lengths.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/cp1251.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    (void)platform::Utf8ToCp1251(in);  // any bytes as UTF-8
    const std::string utf8 = platform::Cp1251ToUtf8(in);
    const std::string back = platform::Utf8ToCp1251(utf8);
    if (in.find('\x98') == std::string_view::npos)
        fuzzsupport::Check(back == in, "code page 1251 text changed on its way through UTF-8");

    const std::string lower = platform::LowerCase1251(in), upper = platform::UpperCase1251(in);
    fuzzsupport::Check(lower.size() == size && upper.size() == size, "case folding changed the length");
    fuzzsupport::Check(platform::SameText1251(lower, upper), "lower and upper case differ ignoring case");
    const size_t half = size / 2;
    const std::string_view a = in.substr(0, half), b = in.substr(half);
    const int ab = platform::CompareText1251(a, b), ba = platform::CompareText1251(b, a);
    fuzzsupport::Check((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0), "comparison is not antisymmetric");
    const size_t at = platform::FindText1251(in, upper.substr(half));
    fuzzsupport::Check(at != std::string_view::npos && at <= half, "a text is not found in itself");
    fuzzsupport::Check(platform::StartsText1251(upper.substr(0, half), in), "a text does not start with its head");
    return 0;
}
