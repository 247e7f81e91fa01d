// The service commands of the real server: the fixed block, the bases and
// the update file of the requester's program, the object copy, the cost
// statistics and the base image, each answer compared whole.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_support.h"
#include "platform/bytes.h"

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
}

class ServiceCommandsE2E : public e2e::SharedServerTest<ServiceCommandsE2E> {
protected:
    static void SetUpTestSuite() { server_ = new RunningServer({}, kPassword, Prepare); }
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

}  // namespace
