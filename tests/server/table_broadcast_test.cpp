// A record change on its way to the subscribers, in one process: the real
// window with its database thread, main ring and client port on loopback;
// the test makes the change from a request handler of its own on the
// database thread and drives the 20 ms dispatcher itself.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/bytes.h"
#include "platform/event_loop.h"
#include "platform/paths.h"
#include "server/database/database.h"
#include "server/main_window.h"
#include "tables/cipher.h"
#include "tables/cipher_settings.h"
#include "tables/gfbase.h"
#include "tests/server/client_port_fixture.h"
#include "tests/server/database/base_maker.h"
#include "tests/server/server_test_support.h"
#include "tests/support/table_change.h"

namespace {

using porttest::PortClient;
using server::testing::AddRecord;
using server::testing::OpenForTest;
using server::testing::WriteDescription;

// Plain texts of the two passwords. The users base stores them encrypted and LoggedIn sends them
// encrypted, both with the cipher settings from setup.ini.
constexpr char kAdminPassword[] = "boss";
constexpr char kClerkPassword[] = "clerk";

// A base name in the 8-character field that subscriptions and the head of a broadcast use.
std::string Name8(std::string_view name) {
    std::string s;
    platform::ByteWriter(s).shortString(name, 8);
    return s;
}

// A field name in the 15-character field that opens each entry of a broadcast.
std::string Name15(std::string_view name) {
    std::string s;
    platform::ByteWriter(s).shortString(name, 15);
    return s;
}

// Holds one running window per test. The form is declared after the folder and the loop, so it is
// destroyed before them.
struct TableBroadcast : ::testing::Test {
    servertest::TempDir dir;
    platform::EventLoop loop;
    std::unique_ptr<server::TForm2> form;
    int clientPort = servertest::FreePort();
    int32_t objectNAbs = 0;

