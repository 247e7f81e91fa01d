// The service-mode sweep: objects whose service mode has ended leave it,
// their subscribers get the new "sost", and the archive record 0xF005.
#include <gtest/gtest.h>

#include "tests/server/database/event_fixture.h"

using server::testing::EventFixture;

namespace {

// The tests fill the "object" base with objects whose service end lies ahead or behind, send event
// 0x07F8 through one pass, and compare the "sost" bytes, the core ring and the archive. The sweep
// picks an object by bit 0x20 of its first "sost" byte together with an end time in "bobsl" that
// has passed. Objects must be added after Start and before Sweep, since the pass works on the open
// base.
struct ServiceModeTest : EventFixture {
    int32_t AddInService(int32_t number, double bobsl, const char* obsls, uint8_t sost0 = 0x21) {
        std::string sost(6, '\0');
        sost[0] = static_cast<char>(sost0);
        sost[3] = 0x44;
        const int32_t nabs = AddObject(number, 4, sost);
        tables::TGFBaseS& t = B("object");
        for (int32_t p = 1; p <= t.TotalCount; ++p) {
            // AddObject returns the record's n_abs, not its position, so the position to edit is
            // searched for here.
            if (t.FieldByNumberAbs(1, p)->GetInteger() != nabs) continue;
            t.CurRecord = p;
            t.Edit();
            t.FieldByName("bobsl")->SetDateTime(bobsl);
            t.FieldByName("obsls")->SetString(obsls);
            t.Post();
        }
        return nabs;
    }
    void Sweep() {
        std::string packet("\xF8\x07", 2);
        ASSERT_TRUE(db->PostEvent(7, packet));
        db->RunPass();
    }
};

// Needs s.size() <= width: a longer name would make the string longer than 1 + width and shift
// every field behind it.
std::string Name(std::string_view s, size_t width) {
    std::string out(1 + width, '\0');
    out[0] = static_cast<char>(s.size());
    out.replace(1, s.size(), s);
    return out;
}

TEST_F(ServiceModeTest, AnEndedServiceModeIsLeftReportedToTheSubscriberAndArchived) {
    Start();
    AddInService(601, now + 1.0 / 24, "not yet");     // ends in an hour
    AddInService(602, now - 1.0 / 1440, "Work@#Alarm test");
    AddInService(603, now - 1.0, "abc", 0x01);        // not in service mode
    db->AddSubscriber(static_cast<size_t>(db->FindBase("object")), 42);
    const size_t before = core.Ring().size();
    Sweep();
    EXPECT_EQ(static_cast<uint8_t>(Sost(601)[0]), 0x21);
    EXPECT_EQ(static_cast<uint8_t>(Sost(602)[0]), 0x01);
    EXPECT_EQ(static_cast<uint8_t>(Sost(603)[0]), 0x01);

    const auto ring = core.Ring();
    ASSERT_EQ(ring.size(), before + 1);
    std::string expected;
    platform::ByteWriter w(expected);
    // One receiver, 42, then the record image: index 1 (602 is the second record) of 3.
    w.u16(0x0305).bytes(Name("object", 8)).i32(1).i32(42).bytes(Name("object", 8)).i32(1).i32(3);
    w.bytes(Name("sost", 15)).bytes(std::string("\x01\x00\x00\x44\x00\x00", 6));
    EXPECT_EQ(ring.back().bytes, expected);
    EXPECT_EQ(ring.back().kind, 3);

    const auto ends = Records(0xF005);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(At<int32_t>(ends[0], 43), 602);
    // The text in "obsls" is split at "@#": "Work" goes to one archive field and "Alarm test" (10
    // characters, 0x0A) to another.
    EXPECT_EQ(ends[0].substr(2 + 303, 5), std::string("\x04Work", 5));
    EXPECT_EQ(ends[0].substr(2 + 559, 11), std::string("\x0A" "Alarm test", 11));
    EXPECT_EQ(ends[0][1], 3);

    Sweep();  // nothing more to end
    EXPECT_EQ(Records(0xF005).size(), 1u);
}

}  // namespace
