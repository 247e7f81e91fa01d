// A day of the police link journal as the server writes it: the index
// (".fz8"), the records (".fp8") and the text pool (".fm8") of numbered
// messages, for the desk's journal and main-window tests.
#pragma once

#include <cstdint>
#include <string>

#include "platform/bytes.h"
#include "tables/archive_format.h"

namespace desk_test {

// One numbered message per Add: its record (time bytes and block) at
// `records`' end and its index entry; every message at the day's time t.
struct Day3 {
    explicit Day3(const archive::ArchiveTime& t) : time(t), index(archive::IndexHeader(archive::kDay, t)) {}
    void Add(int64_t object, uint8_t kind, const std::string& name,
             uint16_t type = archive::numbered::kType) {
        namespace num = archive::numbered;
        index += archive::IndexEntry(type, static_cast<int32_t>(records.size()));
        records += archive::TimeBytes(archive::kDay, time);
        const int32_t at = static_cast<int32_t>(pool.size());
        platform::ByteWriter(pool).lengthString(name);
        platform::ByteWriter b;
        b.i64(object).u8(3).u8(2).u8(kind).i32(static_cast<int32_t>(object)).i32(static_cast<int32_t>(object >> 32));
        b.i32(at).i32(at).i32(at).i32(at);
        records += b.take();
    }
    archive::ArchiveTime time;
    std::string index, records, pool;
};

}  // namespace desk_test
