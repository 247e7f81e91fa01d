// The service commands of the real server: the fixed block, the bases and
// the update file of the requester's program, the object copy, the cost
// statistics, the base image, the template slot setting, the map upload
// and synchronisation and the forwards to drivers and connections, each
// answer compared whole.
#include <gtest/gtest.h>

#include <utime.h>

#include <filesystem>

#include "e2e_support.h"
#include "platform/bytes.h"
#include "platform/datetime.h"
#include "platform/ini.h"

namespace {

using e2e::Client;
using e2e::Login;
using e2e::Message;
using e2e::RunningServer;

constexpr char kPassword[] = "demo";

void Prepare(RunningServer& s) {
    e2e::WriteFile(s.dir / "ini/oper.ini",
                   "[LoadDataBase]\r\n1=object\r\n2=" + std::string(300, 'x') + "\r\n3=\r\n4=users\r\n");
    std::filesystem::create_directories(s.dir / "exe");
    e2e::WriteFile(s.dir / "exe/oper.exe", std::string("MZ\0\1program", 11));
    std::filesystem::create_directories(s.dir / "map/sub");
}

constexpr char kSetup[] = "[ClientPort]\r\nMaxFileSize=2048\r\nMapSyncMaxBytes=4096\r\n";

std::string I32(int32_t v) { return e2e::Raw<int32_t>(v); }
std::string F64(double v) { return e2e::Raw<double>(v); }

// Whether nothing answered the last request: the next one's answer comes
// first.
bool Unanswered(Client& c, int64_t counter) {
    std::string block(128, '\0');
    block[0] = '\xFF';
    block[1] = '\xBB';
    block[3] = '\x01';
    return c.Ask(0x0220003B, "", counter) == Message(0x0220003C, counter, block);
}

class ServiceCommandsE2E : public e2e::SharedServerTest<ServiceCommandsE2E> {
protected:
    static void SetUpTestSuite() { server_ = new RunningServer(kSetup, kPassword, Prepare); }
    // A kind-3 driver, registered.
    std::unique_ptr<Client> Driver() {
        auto c = std::make_unique<Client>(server_->clientPort);
        EXPECT_EQ(c->Ask(0x02000001, e2e::U16(3), 1).size(), 18u + 55u);
        return c;
    }