    void SetUp() override {
        platform::WriteFileAtomic(dir / "setup.ini",
                                  "[Main]\r\nDefaultPort=" + std::to_string(clientPort) +
                                      "\r\nDefaultPortMch=" + std::to_string(servertest::FreePort()) +
                                      "\r\nDefaultPortMchIn=" + std::to_string(servertest::FreePort()) +
                                      "\r\n[DataBase]\r\nPathData=data\\\r\nDataBase1=users\r\n"
                                      "DataBase2=ud\r\nDataBase3=object\r\n[Drivers]\r\n");
        const std::string data = dir / "data/";
        platform::ForceDirectories(data);
        // Reads the settings from the file written above, so setup.ini must exist first. The
        // window starts from the same file and can then check the passwords stored here.
        TCryptLib cipher(ReadCipherSettings(dir / "setup.ini"));
        WriteDescription(data, "users",
                         {{"name", "String 20"}, {"password", "String 64"}, {"level", "Integer"}});
        WriteDescription(data, "ud", {{"level", "Integer"}, {"prog", "Arraybyte 8"}, {"progd", "Arraybyte 512"}});
        WriteDescription(data, "object", {{"number", "Integer"}, {"name", "String 60"}});
        {
            // The bases are opened in a block of their own, so these handles are closed before the
            // window's database thread opens the same files.
            auto users = OpenForTest(data, "users");
            const struct {
                const char* name;
                const char* password;
                int32_t level;
            } people[] = {{"boss", kAdminPassword, 0}, {"clerk", kClerkPassword, 1}};
            for (const auto& p : people)
                AddRecord(*users, [&](tables::TGFBaseS& t) {
                    t.FieldByName("name")->SetString(p.name);
                    t.FieldByName("password")->SetString(cipher.EncryptString(p.password));
                    t.FieldByName("level")->SetInteger(p.level);
                });
            auto ud = OpenForTest(data, "ud");
            // One record for each level that occurs in users, 0 for the boss and 1 for the clerk.
            for (int32_t level : {0, 1})
                AddRecord(*ud, [&](tables::TGFBaseS& t) {
                    t.FieldByName("level")->SetInteger(level);
                    t.FieldByName("prog")->SetArrayByte(std::string(8, '\xFF'));
                    std::string progd(512, '\0');
                    // Sets the first byte of each of the 64 groups of eight, at offsets 0, 8 and
                    // so on up to 504.
                    for (size_t k = 0; k < 64; ++k) progd[k * 8] = 1;
                    t.FieldByName("progd")->SetArrayByte(progd);
                });
            auto object = OpenForTest(data, "object");
            // Its number is kept because the tests address the record by it when they change it.
            objectNAbs = AddRecord(*object, [](tables::TGFBaseS& t) {
                t.FieldByName("number")->SetInteger(101);
                t.FieldByName("name")->SetString("shop");
            });
        }
        form = std::make_unique<server::TForm2>(loop, dir.path());
        // Must be set before FormCreate, which brings the database up; AskChange relies on the
        // handler installed here.
        form->OnDatabaseCreated = [](server::DataBase& db) { testsupport::InstallChangeHandler(db); };
        ASSERT_TRUE(form->FormCreate());
        for (int i = 0; i < 10000 && !form->ListenersActive(); ++i) {
            form->Timer1Timer();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(form->ListenersActive());
    }
    void TearDown() override {
        if (form) form->FormClose();
    }

    // A client logged in as that user (kind 1).
    std::unique_ptr<PortClient> LoggedIn(const char* password) {
        auto c = std::make_unique<PortClient>(static_cast<uint16_t>(clientPort));
        EXPECT_TRUE(c->Connected());
        TCryptLib cipher(ReadCipherSettings(dir / "setup.ini"));
        std::string login;
        // Client kind 1, then the encrypted password with its length in front. No user name is
        // sent: the password alone picks the user.
        platform::ByteWriter(login).u16(1).lengthString(cipher.EncryptString(password));
        auto m = c->Ask(0x02000002, login, 1);
        EXPECT_TRUE(m && m->header.MsgCode == 0x02000003);
        return c;
    }
    void Subscribe(PortClient& c, std::string_view base) {
        auto m = c.Ask(0x0220000A, Name8(base), 2);
        // ASSERT leaves only this helper and not the test that called it.
        ASSERT_TRUE(m);
        EXPECT_EQ(m->header.MsgCode, 0x0220000Bu);
    }
    // Changes one field of a record on the database thread and drains the
    // main ring as the 20 ms tick would.
    void Change(std::string_view base, int32_t nabs, std::string_view field, const std::string& value) {
        // The value is given as the bytes the field takes: four bytes for an integer, a length and
        // the characters for a string.
        std::string answer;
        ASSERT_TRUE(testsupport::AskChange(*form->Database(), base, nabs, field, value, answer));
        DrainRing();
    }
    // The broadcast is in the ring once the change is answered: one drain
    // puts it into the queues.
    void DrainRing() { form->Timer1Timer(); }
    // The messages of one poll.
    std::vector<porttest::Message> Poll(PortClient& c) {
        std::vector<porttest::Message> out;
        auto m = c.Ask(0x02000000, "", 3);
        EXPECT_TRUE(m);
        // An empty payload means that nothing was queued for this client.
        if (!m || m->payload.empty()) return out;
        platform::ByteReader r(m->payload);
        // The reply starts with a count byte, followed by that many messages back to back, each
        // with its own header and payload.
        const uint8_t k = r.u8();
        for (uint8_t i = 0; i < k; ++i) {
            auto h = protocol::MessageHeader::Decode(std::string_view(m->payload).substr(r.pos()));
            // After a header that cannot be read the next start is unknown, so only the messages
            // before it are returned.
            if (!h) break;
            r.skip(protocol::kMessageHeaderSize);
            out.push_back({*h, r.bytes(static_cast<size_t>(h->PayloadLength))});
        }
        return out;
    }
    int32_t BaseClients(std::string_view name) {
        for (const auto& e : form->BaseList())
            if (e.Name == name) return e.Clients;
        // A base that is not in the list gives -1 and cannot be mistaken for one without
        // subscribers.
        return -1;
    }
    // The base's subscriber count in the bases list once the database
    // thread's report has come through the ring (bounded wait).
    int32_t ClientsOnceReported(std::string_view name, int32_t expected) {
        // The count comes from another thread, so the dispatcher is turned until it matches or
        // about 5 s have passed. The last value is returned either way, and a failed test then
        // shows what it was.
        for (int i = 0; i < 5000 && BaseClients(name) != expected; ++i) {
            form->Timer1Timer();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return BaseClients(name);
    }
};

std::string I32(int32_t v) {
    std::string s;
    platform::ByteWriter(s).i32(v);
    return s;
}

TEST_F(TableBroadcast, ChangeReachesTheSubscribersAndNotAThirdClient) {
    auto a = LoggedIn(kAdminPassword);
    auto b = LoggedIn(kClerkPassword);
    auto c = LoggedIn(kAdminPassword);
    Subscribe(*a, "object");
    Subscribe(*b, "object");
    // Waits until both subscriptions are counted, so the change below cannot overtake them.
    EXPECT_EQ(ClientsOnceReported("object", 2), 2);

    Change("object", objectNAbs, "number", I32(777));
    for (PortClient* s : {a.get(), b.get()}) {
        auto got = Poll(*s);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].header.MsgCode, 0x0220000Cu);
        EXPECT_EQ(got[0].header.MsgCounter, 0);
        // The image: the base, the record's index and the count, then the
        // fields the post changed: the record's time and the field, with
        // its value, last.
        const std::string head = Name8("object") + I32(0) + I32(1);
        const std::string entry = Name15("number") + I32(777);
        // The size is checked first because the subtraction below would wrap round on a shorter
        // payload. It is a lower bound, since the time entry lies between head and number.
        ASSERT_GE(got[0].payload.size(), head.size() + entry.size());
        EXPECT_EQ(got[0].payload.substr(0, head.size()), head);
        EXPECT_EQ(got[0].payload.substr(got[0].payload.size() - entry.size()), entry);
    }
    // The third client is logged in with the same rights as the first and differs only in not
    // having subscribed.
    EXPECT_TRUE(Poll(*c).empty());
}

TEST_F(TableBroadcast, ClientThatLeavesIsDroppedFromEveryList) {
    auto a = LoggedIn(kAdminPassword);
    auto b = LoggedIn(kAdminPassword);
    for (PortClient* s : {a.get(), b.get()}) {
        // Two bases each, so that one departure has to be taken out of more than one list.
        Subscribe(*s, "object");
        Subscribe(*s, "users");
    }
    EXPECT_EQ(ClientsOnceReported("object", 2), 2);
    EXPECT_EQ(ClientsOnceReported("users", 2), 2);

    // Goodbye: the database thread drops the connection from both lists and
    // reports each base's new count.
    auto bye = a->Ask(0x02FFFFFF, "", 4);
    ASSERT_TRUE(bye);
    EXPECT_EQ(ClientsOnceReported("object", 1), 1);
    EXPECT_EQ(ClientsOnceReported("users", 1), 1);

    // The client that stayed must still be served after the other was removed from the list.
    Change("object", objectNAbs, "number", I32(5));
    auto got = Poll(*b);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].header.MsgCode, 0x0220000Cu);
}

