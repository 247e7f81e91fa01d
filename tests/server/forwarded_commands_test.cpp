// The forwarded commands of the client port: driver events into the
// database thread's ring, month and day records into the archive thread's
// ring, the six workstation commands, and what a full ring does.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/bytes.h"
#include "platform/datetime.h"
#include "server/client_port.h"
#include "server/forwarded_commands.h"
#include "tests/server/client_port_fixture.h"

namespace c = server::client_codes;
using porttest::PortTest;
using porttest::U16;

namespace {

// The base SetUp must run first, because the commands are installed into the port it makes.
struct ForwardTest : PortTest {
    void SetUp() override {
        PortTest::SetUp();
        server::InstallForwardedCommands(*port);
    }
    // Registers the connection as a driver, which the driver tests need before they send events.
    // The answer must be the grant, or the later checks would fail for another reason.
    std::unique_ptr<porttest::PortClient> Driver() {
        auto client = Connect();
        EXPECT_EQ(client->Ask(c::kRegistration, U16(21))->header.MsgCode, c::kAccessGranted);
        return client;
    }
    std::unique_ptr<porttest::PortClient> Workstation() { return LoggedInWorkstation(); }
};

// A month or day record payload: value at 8, time at 17, second value at
// 25, extra at 26.
std::string RecordPayload(double when, size_t size) {
    // The zero fill keeps the bytes between the named fields known, so a record built from the
    // wrong offset shows up in the comparison.
    std::string p(size, '\0');
    std::string v;
    platform::ByteWriter(v).i32(0x11223344);
    p.replace(8, 4, v);
    std::string t;
    platform::ByteWriter(t).f64(when);
    p.replace(17, 8, t);
    p[25] = '\x5A';
    // The extra four bytes end at offset 30, so they are written only when the payload can hold
    // them whole. A day payload of 29 bytes therefore goes without them.
    if (size >= 30) p.replace(26, 4, "\x01\x02\x03\x04");
    return p;
}

}  // namespace

// Each event is posted as its two-byte word, for some codes a format byte, and then the payload
// unchanged. The answer codes are listed one by one because they are not always the request code
// plus one.
TEST_F(ForwardTest, DriverEventsArePostedWithTheirWordAndAnsweredWithTheirCode) {
    struct Case {
        uint32_t code;
        std::string prefix;  // what comes before the payload
        uint32_t answer;
    };
    const Case cases[] = {
        {0x03000000, std::string("\x80\x00\x01", 3), 0x03000001},
        {0x03000006, std::string("\x80\x00\x04", 3), 0x03000007},
        {0x03000017, std::string("\x80\x00\x17", 3), 0x03000007},  // not 0x03000018
        {0x03000022, std::string("\x80\x00\xC9", 3), 0x03000021},  // not 0x03000023
        {0x0300003E, std::string("\x80\x00\xE1", 3), 0x0300003F},
        {0x03000038, std::string("\x80\x00\x13", 3), 0x03000039},
        {0x0300000C, std::string("\x84\x00", 2), 0x0300000D},      // no format byte
        {0x03000036, std::string("\x8A\x00", 2), 0x03000037},
        {0x0300003C, std::string("\x8B\x00", 2), 0x0300003D},
        {0x03000002, std::string("\x81\x00", 2), 0x03000003},
    };
    auto driver = Driver();
    // The counter goes up before each request, so the ten cases use 501 to 510, and the answer has
    // to carry the number of its own request.
    int64_t counter = 500;
    for (const Case& k : cases) {
        auto m = driver->Ask(k.code, "payload", ++counter);
        ASSERT_TRUE(m) << std::hex << k.code;
        EXPECT_EQ(m->header.MsgCode, k.answer) << std::hex << k.code;
        EXPECT_EQ(m->header.MsgCounter, counter);
        EXPECT_TRUE(m->payload.empty());
        EXPECT_EQ(host.Events().back(), k.prefix + "payload") << std::hex << k.code;
    }
    EXPECT_EQ(registry.Slot(SlotOf(1)).MessageCount.load(), static_cast<int64_t>(std::size(cases)));
    // An empty payload posts the word and the format byte alone.
    EXPECT_EQ(driver->Ask(0x03000000, "")->header.MsgCode, 0x03000001u);
    EXPECT_EQ(host.Events().back(), std::string("\x80\x00\x01", 3));
}

TEST_F(ForwardTest, MonthAndDayRecordsGoToTheArchiveWithStemTimeAndValues) {
    // Date and time add up to one number, with whole days before the point and the time of day
    // after it. The archive names below are formed from this value.
    const double when = platform::EncodeDate(2026, 3, 9) + platform::EncodeTime(14, 5, 0, 0);
    auto driver = Driver();
    ASSERT_EQ(driver->Ask(0x03000013, RecordPayload(when, 26))->header.MsgCode, 0x03000014u);
    // A payload of 40 bytes is longer than a day record needs. Only the bytes up to offset 30
    // reach the archive, which the size of 53 below confirms.
    ASSERT_EQ(driver->Ask(0x03000015, RecordPayload(when, 40))->header.MsgCode, 0x03000016u);
    const auto records = host.Records();
    ASSERT_EQ(records.size(), 2u);

    std::string month;
    platform::ByteWriter m(month);
    // The record puts the time before the value, the reverse of their order in the payload. The
    // sizes add up to 1+1+31+1+8+2+4+1 = 49, where 31 is the name field with its length byte.
    m.u8('p').u8(5).shortString("st_202603", 30).u8(2).f64(when).u16(0xA045).i32(0x11223344).u8(0x5A);
    EXPECT_EQ(records[0], month);
    EXPECT_EQ(records[0].size(), 49u);

    std::string day;
    platform::ByteWriter d(day);
    // The day name carries the full date, the month name only year and month. Apart from that a
    // day record is a month record with other constants and the four extra bytes at its end, 49+4
    // = 53.
    d.u8('p').u8(5).shortString("sk8_20260309", 30).u8(3).f64(when).u16(0x009D).i32(0x11223344).u8(0x5A);
    d.bytes("\x01\x02\x03\x04");
    EXPECT_EQ(records[1], day);
    EXPECT_EQ(records[1].size(), 53u);
    EXPECT_EQ(registry.Slot(SlotOf(1)).MessageCount.load(), 2);
}