    std::unique_ptr<Client> LoggedIn(uint16_t kind = 1) {
        auto c = std::make_unique<Client>(server_->clientPort);
        EXPECT_TRUE(c->Ok());
        EXPECT_EQ(c->Ask(0x02000002, Login(kind, server_->Hash(kPassword)), 1).size(), 18u + 63u);
        return c;
    }
};


TEST_F(ServiceCommandsE2E, FixedBlockBasesAndUpdateFileOfTheProgram) {
    auto c = LoggedIn();
    std::string block(128, '\0');
    block[0] = '\xFF';
    block[1] = '\xBB';
    block[3] = '\x01';
    EXPECT_EQ(c->Ask(0x0220003B, "", 5), Message(0x0220003C, 5, block));
    // Keys 1 and 2 (cut to 255); the empty key 3 ends the list.
    EXPECT_EQ(c->Ask(0x02200044, "", 6), Message(0x02200045, 6, "object\r\n" + std::string(255, 'x') + "\r\n"));
    EXPECT_EQ(c->Ask(0x02200068, "", 7), Message(0x02200069, 7, std::string("MZ\0\1program", 11)));

    // A kind without an update file, and one without a settings file.
    auto other = std::make_unique<Client>(server_->clientPort);
    ASSERT_FALSE(other->Ask(0x02000001, e2e::U16(25), 1).empty());
    EXPECT_EQ(other->Ask(0x02200068, "", 8), Message(0x0220002B, 8, ""));
    ASSERT_TRUE(other->Send(0x02200044, "", 9));
    EXPECT_EQ(other->Ask(0x0220003B, "", 10), Message(0x0220003C, 10, block));  // 0x02200044 got nothing
}

TEST_F(ServiceCommandsE2E, ObjectCopyCostStatisticsAndBaseImage) {
    auto c = LoggedIn();
    std::string copy;
    platform::ByteWriter(copy).i32(1).i32(900).u8(0);
    EXPECT_EQ(c->Ask(0x0220006A, copy, 11), Message(0x0220002B, 11, ""));

    const std::string cost = c->Ask(0x02200072, "", 12);
    ASSERT_GE(cost.size(), 18u);
    EXPECT_EQ(cost.substr(0, 18), Message(0x02200074, 0, cost.substr(18)).substr(0, 18));

    std::string name;
    platform::ByteWriter(name).shortString("evclass", 8);
    const std::string image = c->Ask(0x02200051, name, 13);
    ASSERT_GT(image.size(), 18u);
    EXPECT_EQ(image, Message(0x02200052, 0, image.substr(18)));
}

// The 277-byte slot setting: String[8] base, slot, go, nn, ni, namen.
std::string SlotSetting(const std::string& base, uint8_t slot, const std::string& nn, const std::string& namen) {
    std::string p;
    platform::ByteWriter(p).shortString(base, 8).u8(slot).u8(1).shortString(nn, 4).shortString("ni", 4).shortString(namen, 255);
    return p;
}

TEST_F(ServiceCommandsE2E, TemplateSlotSettingWritesTheDescriptionAndReachesSubscribers) {
    auto c = LoggedIn();
    auto subscriber = LoggedIn();
    ASSERT_EQ(subscriber->Ask(0x0220000A, e2e::Str("sh000101", 8), 20),
              Message(0x0220000B, 20, e2e::Str("sh000101", 8)));
    const std::string gfb = server_->dir / "data/sh000101.gfb";
    const std::string before = e2e::ReadFile(gfb);

    // Control characters would add keys and sections of their own.
    const std::string setting = SlotSetting("sh000101", 3, "a\nb", "Slot\r\n[Main]\r\nType=1");
    ASSERT_EQ(setting.size(), 277u);
    EXPECT_EQ(c->Ask(0x0220004E, setting, 21), Message(0x0220004F, 21, ""));
    EXPECT_EQ(e2e::PollFor(*subscriber, 0x02200050, 10000), Message(0x02200050, 0, setting)) << server_->Log();
    ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::ReadFile(gfb) != before; })) << server_->Log();
    platform::IniFile desc(gfb);
    EXPECT_TRUE(desc.ReadBool("N3", "go", false));
    EXPECT_EQ(desc.ReadString("N3", "nn"), "ab");
    EXPECT_EQ(desc.ReadString("N3", "ni"), "ni");
    EXPECT_EQ(desc.ReadString("N3", "namen"), "Slot[Main]Type=1");
    EXPECT_EQ(desc.ReadInteger("Main", "Type", 0), 2);

    // No description file, a name outside the data folder, a slot outside
    // 1..16: answered, no file written; a short setting is not answered.
    EXPECT_EQ(c->Ask(0x0220004E, SlotSetting("nofile", 3, "x", "y"), 22), Message(0x0220004F, 22, ""));
    EXPECT_EQ(c->Ask(0x0220004E, SlotSetting("../setup", 3, "x", "y"), 23), Message(0x0220004F, 23, ""));
    EXPECT_EQ(c->Ask(0x0220004E, SlotSetting("sh000101", 17, "x", "y"), 24), Message(0x0220004F, 24, ""));
    ASSERT_TRUE(c->Send(0x0220004E, setting.substr(0, 276), 25));
    EXPECT_TRUE(Unanswered(*c, 26));
    ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::ReadFile(server_->dir / "dplog.log").find("Template slot event refused: slot 17") != std::string::npos; }))
        << server_->Log();
    EXPECT_FALSE(std::filesystem::exists(server_->dir / "data/nofile.gfb"));
    EXPECT_EQ(e2e::ReadFile(server_->dir / "setup.gfb"), "");
    EXPECT_EQ(desc.ReadString("N3", "nn"), "ab");
    EXPECT_NE(e2e::ReadFile(server_->dir / "dplog.log").find("Template slot event refused: base name ../setup"),
              std::string::npos);
    EXPECT_NE(server_->Log().find("Error $8072 template slot setting of 276 bytes"), std::string::npos);
}

