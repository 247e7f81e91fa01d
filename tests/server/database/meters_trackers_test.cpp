// Heat-meter readings (archive trios, "teplo", versions) and GPS trackers
// (movement, the stand-still flag by "r_dt", the sweep, speed, track
// records), driven through the thread's event ring on the test's clock.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <type_traits>

#include "platform/datetime.h"
#include "server/database/database_ops.h"
#include "server/database/events/heat_meters.h"
#include "tests/server/database/event_fixture.h"

using server::testing::EventFixture;
using server::testing::FieldLine;
using server::testing::WriteDescription;

namespace {

constexpr int32_t kConnection = 77;

// Fixture for both device kinds. Each test adds its records, feeds raw packets through Post and
// then reads back three places: the record's fields, core.Archive() for archived packets and
// core.Ring() for broadcasts.
struct MeterTrackerTest : EventFixture {
    // The order matters: the base SetUp comes first, then the descriptions and extraBases are put
    // in place, and Start comes last so that the thread starts with them.
    void SetUp() override {
        EventFixture::SetUp();
        std::vector<FieldLine> teplo = {{"number", "Integer"}, {"name", "String 40"}, {"tna", "Float"},
                                        {"tvn", "Float"},      {"actual", "Datetime"}, {"ver5", "String 5"}};
        for (const char* v : {"vpodm", "vobrm", "vpodg", "vobrg", "vpodgh", "vpodv", "vpodp", "vobrp", "ndpodm",
                              "ndobrm", "ndpodt", "ndobrt", "worktime", "e"})
            teplo.push_back({v, "Float"});
        WriteDescription(data, "teplo", teplo);
        WriteDescription(data, "gps", {{"number", "Integer"}, {"lastx", "Arraybyte 8"}, {"lasty", "Arraybyte 8"},
                                       {"speed", "Integer"}, {"status", "Byte"}});
        extraBases = {"gps"};
        Start();
    }

    // Posts the packet (op word, payload) through the ring and drains it
    // twice, so that follow-ups posted by a handler are handled too.
    void Post(uint8_t code, uint8_t kind, std::string_view payload) {
        // The packet begins with the op word, low byte `code` and then `kind`, and `kind` is also
        // passed separately to PostEvent. The two bytes are added one by one, so a zero kind stays
        // in the string.
        std::string packet = std::string(1, static_cast<char>(code)) + static_cast<char>(kind) + std::string(payload);
        // A fatal assertion in a helper leaves only the helper: if the ring refuses the packet,
        // the calling test goes on and fails at its own checks.
        ASSERT_TRUE(db->PostEvent(kind, packet));
        db->RunPass();
        db->RunPass();
    }
    // A running count, so tests take it before a step and compare the difference afterwards.
    size_t Broadcasts() { return core.Ring().size(); }
    void Subscribe(const char* base) { db->AddSubscriber(static_cast<size_t>(db->FindBase(base)), kConnection); }

    // ---- heat ----
    int32_t AddMeter(int32_t number, double actual) {
        return Add("teplo", [&](tables::TGFBaseS& t) {
            t.FieldByName("number")->SetInteger(number);
            t.FieldByName("actual")->SetDateTime(actual);
        });
    }
    // Reads from record 1, so it suits tests whose meter was added first. It moves the base's
    // current record as a side effect.
    float Value(const char* field) {
        tables::TGFBaseS& t = B("teplo");
        t.CurRecord = 1;
        return Field(t, field)->GetFloat();
    }
    // A reading of `size` bytes: kind at 3, meter at 8, the body numbered
    // 0x40 + offset (so that every archived byte is recognisable), the date
    // bytes as given from offset dateAt.
    static std::string Reading(std::string_view kind, int32_t meter, std::vector<uint8_t> date, size_t dateAt,
                               size_t size = 90) {
        // The kind is a length-prefixed string with its length at 3 and text from 4. A four-letter
        // kind fills 4 to 7, right up to the meter number at 8.
        std::string r(size, '\0');
        // The numbering starts at 25, where the archived body starts, with 0x59. Even the longest
        // reading, 116 bytes, ends at 0xB3, so no value wraps and every position stays distinct.
        for (size_t i = 25; i < size; ++i) r[i] = static_cast<char>(0x40 + i);
        r[3] = static_cast<char>(kind.size());
        std::memcpy(r.data() + 4, kind.data(), kind.size());
        std::memcpy(r.data() + 8, &meter, 4);
        // Written after the numbering, so the date bytes replace it. Positions without a date byte
        // keep their numbered, non-zero value.
        for (size_t i = 0; i < date.size(); ++i) r[dateAt + i] = static_cast<char>(date[i]);
        return r;
    }
    // Overwrites four raw bytes without any conversion, so the caller chooses the meter's own
    // float format or IEEE. The offset counts from the start of the reading, not from its body.
    static void PutValue(std::string& r, size_t at, std::array<uint8_t, 4> b) { std::memcpy(r.data() + at, b.data(), 4); }

