// The archive record builders: golden bytes of the record types, their
// lengths and channels, the stems and the full text.
#include <gtest/gtest.h>

#include <functional>

#include "platform/bytes.h"
#include "platform/datetime.h"
#include "server/database/events/alarm_event.h"
#include "server/database/events/event_records.h"

using server::AlarmEvent;
namespace ev = server::events;

namespace {

// Compares whole packets from the record builders with bytes put together by hand, so a field that
// is moved, swapped or resized shows up. Sample supplies an event whose field values differ from
// one another, Head writes the part common to the records, and Text writes a string field of fixed
// width. The time is passed in, which keeps the results the same on every run. This one is 01:30,
// early enough that an offset of three hours falls on the day before.
const double kNow = platform::EncodeDate(2026, 3, 9) + platform::EncodeTime(1, 30, 0, 0);

AlarmEvent Sample() {
    AlarmEvent e;
    e.SubOp = 0x04;
    e.SourceKind = 0x21;
    e.ObjectNumber = 0x01020304;
    e.Address = 0x0A0B0C0D;
    e.Aux1 = 0xA1;
    e.Aux2 = 0xA2;
    e.Code = "e120";
    // Both bytes differ, so the tests can tell a record that holds the whole word from one that
    // holds only the low byte 0x18.
    e.ZoneUser = 0x1718;
    e.ObjectName = "Shop";
    e.ObjectStatus = 3;
    e.Sost = {0x40, 0x01, 0x02, 0x03};
    e.EventClass = 0x0105;
    e.EventText = "Alarm";
    e.DetailText = "Zone 7";
    e.Extra13A = 0x31;
    e.Extra13B = 0x3233;
    e.Extra13C = 0x3435;
    e.Extra13D = 0x36;
    e.Extra13E = 0x37;
    e.Extra13F = 0x38;
    e.Tail1 = 0x51;
    e.Tail2 = 0x5253;
    e.Tail3 = 0x5455;
    e.Tail4 = 0x5657;
    e.Tail5 = 0x5859;
    // A rising run from 0x60, so a block that starts at the wrong byte or is copied in another
    // order does not match.
    for (size_t i = 0; i < e.HeatBlock.size(); ++i) e.HeatBlock[i] = static_cast<uint8_t>(0x60 + i);
    return e;
}

// 'p', channel, stem, granularity 3, time, type: the first 44 bytes.
std::string Head(uint8_t channel, const std::string& stem, double when, uint16_t type) {
    std::string h;
    platform::ByteWriter(h).u8('p').u8(channel).shortString(stem, 30).u8(3).f64(when).u16(type);
    return h;
}

// The width includes the length byte: Text("e120", 5) is the byte 4 and four characters, and the
// default of 256 holds up to 255. The rest stays zero. A string longer than width - 1 would make
// the field grow and shift all that follows.
std::string Text(std::string_view s, size_t width = 256) {
    std::string t(width, '\0');
    t[0] = static_cast<char>(s.size());
    t.replace(1, s.size(), s);
    return t;
}

}  // namespace

TEST(EventRecords, GoldenBytesOfTheFoundObjectRecord0104) {
    std::string want = Head(5, "sk8_20260309", kNow, 0x0104);
    platform::ByteWriter w(want);
    w.i32(0x01020304).i32(0x0A0B0C0D).u8(0xA1).u8(0xA2).u16(0x0105).bytes(Text("e120", 5));
    // The two texts are joined with " - " into one field. The last byte is the low half of
    // ZoneUser 0x1718.
    w.bytes(Text("Shop")).bytes(Text("Alarm - Zone 7")).u8(3).bytes("\x40\x01\x02\x03").u8(0x18);
    EXPECT_EQ(ev::BuildEventRecord(Sample(), 0x0104, kNow), want);
    EXPECT_EQ(want.size(), 2u + 577);
}