TEST_F(ServiceCommandsE2E, MapUploadReplacesTheMapOnlyWhenTheWholeFileIsWritten) {
    auto c = LoggedIn();
    const std::string map = server_->dir / "map/plan.jpg";
    auto upload = [](const std::string& name, const std::string& bytes) { return e2e::Str(name, name.size()) + bytes; };
    EXPECT_EQ(c->Ask(0x02200057, upload("plan.jpg", "first"), 30), Message(0x0220005B, 30, ""));
    EXPECT_EQ(e2e::ReadFile(map), "first");
    EXPECT_EQ(c->Ask(0x02200057, upload("plan.jpg", "second"), 31), Message(0x0220005B, 31, ""));
    EXPECT_EQ(c->Ask(0x02200057, upload("sub/inner.jpg", "inner"), 32), Message(0x0220005B, 32, ""));
    EXPECT_EQ(e2e::ReadFile(server_->dir / "map/sub/inner.jpg"), "inner");

    struct Refused {
        std::string payload;
        int64_t counter;
    };
    const Refused refused[] = {
        {upload("../setup.ini", "x"), 33},             // outside the map folder
        {upload("/etc/passwd", "x"), 34},              // an absolute path
        {upload("plan.jpg", std::string(2049, 'z')), 35},  // over MaxFileSize
        {upload("nofolder/plan.jpg", "x"), 36},        // the write fails
        {"", 37},                                      // no name
        {std::string(1, '\x20') + "ab", 38},           // a name longer than the payload
    };
    for (const Refused& r : refused)
        EXPECT_EQ(c->Ask(0x02200057, r.payload, r.counter), Message(0x0220005C, r.counter, "")) << r.counter;
    EXPECT_EQ(e2e::ReadFile(map), "second");  // the old map stays
    EXPECT_NE(e2e::ReadFile(server_->dir / "setup.ini").substr(0, 6), "x");
    EXPECT_FALSE(std::filesystem::exists(server_->dir / "map/nofolder"));
}

TEST_F(ServiceCommandsE2E, MapSyncAnswersEachNameByItsSizeAndTime) {
    auto c = LoggedIn();
    const std::string dir = server_->dir / "map/";
    e2e::WriteFile(dir + "a.jpg", "aaaa");
    e2e::WriteFile(dir + "c.jpg", "cccccc");
    const time_t when = 1700000000;
    const utimbuf times{when, when};
    ASSERT_EQ(::utime((dir + "a.jpg").c_str(), &times), 0);
    ASSERT_EQ(::utime((dir + "c.jpg").c_str(), &times), 0);
    const double stamp = platform::LocalCalendarTime(when, 0);

    std::string list;
    platform::ByteWriter(list).shortString("a.jpg;b.jpg;../setup.ini;c.jpg", 255);
    // N claims nine entries; the payload holds five.  The fifth uses the
    // last name again.
    const std::string request = list + I32(9) + I32(4) + F64(stamp) + I32(4) + F64(stamp) + I32(0) + F64(0) +
                                I32(0) + F64(0) + I32(6) + F64(stamp);
    const std::string answer = list + I32(5) + I32(0) + F64(0) + I32(-1) + F64(0) + I32(-1) + F64(0) + I32(6) +
                               F64(stamp) + "cccccc" + I32(0) + F64(0);
    EXPECT_EQ(c->Ask(0x02200046, request, 40), Message(0x02200047, 0, answer));

    // The same size and another time, or the same time and another size:
    // the whole file.
    std::string one;
    platform::ByteWriter(one).shortString("a.jpg", 255);
    EXPECT_EQ(c->Ask(0x02200046, one + I32(1) + I32(4) + F64(stamp + 1.0 / 86400000), 41),
              Message(0x02200047, 0, one + I32(1) + I32(4) + F64(stamp) + "aaaa"));
    EXPECT_EQ(c->Ask(0x02200046, one + I32(1) + I32(3) + F64(stamp), 42),
              Message(0x02200047, 0, one + I32(1) + I32(4) + F64(stamp) + "aaaa"));
    // A negative N answers no entry.
    EXPECT_EQ(c->Ask(0x02200046, one + I32(-3) + I32(4) + F64(stamp), 43), Message(0x02200047, 0, one + I32(0)));

    // An answer over MapSyncMaxBytes, and a request without its count: no
    // answer.
    e2e::WriteFile(dir + "big.jpg", std::string(5000, 'b'));
    std::string big;
    platform::ByteWriter(big).shortString("big.jpg", 255);
    ASSERT_TRUE(c->Send(0x02200046, big + I32(1) + I32(0) + F64(0), 44));
    EXPECT_TRUE(Unanswered(*c, 45));
    ASSERT_TRUE(c->Send(0x02200046, big.substr(0, 200), 46));
    EXPECT_TRUE(Unanswered(*c, 47));
    EXPECT_NE(server_->Log().find("MapSyncMaxBytes"), std::string::npos) << server_->Log();
}

