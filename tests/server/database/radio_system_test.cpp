// The radio system: events 0x8B through "strelec" to one alarm event per
// device, and the commands of event 0x37 as main-ring operation 26.
#include <gtest/gtest.h>

#include <utility>

#include "platform/cp1251.h"
#include "server/database/events/radio_system.h"
#include "tests/server/database/event_fixture.h"

using server::DbEvent;
using server::testing::EventFixture;
using server::testing::WriteDescription;
namespace radio = server::events::radio;

namespace {

// Feeds hand-built packets to the two radio handlers and compares the resulting archive records
// and main-ring posts with expected bytes. Both directions go through "strelec", whose rows tie
// system, repeater and device number to an object: an event finds the object by its device, a
// command finds the device by its object. SetUp writes that base's description and the code
// template before a test calls Start, and rows are added after it.
constexpr int32_t kSystem = 4242;
constexpr uint8_t kRepeater = 2;
const std::string kRadioBytes("\x01\x02\x03\x04\x05\x06\x07\x08", 8);

// The defaults are code 12A3 from device 1. Bit k of flags is device k + 1, so 0x05 means devices
// 1 and 3; highBank 1 adds eight and makes them 9 and 11.
struct RadioEvent {
    uint8_t digitA = 0x0A, digitB = 0x03, number = 12;  // code "12A3"
    uint8_t flags = 0x01, highBank = 0;
    uint8_t skip = 0, process = 0;
    uint8_t zone = 0x35;
};

struct RadioTest : EventFixture {
    void SetUp() override {
        EventFixture::SetUp();
        WriteDescription(data, "strelec",
                         {{"numrr", "Byte"}, {"numdu", "Byte"}, {"numsys", "Integer"}, {"number", "Integer"}});
        extraBases = {"strelec"};
        // 12A3 is the only code put into the template, with class 1, so 1263 below is unknown to
        // it.
        Fill("sh000101", {{"12A3", 1, "radio alarm"}});
    }
    void Device(int32_t numsys, uint8_t numrr, uint8_t numdu, int32_t number) {
        Add("strelec", [&](tables::TGFBaseS& t) {
            t.FieldByName("numrr")->SetInteger(numrr);
            t.FieldByName("numdu")->SetInteger(numdu);
            t.FieldByName("numsys")->SetInteger(numsys);
            t.FieldByName("number")->SetInteger(number);
        });
    }
    // After the two op bytes come the system at 2, digits at 6 and 7, number 8, flags 9, highBank
    // 10, repeater 11, zone 12, skip 20, process 21 and the radio bytes at 30 to 37. The writer
    // appends to packet, so the event takes its copy last.
    void Post(const RadioEvent& e) {
        std::string packet("\x8B\x00", 2);
        platform::ByteWriter w(packet);
        w.i32(kSystem).u8(e.digitA).u8(e.digitB).u8(e.number).u8(e.flags).u8(e.highBank).u8(kRepeater).u8(e.zone);
        w.zeros(7).u8(e.skip).u8(e.process).zeros(8).bytes(kRadioBytes);
        DbEvent ev;
        ev.packet = packet;
        ev.op = 0x8B;
        db->OnEventStrelec(ev);
    }
    // Type and the number at record offset 42 of every archive record.
    std::vector<std::pair<uint16_t, int32_t>> Archived() {
        std::vector<std::pair<uint16_t, int32_t>> out;
        for (const std::string& p : Packets()) out.emplace_back(At<uint16_t>(p, 40), At<int32_t>(p, 42));
        return out;
    }
    std::vector<std::string> Packets() {
        std::vector<std::string> out;
        for (const auto& p : core.Archive()) out.push_back(p.bytes);
        return out;
    }
    // Event 0x37 for an object; the main-ring posts it made.
    std::vector<std::string> Command(int32_t object, uint8_t command, uint8_t p1 = 0, uint8_t p2 = 0) {
        // The ring keeps earlier posts, so only those behind this mark belong to the command.
        const size_t before = core.Ring().size();
        std::string packet("\x37\x02", 2);
        platform::ByteWriter(packet).i32(object).u8(command).u8(p1).u8(p2);
        DbEvent ev;
        ev.packet = packet;
        ev.op = 0x0237;
        db->OnEventStrelecCommand(ev);
        std::vector<std::string> out;
        const auto ring = core.Ring();
        for (size_t k = before; k < ring.size(); ++k) {
            EXPECT_EQ(ring[k].kind, 3);
            out.push_back(ring[k].bytes);
        }
        return out;
    }
};

// 123, A and 3 join to 123A3 and lose the last character. A digit above 0x0F takes two places, so
// 5, 1F and 0 give 51F0. The number gets no leading zeros.
TEST(RadioCode, DecimalEventNumberThenBothDigitsInHexCutToFour) {
    struct Case {
        uint8_t a, b, number;
        const char* code;
    };
    const Case cases[] = {{0x0A, 0x03, 12, "12A3"}, {0x0A, 0x03, 123, "123A"}, {0, 0, 0, "000"},
                          {0x1F, 0x00, 5, "51F0"}, {0xFF, 0xFF, 255, "255F"}};
    for (const Case& c : cases) EXPECT_EQ(radio::EventCode(c.a, c.b, c.number), c.code) << c.code;
}

// The repeater case still carries flags 0x05 but yields only device 0, the repeater's own row. A
// set skip byte drops the event unless process is set as well.
TEST_F(RadioTest, EachFlaggedDeviceBecomesOneEventOfItsObject) {
    struct Case {
        const char* what;
        RadioEvent event;
        std::vector<std::pair<uint16_t, int32_t>> records;
    };
    RadioEvent low;
    low.flags = 0x05;
    RadioEvent high = low;
    high.highBank = 1;
    RadioEvent repeater = low;
    repeater.digitA = 6;  // code "1263", not in the template
    RadioEvent skipped = low;
    skipped.skip = 1;
    RadioEvent forced = skipped;
    forced.process = 1;
    const Case cases[] = {
        {"devices 1 and 3", low, {{0x0500, 501}, {0x0500, 503}}},
        {"devices 9 and 11", high, {{0x0500, 509}, {0x0500, 511}}},
        {"the repeater only", repeater, {{0x0E05, 500}}},
        {"not to be processed", skipped, {}},
        {"processed after all", forced, {{0x0500, 501}, {0x0500, 503}}},
    };
    Start();
    for (int32_t d : {0, 1, 3, 9, 11}) {
        AddObject(500 + d, 3);
        Device(kSystem, kRepeater, static_cast<uint8_t>(d), 500 + d);
    }
    Device(kSystem, kRepeater + 1, 2, 502);  // another repeater's device 2
    for (const Case& c : cases) {
        core.archive.clear();
        Post(c.event);
        EXPECT_EQ(Archived(), c.records) << c.what;
    }
}

// Offsets count from the record behind the two head bytes, so the four-byte system number at 579
// ends the 583-byte record. The archived status is the 3 from before the state rules, while the
// object itself is already at 8.
TEST_F(RadioTest, AFoundEventRunsTheStateRulesAndArchivesTheRadioBytesAndNumber) {
    Start();
    AddObject(501, 3);
    Device(kSystem, kRepeater, 1, 501);
    Post(RadioEvent{});
    EXPECT_EQ(Status(501), 8);  // the alarm of class 1 on a guarded object
    const auto records = Packets();
    ASSERT_EQ(records.size(), 1u);
    const std::string& r = records[0];
    ASSERT_EQ(r.size(), 2u + 583);
    EXPECT_EQ(r[1], 5);
    EXPECT_EQ(At<uint16_t>(r, 40), 0x0500);
    EXPECT_EQ(At<int32_t>(r, 42), 501);
    EXPECT_EQ(At<uint16_t>(r, 46), 1);    // class
    EXPECT_EQ(At<uint8_t>(r, 48), 3);     // status at lookup time
    EXPECT_EQ(At<uint8_t>(r, 53), 0x35);  // zone
    // A length byte and four characters. The literal is split because the hex escape would
    // otherwise take in the digits of 12A3.
    EXPECT_EQ(r.substr(2 + 54, 5), std::string("\x04" "12A3", 5));
    EXPECT_EQ(r.substr(2 + 571, 8), kRadioBytes);
    EXPECT_EQ(At<int32_t>(r, 579), kSystem);
}

// The packet ends after the repeater, at 12 bytes. The missing skip byte counts as 0, so the event
// is still processed.
TEST_F(RadioTest, AShortPacketReadsAsIfPaddedWithZeros) {
    Start();
    AddObject(501, 3);
    Device(kSystem, kRepeater, 1, 501);
    std::string packet("\x8B\x00", 2);
    platform::ByteWriter(packet).i32(kSystem).u8(0x0A).u8(0x03).u8(12).u8(0x01).u8(0).u8(kRepeater);
    DbEvent ev;
    ev.packet = packet;
    ev.op = 0x8B;
    db->OnEventStrelec(ev);
    const auto records = Packets();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(At<int32_t>(records[0], 42), 501);
    EXPECT_EQ(At<uint8_t>(records[0], 53), 0);  // no zone byte
    EXPECT_EQ(records[0].substr(2 + 571, 8), std::string(8, '\0'));
}

// Without a row for the device the record falls back to the system number, 4242, and borrows the
// name of the object with that number if there is one. The layout is shorter: the name starts at
// 46 and the radio bytes are the last eight of 310.
TEST_F(RadioTest, ADeviceWithoutRecordGivesTheUnmatchedRecord) {
    struct Case {
        bool objectOfSystemNumber;
        std::string name;
    };
    const Case cases[] = {{false, platform::W("Объект не найден")}, {true, "Object 4242"}};
    Start();
    for (const Case& c : cases) {
        if (c.objectOfSystemNumber) AddObject(kSystem, 3);
        core.archive.clear();
        RadioEvent e;
        e.flags = 0x02;  // device 2 has no record
        Post(e);
        const auto records = Packets();
        ASSERT_EQ(records.size(), 1u);
        const std::string& r = records[0];
        ASSERT_EQ(r.size(), 2u + 310);
        EXPECT_EQ(At<uint16_t>(r, 40), 0x05FF);
        EXPECT_EQ(At<int32_t>(r, 42), kSystem);
        EXPECT_EQ(r.substr(2 + 46, 1 + c.name.size()), static_cast<char>(c.name.size()) + c.name);
        EXPECT_EQ(r.substr(2 + 302, 8), kRadioBytes);
    }
}

// System 30000 gets 22 bytes, with three bytes after the command. Device 3 is bit 2 of the first,
// 04 00, and device 11 is bit 2 of the second, 00 04, each followed by 01; devices 0 and 17 leave
// all three zero. Command 6 carries p1 and p2 there, command 7 drops them. System 980000 gets 11
// bytes with plain repeater, device and command numbers.
TEST_F(RadioTest, CommandsInTheirTwoFormsByteForByte) {
    struct Case {
        int32_t object;
        uint8_t command, p1, p2;
        std::string bytes;
    };
    // 30000 is 0x7530, 980000 is 0x0EF420.
    const std::string head("\x1A\x03\x03\x00\x30\x75\x00\x00\x04", 9);
    const std::string nine(9, '\0');
    const Case cases[] = {
        {700, 3, 0, 0, head + std::string("\x03\x04\x00\x01", 4) + nine},         // device 3
        {701, 4, 0, 0, head + std::string("\x04\x00\x04\x01", 4) + nine},         // device 11
        {702, 3, 0, 0, head + std::string("\x03\x00\x00\x00", 4) + nine},         // the repeater
        {703, 3, 0, 0, head + std::string("\x03\x00\x00\x00", 4) + nine},         // device 17
        {700, 6, 0x11, 0x22, head + std::string("\x06\x11\x22\x00", 4) + nine},   // relay on
        {700, 7, 0x11, 0x22, head + std::string("\x07\x00\x00\x00", 4) + nine},   // relay off
        {704, 3, 0, 0, std::string("\x1A\x03\x2B\x00\x20\xF4\x0E\x00\x05\x02\x03", 11)},
    };
    Start();
    Device(30000, 4, 3, 700);
    Device(30000, 4, 11, 701);
    Device(30000, 4, 0, 702);
    Device(30000, 4, 17, 703);
    Device(980000, 5, 2, 704);
    Device(30000, 4, 5, 700);  // a second record of 700: only the first is used
    for (const Case& c : cases)
        EXPECT_EQ(Command(c.object, c.command, c.p1, c.p2), std::vector<std::string>{c.bytes}) << c.object;
    EXPECT_TRUE(Command(999, 3).empty());
}

// The description from SetUp is replaced before Start opens the base. Without "numdu" the handlers
// stop early: not even the 0x05FF record appears, which a device without a row would give.
TEST_F(RadioTest, WithoutAllFourFieldsNeitherEventsNorCommandsDoAnything) {
    WriteDescription(data, "strelec", {{"numrr", "Byte"}, {"numsys", "Integer"}, {"number", "Integer"}});
    Start();
    AddObject(501, 3);
    Post(RadioEvent{});
    EXPECT_TRUE(Packets().empty());
    EXPECT_TRUE(Command(501, 3).empty());
}

}  // namespace
