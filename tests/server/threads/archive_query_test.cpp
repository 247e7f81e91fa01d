// Archive queries: the day scan over damaged indexes, the reports of modes
// 1 and 5 to 9 on trios written with the archive writer, the request's
// bounds, the report bound and the runner's cap and shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "server/threads/archive_files.h"
#include "tables/archive_format.h"
#include "server/threads/archive_query.h"
#include "test_support.h"
#include "tests/support/archive_day.h"

using namespace testsupport;
using server::ArchiveQuery;
using server::ArchiveQueryMode;

namespace {

std::string W(std::string_view s) { return platform::W(s); }

// Days by date.
class Day : public ArchiveDay {
public:
    // Takes a calendar date for convenience. The tests keep each Day in an inner block, so it is
    // destroyed before a query reads the folder.
    Day(const std::string& folder, int y, int m, int d) : ArchiveDay(folder, platform::EncodeDate(y, m, d)) {}
};
using Block = Fields;

// Writes a request as bytes: a leading zero byte except in mode 1, the two doubles, and for the
// modes that select objects a count with the numbers. The count therefore sits at offset 17 (1 + 8
// + 8) and the first object at 21, which later tests rely on when they patch bytes. A Calls
// payload ends right after the period, so it doubles as a request with its count missing.
std::string Payload(ArchiveQueryMode mode, double from, double to, std::vector<int32_t> objects = {}) {
    platform::ByteWriter w;
    if (mode != ArchiveQueryMode::Maintenance) w.u8(0);
    w.f64(from).f64(to);
    if (mode != ArchiveQueryMode::Maintenance && mode != ArchiveQueryMode::Calls) {
        w.i32(static_cast<int32_t>(objects.size()));
        for (int32_t o : objects) w.i32(o);
    }
    return w.take();
}

// Runs queries without a server: Query makes a request through the real parser, Run builds the
// report in the calling thread, and both read the fixture's limits at the moment of the call. A
// test can thus lower a bound between two runs over the same archives. Log lines pile up across
// the runs of one test, so the expected log sizes are totals.
class ArchiveQueries : public ::testing::Test {
protected:
    std::string folder() { return dir / "soob/"; }
    void SetUp() override { platform::ForceDirectories(folder()); }

    ArchiveQuery Query(ArchiveQueryMode mode, double from, double to, std::vector<int32_t> objects = {}) {
        ArchiveQuery q;
        std::string why;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(server::ParseArchiveQuery(mode, Payload(mode, from, to, objects), limits, q, why)) << why;
        q.folder = folder();
        // The payload carries neither slot nor connection; both are set here after parsing, and
        // the runner test looks for 3 and 17 in the head of its posted packet.
        q.slot = 3;
        q.connectionId = 17;
        return q;
    }
    // An empty optional means no result at all, which differs from a report of zero bytes.
    // Comparing the return value with "" therefore also proves that a result exists.
    std::optional<std::string> Run(const ArchiveQuery& q) {
        return server::BuildArchiveReport(q, limits, [this](std::string_view s) { log.emplace_back(s); });
    }