// Each case lists only what follows the common head. Neighbouring types are not mere extensions of
// each other: 0x0F37 has Aux2 before Aux1, while 0x0104 has Aux1 first, and 0x0F05 writes zeros
// where 0x0F37 has the address and the two Aux bytes.
TEST(EventRecords, GoldenBytesOfTheOtherLayouts) {
    const AlarmEvent e = Sample();
    struct Case {
        uint16_t type;
        std::string block;  // from record offset 42
    };
    auto block = [](const std::function<void(platform::ByteWriter&)>& f) {
        std::string b;
        platform::ByteWriter w(b);
        f(w);
        return b;
    };
    const Case cases[] = {
        {0x0F37, block([](auto& w) { w.i32(0x01020304).i32(0x0A0B0C0D).bytes(Text("e120", 5)).u16(0x1718).u8(0xA2).u8(0xA1); })},
        {0x0E04, block([](auto& w) { w.i32(0x01020304).bytes(Text("e120", 5)).bytes(Text("Shop")).u8(0x21).u8(0xA2); })},
        {0x0F05, block([](auto& w) { w.i32(0x01020304).zeros(4).bytes(Text("e120", 5)).u16(0x1718).zeros(2); })},
        {0x0132, block([](auto& w) { w.i32(0x01020304).bytes(Text("Shop")).u8(0xA1).u8(0xA2); })},
        {0x0119, block([](auto& w) {
             w.i32(0x01020304).u8(0x31).u16(0x3233).u16(0x3435).u8(0x36).bytes(Text("e120", 5)).u8(0xA1).u8(0x37);
             w.u8(0xA2).u16(0x0105).u8(0x38).u16(0x1718).bytes(Text("Shop")).bytes(Text("Alarm - Zone 7"));
             w.u8(0x21).u8(3).bytes("\x40\x01\x02\x03");
         })},
        {0x0184, block([](auto& w) {
             w.i32(0x01020304).i32(0x0A0B0C0D).u8(0xA1).u8(0xA2).u16(0x0105).bytes(Text("e120", 5));
             w.bytes(Text("Shop")).bytes(Text("Alarm - Zone 7")).u8(3).bytes("\x40\x01\x02\x03").u8(0x18);
             // Up to here the block equals that of 0x0104; these nine bytes make the difference
             // between the lengths 577 and 586.
             w.u8(0x51).u16(0x5253).u16(0x5455).u16(0x5657).u16(0x5859);
         })},
        {0x0101, block([](auto& w) {
             w.u8(0x21).i32(0x01020304).i32(0x0A0B0C0D).u8(0xA1).u8(0xA2).u16(0x0105).bytes(Text("e120", 5));
             w.bytes(Text("Shop")).bytes(Text("Alarm - Zone 7"));
             for (int i = 0; i < 12; ++i) w.u8(static_cast<uint8_t>(0x60 + i));
         })},
        // 0x0500: bytes 49 to 52 stay zero; the radio-system fields follow.
        {0x0500, block([](auto& w) {
             // Before this block lie 42 bytes. The number, class and status take 7, which puts the
             // four zero bytes at 49.
             w.i32(0x01020304).u16(0x0105).u8(3).zeros(4).u8(0x18).bytes(Text("e120", 5)).bytes(Text("Shop"));
             w.bytes(Text("Alarm - Zone 7")).bytes("RADIOBYT").i32(77);
         })},
    };
    for (const Case& k : cases) {
        // The radio bytes and the number 77 are passed for every type, but only 0x0500 is expected
        // to hold them; the other layouts must leave them out.
        const std::string got = ev::BuildEventRecord(e, k.type, kNow, "RADIOBYT", 77);
        EXPECT_EQ(got, Head(5, "sk8_20260309", kNow, k.type) + k.block) << std::hex << k.type;
    }
}

TEST(EventRecords, EveryEventTypeHasItsLengthAndChannel) {
    // The lengths are those of the record alone; the packet is two bytes longer for 'p' and the
    // channel.
    const std::pair<uint16_t, size_t> lengths[] = {
        {0x0426, 571}, {0x0401, 571}, {0x0404, 571}, {0x0424, 571}, {0x0119, 583}, {0x01FF, 573},
        {0x0109, 576}, {0x0103, 596}, {0x0131, 570}, {0x0123, 577}, {0x0104, 577}, {0x0184, 586},
        {0x0100, 572}, {0x0101, 584}, {0x0F01, 52},  {0x0F09, 57},  {0x0F04, 53},  {0x0FFE, 54},
        {0x0F31, 52},  {0x0F37, 59},  {0x0E01, 308}, {0x0E09, 313}, {0x0E04, 309}, {0x0132, 304},
        {0x0E31, 308}, {0x0E37, 315}, {0x0F05, 59},  {0x0E05, 309}, {0x0500, 583}};
    for (const auto& [type, length] : lengths) {
        const std::string p = ev::BuildEventRecord(Sample(), type, kNow);
        EXPECT_EQ(p.size(), length + 2) << std::hex << type;
        EXPECT_EQ(p.substr(0, 2), "p\x05") << std::hex << type;
    }
    // A type this builder has no layout for gives an empty string. 0x9900 is one, as it has its
    // own builder, BuildNumberedMessage.
    EXPECT_TRUE(ev::BuildEventRecord(Sample(), 0x9900, kNow).empty());
}

