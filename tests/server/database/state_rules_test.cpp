// The state rules: the class method by the object's status, the "sost"
// bits, the zone bits, the test window and the guard windows, each through
// a driver event of sub-op 0x04 on a fresh object.
#include <gtest/gtest.h>

#include "tests/server/database/event_fixture.h"

using server::testing::EventFixture;

namespace {

std::string SostBytes(uint8_t b0, uint8_t b3 = 0) { return std::string{static_cast<char>(b0), 0, 0, static_cast<char>(b3), 0, 0}; }

struct RulesTest : EventFixture {
    void SetUp() override {
        EventFixture::SetUp();
        Start();
    }
};

}  // namespace

TEST_F(RulesTest, TheClassMethodChangesTheStatusAsItsTableSays) {
    struct Case {
        const char* code;   // alarm e120, fault e380, arming r401, disarming e401, restored r380
        int status;
        uint8_t sost0, sost3;
        uint16_t byten;
        int wantStatus, wantStatusp;
        uint8_t wantSost0, wantSost3;
        uint16_t wantByten;
    };
    const Case cases[] = {
        // alarm: status and the alarm flag 0x40
        {"E120", 2, 0, 0, 0, 6, 0, 0x40, 0, 0},
        {"E120", 3, 0, 0, 0, 8, 0, 0x40, 0, 0},
        {"E120", 4, 0, 0, 0, 1, 0, 0x40, 0, 0},
        {"E120", 9, 0, 0, 0, 1, 9, 0x40, 0, 0},
        {"E120", 10, 0, 0, 0, 8, 10, 0x40, 0, 0},
        {"E120", 5, 0, 0, 0, 5, 0, 0, 0, 0},       // status not listed
        {"E120", 3, 0x20, 0, 0, 3, 0, 0x20, 0, 0},  // service mode blocks methods 1 to 4
        {"E120", 3, 0x04, 0, 0, 3, 0, 0x04, 0, 0},
        // zone fault: bit 1 of "byten"
        {"e380", 1, 0, 0, 0, 1, 9, 0, 0, 1},
        {"e380", 2, 0, 0, 0, 2, 0, 0, 0, 1},
        {"e380", 3, 0, 0, 0, 10, 0, 0, 0, 1},
        {"e380", 4, 0, 0, 0, 9, 0, 0, 0, 1},
        {"e380", 5, 0, 0, 0, 5, 9, 0, 0, 1},
        {"e380", 7, 0, 0, 0, 7, 10, 0, 0, 1},
        {"e380", 8, 0, 0, 2, 8, 10, 0, 0, 3},
        {"e380", 9, 0, 0, 1, 9, 0, 0, 0, 1},       // bit already set: nothing
        // arming: status, the arming alarm cleared
        {"r401", 1, 0x01, 0x80, 0, 8, 0, 0, 0, 0},
        {"r401", 2, 0, 0, 0, 3, 0, 0, 0, 0},
        {"r401", 4, 0, 0, 0, 3, 0, 0, 0, 0},
        {"r401", 5, 0, 0, 0, 7, 0, 0, 0, 0},
        {"r401", 9, 0, 0, 0, 10, 0, 0, 0, 0},
        {"r401", 3, 0x01, 0x80, 0, 3, 0, 0, 0, 0},  // only the arming alarm
        {"r401", 3, 0, 0x80, 0, 3, 0, 0, 0x80, 0},  // nothing
        // disarming
        {"e401", 3, 0, 0, 0, 4, 0, 0, 0, 0},
        {"e401", 7, 0, 0, 0, 5, 0, 0, 0, 0},
        {"e401", 8, 0, 0, 0, 1, 0, 0, 0, 0},
        {"e401", 10, 0, 0, 0, 9, 0, 0, 0, 0},
        {"e401", 4, 0, 0, 0, 4, 0, 0, 0, 0},
        // zone restored: the last bit moves 10 to 3 and 9 to 4
        {"r380", 10, 0, 0, 1, 3, 0, 0, 0, 0},
        {"r380", 9, 0, 0, 1, 4, 0, 0, 0, 0},
        {"r380", 10, 0, 0, 3, 10, 0, 0, 0, 2},
        {"r380", 10, 0x20, 0, 1, 3, 0, 0x20, 0, 0},  // not blocked by service mode
    };
    int32_t number = 1000;
    for (const Case& k : cases) {
        ++number;
        AddObject(number, k.status, SostBytes(k.sost0, k.sost3), std::string(8, '\0'), k.byten);
        Alarm(0x04, Payload04(number, k.code));
        const std::string where = std::string(k.code) + " in status " + std::to_string(k.status);
        EXPECT_EQ(Status(number), k.wantStatus) << where;
        EXPECT_EQ(ObjectValue(number, [](auto& t) { return Int(t, "statusp"); }), k.wantStatusp) << where;
        EXPECT_EQ(Sost(number), SostBytes(k.wantSost0, k.wantSost3)) << where;
        EXPECT_EQ(ObjectValue(number, [](auto& t) { return Int(t, "byten"); }), k.wantByten) << where;
    }
}

