// The archive extracts (modes 2 and 3): which records are chosen, how they
// are written into the small archive of the report, the pool's sharing,
// the 5,000 cap and the report bound.
#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "server/threads/archive_extract.h"
#include "server/threads/archive_files.h"
#include "tables/archive_format.h"
#include "server/threads/archive_query.h"
#include "test_support.h"
#include "tests/support/archive_day.h"

using namespace testsupport;
using server::ArchiveQuery;
using server::ArchiveQueryMode;

namespace {

using Day = ArchiveDay;

// Each wrapper hides the Fields method of the same name and returns Block&, so key() can still
// follow in a chain. Offsets count from the block's start, without time bytes:
// u8(0).i32(7).at(11).u16(100).key("A") puts the object at 1, the code at 11, the key's length
// byte at 13 and its text at 14.
struct Block : Fields {
    Block& key(std::string_view k) { str(k, 4); return *this; }
    Block& u8(int v) { Fields::u8(v); return *this; }
    Block& i32(int32_t v) { Fields::i32(v); return *this; }
    Block& u16(int v) { Fields::u16(v); return *this; }
    Block& f64(double v) { Fields::f64(v); return *this; }
    Block& at(size_t n) { Fields::at(n); return *this; }
};

// One written record of a report.
struct Written {
    // Parse takes the type from the index entry, as the record bytes themselves do not name it.
    uint16_t type;
    // Year less 2000, month, day, hour, minute, second: 24, 1, 5, 13, 14, 15 is 2024-01-05
    // 13:14:15. Tests pick single parts by position, time[2] for the day and time[5] for the
    // second.
    std::string time;   // the six time bytes
    std::string block;  // with pool offsets
};
struct Extracted {
    std::string index, records, pool;
    std::vector<Written> rows;
    // Reads the int32 pool offset at byte `at` of the block and resolves it with the server's own
    // PoolText, on a DayArchive that holds nothing but the report's pool. So an offset still
    // pointing into the day's pool would give a wrong text here.
    std::string Text(const Written& w, size_t at) const {
        int32_t off = 0;
        std::memcpy(&off, w.block.data() + at, 4);
        server::DayArchive d;
        d.pool = pool;
        return std::string(server::PoolText(d, off));
    }
    // The raw offset, for checks that two fields share one pool entry; equal texts alone would not
    // prove that.
    int32_t Offset(const Written& w, size_t at) const {
        int32_t off = 0;
        std::memcpy(&off, w.block.data() + at, 4);
        return off;
    }
};

// Fits blocks with the key's length byte at 13, as the repeat filter test builds them. The cast
// keeps a length above 127 from turning negative.
std::string KeyOf(const Written& w) { return w.block.substr(14, static_cast<uint8_t>(w.block[13])); }

// Takes a report apart: three int32 sizes, then the index, records and pool of those sizes. The
// index is one 0xFF byte and 7 bytes an entry, so an empty report has an index of size 1 and gives
// no rows.
Extracted Parse(const std::string& report) {
    Extracted x;
    platform::ByteReader in(report);
    const int32_t a = in.i32(), b = in.i32(), c = in.i32();
    x.index = in.bytes(static_cast<size_t>(a));
    x.records = in.bytes(static_cast<size_t>(b));
    x.pool = in.bytes(static_cast<size_t>(c));
    // Both conditions together show that the three sizes cover the report exactly, with no byte
    // short or left over.
    EXPECT_TRUE(in.ok() && in.atEnd());
    EXPECT_EQ(static_cast<uint8_t>(x.index[0]), 0xFF);
    for (size_t p = 1; p + 7 <= x.index.size(); p += 7) {
        uint16_t type = 0;
        int32_t off = 0;
        // In an entry the type is at +1 and the record offset at +3. The first entry starts at 1,
        // so its type is at index bytes 2 and 3 and its offset at 4 to 7.
        std::memcpy(&type, x.index.data() + p + 1, 2);
        std::memcpy(&off, x.index.data() + p + 3, 4);
        // The index holds no record length, so it comes from the layout of the type.
        // FindRecordLayout gives null for a type it does not know, so the tests must use types
        // that have a layout.
        const size_t size = archive::FindRecordLayout(type)->size;
        x.rows.push_back({type, x.records.substr(static_cast<size_t>(off), 6),
                          x.records.substr(static_cast<size_t>(off) + 6, size)});
    }
    return x;
}

class Extracts : public ::testing::Test {
protected:
    std::string folder() { return dir / "soob/"; }
    void SetUp() override { platform::ForceDirectories(folder()); }