    TempDir dir;
    server::ArchiveQueryLimits limits;
    std::vector<std::string> log;
    const double jan5 = platform::EncodeDate(2024, 1, 5);
};

// ---- the day scan --------------------------------------------------------------

TEST(DayScan, DamagedIndexesAreSteppedOverWithoutReadingPastThem) {
    // Records: a type-0x0021 record (9 bytes) at 0 with time 25:61:70, and
    // one at 12 with 10:20:30.
    server::DayArchive day;
    // Each record is 3 time bytes and 9 field bytes, so the second starts at 12 and the whole is
    // 24 bytes long. The fill bytes 1 and 2 tell the callback which record it was given.
    day.records = Bytes({25, 61, 70}) + std::string(9, '\1') + Bytes({10, 20, 30}) + std::string(9, '\2');
    // The five header bytes end with the date: year 2024 as 0xE8 0x07, then month 1 and day 5.
    const std::string header = Bytes({3, 0xE8, 0x07, 1, 5});
    const std::string good0 = archive::IndexEntry(0x21, 0), good12 = archive::IndexEntry(0x21, 12);
    // The records stay the same and only the index varies. Offset 23 is inside the 24 bytes but
    // leaves one byte for a record of 12, and offset 20 leaves four. Where a sound entry follows
    // the damaged one, its presence in the expected list proves that the scan went on instead of
    // giving up.
    const struct {
        const char* what;
        std::string index;
        std::vector<int32_t> seen;  // the offsets of the entries used, as the first field byte
    } cases[] = {
        {"clean", header + good0 + good12, {1, 2}},
        {"junk between entries", header + "\x01\x02" + good0 + "\x7F" + good12, {1, 2}},
        {"negative offset", header + archive::IndexEntry(0x21, -5) + good12, {2}},
        {"offset at the file's end", header + archive::IndexEntry(0x21, 23) + good0, {1}},
        {"record past the end", header + archive::IndexEntry(0x21, 20) + good0, {1}},
        {"type the archives do not hold", header + archive::IndexEntry(0x7777, 0) + good12, {2}},
        {"partial entry at the end", header + good0 + good12.substr(0, 5), {1}},
        {"trailing junk", header + good0 + "\x05\x06", {1}},
        {"header only", header, {}},
        {"shorter than its header", Bytes({3, 0xE8}), {}},
    };
    for (const auto& c : cases) {
        day.index = c.index;
        std::vector<int32_t> seen;
        server::ScanDay(day, [&](const server::DayEntry& e) {
            seen.push_back(static_cast<uint8_t>(e.fields[0]));
            // The time is taken off before the callback, so 9 of the 12 bytes remain.
            EXPECT_EQ(e.fields.size(), 9u);
            // Hour 25, minute 61 and second 70 each become 0 on their own; the entry is still
            // delivered. For the other record the sum is 10 * 10000 + 20 * 100 + 30 = 102030.
            if (e.fields[0] == 1) EXPECT_EQ(e.hour * 10000 + e.minute * 100 + e.second, 0) << "out of range: 0";
            else EXPECT_EQ(e.hour * 10000 + e.minute * 100 + e.second, 102030);
        });
        // Compares order as well as content, so an entry delivered twice or out of index order
        // fails too.
        EXPECT_EQ(seen, c.seen) << c.what;
    }
}

TEST(DayScan, PoolTextsOutsideThePoolAreEmpty) {
    server::DayArchive day;
    // A pool text is a length byte and its characters. Offset 4 holds length 9 with a single
    // character behind it, and offset 6 equals the pool size, so there is not even a length byte
    // to read.
    day.pool = Bytes({3, 'a', 'b', 'c', 9, 'x'});
    EXPECT_EQ(server::PoolText(day, 0), "abc");
    EXPECT_EQ(server::PoolText(day, 4), "x");  // length past the pool: what is there
    EXPECT_EQ(server::PoolText(day, -1), "");
    EXPECT_EQ(server::PoolText(day, 6), "");
}

// ---- the requests ----------------------------------------------------------------

TEST(ArchiveQueryRequest, BoundsOfThePeriodAndTheCounts) {
    server::ArchiveQueryLimits limits;
    const double d = platform::EncodeDate(2024, 1, 5);
    const double nan = std::nan("");
    // The cases sit next to each bound. Mode 1 needs 16 bytes and gets 15. A span of 366.9 days
    // passes while 367 fails, and an end 900 days before the start passes because it is not a
    // parse error. A missing object count is refused, yet mode 2 may end before its own count M.
    const struct {
        const char* what;
        ArchiveQueryMode mode;
        std::string payload;
        bool ok;
    } cases[] = {
        {"mode 1", ArchiveQueryMode::Maintenance, Payload(ArchiveQueryMode::Maintenance, d, d + 1), true},
        {"mode 1 short", ArchiveQueryMode::Maintenance, Payload(ArchiveQueryMode::Maintenance, d, d).substr(0, 15), false},
        {"mode 5 without objects", ArchiveQueryMode::Calls, Payload(ArchiveQueryMode::Calls, d, d), true},
        {"mode 6 without N", ArchiveQueryMode::Type33Counts, Payload(ArchiveQueryMode::Calls, d, d), false},
        {"NaN start", ArchiveQueryMode::Type12List, Payload(ArchiveQueryMode::Type12List, nan, d), false},
        {"infinite end", ArchiveQueryMode::Type12List, Payload(ArchiveQueryMode::Type12List, d, INFINITY), false},
        {"year 10000", ArchiveQueryMode::Type12List, Payload(ArchiveQueryMode::Type12List, d, 2958466.0), false},
        {"366 days", ArchiveQueryMode::Type12List, Payload(ArchiveQueryMode::Type12List, d, d + 366.9), true},
        {"367 days", ArchiveQueryMode::Type12List, Payload(ArchiveQueryMode::Type12List, d, d + 367), false},
        {"end before start", ArchiveQueryMode::Type12List, Payload(ArchiveQueryMode::Type12List, d, d - 900), true},
        {"mode 2 ending before M", ArchiveQueryMode::Extract, Payload(ArchiveQueryMode::Type12List, d, d), true},
        {"mode 3 short", ArchiveQueryMode::TypeExtract, Payload(ArchiveQueryMode::Calls, d, d), false},
    };
    for (const auto& c : cases) {
        // A new query and reason for each case, so a reason left by an earlier refusal cannot
        // satisfy the check below.
        ArchiveQuery q;
        std::string why;
        EXPECT_EQ(server::ParseArchiveQuery(c.mode, c.payload, limits, q, why), c.ok) << c.what;
        // A refusal has to explain itself; nothing is demanded of the reason when parsing
        // succeeds.
        if (!c.ok) {
            EXPECT_FALSE(why.empty()) << c.what;
        }
    }
}

TEST(ArchiveQueryRequest, ObjectCountIsCutToThePayloadAndOutOfRangeNumbersIgnored) {
    server::ArchiveQueryLimits limits;
    const double d = platform::EncodeDate(2024, 1, 5);
    ArchiveQuery q;
    std::string why;
    // N = 2 with 5 and 1,000,000: only 5.
    ASSERT_TRUE(server::ParseArchiveQuery(ArchiveQueryMode::Type33Counts,
                                          Payload(ArchiveQueryMode::Type33Counts, d, d, {5, 1000000}), limits, q, why));
    // The out-of-range number is dropped without failing the request, and Selected must agree with
    // the list even when asked about that number.
    EXPECT_EQ(q.objects, std::vector<int32_t>{5});
    EXPECT_TRUE(q.Selected(5));
    EXPECT_FALSE(q.Selected(1000000));
    // N = 1000 with three numbers present; N = -4 reads none.
    std::string p = Payload(ArchiveQueryMode::Type12List, d, d, {9, -1, 999999});
    // Bytes 17 and 18 are the low half of the count, so 0xE8 0x03 turns 3 into 1000. The upper two
    // bytes are already zero.
    p[17] = '\xE8';
    p[18] = '\x03';
    ASSERT_TRUE(server::ParseArchiveQuery(ArchiveQueryMode::Type12List, p, limits, q, why));
    // The numbers that are present are read and the count is not held against the request. Of them
    // -1 is dropped, while 999999 is kept, one below the number refused above.
    EXPECT_EQ(q.objects, (std::vector<int32_t>{9, 999999}));
    p = Payload(ArchiveQueryMode::Type12List, d, d, {9});
    platform::ByteWriter w;
    w.i32(-4);
    // Overwrites the four count bytes and leaves the 9 behind them, so an empty list can only come
    // from the negative count.
    p.replace(17, 4, w.str());
    // Parses into the same query that still holds 9 and 999999 from the call before, so the old
    // list has to be cleared as well.
    ASSERT_TRUE(server::ParseArchiveQuery(ArchiveQueryMode::Type12List, p, limits, q, why));
    EXPECT_TRUE(q.objects.empty());
}

// ---- the reports --------------------------------------------------------------

TEST_F(ArchiveQueries, EmptyArchivesGiveEmptyReports) {
    const double from = jan5, to = jan5 + 1;
    EXPECT_EQ(Run(Query(ArchiveQueryMode::Maintenance, from, to)), "");
    // The Calls report begins with its entry count, so even without entries it has four zero
    // bytes. The list reports have no count and are empty.
    EXPECT_EQ(Run(Query(ArchiveQueryMode::Calls, from, to)), Bytes({0, 0, 0, 0}));
    EXPECT_EQ(Run(Query(ArchiveQueryMode::Type12List, from, to, {1})), "");
    EXPECT_EQ(Run(Query(ArchiveQueryMode::Type72List, from, to, {1})), "");
    EXPECT_EQ(Run(Query(ArchiveQueryMode::TimeTotals, from, to, {1})), "");
    const std::optional<std::string> six = Run(Query(ArchiveQueryMode::Type33Counts, from, to, {1}));
    ASSERT_TRUE(six);
    // 256 group counters take 1024 bytes, then come the object count and the slot count, 4 bytes
    // each, and 48 slots of a double and an int32. Jan 5 to Jan 6 counts both days, hence 2 * 24
    // slots.
    ASSERT_EQ(six->size(), 1024u + 4 + 4 + 48 * 12);
    // The last four of these zero bytes are the object count: object 1 was asked for, but an
    // object without records is not listed.
    EXPECT_EQ(six->substr(0, 1028), std::string(1028, '\0'));
    platform::ByteReader in(std::string_view(*six).substr(1028));
    EXPECT_EQ(in.i32(), 48);
    EXPECT_EQ(in.f64(), jan5);
    EXPECT_EQ(in.i32(), 0);
}

TEST_F(ArchiveQueries, MaintenanceIntervalsCountTheDaysBetween) {
    {
        Day d(folder(), 2024, 1, 5);
        // The marker is found in the second text of a type-4 record, here at offset 17, while the
        // first text at 13 is the one reported. The third string lacks the marker.
        const int32_t to2 = d.Text(W("ТО2 плановое")), open = d.Text(W("открыто")), other = d.Text(W("прочее"));
        // Object 7 opens at 22:00:00; a second opening at 22:30 moves nothing.
        d.Add(4, 22, 0, 0, Block().u8(0).i32(7).at(13).i32(open).i32(to2));
        d.Add(4, 22, 30, 0, Block().u8(0).i32(7).at(13).i32(other).i32(to2));
        // Object 8 opens at 10:00 and closes at 10:05:30 by a type-5 record.
        d.Add(4, 10, 0, 0, Block().u8(0).i32(8).at(13).i32(open).i32(to2));
        d.Add(5, 10, 5, 30, Block().u8(0).i32(8));
        // Object 9: a type-4 record without the marker opens nothing, so its
        // closing record adds nothing.
        d.Add(4, 11, 0, 0, Block().u8(0).i32(9).at(13).i32(open).i32(other));
        d.Add(6, 11, 1, 0, Block().u8(0).i32(9));
    }
    {
        // Jan 6 has no archive at all, so an open interval must survive a missing day and still
        // count its 24 hours.
        Day d(folder(), 2024, 1, 7);
        // Here the marker stands at the end of the text, whereas the opening text begins with it,
        // so its position must not matter.
        const int32_t to2 = d.Text(W("конец ТО2"));
        // Object 7 closes two days later at 01:00:00 by a 0xF006 record.
        d.Add(0xF006, 1, 0, 0, Block().u8(0).i32(7).at(17).i32(to2));
    }
    const std::optional<std::string> r = Run(Query(ArchiveQueryMode::Maintenance, jan5, jan5 + 3));
    ASSERT_TRUE(r);
    platform::ByteWriter w;
    // Object 8 is open for 5 min 30 s = 330 s. It comes before object 7, which was opened by an
    // earlier record but closed later; the date in each entry is the closing day.
    w.u8(5).u8(1).u8(24).i32(8).i32(330).lengthString(W("открыто"));
    // From 22:00 on Jan 5 to 01:00 on Jan 7 is 172800 - 79200 + 3600 = 97200 s, or 27 hours. The
    // text is that of the first opening, which shows that the second one replaced neither time nor
    // text.
    w.u8(7).u8(1).u8(24).i32(7).i32(2 * 86400 - 22 * 3600 + 3600).lengthString(W("открыто"));
    EXPECT_EQ(*r, w.str());
}

TEST_F(ArchiveQueries, CallTextsAreCountedInTheOrderTheyCame) {
    {
        Day d(folder(), 2024, 1, 5);
        // The third text is one letter short of the word the other two begin with, and its record
        // must not be counted although its kind is one that another record uses.
        const int32_t a = d.Text(W("Вызов полиции")), b = d.Text(W("Вызов ПЧ")), shortText = d.Text(W("Вызо"));
        // Three records carry the first text, with kinds 0, 1 and 5, but the expected count is
        // two: the kind byte decides as well as the text.
        for (auto [kind, text] : {std::pair{0, a}, {4, b}, {1, a}, {5, a}, {0, shortText}})
            d.Add(14, 9, 0, 0, Block().u8(0).i32(1).at(13).u8(kind).i32(text));
    }
    platform::ByteWriter w;
    w.i32(2).i32(2).lengthString(W("Вызов полиции")).i32(1).lengthString(W("Вызов ПЧ"));
    EXPECT_EQ(Run(Query(ArchiveQueryMode::Calls, jan5, jan5)), w.str());

    // A bound that holds one entry: the count says one.
    limits.maxReportBytes = 4 + 4 + 1 + W("Вызов полиции").size();
    platform::ByteWriter one;
    // The leading count has to match what was written, not what was found, or a reader would run
    // past the end.
    one.i32(1).i32(2).lengthString(W("Вызов полиции"));
    EXPECT_EQ(Run(Query(ArchiveQueryMode::Calls, jan5, jan5)), one.str());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("s0002"), std::string::npos);
}

