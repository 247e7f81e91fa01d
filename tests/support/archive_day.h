// Day archives for tests, written record by record with the archive
// writer, and the blocks of their records built field by field.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/bytes.h"
#include "server/threads/archive_files.h"
#include "tables/archive_format.h"

namespace testsupport {

// The trio "sk8_" + yyyymmdd of a day in the folder.
class ArchiveDay {
public:
    ArchiveDay(const std::string& folder, double date) {
        archive::ArchiveTime t;
        archive::SplitArchiveTime(date, t);
        char stem[16];
        std::snprintf(stem, sizeof stem, "sk8_%04d%02d%02d", t.year, t.month, t.day);
        t.hour = t.minute = t.second = 0;
        EXPECT_TRUE(a_.Open(folder, stem, archive::kDay, t, [](std::string_view) {}));
    }
    int32_t Text(std::string_view s) {
        return static_cast<int32_t>(a_.AppendText(s, false, [](std::string_view) {}));
    }
    // A record of the type at that time of day: the time bytes, then the
    // block padded to the type's size.
    void Add(uint16_t type, int h, int mi, int s, std::string block) {
        const archive::RecordLayout* layout = archive::FindRecordLayout(type);
        ASSERT_NE(layout, nullptr) << type;
        block.resize(layout->size, '\0');
        const int64_t at = a_.RecordEnd();
        ASSERT_TRUE(a_.AppendRecord(std::string{static_cast<char>(h), static_cast<char>(mi), static_cast<char>(s)} +
                                    block));
        ASSERT_TRUE(a_.AppendIndex(archive::IndexEntry(type, static_cast<int32_t>(at))));
    }

private:
    server::SoobArchive a_;
};

// Little-endian fields appended one after another.
struct Fields {
    std::string b;
    Fields& u8(int v) { platform::ByteWriter(b).u8(static_cast<uint8_t>(v)); return *this; }
    Fields& u16(int v) { platform::ByteWriter(b).u16(static_cast<uint16_t>(v)); return *this; }
    Fields& i32(int32_t v) { platform::ByteWriter(b).i32(v); return *this; }
    Fields& f64(double v) { platform::ByteWriter(b).f64(v); return *this; }
    Fields& text(std::string_view s) { platform::ByteWriter(b).lengthString(s); return *this; }
    Fields& str(std::string_view s, size_t n) { platform::ByteWriter(b).shortString(s, n); return *this; }
    // Zero bytes up to the length n.
    Fields& at(size_t n) { b.resize(n, '\0'); return *this; }
    Fields& raw(std::string_view s) { b += s; return *this; }
    operator std::string() const { return b; }
};

}  // namespace testsupport
