/*
 * Checks names by three rules: a short list of forbidden characters for path parts, a strict ASCII
 * alphabet with lower-casing for requested names, and an exact, case-sensitive comparison for
 * system fields.
 */
#include "tables/field_names.h"

#include "tables/table_format.h"

namespace tables {

bool IsPathSafeName(std::string_view n) {
    if (n.empty() || n == "." || n == "..") return false;
    for (char c : n)
        if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
    return true;
}

bool NormaliseRequestedName(std::string_view in, std::string& out) {
    out.clear();
    if (in.empty() || in.size() > format::kFieldNameMax) return false;
    for (char c : in) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        // On failure out keeps the part already accepted: "Ab-c" returns false and leaves "ab".
        if (!ok) return false;
        out += c;
    }
    return true;
}

bool IsSystemFieldName(std::string_view n) {
    return n == "n_abs" || n == "p_d" || n == "crc" || n == "r_dt" || n == "dost" || n == "user";
}

}  // namespace tables