TEST_F(TableBroadcast, LevelOneSubscriberGetsNoPasswordEntry) {
    auto admin = LoggedIn(kAdminPassword);
    auto clerk = LoggedIn(kClerkPassword);
    Subscribe(*admin, "users");
    Subscribe(*clerk, "users");
    DrainRing();

    // The clerk's record (n_abs 2) gets a new name and password.
    std::string name, password;
    // Strings travel with their length in front, so NEWHASH appears in the broadcast after a byte
    // of 7.
    platform::ByteWriter(name).lengthString("clerk2");
    platform::ByteWriter(password).lengthString("NEWHASH");
    std::string answer;
    // Both changes are made before one drain, so they arrive as two messages in this order and the
    // password is in the admin's second one.
    ASSERT_TRUE(testsupport::AskChange(*form->Database(), "users", 2, "name", name, answer));
    ASSERT_TRUE(testsupport::AskChange(*form->Database(), "users", 2, "password", password, answer));
    DrainRing();

    auto seenByAdmin = Poll(*admin);
    auto seenByClerk = Poll(*clerk);
    ASSERT_EQ(seenByAdmin.size(), 2u);
    // Only a lower bound: the password change may reach the clerk as a message without that entry
    // or not at all.
    ASSERT_GE(seenByClerk.size(), 1u);
    const std::string passwordEntry = Name15("password");
    EXPECT_NE(seenByAdmin[1].payload.find(passwordEntry + std::string("\x07NEWHASH")), std::string::npos);
    for (const auto& m : seenByClerk) {
        EXPECT_EQ(m.header.MsgCode, 0x0220000Cu);
        EXPECT_EQ(m.payload.find(passwordEntry), std::string::npos);
    }
    // Shows that the clerk is still a subscriber and that only the password is held back.
    EXPECT_NE(seenByClerk[0].payload.find(Name15("name")), std::string::npos);
}

}  // namespace
