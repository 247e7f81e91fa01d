/*
 * Turns field texts into numbers, times and colour-free plain values and formats floating values
 * back into text, keeping no state between calls. The parsers build their result in locals and
 * write the output argument only on success, so a caller's default survives a failed parse.
 * ParseInt32 narrows what ParseInt64 accepted, and TemplateNumberOf rests on ParseHex32 in the
 * same way. On the way out, FormatFloat reads the directive itself and hands kind and precision to
 * FormatOne, which may fall back to FormatGeneral.
 */
#include "tables/text_convert.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/datetime.h"

namespace tables {

namespace {

// Skips spaces and tabs only; the result is a view into the caller's text, not a copy.
std::string_view SkipLeadingBlanks(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

}  // namespace

// Collects the magnitude unsigned and applies the sign last, so both ends of the int64 range can
// be read. Blanks after the number make it fail.
bool ParseInt64(std::string_view s, int64_t& out) {
    s = SkipLeadingBlanks(s);
    if (s.empty()) return false;
    bool neg = false;
    size_t i = 0;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        ++i;
    }
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    }
    if (i >= s.size()) return false;
    uint64_t v = 0;
    // The largest magnitude allowed. Unsigned hexadecimal may use all 64 bits and wraps into the
    // negative range, so "$FFFFFFFFFFFFFFFF" gives -1.
    const uint64_t limit = neg ? (uint64_t{1} << 63) : (base == 16 ? ~uint64_t{0} : (uint64_t{1} << 63) - 1);
    for (; i < s.size(); ++i) {
        char c = s[i];
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        // Tests before multiplying, since v * base + d could wrap. For "9223372036854775808" the
        // last digit 8 gives (limit - 8) / 10 = 922337203685477579, v is already
        // 922337203685477580, and the text is refused.
        if (v > (limit - d) / static_cast<uint64_t>(base)) return false;
        v = v * static_cast<uint64_t>(base) + d;
    }
    // 2^63 has no positive int64 counterpart to negate, so the minimum is given directly.
    if (neg) out = v == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
    else out = static_cast<int64_t>(v);
    return true;
}