TEST(EventRecords, StateServiceEndDeviceAndNumberedMessages) {
    std::string state = Head(3, "sk8_20260309", kNow, 0x001D);
    platform::ByteWriter(state).u8(2).i32(101).bytes(Text("Shop"));
    EXPECT_EQ(ev::BuildStateRecord(0x001D, 2, 101, "Shop", kNow), state);

    std::string end = Head(3, "sk8_20260309", kNow, 0xF005);
    // The text is split at the first "@#" only, so a second one stays in the second part.
    platform::ByteWriter(end).u8(2).i32(101).bytes(Text("Shop")).bytes(Text("before")).bytes(Text("after@#x"));
    EXPECT_EQ(ev::BuildServiceEndRecord(2, 101, "Shop", "before@#after@#x", kNow), end);
    // Without "@#": an empty first part and the whole text as the second.
    std::string whole = Head(3, "sk8_20260309", kNow, 0xF005);
    platform::ByteWriter(whole).u8(2).i32(101).bytes(Text("Shop")).bytes(Text("")).bytes(Text("abc"));
    EXPECT_EQ(ev::BuildServiceEndRecord(2, 101, "Shop", "abc", kNow), whole);

    AlarmEvent e = Sample();
    // The name is still "Shop" in the event, but for an object that was not found the record must
    // hold an empty name. The number is written all the same.
    e.ObjectFound = false;
    std::string device = Head(5, "sk8_20260309", kNow, 0x0055);
    // The value 10 is written as passed, and all eleven bytes follow it; neither is adjusted to
    // the other.
    platform::ByteWriter(device).u8(0x21).i32(0x01020304).i32(0x0A0B0C0D).bytes(Text("")).u8(10).bytes("ABCDEFGHIJK");
    EXPECT_EQ(ev::BuildDeviceRecord(e, 10, "ABCDEFGHIJK", kNow), device);

    // ChPo 3 at 01:30: the previous day's archive, and that time.
    const double when = kNow - 3.0 / 24;
    // 01:30 on 9 March less three hours is 22:30 on 8 March. The day in the stem and the time in
    // the head must both come from the shifted time.
    std::string numbered = Head(3, "mvd_20260308", when, 0x9900);
    platform::ByteWriter n(numbered);
    n.zeros(8).u8(3).u8(3).u8(1).i64(0x0000000100000005).bytes(Text("copy")).bytes(Text("Org"));
    n.bytes(Text(" - only detail")).bytes(Text("City"));
    ev::NumberedMessage m{1, 0x0000000100000005, "copy", "Org", " - only detail", "City"};
    EXPECT_EQ(ev::BuildNumberedMessage("mvd_", kNow, 3, m), numbered);
    EXPECT_EQ(numbered.size(), 2u + 1085);
}

TEST(EventRecords, FullTextIsJoinedTrimmedAndCutAt255) {
    AlarmEvent e;
    e.EventText = "";
    e.DetailText = "Detail";
    // With true, an empty part takes its separator with it, and two equal texts appear once. With
    // false the separator stays even before a lone detail.
    EXPECT_EQ(server::FullText(e, true), "Detail");
    EXPECT_EQ(server::FullText(e, false), " - Detail");
    e.EventText = "Same";
    e.DetailText = "Same";
    EXPECT_EQ(server::FullText(e, true), "Same");
    e.EventText = std::string(200, 'a');
    e.DetailText = std::string(200, 'b');
    const std::string p = ev::BuildEventRecord(e, 0x0104, kNow);
    // Record offset 315 is the length byte of the text: 42 for the head, 17 for the numbers and
    // the code, 256 for the name. The text would have 200 + 3 + 200 characters; the cut at 255
    // leaves 52 of the detail.
    EXPECT_EQ(static_cast<uint8_t>(p[2 + 315]), 255);
    EXPECT_EQ(p.substr(2 + 316, 255), std::string(200, 'a') + " - " + std::string(52, 'b'));
    // A stem is cut to 30 characters.
    const std::string longStem = ev::BuildNumberedMessage(std::string(40, 'm'), kNow, 0, {});
    // Packet byte 2 is the stem's length. Forty characters of prefix fill the stem by themselves,
    // so no part of the date is left in it.
    EXPECT_EQ(static_cast<uint8_t>(longStem[2]), 30);
}
