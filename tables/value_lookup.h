// The index behind TGFBaseS::FirstRecordWith, for one Integer or Int64
// field: for each stored value the physical records holding it, in record
// order, and the value each record held when last synchronised.  Private to
// the table engine (gfbase.cpp, gfbase_lookup.cpp).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "tables/gfbase.h"

namespace tables {

struct TGFBaseS::ValueLookup {
    const FieldGFB* field = nullptr;  // the field it was built for
    std::unordered_map<int64_t, std::vector<int32_t>> records;
    std::vector<int64_t> keyOf;  // [p - 1]: the value filed for record p
};

}  // namespace tables