// The hexadecimal form is range-checked as well: "$FFFFFFFF" reads as 4294967295 and is refused,
// not taken as -1.
bool ParseInt32(std::string_view s, int32_t& out) {
    int64_t v;
    if (!ParseInt64(s, v)) return false;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// Takes no sign, blank or "$". The limit of eight digits is what keeps v * 16 from losing bits.
bool ParseHex32(std::string_view s, uint32_t& out) {
    if (s.empty() || s.size() > 8) return false;
    uint32_t v = 0;
    for (char c : s) {
        uint32_t d;
        if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
        else return false;
        v = v * 16 + d;
    }
    out = v;
    return true;
}

bool ParseNumber(std::string_view s, double& out) {
    std::string t(SkipLeadingBlanks(s));
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    if (t.empty()) return false;
    for (auto& c : t) {
        // A comma is a decimal separator here, never a thousands mark: "1,5" reads as 1.5.
        if (c == ',') c = '.';
        // Only digits, sign, separator and exponent: no "inf", "nan", hex.
        bool okChar = (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
        if (!okChar) return false;
    }
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    // The whole text must be consumed, which refuses "1.2.3" or "1-2"; "1e999" passes the
    // character test but overflows to infinity and is refused here.
    if (end != t.c_str() + t.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool ParseTimeOfDay(std::string_view s, double& out) {
    s = SkipLeadingBlanks(s);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    // Hours, minutes, seconds and milliseconds; parts not given stay 0. The last part is a count
    // of milliseconds, so "7:05:09.250" fills 7, 5, 9, 250.
    int parts[4] = {0, 0, 0, 0};
    int n = 0;
    size_t i = 0;
    while (n < 4) {
        size_t start = i;
        int v = 0;
        // Four digits at most per part, so v cannot overflow however long the text is.
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 4) {
            v = v * 10 + (s[i] - '0');
            ++i;
        }
        // An empty part fails, as in "12:" or "12::30".
        if (i == start) return false;
        parts[n++] = v;
        if (i == s.size()) break;
        char sep = s[i];
        if (n < 3 && sep != ':') return false;
        if (n == 3 && sep != '.' && sep != ',') return false;
        ++i;
    }
    if (i != s.size() || n < 2) return false;
    if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59 || parts[3] > 999) return false;
    out = platform::EncodeTime(parts[0], parts[1], parts[2], parts[3]);
    return true;
}

namespace {

// "%.*g" output in the general form: "e+20" becomes "E20", "e-05" "E-5".
std::string GeneralFromPrintf(const char* buf) {
    std::string s(buf);
    size_t e = s.find('e');
    if (e == std::string::npos) return s;
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    // Steps over the sign; the loop below then drops leading zeros but keeps the last digit, so an
    // exponent is never left empty.
    size_t k = (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) ? 1 : 0;
    while (k + 1 < exp.size() && exp[k] == '0') ++k;
    return mant + "E" + (neg ? "-" : "") + exp.substr(k);
}

}  // namespace

std::string FormatGeneral(double v) {
    if (!std::isfinite(v)) return std::isnan(v) ? "NAN" : (v > 0 ? "INF" : "-INF");
    // Catches negative zero too, which would otherwise print with a sign.
    if (v == 0) return "0";
    char buf[64];
    // Raises the precision until the text reads back as the same value: 0.1 stops at one digit.
    // The sum 0.1 + 0.2 needs 17 digits, so it never matches and the 15-digit form below gives
    // "0.3".
    for (int p = 1; p <= 15; ++p) {
        std::snprintf(buf, sizeof buf, "%.*g", p, v);
        if (std::strtod(buf, nullptr) == v) return GeneralFromPrintf(buf);
    }
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return GeneralFromPrintf(buf);
}

std::string FormatGeneralSingle(float v) {
    if (!std::isfinite(v)) return FormatGeneral(v);
    if (v == 0) return "0";
    char buf[64];
    for (int p = 1; p <= 9; ++p) {
        std::snprintf(buf, sizeof buf, "%.*g", p, static_cast<double>(v));
        // Compared as a single, because 0.1f widened to double is not 0.1 and would need many more
        // digits to match.
        if (std::strtof(buf, nullptr) == v) return GeneralFromPrintf(buf);
    }
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    return GeneralFromPrintf(buf);
}

int64_t TruncSaturated(double x) {
    if (std::isnan(x)) return 0;
    // The constant rounds to 2^63 as a double, so the test must include equality; casting 2^63
    // itself would be undefined. NaN is handled first because it fails both comparisons.
    if (x >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (x <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(x);
}

int32_t TruncToInt32(double x) {
    int64_t v = TruncSaturated(x);
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

double SecondsToDateTime(uint32_t s) {
    uint32_t days = s / 86400;
    // At most 86399000, so the product fits 32 bits. For s = 90061 this is day 1 and 3661000 ms,
    // 01:01:01.
    uint32_t msOfDay = (s % 86400) * 1000u;
    return platform::JoinDateTime(static_cast<int64_t>(platform::kDaysTo2000) + days, msOfDay);
}

uint32_t DateTimeToSeconds(double t) {
    int64_t day, ms;
    if (!platform::SplitDateTime(t, day, ms)) return 0;  // outside the calendar
    int64_t secs = (day - static_cast<int64_t>(platform::kDaysTo2000)) * 86400 + ms / 1000;
    return static_cast<uint32_t>(secs);
}

// The first two characters are not checked and anything after the eighth is ignored. Six digits
// give at most 16777215, so the cast keeps the value.
int32_t TemplateNumberOf(std::string_view name) {
    uint32_t v = 0;
    if (name.size() <= 2 || !ParseHex32(name.substr(2, 6), v)) return 0;
    return static_cast<int32_t>(v);
}


}  // namespace tables

namespace tables {

namespace {

// "1234567.50" -> "1,234,567.50"
std::string GroupThousands(const std::string& digits) {
    // The sign is copied apart from the digits; otherwise "-123" would become "-,123".
    size_t start = digits.empty() || (digits[0] != '-' && digits[0] != '+') ? 0 : 1;
    size_t end = digits.find('.');
    if (end == std::string::npos) end = digits.size();
    std::string out = digits.substr(0, start);
    for (size_t k = start; k < end; ++k) {
        out.push_back(digits[k]);
        // Digits still to come before the point. In "1234567" a comma follows the 1 (6 left) and
        // the 4 (3 left).
        const size_t left = end - k - 1;
        if (left > 0 && left % 3 == 0) out.push_back(',');
    }
    return out + digits.substr(end);
}

std::string FormatOne(char kind, int precision, double v) {
    char buf[512];
    switch (kind) {
    case 'f':
    case 'n': {
        const int p = precision < 0 ? 2 : std::min(precision, 18);
        // Values this large, infinities and NaN take the general form, without thousands
        // separators even for 'n'.
        if (!std::isfinite(v) || std::fabs(v) >= 1e18) return FormatGeneral(v);
        std::snprintf(buf, sizeof buf, "%.*f", p, v);
        return kind == 'n' ? GroupThousands(buf) : std::string(buf);
    }
    case 'e': {
        // d.ddd...E+ddd: precision digits in all (15 when not given), an
        // exponent of at least three digits.
        const int p = precision < 0 ? 15 : std::clamp(precision, 1, 18);
        // The C precision counts digits after the point, while here it counts all digits, hence p
        // - 1. Precision 3 turns 1234.5 into "1.23E+03", padded below to "1.23E+003".
        std::snprintf(buf, sizeof buf, "%.*E", p - 1, v);
        std::string s = buf;
        const size_t e = s.find('E');
        if (e != std::string::npos && e + 2 < s.size()) {
            std::string exp = s.substr(e + 2);
            while (exp.size() < 3) exp.insert(exp.begin(), '0');
            s = s.substr(0, e + 2) + exp;
        }
        return s;
    }
    default: {  // 'g'
        const int p = precision < 0 ? 15 : std::clamp(precision, 1, 18);
        std::snprintf(buf, sizeof buf, "%.*G", p, v);
        return buf;
    }
    }
}

}  // namespace

bool FormatFloat(std::string_view format, double v, std::string& out) {
    std::string result;
    bool seen = false;
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%') {
            result.push_back(c);
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            result.push_back('%');
            ++i;
            continue;
        }
        // There is only one argument, so a second directive fails the whole format.
        if (seen) return false;
        seen = true;
        size_t k = i + 1;
        bool leftJustify = false;
        if (k < format.size() && format[k] == '-') {
            leftJustify = true;
            ++k;
        }
        int width = 0;
        // The bound stops the reading at 9999 at the latest, before int could overflow; widths
        // above 255 are refused further down.
        while (k < format.size() && std::isdigit(static_cast<unsigned char>(format[k])) && width < 1000)
            width = width * 10 + (format[k++] - '0');
        // -1 means not given and lets FormatOne choose its default, whereas "%.f" sets 0 and
        // prints no decimals.
        int precision = -1;
        if (k < format.size() && format[k] == '.') {
            ++k;
            precision = 0;
            while (k < format.size() && std::isdigit(static_cast<unsigned char>(format[k])) && precision < 1000)
                precision = precision * 10 + (format[k++] - '0');
        }
        if (k >= format.size()) return false;
        const char kind = static_cast<char>(std::tolower(static_cast<unsigned char>(format[k])));
        if (kind != 'f' && kind != 'e' && kind != 'g' && kind != 'n') return false;
        if (width > 255) return false;
        std::string text = FormatOne(kind, precision, v);
        // Width is a minimum, and longer text is never cut. "%-8.2f" with 1.5 gives "1.50" and
        // four blanks.
        if (static_cast<int>(text.size()) < width) {
            const std::string pad(static_cast<size_t>(width) - text.size(), ' ');
            text = leftJustify ? text + pad : pad + text;
        }
        result += text;
        // Leaves i on the kind letter; the loop's own step moves past it.
        i = k;
    }
    if (!seen) return false;
    out = std::move(result);
    return true;
}

}  // namespace tables