// A record that cannot be stored is still answered with its usual code, while nothing reaches the
// archive ring. The first two payloads have a good date and are one byte short; the last two are
// long enough and have a bad time: NaN, and 1e9 days, which is millions of years ahead.
TEST_F(ForwardTest, RecordsWithAShortPayloadOrNoCalendarTimeAreLoggedAndAnswered) {
    auto driver = Driver();
    const double good = platform::EncodeDate(2026, 3, 9);
    EXPECT_EQ(driver->Ask(0x03000013, RecordPayload(good, 25))->header.MsgCode, 0x03000014u);
    EXPECT_EQ(driver->Ask(0x03000015, RecordPayload(good, 29))->header.MsgCode, 0x03000016u);
    EXPECT_EQ(driver->Ask(0x03000015, RecordPayload(std::numeric_limits<double>::quiet_NaN(), 30))->header.MsgCode,
              0x03000016u);
    EXPECT_EQ(driver->Ask(0x03000013, RecordPayload(1e9, 26))->header.MsgCode, 0x03000014u);
    EXPECT_TRUE(host.Records().empty());
    EXPECT_TRUE(host.Logged("payload of 25 bytes, 26 needed"));
    EXPECT_TRUE(host.Logged("payload of 29 bytes, 30 needed"));
    EXPECT_TRUE(host.Logged("time is no calendar time"));
}

TEST_F(ForwardTest, AFullRingIsRetriedAndADriverEventThatStaysRefusedIsLeftUnanswered) {
    auto driver = Driver();
    // A ring that frees up within the second: the event goes in and is answered.
    host.refuseEvents = 20;
    EXPECT_EQ(driver->Ask(0x03000006, "first", 31)->header.MsgCode, 0x03000007u);
    EXPECT_EQ(host.Events().back(), std::string("\x80\x00\x04", 3) + "first");

    // A ring that stays full: no answer, a log line, and the next message
    // is served as usual (the driver resends the event).
    host.refuseEvents = -1;
    // Send is used instead of Ask, because no answer to this event is expected.
    ASSERT_TRUE(driver->Send(0x03000006, "second", 32));
    // The wait has to come before the ring is opened again, or a retry could still get the event
    // in and it would be answered.
    ASSERT_TRUE(Eventually([&] { return host.Logged("left unanswered"); }));
    host.refuseEvents = 0;
    auto next = driver->Ask(c::kKeepAlive, "", 33);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->header.MsgCode, c::kKeepAlive);
    // The counter proves that this is the answer to the keep-alive and not a late one to event 32.
    EXPECT_EQ(next->header.MsgCounter, 33);
    EXPECT_TRUE(host.Logged("0x03000006 of connection 1"));

    // The archive ring alike.
    host.refuseRecords = -1;
    ASSERT_TRUE(driver->Send(0x03000013, RecordPayload(platform::EncodeDate(2026, 3, 9), 26), 34));
    ASSERT_TRUE(Eventually([&] { return host.Logged("Archive ring full: 0x03000013"); }));
    host.refuseRecords = 0;
    EXPECT_EQ(driver->Ask(c::kKeepAlive, "", 35)->header.MsgCounter, 35);
}

// The four database commands share one answer code, while the two archive commands have their own.
// Only 0x02200037 puts the connection id, as four bytes, between its word and the body.
TEST_F(ForwardTest, WorkstationCommandsPostTheirPacketAndAreAnswered) {
    struct Case {
        uint32_t code;
        bool archive;
        std::string prefix;
        uint32_t answer;
    };
    const Case cases[] = {
        {0x02200098, false, std::string("\xE8\x00", 2), 0x0220002B},
        {0x02200097, false, std::string("\xE7\x00", 2), 0x0220002B},
        {0x0220009C, false, std::string("\xED\x00", 2), 0x0220002B},
        {0x0220009D, false, std::string("\xEE\x00", 2), 0x0220002B},
        {0x02200013, true, std::string("\x73\x00", 2), 0x02200014},
        {0x02200037, true, std::string("\x74\x00\x01\x00\x00\x00", 6), 0x02200038},  // connection id 1
    };
    auto desk = Workstation();
    for (const Case& k : cases) {
        auto m = desk->Ask(k.code, "body");
        ASSERT_TRUE(m);
        EXPECT_EQ(m->header.MsgCode, k.answer) << std::hex << k.code;
        // Each command is looked for in the ring it belongs to; a packet posted to the other ring
        // would fail here.
        const auto posted = k.archive ? host.Records() : host.Events();
        ASSERT_FALSE(posted.empty());
        EXPECT_EQ(posted.back(), k.prefix + "body") << std::hex << k.code;
    }
    // Workstations are not counted as forwarding drivers.
    EXPECT_EQ(registry.Slot(SlotOf(1)).MessageCount.load(), 0);
    // A full ring loses the command, which is logged; the desk is answered.
    host.refuseEvents = -1;
    // Unlike a driver event, the command is answered although it was not posted, so the log line
    // is the only trace of the loss.
    EXPECT_EQ(desk->Ask(0x02200098, "lost")->header.MsgCode, 0x0220002Bu);
    EXPECT_TRUE(host.Logged("Database event ring full: 0x02200098 of connection 1 lost"));
}
