// The object-state sweep on the test's clock: automatic fire
// confirmation, long-term windows, weekly schedules, test deadlines and the
// cap of 51 archived changes a pass.
#include <gtest/gtest.h>

#include "platform/cp1251.h"
#include "tests/server/database/event_fixture.h"

using server::testing::EventFixture;

namespace {

// Checks how SweepObjectStates changes the status and "sost" bytes of objects and what it archives
// for each change. The tests start the database, write objects through the fixture and then sweep
// by hand; time is the fixture's "now", so nothing waits. Watched adds a test interval to an
// object and AddCopy puts a waiting row into "mes". Bases and archive keep their contents between
// sweeps, so a second sweep shows whether a change is reported only once.
struct SweepTest : EventFixture {
    // Sets fields of the object with that n_abs.
    void Edit(int32_t nabs, const std::function<void(tables::TGFBaseS&)>& fill) {
        tables::TGFBaseS& t = B("object");
        // Field 1 is n_abs, compared at each position from 1 on. The loop does not stop at a
        // match, so fill may run more than once.
        for (int32_t p = 1; p <= t.TotalCount; ++p) {
            if (t.FieldByNumberAbs(1, p)->GetInteger() != nabs) continue;
            t.CurRecord = p;
            t.Edit();
            fill(t);
            t.Post();
        }
    }
    int32_t Watched(int32_t number, int status, std::string ktime, double testdate) {
        const int32_t nabs = AddObject(number, status);
        Edit(nabs, [&](tables::TGFBaseS& t) {
            SetBytes(t, "ktime", ktime);
            t.FieldByName("testdate")->SetDateTime(testdate);
        });
        return nabs;
    }
    // The upper 32 bits of absAbs are the owner's number, the lower 32 the object's n_abs. Status
    // 2 is a copy still waiting; confirmation makes it 3.
    int32_t AddCopy(int64_t absAbs, double dateP) {
        return Add("mes", [&](tables::TGFBaseS& t) {
            t.FieldByName("abs_abs")->SetInt64(absAbs);
            t.FieldByName("status")->SetInteger(2);
            t.FieldByName("name")->SetString("copy");
            t.FieldByName("date_p")->SetDateTime(dateP);
        });
    }
    int CopyStatus() {
        tables::TGFBaseS& t = B("mes");
        t.CurRecord = 1;
        return Int(t, "status");
    }
    // The date is a Monday. This method hides the fixture's own At, which is why that one is
    // called as EventFixture::At further down.
    double At(int h, int m) const { return platform::EncodeDate(2026, 3, 9) + platform::EncodeTime(h, m, 0, 0); }
};

// The three bytes of "ktime" are days, hours and minutes. 00 02 1E is 2.5 hours, about 0.104 day,
// so an age of 0.11 is due and 0.10 is not. A missed test sets 0xC0 and archives one record in any
// case, but the status moves only with NoTestTrev on: 3 to 8, 4 to 1.
TEST_F(SweepTest, AMissedTestIsFlaggedAndWithNoTestTrevMovesTheStatus) {
    struct Case {
        std::string ktime;
        double age;  // days since "testdate"
        bool noTestTrev;
        int status, after;
        bool due;
    };
    const Case cases[] = {
        {std::string("\x01\x00\x00", 3), 1.01, false, 3, 3, true},
        {std::string("\x01\x00\x00", 3), 1.01, true, 3, 8, true},
        {std::string("\x00\x02\x1E", 3), 0.11, true, 4, 1, true},   // 2 h 30 min
        {std::string("\x00\x02\x1E", 3), 0.10, true, 4, 4, false},
        {std::string("\x00\x00\x00", 3), 100, true, 4, 4, false},  // no deadline
    };
    Start();
    int32_t number = 700;
    for (const Case& k : cases) {
        core.SetNoTestTrev(k.noTestTrev);
        Watched(++number, k.status, k.ktime, now - k.age);
        // Objects of earlier cases stay in the base and are swept again, so a growth of exactly
        // one also shows that an object already flagged is not archived twice.
        const size_t before = Records(0x0021).size();
        db->SweepObjectStates();
        EXPECT_EQ(Status(number), k.after) << number;
        EXPECT_EQ(static_cast<uint8_t>(Sost(number)[0]), k.due ? 0xC0 : 0x00) << number;
        EXPECT_EQ(Records(0x0021).size(), before + (k.due ? 1 : 0)) << number;
    }
}

// The 12 bytes of "po" are the 96 quarter hours of a day, lowest bit first. 13:47 is quarter 13 *
// 4 + 3 = 55, so byte 6, bit 7, mask 0x80; 8:20 is quarter 33, so byte 4, bit 1, mask 0x02.
TEST_F(SweepTest, TheBookedQuarterHourOfTheScheduleRaisesTheAlarmOnce) {
    struct Case {
        int h, m;
        size_t byte;
        uint8_t mask;
    };
    const Case cases[] = {{13, 47, 6, 0x80}, {8, 20, 4, 0x02}};
    Start();
    int32_t number = 800;
    for (const Case& k : cases) {
        now = At(k.h, k.m);  // a Monday
        std::string po(12, '\0');
        po[k.byte] = static_cast<char>(k.mask);
        const int32_t nabs = AddObject(++number, 4, std::string(6, '\0'), std::string("\x20\x00", 2));
        Edit(nabs, [&](tables::TGFBaseS& t) {
            SetBytes(t, "po", po);
            // Three zero bytes keep the object complete but without a test deadline, so only the
            // schedule can act on it.
            SetBytes(t, "ktime", std::string(3, '\0'));
        });
        const size_t before = Records(0x001A).size();
        db->SweepObjectStates();
        db->SweepObjectStates();
        EXPECT_EQ(Status(number), 1) << number;
        EXPECT_EQ(static_cast<uint8_t>(Sost(number)[0]), 0x01) << number;
        EXPECT_EQ(Records(0x001A).size(), before + 1) << number;
        // The quarter next to it is free: nothing for another object.
        po[k.byte] = static_cast<char>(k.mask == 0x80 ? 0x40 : 0x01);
        const int32_t other = AddObject(++number, 4, std::string(6, '\0'), std::string("\x20\x00", 2));
        Edit(other, [&](tables::TGFBaseS& t) {
            SetBytes(t, "po", po);
            SetBytes(t, "ktime", std::string(3, '\0'));
        });
        db->SweepObjectStates();
        EXPECT_EQ(Status(number), 4) << number;
    }
}

// The object starts with 0x80 in sost[3], as if a booked quarter had just ended. Leaving the
// quarter takes the bit away but is no alarm and no archived change.
TEST_F(SweepTest, AFreeQuarterOnlyClearsTheScheduleBit) {
    Start();
    now = At(13, 47);
    std::string sost(6, '\0');
    sost[3] = static_cast<char>(0x80);
    const int32_t freed = AddObject(901, 4, sost, std::string("\x20\x00", 2));
    Edit(freed, [&](tables::TGFBaseS& t) {
        SetBytes(t, "po", std::string(12, '\0'));
        SetBytes(t, "ktime", std::string(3, '\0'));
    });
    db->SweepObjectStates();
    EXPECT_EQ(static_cast<uint8_t>(Sost(901)[3]), 0x00);
    EXPECT_EQ(Status(901), 4);
    EXPECT_TRUE(Records(0x001A).empty());
}

// An object is complete only when its "ktime" has exactly 3 bytes: an
// incomplete one gets no test deadline and no schedule alarm, while its
// long-term window still applies.
struct KtimeCase {
    const char* type;  // of the field "ktime"
    bool complete;
};

// GoogleTest finds this by argument-dependent lookup and prints the field type instead of the raw
// bytes of the struct.
void PrintTo(const KtimeCase& k, std::ostream* out) { *out << k.type; }

struct KtimeLengthTest : SweepTest, ::testing::WithParamInterface<KtimeCase> {};

TEST_P(KtimeLengthTest, OnlyAThreeByteKtimeMakesTheObjectComplete) {
    const KtimeCase& k = GetParam();
    WriteObjectBase(k.type);
    Start();
    // 1: a test interval of one day, tested two days ago.
    Watched(1, 4, std::string("\x01\x00\x00\x00", 4), now - 2);
    // 2: the weekly schedule books every quarter of Monday.
    const int32_t booked = AddObject(2, 4, std::string(6, '\0'), std::string("\x20\x00", 2));
    Edit(booked, [&](tables::TGFBaseS& t) { SetBytes(t, "po", std::string(12, '\xFF')); });
    // 3: inside its long-term window.
    const int32_t window = AddObject(3, 4, std::string(6, '\0'), std::string("\x40\x00", 2));
    Edit(window, [&](tables::TGFBaseS& t) {
        t.FieldByName("lsdate")->SetDateTime(now - 1);
        t.FieldByName("lsdate2")->SetDateTime(now + 1);
    });
    db->SweepObjectStates();
    EXPECT_EQ(Records(0x0021).size(), k.complete ? 1u : 0u);
    EXPECT_EQ(static_cast<uint8_t>(Sost(1)[0]), k.complete ? 0xC0 : 0x00);
    EXPECT_EQ(Records(0x001A).size(), k.complete ? 1u : 0u);
    EXPECT_EQ(Status(2), k.complete ? 1 : 4);
    EXPECT_EQ(Records(0x0009).size(), 1u);
    EXPECT_EQ(Status(3), 1);
}

INSTANTIATE_TEST_SUITE_P(Lengths, KtimeLengthTest,
                         ::testing::Values(KtimeCase{"Arraybyte 3", true}, KtimeCase{"Arraybyte 2", false},
                                           KtimeCase{"Arraybyte 4", false}, KtimeCase{"Arraybyte 1", false}));

// The interval is one hour and the last test a day old, so the object is overdue when its window
// alarms it. Both results meet in sost[0], 0x01 | 0xC0 = 0xC1, and the archive order shows that
// the window is checked first.
TEST_F(SweepTest, AnObjectAlarmedByItsWindowIsCheckedForItsTestInTheSamePass) {
    Start();
    const int32_t nabs = Watched(960, 4, std::string("\x00\x01\x00", 3), now - 1);
    Edit(nabs, [&](tables::TGFBaseS& t) {
        SetBytes(t, "stat", std::string("\x40\x00", 2));
        t.FieldByName("lsdate")->SetDateTime(now - 1);
        t.FieldByName("lsdate2")->SetDateTime(now + 1);
    });
    db->SweepObjectStates();
    EXPECT_EQ(RecordTypes(), (std::vector<uint16_t>{0x0009, 0x0021}));
    EXPECT_EQ(static_cast<uint8_t>(Sost(960)[0]), 0xC1);
    EXPECT_EQ(Status(960), 1);
}

// The window is still open at the second sweep, yet "statusp" must keep the 9 from before the
// alarm.
TEST_F(SweepTest, TheLongTermWindowRaisesTheAlarmOnce) {
    Start();
    const int32_t nabs = AddObject(950, 9, std::string(6, '\0'), std::string("\x40\x00", 2));
    Edit(nabs, [&](tables::TGFBaseS& t) {
        t.FieldByName("lsdate")->SetDateTime(now - 1);
        t.FieldByName("lsdate2")->SetDateTime(now + 1);
    });
    db->SweepObjectStates();
    db->SweepObjectStates();
    EXPECT_EQ(Status(950), 1);
    EXPECT_EQ(ObjectValue(950, [&](tables::TGFBaseS& o) { return Int(o, "statusp"); }), 9);
    EXPECT_EQ(Records(0x0009).size(), 1u);
}

// "zmes" is the wait in minutes: 10 is too early at 241 s and done at 601 s. 0 selects the
// default, which ends between 239 and 241 s, and 255 confirms without that wait. A foreign copy
// ignores the "zmes" of the local object.
TEST_F(SweepTest, FireCopiesAreConfirmedAfterTheirWaitingTime) {
    struct Case {
        int zmes;
        bool foreign;
        int seconds;  // after "date_p"
        bool confirmed;
    };
    const Case cases[] = {
        {255, false, 1, true},  {0, false, 239, false}, {0, false, 241, true},
        {255, true, 1, false},  {255, true, 241, true},  // a foreign copy waits DefaultMchTime
        {10, false, 241, false}, {10, false, 601, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.zmes) + (k.foreign ? " foreign " : " ") + std::to_string(k.seconds));
        SetUp();  // a fresh data folder's bases and a new thread for each case
        core.archive.clear();
        Start();
        const int32_t nabs = AddObject(600, 3);
        Edit(nabs, [&](tables::TGFBaseS& t) { t.FieldByName("zmes")->SetInteger(k.zmes); });
        const double dateP = now;
        // Owner 1 is this server, 2 another one. The lower half is the same n_abs, so only the
        // upper half keeps a foreign copy from marking object 600.
        AddCopy((static_cast<int64_t>(k.foreign ? 2 : 1) << 32) + nabs, dateP);
        now = dateP + k.seconds / 86400.0;
        db->SweepObjectStates();
        EXPECT_EQ(CopyStatus(), k.confirmed ? 3 : 2);
        const auto messages = Records(0x9900);
        ASSERT_EQ(messages.size(), k.confirmed ? 1u : 0u);
        EXPECT_EQ(static_cast<uint8_t>(Sost(600)[2]), k.confirmed && !k.foreign ? 0x20 : 0x00);
        if (!k.confirmed) continue;
        EXPECT_EQ(EventFixture::At<uint8_t>(messages[0], 52), 2);
        const std::string text = platform::W("Автоматическое подтверждение факта пожара");
        // Two bytes precede the record in the packet, so record offset 574 is byte 576.
        EXPECT_EQ(messages[0].substr(2 + 574, text.size()), text);
    }
}

// The first pass takes objects 1000 to 1050, so 1051 is the first one left. It keeps its old
// "sost", and the second pass finds it with the other eight.
TEST_F(SweepTest, APassArchivesAtMost51Changes) {
    Start();
    for (int32_t i = 0; i < 60; ++i) Watched(1000 + i, 4, std::string("\x01\x00\x00", 3), now - 2);
    db->SweepObjectStates();
    EXPECT_EQ(Records(0x0021).size(), 51u);
    EXPECT_EQ(static_cast<uint8_t>(Sost(1051)[0]), 0x00);
    db->SweepObjectStates();
    EXPECT_EQ(Records(0x0021).size(), 60u);
    EXPECT_EQ(static_cast<uint8_t>(Sost(1059)[0]), 0xC0);
}

}  // namespace
