// A text command (0x02200099 payload) as a workstation sends it and the
// relay passes it on: group 0 with "command", "number" (int64), "ip" and
// "file", one record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tables/field_types.h"
#include "tables/record_container.h"

namespace testsupport {

inline std::string TextCommand(std::string_view word, int64_t number = 0, std::string_view ip = {},
                               std::string_view file = {}) {
    TGFDataS d;
    const int32_t g = d.AddGroup("main");
    d.AddParam(g, "command", FieldTypeCode(FieldType::VarString), 0);
    d.AddParam(g, "number", FieldTypeCode(FieldType::Int64), 0);
    d.AddParam(g, "ip", FieldTypeCode(FieldType::VarString), 0);
    d.AddParam(g, "file", FieldTypeCode(FieldType::VarString), 0);
    d.SetString(g, 1, -1, word);
    d.SetInt64(g, 2, 0, number);
    d.SetString(g, 3, 0, ip);
    d.SetString(g, 4, 0, file);
    return d.SaveToBytes();
}

}  // namespace testsupport