    // Builds the mode 2 request: the options byte, the period as two doubles, an int32 count with
    // the objects, then a 16-bit count with the codes. The order and widths must stay those that
    // ParseArchiveQuery reads.
    ArchiveQuery Mode2(uint8_t options, double from, double to, std::vector<int32_t> objects,
                       std::vector<uint16_t> codes) {
        platform::ByteWriter w;
        w.u8(options).f64(from).f64(to).i32(static_cast<int32_t>(objects.size()));
        for (int32_t o : objects) w.i32(o);
        w.u16(static_cast<uint16_t>(codes.size()));
        for (uint16_t c : codes) w.u16(c);
        return Make(ArchiveQueryMode::Extract, w.str());
    }
    // Differs from Mode2 only in its last list, which holds texts instead of codes.
    ArchiveQuery Mode3(uint8_t options, double from, double to, std::vector<int32_t> objects,
                       std::vector<std::string> texts) {
        platform::ByteWriter w;
        w.u8(options).f64(from).f64(to).i32(static_cast<int32_t>(objects.size()));
        for (int32_t o : objects) w.i32(o);
        w.u16(static_cast<uint16_t>(texts.size()));
        for (const std::string& t : texts) w.shortString(t, 40);
        return Make(ArchiveQueryMode::TypeExtract, w.str());
    }
    // Parses the payload with the server's parser, then sets what the payload does not carry: the
    // folder and the two words put before a call text. It reads the fixture's limits, so a test
    // that changes them must do so before it builds the query.
    ArchiveQuery Make(ArchiveQueryMode mode, const std::string& payload) {
        ArchiveQuery q;
        std::string why;
        EXPECT_TRUE(server::ParseArchiveQuery(mode, payload, limits, q, why)) << why;
        q.folder = folder();
        q.handlingText = platform::W("Обработка тревоги");
        q.cancelText = platform::W("Отмена тревоги");
        return q;
    }
    Extracted Run(const ArchiveQuery& q) {
        const auto r = server::BuildArchiveReport(q, limits, [this](std::string_view s) { log.emplace_back(s); });
        EXPECT_TRUE(r);
        // A failed build has already failed the check above; the empty report stands in so that
        // Parse has valid bytes to read.
        return Parse(r.value_or(Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF})));
    }

    TempDir dir;
    server::ArchiveQueryLimits limits;
    std::vector<std::string> log;
    const double day = platform::EncodeDate(2024, 1, 5);
};

// No day file was written, so the report is its three sizes 1, 0, 0 and the lone 0xFF of the
// index.
TEST_F(Extracts, NothingChosenIsTheSingleIndexByte) {
    const auto r = server::BuildArchiveReport(Mode2(0, day, day, {1}, {32}), limits, [](std::string_view) {});
    EXPECT_EQ(r, Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}));
}

