// 05: the police desk against the real server on loopback: the desk core
// in the test process and the real `patroldesk --headless`; a second client
// writes records the desk holds.  The server
// does not answer the table list request (0x02200044) yet, so a relay in
// front of it answers that one request with the list a police desk gets
// ("mvd", "evclass") and passes every other message through unchanged.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "desk/cl.h"
#include "desk/desk_main.h"
#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "tables/archive_format.h"
#include "tables/cipher.h"
#include "tables/cipher_settings.h"
#include "tables/gfbase.h"
#include "tests/desk/desk_rig.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/table_compare.h"
#include "tests/support/table_list_relay.h"

#if defined(MAKE_DEMO_BINARY) && defined(SERVER_BINARY)

namespace {

using desk_test::WaitFor;
using testsupport::TableListRelay;
namespace dc = desk::code;

std::string DeskSetup(int port) {
    return "[ServerHost]\r\nAddress=127.0.0.1\r\nPort=" + std::to_string(port) + "\r\n";
}

void WriteLanguage(e2e::RunningServer& s) {
    e2e::WriteFile(s.dir / "data/files/russian.lng", "[Main]\r\nres15=Text fifteen from the file\r\n");
}

void OpenBase(tables::TGFBaseS& t, const std::string& data, const char* name) {
    t.SetDataPath(data);
    t.NameTable = name;
    ASSERT_TRUE(t.Open()) << name;
}

// A day archive trio of numbered messages, written as the server's archive
// thread lays it out.  Every trio of a test shares one time, so that a
// longer one only appends to a shorter one, as the archive thread does.
struct Trio {
    std::string index, records, pool;
    Trio(int messages, double when) {
        archive::ArchiveTime t;
        archive::SplitArchiveTime(when, t);
        index = archive::IndexHeader(archive::kDay, t);
        for (int k = 0; k < messages; ++k) {
            index += archive::IndexEntry(archive::numbered::kType, static_cast<int32_t>(records.size()));
            records += archive::TimeBytes(archive::kDay, t);
            const int32_t at = static_cast<int32_t>(pool.size());
            platform::ByteWriter(pool).lengthString("message " + std::to_string(k));
            platform::ByteWriter b;
            b.i64(k).u8(0).u8(0).u8(0).i32(k).i32(0).i32(at).i32(at).i32(at).i32(at);
            records += b.take();
        }
    }
    void WriteTo(const std::string& stem) const {
        e2e::WriteFile(stem + ".fz8", index);
        e2e::WriteFile(stem + ".fp8", records);
        e2e::WriteFile(stem + ".fm8", pool);
    }
};

// The "name" of the visible record whose n_abs is n, or nullopt when no
// visible record has it.  The caller holds the table lock.
std::optional<std::string> VisibleName(tables::TGFBaseC& t, int32_t n) {
    for (int32_t k = 1; k <= static_cast<int32_t>(t.VisibleIndex.size()); ++k)
        if (t.FieldByNameRec("n_abs", k)->GetInteger() == n)
            return t.FieldByNameRec("name", k)->GetString();
    return std::nullopt;
}

bool SameTrio(const std::string& a, const std::string& b) {
    for (const char* ext : {".fz8", ".fp8", ".fm8"})
        if (!std::filesystem::exists(b + ext) || e2e::ReadFile(a + ext) != e2e::ReadFile(b + ext)) return false;
    return true;
}

TEST(DeskE2E, TheDeskCoreLoadsTheServersTablesFollowsTheJournalAndLetsGoWhenTheServerStops) {
    auto server = std::make_unique<e2e::RunningServer>("", "demo", WriteLanguage);
    auto relayOwner = std::make_unique<TableListRelay>(server->clientPort);
    TableListRelay& relay = *relayOwner;
    const int relayPort = relay.port;
    desk_test::DeskRig rig(DeskSetup(relay.port), {500, 5000, 3000, 2000}, false);
    const std::string today = "mvd_" + platform::FormatYmd(platform::Now());
    rig.OnMain([&] { rig.main->LoadDay(platform::Now()); });
    rig.OnMain([&] {
        rig.main->Password = "demo";
        rig.main->OkClick();
    });
    ASSERT_TRUE(WaitFor([&] { return rig.net->Loaded(); }, 20000)) << server->process->Output();
    EXPECT_EQ(relay.listsAnswered.load(), 1);
    // The subscriptions' answers may still be on their way when the loading
    // ends: each table is complete once its own has come.
    EXPECT_TRUE(WaitFor(
        [&] {
            std::lock_guard<tables::TableLock> g(rig.main->TableLock());
            auto mvd = rig.main->Tables.Find("mvd");
            auto evclass = rig.main->Tables.Find("evclass");
            return mvd && evclass && mvd->Complete == 1 && evclass->Complete == 1;
        },
        10000));
    {
        std::lock_guard<tables::TableLock> g(rig.main->TableLock());
        EXPECT_EQ(rig.main->Texts[15], "Text fifteen from the file");
        auto mvd = rig.main->Tables.Find("mvd");
        auto evclass = rig.main->Tables.Find("evclass");
        ASSERT_TRUE(mvd && evclass);
        EXPECT_EQ(mvd->Name, "b0");
        EXPECT_EQ(evclass->Name, "b1");
        EXPECT_EQ(mvd->Complete, 1);
        EXPECT_EQ(evclass->Complete, 1);
        tables::TGFBaseS smvd, sevclass;
        OpenBase(smvd, server->dir / "data/", "mvd");
        OpenBase(sevclass, server->dir / "data/", "evclass");
        testsupport::ExpectSameRecords(smvd, *mvd);
        testsupport::ExpectSameRecords(sevclass, *evclass);
    }

    // A second client edits, then deletes, an "evclass" record: each shows
    // in the desk's table within a second.
    {
        int32_t n = 0;
        std::string before;
        {
            std::lock_guard<tables::TableLock> g(rig.main->TableLock());
            auto evclass = rig.main->Tables.Find("evclass");
            ASSERT_TRUE(evclass && !evclass->VisibleIndex.empty());
            n = evclass->FieldByNameRec("n_abs", 1)->GetInteger();
            before = VisibleName(*evclass, n).value_or("");
        }
        const std::string edited = "Edited by the second client";
        ASSERT_NE(before, edited);
        auto nameOf = [&] {
            std::lock_guard<tables::TableLock> g(rig.main->TableLock());
            auto evclass = rig.main->Tables.Find("evclass");
            return evclass ? VisibleName(*evclass, n) : std::nullopt;
        };
        e2e::Client other(server->clientPort);
        ASSERT_TRUE(other.Ok());
        ASSERT_EQ(other.Ask(0x02000002, e2e::Login(1, server->Hash("demo")), 1).substr(1, 4),
                  e2e::Raw<uint32_t>(0x02000003));
        const std::string edit = e2e::Str("name", 15) + e2e::Str(edited, 40);
        ASSERT_EQ(other.Ask(0x02200008, e2e::Str("evclass", 8) + e2e::Raw<int32_t>(n) + edit, 21).size(), 18u + 14u);
        EXPECT_TRUE(WaitFor([&] { return nameOf() == std::optional<std::string>(edited); }, 1000))
            << nameOf().value_or("(none)");
        ASSERT_EQ(other.Ask(0x02200009, e2e::Str("evclass", 8) + e2e::Raw<int32_t>(n), 22).size(), 18u + 14u);
        EXPECT_TRUE(WaitFor([&] { return !nameOf(); }, 1000));
    }

    // Numbered messages appended to the server's day trio reach the desk's
    // copy byte for byte; a shorter server trio makes it equal again.
    const std::string serverStem = server->dir / ("soob/" + today);
    const std::string deskStem = rig.dir / ("temp/127.0.0.1-" + std::to_string(relayPort) + "/" + today);
    const double when = platform::Now();
    Trio(3, when).WriteTo(serverStem);
    EXPECT_TRUE(WaitFor([&] { return SameTrio(serverStem, deskStem); }, 15000));
    Trio(8, when).WriteTo(serverStem);
    EXPECT_TRUE(WaitFor([&] { return SameTrio(serverStem, deskStem); }, 15000));
    Trio(2, when).WriteTo(serverStem);
    EXPECT_TRUE(WaitFor([&] { return SameTrio(serverStem, deskStem); }, 15000));
    rig.OnMain([&] { rig.main->RebuildEvents(); });
    {
        std::lock_guard<tables::TableLock> g(rig.main->TableLock());
        EXPECT_EQ(rig.main->BaseSoob.Rows.size(), 2u);
    }

    // The server (and the relay in front of it) stops: the tables go once,
    // one attempt fails, and automatic connection stays off.
    relayOwner.reset();
    server.reset();
    ASSERT_TRUE(WaitFor([&] { return rig.Read<bool>([&] { return rig.main->LoginVisible; }); }, 10000));
    EXPECT_TRUE(WaitFor([&] { return !rig.net->AutoConnect(); }, 15000));
    {
        std::lock_guard<tables::TableLock> g(rig.main->TableLock());
        EXPECT_TRUE(rig.main->Tables.All().empty());
        EXPECT_EQ(rig.main->MvdIndex, -1);
        EXPECT_EQ(rig.views.loginShown.load(), 1);
    }
}

// The language file, and a user "idle" whose "active" is off.
void PrepareFolder(e2e::RunningServer& s) {
    WriteLanguage(s);
    TCryptLib cipher(ReadCipherSettings(s.dir / "setup.ini"));
    tables::TGFBaseS users;
    users.SetAutoSave(true);
    users.SetDataPath(s.dir / "data/");
    users.NameTable = "users";
    users.SetSorted(false);
    ASSERT_TRUE(users.Open());
    users.Append();
    users.FieldByName("name")->SetString("idle");
    users.FieldByName("password")->SetString(cipher.EncryptString("idle password"));
    users.FieldByName("level")->SetInteger(0);
    users.FieldByName("active")->SetBoolean(false);
    ASSERT_GT(users.Post(), 0);
}

TEST(DeskE2E, AWrongPasswordAndAnInactiveUserAreEachRefusedOnce) {
    e2e::RunningServer server("", "demo", PrepareFolder);
    TableListRelay relay(server.clientPort);
    for (const char* password : {"not the password", "idle password"}) {
        desk_test::DeskRig rig(DeskSetup(relay.port), {500, 300, 3000, 2000}, false);
        rig.OnMain([&] {
            rig.main->Password = password;
            rig.main->OkClick();
        });
        EXPECT_TRUE(WaitFor([&] {
            return rig.Read<std::string>([&] { return rig.main->LoginLabel; }) == platform::W("Пользователь не найден");
        }, 10000)) << password;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // beyond three retry periods
        EXPECT_FALSE(rig.net->AutoConnect()) << password;
        EXPECT_FALSE(rig.net->Loaded()) << password;
    }
    EXPECT_EQ(relay.connections.load(), 2);  // one attempt each
}

#if defined(DESK_BINARY)
TEST(DeskE2E, TheHeadlessProgramLoadsAndSaysGoodbyeOnSigterm) {
    e2e::RunningServer server("", "demo", WriteLanguage);
    TableListRelay relay(server.clientPort);
    testsupport::TempDir deskDir;
    e2e::WriteFile(deskDir / "setup.ini", DeskSetup(relay.port));
    e2e::Process desk({DESK_BINARY, "--headless", "--workdir", deskDir.path()}, "demo\n");
    ASSERT_TRUE(WaitFor([&] { return desk.Output().find("tables loaded") != std::string::npos; }, 20000))
        << desk.Output();
    desk.Signal(SIGTERM);
    ASSERT_TRUE(desk.Wait(8000)) << desk.Output();
    EXPECT_EQ(desk.ExitCode(), 0) << desk.Output();

    // A wrong password: one refusal, then the program ends with 2.
    e2e::Process wrong({DESK_BINARY, "--headless", "--workdir", deskDir.path()}, "wrong\n");
    ASSERT_TRUE(wrong.Wait(15000)) << wrong.Output();
    EXPECT_EQ(wrong.ExitCode(), 2) << wrong.Output();
    EXPECT_NE(wrong.Output().find("Пользователь не найден"), std::string::npos);
}
#endif

}  // namespace

#endif