    // ---- GPS ----
    int32_t AddTracker(int32_t number, std::string x, std::string y, int status = 0) {
        // Positions are passed as raw bytes. "lastx" and "lasty" hold eight, of which a report
        // supplies the first four, so a test can fill the rest to see that they survive.
        return Add("gps", [&](tables::TGFBaseS& t) {
            t.FieldByName("number")->SetInteger(number);
            SetBytes(t, "lastx", x);
            SetBytes(t, "lasty", y);
            t.FieldByName("status")->SetInteger(status);
        });
    }
    // T picks the accessor: std::string reads an Arraybyte field as raw bytes, any other type goes
    // through GetInteger. The record is selected on each call, because handlers work on the same
    // base.
    template <typename T>
    T TrackerField(const char* field, int32_t p = 1) {
        tables::TGFBaseS& t = B("gps");
        t.CurRecord = p;
        tables::FieldGFB* f = Field(t, field);
        if constexpr (std::is_same_v<T, std::string>) {
            std::string b;
            f->GetArrayByte(b);
            return b;
        } else {
            return f->GetInteger();
        }
    }
    // Layout: tracker at 0, fix time at 4, y at 12, x at 16, the byte 0x5A at 20, then the two
    // speed bytes at 21 and 22, 23 bytes in all. Mind that y comes before x, in the parameters as
    // well as in the packet.
    static std::string Report(int32_t tracker, double fix, std::string y, std::string x, uint8_t whole = 0,
                              uint8_t fraction = 0) {
        std::string r;
        platform::ByteWriter(r).i32(tracker).f64(fix).bytes(y).bytes(x).u8(0x5A).u8(whole).u8(fraction);
        return r;
    }
    // Date values count in days, so a second is 1/86400. The result is relative to the clock's
    // current `now`, which it does not move.
    double Seconds(int s) const { return now + s / 86400.0; }
};

// A position as the four bytes a report carries, from degrees down to hundredths of a second, the
// coarsest part first.
std::string Pos(uint8_t d, uint8_t m, uint8_t s, uint8_t h) { return std::string{char(d), char(m), char(s), char(h)}; }

// Runs each row through the ring and checks the one archive packet it yields, or that it yields
// none. Kinds with a daily stem have granularity 3 and keep the time; those with a monthly stem
// have 2 and a time of midnight, though their date keeps its day.
TEST_F(MeterTrackerTest, ReadingsLandInTheirArchiveByKindAndDate) {
    struct Case {
        uint8_t event;
        const char* kind;
        std::vector<uint8_t> date;  // from offset 26 (BCD) or 25 (plain)
        const char* stem;           // empty: dropped
        uint8_t granularity;
        uint16_t type;
        int y, mo, d, h, mi, s;
    };
    // The BCD rows hold day, month, year, an unused byte, hour, minute, second; the plain rows
    // hold day, month, year, hour. Year 98 gives 1998, while 09 and 26 give 2009 and 2026. For
    // st51 the hour is taken one back, 0x15 becoming 14 and 0x01 becoming 0, but hour 0 stays 0
    // instead of moving to the previous day.
    const Case cases[] = {
        {0x81, "st31", {0x25, 0x03, 0x98, 0, 0x10, 0x20, 0x30}, "st_19980325", 3, 0xA001, 1998, 3, 25, 10, 20, 30},
        {0x81, "st31", {0x25, 0x03, 0x09, 0, 0x10, 0x20, 0x30}, "st_20090325", 3, 0xA001, 2009, 3, 25, 10, 20, 30},
        {0x81, "st41", {0x25, 0x03, 0x09, 0, 0x10, 0x20, 0x30}, "st_200903", 2, 0xA002, 2009, 3, 25, 0, 0, 0},
        {0x83, "st51", {0x01, 0x02, 0x26, 0, 0x00, 0x05, 0x06}, "st_20260201", 3, 0xA051, 2026, 2, 1, 0, 5, 6},
        {0x83, "st51", {0x01, 0x02, 0x26, 0, 0x01, 0x05, 0x06}, "st_20260201", 3, 0xA051, 2026, 2, 1, 0, 5, 6},
        {0x83, "st51", {0x01, 0x02, 0x26, 0, 0x15, 0x05, 0x06}, "st_20260201", 3, 0xA051, 2026, 2, 1, 14, 5, 6},
        {0x83, "st54", {0x01, 0x02, 0x26, 0, 0x15, 0x05, 0x06}, "st_202602", 2, 0xA054, 2026, 2, 1, 0, 0, 0},
        {0x89, "st71", {25, 3, 26, 14}, "st_20260325", 3, 0xA071, 2026, 3, 25, 14, 0, 0},
        {0x89, "st72", {25, 3, 26, 14}, "st_202603", 2, 0xA072, 2026, 3, 25, 0, 0, 0},
        // dropped: month 0, 13, day 0, 32, a BCD digit above 9, a kind of another event
        {0x81, "st31", {0x25, 0x00, 0x26, 0, 0x10, 0, 0}, "", 0, 0, 0, 0, 0, 0, 0, 0},
        {0x81, "st31", {0x25, 0x13, 0x26, 0, 0x10, 0, 0}, "", 0, 0, 0, 0, 0, 0, 0, 0},
        {0x83, "st54", {0x00, 0x03, 0x26, 0, 0x10, 0, 0}, "", 0, 0, 0, 0, 0, 0, 0, 0},
        {0x81, "st31", {0x32, 0x03, 0x26, 0, 0x10, 0, 0}, "", 0, 0, 0, 0, 0, 0, 0, 0},
        {0x81, "st31", {0x1A, 0x03, 0x26, 0, 0x10, 0, 0}, "", 0, 0, 0, 0, 0, 0, 0, 0},
        {0x89, "st71", {25, 13, 26, 14}, "", 0, 0, 0, 0, 0, 0, 0, 0},
        {0x81, "st51", {0x25, 0x03, 0x26, 0, 0x10, 0, 0}, "", 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& k : cases) {
        // These are the shortest lengths accepted: VersionReadingsAndShortReadings shows that 89
        // and 115 bytes are refused.
        const size_t size = k.event == 0x89 ? 116 : 90;
        const std::string reading = Reading(k.kind, 4321, k.date, k.event == 0x89 ? 25 : 26, size);
        const size_t before = core.Archive().size();
        Post(k.event, 0, reading);
        const auto all = core.Archive();
        const std::string where = std::string(k.kind) + " " + k.stem + " " + std::to_string(k.date[1]);
        if (!*k.stem) {
            EXPECT_EQ(all.size(), before) << where;
            continue;
        }
        ASSERT_EQ(all.size(), before + 1) << where;
        const std::string& p = all.back().bytes;
        EXPECT_EQ(p.substr(0, 2), "p\x05") << where;
        // The stem is a length-prefixed string at offset 2 in a fixed-width slot, so the fields
        // from 31 on keep their offsets whatever the stem's length.
        EXPECT_EQ(p.substr(3, static_cast<uint8_t>(p[2])), k.stem) << where;
        EXPECT_EQ(At<uint8_t>(p, 31), k.granularity) << where;
        const double when = platform::EncodeDate(k.y, k.mo, k.d) + platform::EncodeTime(k.h, k.mi, k.s, 0);
        EXPECT_DOUBLE_EQ(At<double>(p, 32), when) << where;
        EXPECT_EQ(At<uint16_t>(p, 40), k.type) << where;
        EXPECT_EQ(At<int32_t>(p, 42), 4321) << where;
        // The body is copied from offset 25 and stops one byte before the reading's end: 25 to 88
        // of 90 bytes, 25 to 114 of 116. It starts at 48 in the packet, which makes 112 or 138
        // bytes in all.
        const size_t body = k.event == 0x89 ? 90 : 64;
        EXPECT_EQ(p.size(), 2 + 42 + 4 + body) << where;
        EXPECT_EQ(p.substr(48), reading.substr(25, body)) << where;
    }
}

TEST_F(MeterTrackerTest, MeterFloatsConvertToSingles) {
    struct Case {
        std::array<uint8_t, 4> in;
        uint32_t bits;
    };
    // Byte 0 is the exponent, the top bit of byte 1 the sign, and the other 23 bits the mantissa,
    // high byte first. The IEEE exponent is two less: 0x85 is 133, giving 131 and so 2^4, and
    // mantissa bits 0x48 give 1.5625, hence 25.0. Exponents below 2 must stop at 0 and not wrap
    // around; sign and mantissa are kept even then.
    const Case cases[] = {
        {{0x85, 0x48, 0x00, 0x00}, 0x41C80000},  // 25.0
        {{0x85, 0xC8, 0x00, 0x00}, 0xC1C80000},  // -25.0
        {{0x81, 0x00, 0x00, 0x00}, 0x3F800000},  // 1.0
        {{0x00, 0x48, 0x12, 0x34}, 0x00481234},  // exponent bytes 0 and 1: IEEE exponent 0
        {{0x01, 0x48, 0x12, 0x34}, 0x00481234},
        {{0x02, 0xC8, 0x12, 0x34}, 0x80481234},
    };
    for (const Case& k : cases) {
        const float v = server::events::MeterFloatToSingle(k.in.data());
        uint32_t bits;
        // Compared as bits, because the last rows are tiny subnormal numbers for which a tolerance
        // would hide a wrong sign or mantissa.
        std::memcpy(&bits, &v, 4);
        EXPECT_EQ(bits, k.bits) << int(k.in[0]) << " " << int(k.in[1]);
    }
}

TEST_F(MeterTrackerTest, ADayReadingNewerThanActualUpdatesTeploAndTellsItsSubscribers) {
    const double older = platform::EncodeDate(2026, 3, 1);
    AddMeter(4321, older);
    Subscribe("teplo");
    std::string r = Reading("st31", 4321, {0x09, 0x03, 0x26, 0, 0x10, 0x20, 0x30}, 26);
    PutValue(r, 33, {0x85, 0x48, 0x00, 0x00});  // vpodm 25.0
    // Offset 85 is the last value of the body, ending at 88. The set top bit of the second byte
    // makes 1.0 into -1.0.
    PutValue(r, 85, {0x81, 0x80, 0x00, 0x00});  // e -1.0
    const size_t before = Broadcasts();
    Post(0x81, 0, r);
    EXPECT_FLOAT_EQ(Value("vpodm"), 25.0f);
    EXPECT_FLOAT_EQ(Value("e"), -1.0f);
    tables::TGFBaseS& t = B("teplo");
    t.CurRecord = 1;
    EXPECT_DOUBLE_EQ(Field(t, "actual")->GetDateTime(),
                     platform::EncodeDate(2026, 3, 9) + platform::EncodeTime(10, 20, 30, 0));
    // One broadcast for the whole record, although many of its fields changed.
    EXPECT_EQ(Broadcasts(), before + 1);

    // The same reading again, and an older one: archived, teplo untouched.
    for (uint8_t day : {0x09, 0x08}) {
        // Built afresh without the PutValue calls, so offset 33 holds numbered bytes that do not
        // convert to 25.0. If the handler applied this reading, vpodm would show it. An equal date
        // therefore counts as not newer.
        std::string again = Reading("st31", 4321, {day, 0x03, 0x26, 0, 0x10, 0x20, 0x30}, 26);
        const size_t archived = core.Archive().size();
        Post(0x81, 0, again);
        EXPECT_EQ(core.Archive().size(), archived + 1);
        EXPECT_FLOAT_EQ(Value("vpodm"), 25.0f) << int(day);
        EXPECT_EQ(Broadcasts(), before + 1) << int(day);
    }
}

TEST_F(MeterTrackerTest, St51WritesIeeeValuesZeroesItsMissingOnesAndTakesTheHourBefore) {
    AddMeter(4321, 0);
    Add("teplo", [](tables::TGFBaseS& t) { t.FieldByName("number")->SetInteger(4321); });  // a second record
    // The hour 0x10 is 10 and is stored as 9, the same step back as in the archive. The values of
    // this kind sit at other offsets than in st31, "e" at 81 instead of 85, and are plain IEEE
    // singles.
    std::string r = Reading("st51", 4321, {0x09, 0x03, 0x26, 0, 0x10, 0x20, 0x30}, 26);
    auto ieee = [](float f) {
        std::array<uint8_t, 4> b;
        std::memcpy(b.data(), &f, 4);
        return b;
    };
    PutValue(r, 49, ieee(1.5f));   // vpodg
    PutValue(r, 37, ieee(-7.25f)); // vpodp
    PutValue(r, 81, ieee(1e6f));   // e
    Post(0x83, 0, r);
    EXPECT_FLOAT_EQ(Value("vpodg"), 1.5f);
    EXPECT_FLOAT_EQ(Value("vpodp"), -7.25f);
    EXPECT_FLOAT_EQ(Value("e"), 1e6f);
    // The reading has no values for these fields. Its unset body bytes are numbered and non-zero,
    // so a handler that read them with the st31 offsets would show here.
    for (const char* zero : {"vpodm", "vobrm", "vpodv"}) EXPECT_EQ(Value(zero), 0.0f) << zero;
    tables::TGFBaseS& t = B("teplo");
    t.CurRecord = 1;
    EXPECT_DOUBLE_EQ(Field(t, "actual")->GetDateTime(), platform::EncodeDate(2026, 3, 9) + platform::EncodeTime(9, 20, 30, 0));
    t.CurRecord = 2;
    EXPECT_EQ(Field(t, "actual")->GetDateTime(), 0.0) << "only the first record of the meter";
}

TEST_F(MeterTrackerTest, VersionReadingsAndShortReadings) {
    AddMeter(4321, 0);
    std::string r = Reading("st31", 4321, {}, 26);
    // The version is the five characters at 31 to 35, which fill the "String 5" field exactly. It
    // is taken only when byte 25 is 'd', hence the same packet is posted first with 'x' and then
    // with 'd'.
    std::memcpy(r.data() + 31, "V1.23", 5);
    r[25] = 'x';
    Post(0x82, 0, r);
    tables::TGFBaseS& t = B("teplo");
    t.CurRecord = 1;
    EXPECT_EQ(Field(t, "ver5")->GetString(), "");
    r[25] = 'd';
    Post(0x82, 0, r);
    t.CurRecord = 1;
    EXPECT_EQ(Field(t, "ver5")->GetString(), "V1.23");
    EXPECT_TRUE(core.Archive().empty());

    const std::string whole = Reading("st31", 4321, {0x09, 0x03, 0x26, 0, 0x10, 0x20, 0x30}, 26);
    // Each reading is one byte short of its event's length, 90 and 116, with an otherwise valid
    // date, so the length alone is the cause of the refusal.
    Post(0x81, 0, whole.substr(0, 89));
    Post(0x89, 0, Reading("st71", 4321, {9, 3, 26, 10}, 25, 115));
    EXPECT_TRUE(core.Archive().empty());
    EXPECT_NE(Log().find("too short"), std::string::npos);
}

TEST_F(MeterTrackerTest, AMoveOfThirtyHundredthsIsArchivedAndApplied) {
    struct Case {
        std::string x, y;  // the report's positions
        bool moved;
    };
    const std::string x0 = Pos(37, 36, 10, 50), y0 = Pos(55, 45, 20, 0);
    // The first row differs by 29 on both axes and is still no move, so each axis is judged by
    // itself: the sum, 58, or the diagonal, about 41, would pass 30. The third row crosses a whole
    // second: 20.00 to 19.70 is 30 hundredths, although the last byte alone changes by 70.
    const Case cases[] = {
        {Pos(37, 36, 10, 79), Pos(55, 45, 20, 29), false},  // 29 and 29
        {Pos(37, 36, 11, 20), y0, true},                    // x by 30
        {x0, Pos(55, 45, 19, 70), true},                    // y by 30
        {Pos(37, 37, 10, 50), y0, true},                    // a minute of arc
    };
    for (const Case& k : cases) {
        // Each row gets a tracker of its own, numbered from 900 by its index, so an applied move
        // does not shift the starting position of the next row.
        const int32_t tracker = 900 + static_cast<int32_t>(&k - cases);
        AddTracker(tracker, x0 + "tail", y0 + "tail", 1);
        const size_t archived = core.Archive().size();
        Post(0x85, 0, Report(tracker, now, k.y, k.x, 12, 5));
        const auto all = core.Archive();
        ASSERT_EQ(all.size(), archived + (k.moved ? 1 : 0));
        // The record just added is the last one, so the total count is its number.
        const int32_t rec = B("gps").TotalCount;
        if (!k.moved) {
            EXPECT_EQ(TrackerField<std::string>("lastx", rec).substr(0, 4), x0);
            continue;
        }
        // Only the first four of the eight bytes are replaced; "tail" must survive.
        EXPECT_EQ(TrackerField<std::string>("lastx", rec), k.x + "tail");
        EXPECT_EQ(TrackerField<std::string>("lasty", rec), k.y + "tail");
        // Speed bytes 12 and 5 read as 12.5, and 12.5 * 1.604 = 20.05 is cut to 20.
        EXPECT_EQ(TrackerField<int>("speed", rec), 20);
        EXPECT_EQ(TrackerField<int>("status", rec), 0) << "moving clears the stand-still flag";
        const std::string& t = all.back().bytes;
        EXPECT_EQ(t.size(), 585u);
        EXPECT_EQ(t.substr(0, 2), "p\x05");
        EXPECT_EQ(t.substr(3, static_cast<uint8_t>(t[2])), "gps_20260309");
        EXPECT_EQ(At<uint8_t>(t, 31), 3);
        EXPECT_DOUBLE_EQ(At<double>(t, 32), now);
        EXPECT_EQ(At<uint16_t>(t, 40), 0x1000);
        EXPECT_EQ(At<int32_t>(t, 42), tracker);
        // The track record's body starts at 48 like that of a meter reading: y, then x, then the
        // three bytes from 0x5A on as they came in the report. The remainder up to 585 bytes is
        // zero.
        EXPECT_EQ(t.substr(48, 8), k.y + k.x);
        EXPECT_EQ(t.substr(56, 3), std::string("\x5A\x0C\x05", 3));
        EXPECT_EQ(t.substr(59), std::string(585 - 59, '\0'));
    }
}

TEST_F(MeterTrackerTest, SpeedIsTheDecimalTextOfItsBytesTimes1604) {
    struct Case {
        uint8_t whole, fraction;
        int32_t speed;
    };
    // The fraction byte is written as decimal digits after the point, so 5 and 50 both mean a
    // half; 5 read as hundredths would give 12.05 and a speed of 19. The product is cut, not
    // rounded: 100.9 * 1.604 = 161.84 gives 161, and 255.255 * 1.604 = 409.43 gives 409.
    const Case cases[] = {{12, 5, 20}, {0, 0, 0}, {12, 50, 20}, {100, 9, 161}, {255, 255, 409}};
    // With a decimal comma, C number parsing stops at the point: "12.5" would read as 12 and give
    // 19. Where the locale is not installed, setlocale changes nothing and the rows still hold.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // a comma locale where the machine has one
    for (const Case& k : cases) EXPECT_EQ(server::events::TrackerSpeed(k.whole, k.fraction), k.speed) << int(k.whole);
    // The locale belongs to the whole process, so it is put back for the tests that follow. The
    // loop uses EXPECT, which does not return early, so this line is reached after a failed row
    // too.
    std::setlocale(LC_NUMERIC, "C");
}

TEST_F(MeterTrackerTest, AStillReportFlagsTheTrackerOnlyAfterAMinuteSinceItsLastChange) {
    // "r_dt" is a cardinal here (seconds since 2000), stamped at `now`.
    const std::string x = Pos(37, 0, 0, 0), y = Pos(55, 0, 0, 0);
    AddTracker(5, x, y);
    Subscribe("gps");
    struct Case {
        int seconds;  // fix time after the last change
        int status;   // after the report
        bool told;
    };
    // The clock stays at `now`; only the fix time in the report advances, so the minute is
    // measured by the report. At 120 seconds the flag is already set, and subscribers are not told
    // again.
    const Case cases[] = {{59, 0, false}, {61, 1, true}, {120, 1, false}};
    for (const Case& k : cases) {
        const size_t before = Broadcasts();
        Post(0x85, 0, Report(5, Seconds(k.seconds), y, x));
        EXPECT_EQ(TrackerField<int>("status"), k.status) << k.seconds;
        EXPECT_EQ(Broadcasts(), before + (k.told ? 1 : 0)) << k.seconds;
    }
    EXPECT_TRUE(core.Archive().empty());
}

TEST_F(MeterTrackerTest, TheSweepFlagsSilentTrackersAfterAMinute) {
    AddTracker(5, Pos(1, 0, 0, 0), Pos(2, 0, 0, 0));
    // The deleted tracker keeps its place as record 2 and its fields stay readable, which lets the
    // last check see that the sweep passed it by.
    B("gps").DeleteRecord(AddTracker(6, Pos(1, 0, 0, 0), Pos(2, 0, 0, 0)));
    const double start = now;
    for (const auto& [seconds, status] : std::vector<std::pair<int, int>>{{59, 0}, {61, 1}}) {
        // Here the clock itself moves, since no report comes in to bring a fix time. Both steps
        // count from `start`, so they are 59 and 61 seconds and do not add up.
        now = start + seconds / 86400.0;
        Post(0xFF, 7, "");
        EXPECT_EQ(TrackerField<int>("status", 1), status) << seconds;
    }
    EXPECT_EQ(TrackerField<int>("status", 2), 0) << "a deleted record is left alone";
}

TEST_F(MeterTrackerTest, AFollowUpThatFindsTheRingFullIsHandledAtOnce) {
    AddTracker(5, Pos(0, 0, 0, 0), Pos(0, 0, 0, 0));
    // Fills the ring until PostEvent refuses. The explicit length 2 keeps the zero byte, which a
    // plain C string would lose.
    while (db->PostEvent(0, std::string("\x01\x00", 2))) {
    }
    std::string packet = std::string("\x85\x00", 2) + Report(5, now, Pos(1, 0, 0, 0), Pos(2, 0, 0, 0), 3, 0);
    server::DbEvent ev;
    ev.packet = packet;
    ev.op = 0x85;
    // Called directly because the full ring would refuse the report as well. No RunPass follows,
    // so the position, the speed (3.0 * 1.604 = 4.812, cut to 4) and the archive record checked
    // below must all be in place when the handler returns.
    db->OnEventGpsReport(ev);
    EXPECT_EQ(TrackerField<std::string>("lastx").substr(0, 4), Pos(2, 0, 0, 0));
    EXPECT_EQ(TrackerField<int>("speed"), 4);
    EXPECT_EQ(core.Archive().size(), 1u);
}

TEST_F(MeterTrackerTest, AReportOfAnUnknownTrackerOrAShortOneChangesNothing) {
    AddTracker(5, Pos(0, 0, 0, 0), Pos(0, 0, 0, 0));
    Post(0x85, 0, Report(6, now, Pos(1, 0, 0, 0), Pos(2, 0, 0, 0)));
    // A report has 23 bytes; cutting it to 22 drops only the speed's fraction byte, and the whole
    // report is ignored, position included.
    Post(0x85, 0, Report(5, now, Pos(1, 0, 0, 0), Pos(2, 0, 0, 0)).substr(0, 22));
    EXPECT_TRUE(core.Archive().empty());
    EXPECT_EQ(TrackerField<std::string>("lastx").substr(0, 4), Pos(0, 0, 0, 0));
}

}  // namespace