TEST_F(ArchiveQueries, Type33CountsByGroupObjectAndHour) {
    {
        Day d(folder(), 2024, 1, 6);
        // Groups are tens of thousands of object numbers: 20005 / 10000 = 2, and object 5 falls in
        // group 0. Object 6 is also in group 0 but was not asked for, so that group must stay at
        // 1.
        d.Add(33, 0, 10, 0, Block().u8(0).i32(20005));
        d.Add(33, 0, 50, 0, Block().u8(0).i32(20005));
        d.Add(33, 13, 0, 0, Block().u8(0).i32(5));
        d.Add(33, 13, 0, 0, Block().u8(0).i32(6));  // not asked for
        d.Add(12, 13, 0, 0, Block().u8(0).i32(5));  // another type
    }
    // From at 23:00 of Jan 5, To on Jan 6: 48 slots, the first at 00:00.
    const std::optional<std::string> r =
        Run(Query(ArchiveQueryMode::Type33Counts, jan5 + 23.0 / 24, jan5 + 1.5, {20005, 5}));
    ASSERT_TRUE(r);
    platform::ByteReader in(*r);
    std::vector<int32_t> groups(256);
    for (int32_t& g : groups) g = in.i32();
    EXPECT_EQ(groups[0], 1);
    EXPECT_EQ(groups[2], 2);
    EXPECT_EQ(in.i32(), 2);
    // Objects come out in ascending order although the request names 20005 first.
    EXPECT_EQ(in.i32(), 5);
    EXPECT_EQ(in.i32(), 1);
    EXPECT_EQ(in.i32(), 20005);
    EXPECT_EQ(in.i32(), 2);
    ASSERT_EQ(in.i32(), 48);
    for (int i = 0; i < 48; ++i) {
        // i / 24 is a whole-number division giving the day and i % 24 gives the hour. Slot 37, for
        // example, is Jan 6 at 13:00. The 23:00 in the request's start has no effect, since slots
        // begin at midnight.
        EXPECT_DOUBLE_EQ(in.f64(), jan5 + i / 24 + (i % 24) / 24.0);
        // Slot 24 is hour 0 of Jan 6 with the two records at 00:10 and 00:50; slot 37 has the one
        // at 13:00.
        EXPECT_EQ(in.i32(), i == 24 ? 2 : i == 37 ? 1 : 0) << i;
    }
    EXPECT_TRUE(in.ok() && in.atEnd());

    // To one day before From: no slot; further back: no result.
    const std::optional<std::string> none = Run(Query(ArchiveQueryMode::Type33Counts, jan5, jan5 - 1, {5}));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->size(), 1024u + 8);
    EXPECT_FALSE(Run(Query(ArchiveQueryMode::Type33Counts, jan5, jan5 - 2, {5})));
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(ArchiveQueries, ListsOfType12And72Records) {
    {
        Day d(folder(), 2024, 1, 5);
        const int32_t a = d.Text("a"), b = d.Text("bb");
        // The object is at offset 1 and the first text at 5; at(13) skips the four bytes between
        // the two text offsets.
        d.Add(12, 8, 0, 0, Block().u8(0).i32(3).i32(a).at(13).i32(b));
        d.Add(12, 8, 0, 0, Block().u8(0).i32(4).i32(a).at(13).i32(b));  // not asked for
        Block b72;
        b72.u8(0).i32(3);
        // Even positions hold -1, which lies outside the pool and must come out as an empty text
        // rather than drop the entry.
        for (int i = 0; i < 8; ++i) b72.i32(i % 2 ? b : -1);
        b72.f64(1.5).f64(2.5).f64(3.5).f64(4.5);
        d.Add(72, 9, 0, 0, b72);
    }
    platform::ByteWriter w12;
    // An entry starts with year, month, day, the reverse of the order in the mode 1 report.
    w12.u8(24).u8(1).u8(5).i32(3).lengthString("a").lengthString("bb");
    EXPECT_EQ(Run(Query(ArchiveQueryMode::Type12List, jan5, jan5, {3})), w12.str());
    platform::ByteWriter w72;
    // The four doubles precede the texts in the report, although in the record they follow the
    // eight text offsets.
    w72.u8(24).u8(1).u8(5).i32(3).f64(1.5).f64(2.5).f64(3.5).f64(4.5);
    for (int i = 0; i < 8; ++i) w72.lengthString(i % 2 ? "bb" : "");
    EXPECT_EQ(Run(Query(ArchiveQueryMode::Type72List, jan5, jan5, {3})), w72.str());

    // A bound below one entry: none written, logged.
    limits.maxReportBytes = 5;
    EXPECT_EQ(Run(Query(ArchiveQueryMode::Type12List, jan5, jan5, {3})), "");
    EXPECT_EQ(log.size(), 1u);
}