TEST_F(Extracts, RepeatFilterDropsTheSameKeyWithinAMinute) {
    {
        Day d(folder(), day);
        auto rec = [&](int s, std::string_view key) {
            // s counts seconds from 10:00:00, so s = 70 is filed at 10:01:10.
            d.Add(257, 10, s / 60, s % 60, Block().u8(0).i32(7).at(11).u16(100).key(key));
        };
        rec(0, "A");
        rec(40, "A");   // dropped
        rec(70, "A");   // written (70 s after the first)
        rec(75, "B");   // another key
        // 15 further keys fill every slot; the first key's slot (A at 70)
        // is overwritten, so A is written again within its minute.
        for (int i = 0; i < 14; ++i) rec(80 + i, std::string(1, static_cast<char>('C' + i)));
        rec(100, "A");
    }
    const Extracted x = Run(Mode2(0x01, day, day + 1, {7}, {100}));
    std::vector<std::string> keys;
    for (const Written& w : x.rows) keys.push_back(KeyOf(w));
    // 19 records are added: A three times, B, the 14 keys C to P, and A at 100. Only the A at 40
    // is dropped, which leaves 18.
    EXPECT_EQ(keys.size(), 18u);
    EXPECT_EQ(keys.front(), "A");
    EXPECT_EQ(keys[1], "A");
    EXPECT_EQ(keys[2], "B");
    // This A comes 30 s after the one written at 70, so it passes only because that key's slot has
    // been reused.
    EXPECT_EQ(keys.back(), "A");
    // Without the option every record is written.
    EXPECT_EQ(Run(Mode2(0, day, day + 1, {7}, {100})).rows.size(), 19u);
}

TEST_F(Extracts, ObjectsCodesAndFlagBitsChoose) {
    {
        Day d(folder(), day);
        d.Add(46, 1, 0, 0, Block().u8(0));                    // object 0, code 32
        d.Add(8, 1, 0, 1, Block().u8(0).i32(7));              // code 1
        d.Add(4, 1, 0, 2, Block().u8(0).i32(7));              // code 32, no flag byte
        // In type 260 the object is at 0, the code at 10 and the flag byte at 26. The two records
        // for object 7 differ only in that byte and their second, so a row list tells which bit
        // decided.
        d.Add(260, 1, 0, 3, Block().i32(7).at(10).u16(100).at(26).u8(0x20));
        d.Add(260, 1, 0, 4, Block().i32(7).at(10).u16(100).at(26).u8(0x04));
        d.Add(260, 1, 0, 5, Block().i32(8).at(10).u16(100).at(26).u8(0x20));  // object not asked
    }
    auto types = [](const Extracted& x) {
        std::vector<int> t;
        // Packs type and second into one number: type 260 at second 3 becomes 26003.
        for (const Written& w : x.rows) t.push_back(w.type * 100 + static_cast<uint8_t>(w.time[5]));
        return t;
    };
    const struct {
        const char* what;
        uint8_t options;
        std::vector<int32_t> objects;
        std::vector<uint16_t> codes;
        std::vector<int> rows;  // type * 100 + second
    } cases[] = {
        {"object 0 and code 32", 0, {0}, {32}, {4600}},
        {"object 0 without code 32", 0, {0}, {1}, {}},
        {"code 1", 0, {7}, {1}, {801}},
        {"codes 1, 32, 100", 0, {7}, {1, 32, 100}, {801, 402, 26003, 26004}},
        {"0x02 drops bit 0x20", 0x02, {7}, {100}, {26004}},
        {"0x04 drops bit 0x04", 0x04, {7}, {100}, {26003}},
        {"0x08 keeps only bit 0x20", 0x08, {7}, {1, 32, 100}, {26003}},
    };
    // In the 0x08 case types 8 and 4 match by code but carry no flag byte, and they are left out
    // like the record without bit 0x20.
    for (const auto& c : cases) EXPECT_EQ(types(Run(Mode2(c.options, day, day + 1, c.objects, c.codes))), c.rows) << c.what;
}

