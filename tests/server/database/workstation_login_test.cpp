// Request 0xF6: the login of a workstation against the bases "users" and
// "ud", on real bases of the table engine in a fresh folder per test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/bytes.h"
#include "server/database/database.h"
#include "server/database/workstation_login.h"
#include "tables/gfbase.h"
#include "tests/server/database/base_maker.h"
#include "tests/support/fake_core.h"
#include "tests/support/temp_dir.h"

using server::DataBase;
using server::testing::AddRecord;
using testsupport::FakeCore;
using server::testing::OpenForTest;
using testsupport::ReadFile;
using testsupport::TempDir;
using server::testing::WriteDescription;

namespace {

// One row of "users". The password text goes into the base exactly as given and is not hashed
// here, so a test logs in by sending the same text in its packet.
struct User {
    std::string name;
    std::string password;
    int32_t level = 0;
    bool deleted = false;
    int active = -1;  // -1: the base has no "active" field
};

// One row of "ud": the rights of one level. Kind k is looked up as bit k-1 of prog and as byte
// (k-1)*8 of progd, so kind 2 uses bit 1 and byte 8. Both must be set for a login above level 0.
// Short strings are padded with zeros by MakeRights.
struct Rights {
    int32_t level = 0;
    std::string prog;
    std::string progd;
};

// The bases have to be made before Start, since Startup opens what setup.ini names. The tests then
// either call WorkstationLoginAnswer directly or go through the request mailbox of the DataBase.
struct LoginTest : ::testing::Test {
    TempDir dir;
    FakeCore core;
    std::string data;

    void SetUp() override {
        data = (dir / "data/");
        std::filesystem::create_directory(data);
    }

    // Adds the rows in the order given, which the test of duplicate passwords relies on. The table
    // handle is local, so it is gone before Start opens the same base.
    void MakeUsers(const std::vector<User>& users, bool withActive = false) {
        std::vector<server::testing::FieldLine> fields = {
            {"name", "String 20"}, {"password", "String 64"}, {"level", "Integer"}};
        // The same flag guards the write of the field below, so "active" is set only where the
        // description has it.
        if (withActive) fields.push_back({"active", "Boolean"});
        WriteDescription(data, "users", fields);
        auto t = OpenForTest(data, "users");
        for (const User& u : users) {
            const int32_t nabs = AddRecord(*t, [&](tables::TGFBaseS& b) {
                b.FieldByName("name")->SetString(u.name);
                b.FieldByName("password")->SetString(u.password);
                b.FieldByName("level")->SetInteger(u.level);
                // The default -1 is written as true here: in a base with the field, only a user
                // given 0 is inactive.
                if (withActive) b.FieldByName("active")->SetBoolean(u.active != 0);
            });
            if (u.deleted) t->DeleteRecord(nabs);
        }
    }

    // With the default widths prog holds 64 kind bits, while progd reaches the first byte of kinds
    // 1 to 8 only (kind 8 uses byte 56, kind 9 would need byte 72). Tests of narrow fields pass
    // their own widths.
    void MakeRights(const std::vector<Rights>& rights, int progBytes = 8, int progdBytes = 64) {
        WriteDescription(data, "ud",
                         {{"level", "Integer"},
                          {"prog", "Arraybyte " + std::to_string(progBytes)},
                          {"progd", "Arraybyte " + std::to_string(progdBytes)}});
        auto t = OpenForTest(data, "ud");
        for (const Rights& r : rights) {
            AddRecord(*t, [&](tables::TGFBaseS& b) {
                b.FieldByName("level")->SetInteger(r.level);
                std::string prog = r.prog;
                // Brings the text to the exact field width: "\xFF\xFF" becomes two set bytes and
                // six zero bytes, which leaves kinds 1 to 16 with their bit set.
                prog.resize(static_cast<size_t>(progBytes), '\0');
                b.FieldByName("prog")->SetArrayByte(prog);
                std::string progd = r.progd;
                progd.resize(static_cast<size_t>(progdBytes), '\0');
                b.FieldByName("progd")->SetArrayByte(progd);
            });
        }
    }

    // The text in bases follows PathData inside the [DataBase] section, and may open further
    // sections of its own, as the AdminLevels test does.
    std::unique_ptr<DataBase> Start(const std::string& bases) {
        std::ofstream ini((dir / "setup.ini"), std::ios::binary);
        ini << "[DataBase]\r\nPathData=" << data << "\r\n" << bases;
        // Closing flushes the text to disk; without it DataBase could find an empty or partial
        // setup.ini.
        ini.close();
        auto db = std::make_unique<DataBase>(core, dir.path());
        // An ASSERT cannot stand here, because it needs a function that returns void. A failed
        // start is reported and the object is still returned.
        EXPECT_TRUE(db->Startup());
        return db;
    }