// A list of several hundred kilobytes, objects spread over the whole range:
// every chosen entry once, in order, and a bound that cuts it mid-way.
TEST_F(ArchiveQueries, LongListsKeepEveryChosenEntryInOrder) {
    const std::string longText(200, 't');
    const int32_t objects[] = {3, 5, 700, 2, 999999};
    // Three of the five objects are chosen, so 3000 records give 1800 entries.
    const std::vector<int32_t> asked = {3, 700, 999999};
    std::vector<std::string> entries;
    {
        Day d(folder(), 2024, 1, 5);
        const int32_t t = d.Text(longText);
        for (int i = 0; i < 3000; ++i) {
            const int32_t object = objects[i % std::size(objects)];
            // The hour wraps after 23, so the records are not in time order. The report is
            // expected to keep the order in which they were added.
            d.Add(12, i % 24, 0, 0, Block().u8(0).i32(object).i32(t).at(13).i32(t));
            if (std::find(asked.begin(), asked.end(), object) == asked.end()) continue;
            platform::ByteWriter w;
            w.u8(24).u8(1).u8(5).i32(object).lengthString(longText).lengthString(longText);
            entries.push_back(w.take());
        }
    }
    std::string whole;
    for (const std::string& e : entries) whole += e;
    // Guards the test's own premise: an entry is 3 + 4 + 2 * 201 = 409 bytes, so 1800 of them make
    // 736200, above the 524288 demanded here.
    ASSERT_GT(whole.size(), 2u * 256 * 1024);
    EXPECT_EQ(Run(Query(ArchiveQueryMode::Type12List, jan5, jan5, asked)), whole);
    EXPECT_TRUE(log.empty());

    limits.maxReportBytes = 300000;
    // 300000 / 409 rounds down to 733 entries, or 299797 bytes; the remaining 203 bytes are too
    // few for another one.
    const size_t kept = 300000 / entries[0].size();
    EXPECT_EQ(Run(Query(ArchiveQueryMode::Type12List, jan5, jan5, asked)), whole.substr(0, kept * entries[0].size()));
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(ArchiveQueries, TimeTotalsBetweenStartsAndStops) {
    // Maps event codes to classes. Without it the query could not tell which of the codes 100 and
    // 200 begins and which ends a period.
    auto classes = std::make_shared<server::EventClassTable>();
    (*classes)[100] = 3;  // start
    (*classes)[200] = 4;  // stop
    {
        Day d(folder(), 2024, 1, 5);
        // Object 1: stop at 01:00 with no start before it counts from "from".
        d.Add(260, 1, 0, 0, Block().i32(1).at(10).u16(200));
        // Object 2: start 10:00, start 10:00:30 absorbed, stop 11:00.
        d.Add(260, 10, 0, 0, Block().i32(2).at(10).u16(100));
        // The object and the code lie at different offsets in each record type: here at 1 and 11,
        // in type 260 at 0 and 10. Using several types in one test checks those positions along
        // with the arithmetic.
        d.Add(256, 10, 0, 30, Block().u8(0).i32(2).at(11).u16(100));
        d.Add(265, 11, 0, 0, Block().i32(2).at(9).u16(200));
        // Object 3: start 12:00, stop 12:00:20, start 12:00:40 (a stop came
        // between: not absorbed), stop 12:10:40: 20 s + 10 min.
        d.Add(305, 12, 0, 0, Block().i32(3).at(4).u16(100));
        d.Add(305, 12, 0, 20, Block().i32(3).at(4).u16(200));
        d.Add(305, 12, 0, 40, Block().i32(3).at(4).u16(100));
        d.Add(305, 12, 10, 40, Block().i32(3).at(4).u16(200));
        // Object 4: a start without a stop counts to "to".
        d.Add(1025, 18, 0, 0, Block().i32(4).at(5).u16(100));
        // Object 5 is not asked for.
        d.Add(1025, 18, 0, 0, Block().i32(5).at(5).u16(100));
    }
    // 0.875 of a day is 21:00, so object 4, started at 18:00, gets three hours.
    ArchiveQuery q = Query(ArchiveQueryMode::TimeTotals, jan5, jan5 + 0.875, {1, 2, 3, 4});
    // The table is no part of the payload, so it has to be attached after parsing and before the
    // run.
    q.classes = classes;
    const std::optional<std::string> r = Run(q);
    ASSERT_TRUE(r);
    platform::ByteReader in(*r);
    const double expected[][2] = {{1, 1.0 / 24}, {2, 1.0 / 24}, {3, (20 + 600) / 86400.0}, {4, 3.0 / 24}};
    for (const auto& e : expected) {
        EXPECT_EQ(in.i32(), e[0]);
        // Totals are fractions of a day. The tolerance of 1e-9 day is under a tenth of a
        // millisecond, so counting object 2 from 10:00:30 instead of 10:00:00 would fail.
        EXPECT_NEAR(in.f64(), e[1], 1e-9) << e[0];
    }
    EXPECT_TRUE(in.ok() && in.atEnd());
}

// ---- the runner ----------------------------------------------------------------

TEST_F(ArchiveQueries, RunnerCapsRunningQueriesAndCarriesTheConnection) {
    // Each query blocks in its post until released, so the count running is
    // visible.
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::vector<std::string> posted;
    std::atomic<int> inPost{0}, maxInPost{0};
    limits.maxRunning = 2;
    limits.maxWaiting = 2;
    // The callbacks hold references to the locals above. The runner is declared last so that it is
    // destroyed first, while the mutex, the condition and the list still exist.
    server::ArchiveQueryRunner runner(
        limits,
        [&](std::string_view p) {
            const int now = ++inPost;
            int prev = maxInPost.load();
            // Raises the maximum without a lock. A failed exchange reloads prev, and the loop ends
            // once another thread has stored a value at least as high.
            while (prev < now && !maxInPost.compare_exchange_weak(prev, now)) {}
            std::unique_lock<std::mutex> g(m);
            // The predicate lets a post that arrives after the release pass at once, so the single
            // notification cannot be missed.
            cv.wait(g, [&] { return release; });
            posted.emplace_back(p);
            --inPost;
            return true;
        },
        [](std::string_view) {});
    // There are no archives in the folder, so the report is empty and the posted packet consists
    // of its head alone.
    ArchiveQuery q = Query(ArchiveQueryMode::Type12List, jan5, jan5, {1});
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(runner.Submit(q)) << i;
    // Two running (held in their post) and two waiting: the fifth is refused.
    for (int i = 0; i < 200 && inPost.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(runner.Submit(q));
    {
        std::lock_guard<std::mutex> g(m);
        release = true;
    }
    cv.notify_all();
    // Stop drops waiting queries, so all four posts have to be seen first. The wait is limited to
    // two seconds, and a shortfall then shows in the size check below.
    for (int i = 0; i < 400; ++i) {
        {
            std::lock_guard<std::mutex> g(m);
            if (posted.size() == 4) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    runner.Stop();
    // Equality proves both halves: two queries did run at once, and a third did not join them.
    EXPECT_EQ(maxInPost.load(), 2);
    ASSERT_EQ(posted.size(), 4u);
    platform::ByteWriter head;
    head.u16(0x0313).i32(3).i32(17);
    EXPECT_EQ(posted[0], head.str());
    // A stopped runner refuses queries even though its places are free again.
    EXPECT_FALSE(runner.Submit(q));
}

TEST_F(ArchiveQueries, StopEndsRunningQueriesWithoutAResultAndDropsTheWaiting) {
    // Many days of archives so that a query is still running at the stop.
    for (int i = 0; i < 30; ++i) {
        // The remainder keeps the date within February: 28 different days, with the first two
        // opened a second time.
        Day d(folder(), 2024, 2, 1 + i % 28);
        d.Add(12, 1, 0, 0, Block().u8(0).i32(1));
    }
    std::atomic<int> posts{0};
    limits.maxRunning = 1;
    auto runner = std::make_unique<server::ArchiveQueryRunner>(
        limits, [&](std::string_view) { return ++posts, true; }, [](std::string_view) {});
    // The longest period the parser accepts, so every query has 367 days to go through.
    ArchiveQuery q = Query(ArchiveQueryMode::Type12List, jan5, jan5 + 366, {1});
    // The results are ignored on purpose: with the default waiting limit some submissions may be
    // refused, and the test only needs more work than one thread finishes before the stop.
    for (int i = 0; i < 10; ++i) runner->Submit(q);
    runner->Stop();
    const int after = posts.load();
    // How many queries finish first depends on timing, so only the upper bound is checked.
    EXPECT_LT(after, 10);
    runner.reset();
    // Destroying the runner after Stop must not post anything further; the pointer lets this
    // happen inside the test.
    EXPECT_EQ(posts.load(), after);
}

}  // namespace

namespace {

TEST(ArchiveQueryRequest, ExtractListsAreCutToThePayloadAndTextsTo40) {
    server::ArchiveQueryLimits limits;
    const double d = platform::EncodeDate(2024, 1, 5);
    // A common start of 25 bytes with one object, behind which modes 2 and 3 place their own
    // lists.
    std::string head = Payload(ArchiveQueryMode::Type12List, d, d, {7});
    // Mode 2: M = 5 with two codes present.
    ArchiveQuery q;
    std::string why;
    platform::ByteWriter codes;
    codes.u16(5).u16(3).u16(65535);
    ASSERT_TRUE(server::ParseArchiveQuery(ArchiveQueryMode::Extract, head + codes.str(), limits, q, why));
    // The codes are kept as one flag for each 16-bit value, so 65535, the highest, needs 65536
    // places.
    ASSERT_EQ(q.codes.size(), 65536u);
    EXPECT_TRUE(q.codes[3] && q.codes[65535]);
    EXPECT_EQ(std::count(q.codes.begin(), q.codes.end(), true), 2);
    // Mode 3: a text whose length byte says 200 keeps 40 characters; a
    // second text not wholly in the payload is not read.
    std::string text(41, 'x');
    text[0] = static_cast<char>(200);
    platform::ByteWriter texts;
    texts.u16(2).bytes(text).bytes(std::string(20, 'y'));
    ASSERT_TRUE(server::ParseArchiveQuery(ArchiveQueryMode::TypeExtract, head + texts.str(), limits, q, why));
    EXPECT_EQ(q.texts, std::vector<std::string>{std::string(40, 'x')});
}

}  // namespace