TEST_F(Extracts, WrittenRecordsCarryTheirDateAndSharePoolTexts) {
    {
        Day d(folder(), day);
        const int32_t a = d.Text("same"), b = d.Text("same"), call = d.Text(platform::W("Вызов"));
        d.Add(12, 13, 14, 15, Block().u8(0).i32(7).i32(a).i32(b).i32(-1));
        // In type 14 the byte at 13 selects the word put before the call text at 14: 5 gives
        // cancelText, 2 gives handlingText. Offset -1 means no text.
        d.Add(14, 13, 14, 16, Block().u8(0).i32(7).i32(a).i32(-1).u8(5).i32(call));
        d.Add(14, 13, 14, 17, Block().u8(0).i32(7).i32(a).i32(-1).u8(2).i32(call));
        d.Add(14, 13, 14, 18, Block().u8(0).i32(7).i32(a).i32(-1).u8(2).i32(-1));
        d.Add(12, 13, 14, 19, Block().u8(0).i32(7).i32(a).i32(b).i32(-1));  // outside the period
    }
    // The end is 13:14:18 exactly. The record at second 18 is still written and the one at 19 is
    // not, so the end belongs to the period.
    const Extracted x = Run(Mode2(0, day, day + (13 * 3600 + 14 * 60 + 18) / 86400.0, {7}, {32}));
    ASSERT_EQ(x.rows.size(), 4u);
    EXPECT_EQ(x.rows[0].time, Bytes({24, 1, 5, 13, 14, 15}));
    // One entry for "same", one for the empty text.
    EXPECT_EQ(x.Offset(x.rows[0], 5), x.Offset(x.rows[0], 9));
    EXPECT_EQ(x.Text(x.rows[0], 13), "");
    EXPECT_EQ(x.Offset(x.rows[1], 5), x.Offset(x.rows[0], 5));
    EXPECT_EQ(x.Text(x.rows[1], 14), platform::W("Отмена тревоги - Вызов"));
    EXPECT_EQ(x.Text(x.rows[2], 14), platform::W("Обработка тревоги - Вызов"));
    // Without a call text the field stays empty; the word and the dash are not written alone.
    EXPECT_EQ(x.Text(x.rows[3], 14), "");
    // The blocks are the records' own apart from the offsets.
    EXPECT_EQ(x.rows[0].block.substr(0, 5), Block().u8(0).i32(7).b);
}

// An entry is a length byte and its text, so "ab" fills 0 to 2 and the first empty text lies at 3.
// The second goes to 4; then 3 is no longer the last byte and the third call finds it. The
// 300-byte text is stored as 255 bytes, which is why the 255-byte one matches it at 5.
TEST(ExtractPool, AnEmptyTextThatIsThePoolsLastByteIsAppendedAgain) {
    ArchiveQuery q;
    server::ArchiveExtract x(q, 1 << 20);
    EXPECT_EQ(x.AddToPool("ab"), 0);
    EXPECT_EQ(x.AddToPool(""), 3);
    EXPECT_EQ(x.AddToPool(""), 4);  // the walk stops before the last byte
    EXPECT_EQ(x.AddToPool(""), 3);
    EXPECT_EQ(x.AddToPool("ab"), 0);
    EXPECT_EQ(x.AddToPool(std::string(300, 'x')), 5);
    EXPECT_EQ(x.AddToPool(std::string(255, 'x')), 5);
}

TEST_F(Extracts, AtMostFiveThousandRecordsAndTheReportBound) {
    {
        Day d(folder(), day);
        for (int i = 0; i < 5003; ++i) d.Add(5, i / 3600, i / 60 % 60, i % 60, Block().u8(0).i32(7).i32(-1));
    }
    EXPECT_EQ(Run(Mode2(0, day, day + 1, {7}, {32})).rows.size(), 5000u);
    // Stopping at 5,000 records leaves no log line, while stopping at the byte bound below leaves
    // one.
    EXPECT_TRUE(log.empty());
    // A bound of 12 + 1 + three records' bytes (7 + 6 + 9 each) and the
    // empty text twice (at first it is the pool's last byte).
    limits.maxReportBytes = 12 + 1 + 3 * 22 + 2;
    const Extracted x = Run(Mode2(0, day, day + 1, {7}, {32}));
    EXPECT_EQ(x.rows.size(), 3u);
    ASSERT_EQ(log.size(), 1u);
}