TEST_F(ServiceCommandsE2E, ForwardsReachEveryDriver) {
    auto c = LoggedIn();
    std::vector<std::unique_ptr<Client>> drivers;
    for (int i = 0; i < 3; ++i) drivers.push_back(Driver());
    for (uint32_t code : {0x0220009Fu, 0x02200054u}) {
        // The sender is answered once, in the request's header, whatever
        // the number of drivers.
        EXPECT_EQ(c->Ask(code, "payload", 50), Message(0x02000007, 50, ""));
        EXPECT_TRUE(Unanswered(*c, 51));
        for (auto& d : drivers) EXPECT_EQ(e2e::PollFor(*d, code, 10000), Message(code, 0, "payload"));
    }
}

// A server of its own, so that the target's id is one of the first two
// (the start's probe connection takes the other, in either order).
TEST(ServiceCommandsOwnServerE2E, ForwardToOneConnectionById) {
    RunningServer server(kSetup, kPassword, Prepare);
    auto target = std::make_unique<Client>(server.clientPort);
    ASSERT_EQ(target->Ask(0x02000001, e2e::U16(3), 1).size(), 18u + 55u);
    auto loggedIn = [&](int timeoutMs) {
        auto c = std::make_unique<Client>(server.clientPort, timeoutMs);
        EXPECT_EQ(c->Ask(0x02000002, Login(1, server.Hash(kPassword)), 1).size(), 18u + 63u);
        return c;
    };
    // Each id tried from a sender of its own: an id no client holds is not
    // answered, which ends that sender's wait.
    int32_t targetId = 0;
    for (int32_t id : {1, 2}) {
        auto c = loggedIn(3000);
        const std::string payload = I32(id) + "hello";
        if (c->Ask(0x0220006E, payload, 60) != Message(0x02000007, 60, "")) continue;
        EXPECT_EQ(e2e::PollFor(*target, 0x0220006E, 10000), Message(0x0220006E, 0, payload)) << server.Log();
        targetId = id;
        break;
    }
    ASSERT_NE(targetId, 0) << server.Log();

    // An id no client held, and a payload without an id: no answer.
    auto c = loggedIn(5000);
    ASSERT_TRUE(c->Send(0x0220006E, I32(1 << 30) + "x", 62));
    EXPECT_TRUE(Unanswered(*c, 63));
    ASSERT_TRUE(c->Send(0x0220006E, "ab", 64));
    EXPECT_TRUE(Unanswered(*c, 65));
    EXPECT_EQ(e2e::PollFor(*target, 0x0220006E, 300), "");
}

}  // namespace