TEST_F(RulesTest, OneCurrentSostCarriesEveryStepAndTheStatBitOnlyIntoTheArchive) {
    // Test missed (0x80), "stat" byte 2 bit 0x40.  A police-class alarm of
    // the object's second number (sub-op 0x1F, source kind 31): step 5
    // clears 0x80, step 7 sets byte 2 bit 0x08, the alarm sets 0x40.
    std::string stat(8, '\0');
    stat[2] = 0x40;
    AddObject(2001, 4, SostBytes(0x80), stat);
    std::string payload;
    platform::ByteWriter(payload).i32(2001).shortString("e130", 4).zeros(8);
    Alarm(0x1F, payload);
    EXPECT_EQ(Sost(2001), std::string("\x40\x00\x08\x00\x00\x00", 6));
    EXPECT_EQ(Status(2001), 1);
    const auto rec = Records(0x0131);
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].substr(2 + 566, 4), std::string("\x48\x00\x08\x00", 4));  // archived Sost
    EXPECT_EQ(At<uint8_t>(rec[0], 565), 4);  // the status at lookup time
    EXPECT_NEAR(ObjectValue(2001, [](auto& t) { return Field(t, "testdate")->GetDateTime(); }), now, 1e-9);
}

TEST_F(RulesTest, TestEventsWithinAndAfterTwentySeconds) {
    const double second = 1.0 / 86400;
    struct Case {
        double sinceLast;  // seconds since "testdate"
        uint8_t sost0;
        bool newDate;
        uint8_t wantSost0;
    } cases[] = {
        {10, 0x00, false, 0x00},  // nothing
        {10, 0x80, true, 0x00},
        {30, 0x00, true, 0x00},
        {30, 0x80, true, 0x00},
    };
    int32_t number = 3000;
    for (const Case& k : cases) {
        ++number;
        const double last = now - k.sinceLast * second;
        Add("object", [&](tables::TGFBaseS& t) {
            t.FieldByName("number")->SetInteger(number);
            t.FieldByName("status")->SetInteger(3);
            t.FieldByName("nsh")->SetInteger(server::testing::kTemplate);
            t.FieldByName("sost")->SetArrayByte(SostBytes(k.sost0));
            t.FieldByName("testdate")->SetDateTime(last);
        });
        Alarm(0x04, Payload04(number, "e602"));
        const double date = ObjectValue(number, [](auto& t) { return Field(t, "testdate")->GetDateTime(); });
        EXPECT_NEAR(date, k.newDate ? now : last, 1e-9) << k.sinceLast;
        EXPECT_EQ(static_cast<uint8_t>(Sost(number)[0]), k.wantSost0) << k.sinceLast;
    }
}

TEST_F(RulesTest, DisarmingInsideTheGuardWindowsEndsInStatusOneWithItsRecord) {
    // Long-term window around now, "stat" byte 0 bit 0x40.
    std::string longTerm(8, '\0');
    longTerm[0] = 0x40;
    AddObject(4001, 3, SostBytes(0), longTerm);
    tables::TGFBaseS& t = B("object");
    t.SetRecordIndex(t.TotalCount);
    t.Edit();
    t.FieldByName("lsdate")->SetDateTime(now - 1);
    t.FieldByName("lsdate2")->SetDateTime(now + 1);
    t.Post();
    Alarm(0x04, Payload04(4001, "e401"));
    EXPECT_EQ(Status(4001), 1);
    EXPECT_EQ(ObjectValue(4001, [](auto& r) { return Int(r, "statusp"); }), 4);
    EXPECT_EQ(static_cast<uint8_t>(Sost(4001)[0]), 0x40);
    ASSERT_EQ(Records(0x0008).size(), 1u);
    EXPECT_EQ(At<int32_t>(Records(0x0008)[0], 43), 4001);  // "number" of the object
    EXPECT_EQ(At<uint8_t>(Records(0x0008)[0], 42), 2);  // its "typeo"

    // Weekly schedule: Monday ("po"), 10:07 is the lowest bit of byte 5
    // (an even hour, the first quarter).
    std::string weekly(8, '\0');
    weekly[0] = 0x20;
    AddObject(4002, 3, SostBytes(0), weekly);
    std::string po(12, '\0');
    po[5] = 0x01;
    t.SetRecordIndex(t.TotalCount);
    t.Edit();
    t.FieldByName("po")->SetArrayByte(po);
    t.Post();
    Alarm(0x04, Payload04(4002, "e401"));
    EXPECT_EQ(Status(4002), 1);
    EXPECT_EQ(ObjectValue(4002, [](auto& r) { return Int(r, "statusp"); }), 4);
    EXPECT_EQ(Sost(4002), SostBytes(0x40, 0x80));
    EXPECT_EQ(Records(0x001D).size(), 1u);
    // Another day's bit does nothing.
    AddObject(4003, 3, SostBytes(0), weekly);
    t.SetRecordIndex(t.TotalCount);
    t.Edit();
    t.FieldByName("vt")->SetArrayByte(po);
    t.Post();
    Alarm(0x04, Payload04(4003, "e401"));
    EXPECT_EQ(Status(4003), 4);
}