// The cap counts over the whole period: a day that starts below it is
// written up to it, and the days after it add nothing.
TEST_F(Extracts, TheCapRunsOverDays) {
    for (int d = 0; d < 3; ++d) {
        Day a(folder(), day + d);
        const int n = d == 0 ? 4998 : 3;
        // The minute wraps, so record 3600 is at 23:00:00 again; all the times still lie inside
        // the period.
        for (int i = 0; i < n; ++i) a.Add(5, 23, i / 60 % 60, i % 60, Block().u8(0).i32(7).i32(-1));
    }
    const Extracted x = Run(Mode2(0, day, day + 3, {7}, {32}));
    ASSERT_EQ(x.rows.size(), 5000u);
    // Row 4997 is the last of the first day's 4998. Two of the next day's three records reach the
    // cap, and the third day adds none.
    EXPECT_EQ(x.rows[4997].time[2], 5);
    EXPECT_EQ(x.rows[4998].time[2], 6);
    EXPECT_EQ(x.rows[4999].time[2], 6);
    EXPECT_TRUE(log.empty());
}

TEST_F(Extracts, Type57ByStartTextObjectFlagAndDuration) {
    const std::string alarm = platform::W("Тревога");
    // In type 57 the start is at 13, the end at 21, the text offset at 29 and the flag at 33.
    // Times are in days, so minutes are divided by 1440.
    auto rec = [&](Day& d, int object, double start, double minutes, int flag, const std::string& text) {
        const int32_t t = d.Text(text);
        d.Add(57, 12, 0, 0, Block().u8(0).i32(object).at(13).f64(start).f64(start + minutes / 1440).i32(t).u8(flag));
    };
    const double last = day + 2;  // the period: day .. day + 2
    {
        // The file's day is apart from the start in the block. A file three days past the period's
        // end is still read for records that start inside it; the one eight days past is not.
        Day filed3(folder(), last + 3);
        rec(filed3, 1, last + 0.5, 10, 1, alarm);        // starts on the last day: chosen
        rec(filed3, 2, last + 1.5, 10, 1, alarm);        // starts the day after: not
        rec(filed3, 3, day + 0.25, 3 + 0.05 / 60, 0, alarm);  // 3 min 0.05 s
        rec(filed3, 4, day + 0.25, 2, 1, platform::W("Другое"));
        rec(filed3, 5, day + 0.25, 2, 1, alarm);         // object not asked
        Day filed8(folder(), last + 8);
        rec(filed8, 1, last + 0.5, 10, 1, alarm);        // never read
    }
    auto objects = [](const Extracted& x) {
        std::vector<int32_t> o;
        for (const Written& w : x.rows) {
            int32_t v = 0;
            std::memcpy(&v, w.block.data() + 1, 4);
            o.push_back(v);
        }
        return o;
    };
    const struct {
        uint8_t options;
        std::vector<int32_t> chosen;
    } cases[] = {
        {0, {1, 3}}, {0x01, {1}}, {0x02, {3}}, {0x04, {3}}, {0x08, {1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(objects(Run(Mode3(c.options, day, last, {1, 2, 3, 4}, {alarm}))), c.chosen) << int(c.options);
    // The time bytes come from the start.
    const Extracted x = Run(Mode3(0, day, last, {1}, {alarm}));
    ASSERT_EQ(x.rows.size(), 1u);
    // The record is filed under 10 January but starts on the 7th, and the 7th is what the report
    // shows.
    EXPECT_EQ(x.rows[0].time, Bytes({24, 1, 7, 12, 0, 0}));
    EXPECT_EQ(x.Text(x.rows[0], 29), alarm);
}

}  // namespace
