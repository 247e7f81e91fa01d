// The desk's own getter of the typed record container.
#pragma once

#include <cstdint>
#include <string>

#include "tables/record_container.h"

namespace tables {

// An arraybyte (type 11) parameter's Size bytes into Bytes, as the
// container's own GetArrayByte; but when the parameter is not of type 11
// or the record is missing, False with Bytes emptied (the server's getter
// leaves Bytes as it was).
inline bool DeskGetArrayByte(::TGFDataS& data, int32_t group, int32_t param, int32_t rec, std::string& Bytes) {
    if (data.GetArrayByte(group, param, rec, Bytes)) return true;
    Bytes.clear();
    return false;
}

}  // namespace tables