    // Layout: two bytes of request code, the kind at 2..3, the length byte at 4 and the text from
    // 5. A packet for "AB12" is 9 bytes long.
    static std::string Packet(uint16_t kind, std::string_view password) {
        std::string p;
        platform::ByteWriter w(p);
        w.u8(0xF6).u8(0x02).u16(kind).lengthString(password);
        return p;
    }
};

// The starting values of level and wholeLevel are ones that no test expects, so a field that was
// not read does not pass for a right one.
struct Answer {
    uint8_t result = 0xFF;
    std::string name;
    uint8_t level = 0xFF;
    int32_t wholeLevel = -1;
};

// Reads the fixed layout: result at 0, name at 1..21 (a length byte and 20 characters), level at
// 22, whole level at 23..26, then 29 zero bytes, 56 in all. An answer shorter than 27 bytes makes
// substr throw, which also fails the test.
Answer Parse(const std::string& a) {
    EXPECT_EQ(a.size(), server::kLoginAnswerSize);
    platform::ByteReader r(a);
    Answer out;
    out.result = r.u8();
    out.name = r.shortString(20);
    out.level = r.u8();
    out.wholeLevel = r.i32();
    // Nothing of the request (the password hash) comes back.
    EXPECT_EQ(a.substr(27), std::string(29, '\0'));
    return out;
}

TEST_F(LoginTest, BuiltInAdministratorLogsInFromAnyKindWithoutRightsForLevelZero) {
    MakeUsers({});
    // The only rights record is for level 5, so a grant to level 0 cannot come from it.
    MakeRights({{5, "\xFF\xFF", std::string(64, '\x01')}});
    auto db = Start("DataBase1=users\r\nDataBase2=ud\r\nAdminPassword=pw\r\n");
    const std::string hash = db->HashPassword("pw");
    // Kind 200 lies far beyond the 64 bits of prog, so its grant shows that level 0 is not held to
    // the rights at all.
    for (uint16_t kind : {1, 2, 36, 200}) {
        Answer a = Parse(server::WorkstationLoginAnswer(*db, Packet(kind, hash)));
        EXPECT_EQ(a.result, server::kLoginGranted) << kind;
        EXPECT_EQ(a.name, "Administrator");
        EXPECT_EQ(a.level, 0);
    }
}

// A users base with an "active" field: the built-in administrator is
// created active, or a new installation would have no one to log in.
TEST_F(LoginTest, BuiltInAdministratorIsActiveWhereTheBaseHasTheField) {
    MakeUsers({}, true);
    auto db = Start("DataBase1=users\r\nAdminPassword=pw\r\n");
    Answer a = Parse(server::WorkstationLoginAnswer(*db, Packet(1, db->HashPassword("pw"))));
    EXPECT_EQ(a.result, server::kLoginGranted);
    EXPECT_EQ(a.name, "Administrator");
    // "users" is base 0 because it is listed as DataBase1, and the administrator is record 1
    // because the base was made empty.
    EXPECT_TRUE(db->Base(0)->FieldByNameRec("active", 1)->GetBoolean());
}

// Each refused kind fails at the prog bit: 0x02 has only bit 1 set, so kind 1 (bit 0) and kind 3
// (bit 2) find theirs clear, and kind 0 has no bit at all.
TEST_F(LoginTest, RightsRecordDecidesByKindBitAndAllowByte) {
    MakeUsers({{"ivanov", "AB12", 3}});
    // prog = 0x02: kind 2 only; progd byte 8 (kind 2's first byte) = 0x01.
    std::string progd(64, '\0');
    progd[8] = 0x01;
    progd[0] = 0x01;  // kind 1's allow byte set, but its prog bit is clear
    MakeRights({{3, std::string("\x02\x00", 2), progd}});
    auto db = Start("DataBase1=users\r\nDataBase2=ud\r\n");
    const struct {
        uint16_t kind;
        uint8_t result;
    } cases[] = {{2, server::kLoginGranted}, {1, server::kLoginRefused}, {3, server::kLoginRefused},
                 {0, server::kLoginRefused}};
    for (const auto& c : cases) {
        Answer a = Parse(server::WorkstationLoginAnswer(*db, Packet(c.kind, "AB12")));
        EXPECT_EQ(a.result, c.result) << c.kind;
        if (c.result == server::kLoginGranted) {
            EXPECT_EQ(a.name, "ivanov");
            EXPECT_EQ(a.level, 3);
            EXPECT_EQ(a.wholeLevel, 3);
        } else {
            // A refusal by rights gives no level away, unlike the refusal of an inactive user,
            // whose whole level is still filled in.
            EXPECT_EQ(a.wholeLevel, 0);
        }
    }
}

// All eight bits of the single prog byte are set and every allow byte is 1, so kinds 1, 2 and 8
// would pass by their bits. The refusal comes from the width of the field alone.
TEST_F(LoginTest, ProgFieldOfOneByteRefusesEveryKind) {
    MakeUsers({{"petrov", "CAFE", 4}});
    MakeRights({{4, "\xFF", std::string(64, '\x01')}}, 1);
    auto db = Start("DataBase1=users\r\nDataBase2=ud\r\n");
    for (uint16_t kind : {1, 2, 8})
        EXPECT_EQ(Parse(server::WorkstationLoginAnswer(*db, Packet(kind, "CAFE"))).result,
                  server::kLoginRefused);
}

// Kind 12 uses bit 11, which is 0x08 in the second prog byte, and allow byte (12-1)*8 = 88. A byte
// outside the field must read as 0 and refuse the login.
TEST_F(LoginTest, AllowByteBeyondProgdCountsAsClear) {
    MakeUsers({{"sidorov", "BEEF", 1}});
    // Kind 12's prog bit is set, but progd holds 16 bytes: byte 88 is missing.
    MakeRights({{1, std::string("\x00\x08", 2), std::string(16, '\x01')}}, 2, 16);
    auto db = Start("DataBase1=users\r\nDataBase2=ud\r\n");
    EXPECT_EQ(Parse(server::WorkstationLoginAnswer(*db, Packet(12, "BEEF"))).result, server::kLoginRefused);
}

// Both users have level 0 and differ only in the active flag, so level 0 does not get round it.
TEST_F(LoginTest, InactiveUserIsRefusedWithNameAndLevelFilled) {
    MakeUsers({{"old", "0001", 0, false, 0}, {"new", "0002", 0, false, 1}}, true);
    auto db = Start("DataBase1=users\r\n");
    Answer a = Parse(server::WorkstationLoginAnswer(*db, Packet(1, "0001")));
    EXPECT_EQ(a.result, server::kLoginRefused);
    EXPECT_EQ(a.name, "old");
    EXPECT_EQ(a.level, 0);
    EXPECT_EQ(Parse(server::WorkstationLoginAnswer(*db, Packet(1, "0002"))).result, server::kLoginGranted);
}

TEST_F(LoginTest, MatchingIsExactAndTakesTheFirstUndeletedUser) {
    MakeUsers({{"gone", "DUP", 0, true}, {"first", "DUP", 0}, {"second", "DUP", 0}, {"x", "abcd", 0}});
    auto db = Start("DataBase1=users\r\n");
    // Three rows share the password, so only the name tells which one was taken: the deleted
    // "gone" is passed over and "second" is not reached.
    EXPECT_EQ(Parse(server::WorkstationLoginAnswer(*db, Packet(1, "DUP"))).name, "first");
    const struct {
        std::string password;
        uint8_t result;
    } cases[] = {
        {"ABCD", server::kLoginNoUser},  // letter case counts
        {"abc", server::kLoginNoUser},   // a prefix is not the text
        {"abcde", server::kLoginNoUser},
        {"abcd", server::kLoginGranted},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Parse(server::WorkstationLoginAnswer(*db, Packet(1, c.password))).result, c.result)
            << c.password;
}

// The result is the one for an unknown password, not a refusal, so the answer does not tell that
// the user once existed.
TEST_F(LoginTest, DeletedUserAloneDoesNotLogIn) {
    MakeUsers({{"gone", "0BAD", 0, true}});
    auto db = Start("DataBase1=users\r\n");
    EXPECT_EQ(Parse(server::WorkstationLoginAnswer(*db, Packet(1, "0BAD"))).result, server::kLoginNoUser);
}

TEST_F(LoginTest, EmptyOrTruncatedPasswordTextAndMissingBases) {
    MakeUsers({{"blank", "", 0}, {"a", "ABCDEF", 0}});
    auto db = Start("DataBase1=users\r\n");
    // A user whose password was never set is not entered with an empty text.
    EXPECT_EQ(Parse(server::WorkstationLoginAnswer(*db, Packet(1, ""))).result, server::kLoginNoUser);
    // The length byte says 6, only 3 characters arrived: the text is "ABC".
    std::string cut = Packet(1, "ABCDEF").substr(0, 8);
    // The cut at 8 bytes keeps the 5 bytes before the text and 3 characters of it. "ABC" is then
    // compared as a whole and does not match "ABCDEF".
    EXPECT_EQ(Parse(server::WorkstationLoginAnswer(*db, cut)).result, server::kLoginNoUser);
    // No kind, no text at all.
    EXPECT_EQ(Parse(server::WorkstationLoginAnswer(*db, std::string("\xF6\x02", 2))).result,
              server::kLoginNoUser);

    // This rewrites the same setup.ini without a base line. The "users" files are still in the
    // folder, but a base that is not listed is not opened.
    auto none = Start("");  // no "users" base is open
    EXPECT_EQ(Parse(server::WorkstationLoginAnswer(*none, Packet(1, "ABCDEF"))).result,
              server::kLoginNoUser);
}

TEST_F(LoginTest, WholeLevelFollowsItsLowByte) {
    // Level 257 has the low byte 1: only bytes 23..26 tell it from level 1.
    MakeUsers({{"high", "0257", 257}, {"old", "0001", 258, false, 0}}, true);
    // The rights carry the whole levels 257 and 258; there is no record for the low bytes 1 and 2.
    MakeRights({{257, "\xFF\xFF", std::string(64, '\x01')}, {258, "\xFF\xFF", std::string(64, '\x01')}});
    auto db = Start("DataBase1=users\r\nDataBase2=ud\r\n");
    Answer a = Parse(server::WorkstationLoginAnswer(*db, Packet(1, "0257")));
    EXPECT_EQ(a.level, 1);
    EXPECT_EQ(a.wholeLevel, 257);
    Answer refused = Parse(server::WorkstationLoginAnswer(*db, Packet(1, "0001")));  // inactive
    EXPECT_EQ(refused.result, server::kLoginRefused);
    EXPECT_EQ(refused.wholeLevel, 258);
}

// The space in "3, 7" matters too: level 7 must still be read from the list.
TEST_F(LoginTest, GrantedLoginKeepsTheConnectionLevelUntilTheClientIsGone) {
    MakeUsers({{"admin", "AAAA", 0}, {"clerk", "CCCC", 1}, {"chief", "DDDD", 7}, {"old", "EEEE", 0, false, 0}},
              true);
    MakeRights({{1, "\xFF\xFF", std::string(64, '\x01')}, {7, "\xFF\xFF", std::string(64, '\x01')}});
    auto db = Start("DataBase1=users\r\nDataBase2=ud\r\n[ClientPort]\r\nAdminLevels=3, 7\r\n");
    // Sends one login through the mailbox: the request is posted, one pass answers it, and the
    // reply is taken from its slot. The connection id follows the password text as four bytes.
    auto login = [&](const std::string& password, int32_t connection, bool withId = true) {
        std::string p = Packet(1, password);
        if (withId) platform::ByteWriter(p).i32(connection);
        const int64_t slot = db->PostRequest(p);
        db->RunPass();
        std::string answer;
        EXPECT_TRUE(db->TakeReply(answer, slot));
        EXPECT_EQ(answer.size(), server::kLoginAnswerSize);
    };
    // Without the id nothing is kept.
    login("DDDD", 40, false);
    // Level 7 is an administrator level, as connection 43 shows below, so only the missing id can
    // explain this.
    EXPECT_FALSE(db->IsAdministrator(40));
    const struct {
        std::string password;
        int32_t connection;
        bool administrator;
    } cases[] = {
        {"AAAA", 41, true},   // level 0 always
        {"CCCC", 42, false},  // level 1 is not listed
        {"DDDD", 43, true},   // level 7 is listed
        {"EEEE", 44, false},  // level 0 but refused: inactive
        {"ZZZZ", 45, false},  // no such user
    };
    for (const auto& c : cases) {
        login(c.password, c.connection);
        EXPECT_EQ(db->IsAdministrator(c.connection), c.administrator) << c.password;
    }
    // A failed login on the same connection drops the level it had.
    login("ZZZZ", 41);
    EXPECT_FALSE(db->IsAdministrator(41));
    // The client leaves: its level goes with it.
    db->PostEvent(0, std::string("\xF3\x02", 2) + std::string("\x2B\x00\x00\x00", 4));
    // The event above carries 0x2B, which is connection 43. It takes effect only when a pass
    // handles it.
    db->RunPass();
    EXPECT_FALSE(db->IsAdministrator(43));
}

TEST_F(LoginTest, TheThreadAnswersRequestF6ThroughItsMailbox) {
    MakeUsers({{"duty", "F00D", 0}});
    auto db = Start("DataBase1=users\r\n");
    // The test installs no handler itself, so 0xF6 has to be registered by the DataBase on its
    // own.
    ASSERT_TRUE(db->HasRequestHandler(0xF6));
    const int64_t slot = db->PostRequest(Packet(1, "F00D"));
    ASSERT_GE(slot, 0);
    db->RunPass();
    std::string answer;
    ASSERT_TRUE(db->TakeReply(answer, slot));
    Answer a = Parse(answer);
    EXPECT_EQ(a.result, server::kLoginGranted);
    EXPECT_EQ(a.name, "duty");
}

}  // namespace
