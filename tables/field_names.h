// Names of tables and fields as they become file names, and the six system
// fields every base begins with.
#pragma once

#include <string>
#include <string_view>

namespace tables {

// A name that may become part of a file name: not empty, not "." or "..",
// no separator, drive colon or NUL.
bool IsPathSafeName(std::string_view n);
// A field name from a request: 1 to 15 ASCII letters, digits or '_',
// lower-cased into `out`; false for anything else.
bool NormaliseRequestedName(std::string_view in, std::string& out);
// "n_abs", "p_d", "crc", "r_dt", "dost", "user".
bool IsSystemFieldName(std::string_view n);

}  // namespace tables
