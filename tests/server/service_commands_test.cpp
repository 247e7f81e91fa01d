// The service commands' posts to the database thread's ring: a full ring is
// retried for up to a second; a post that never fits is logged and the
// command is not answered as done.
#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "server/client_port.h"
#include "server/service_commands.h"
#include "tests/server/client_port_fixture.h"

namespace c = server::client_codes;
using porttest::PortTest;

namespace {

struct ServicePosts : PortTest {
    void SetUp() override {
        PortTest::SetUp();
        server::InstallServiceCommands(*port, {workDir, 1 << 20, workDir, 1 << 20});
        host.serveDb = [](const std::string& packet, std::string& out) {
            if (packet.empty() || static_cast<uint8_t>(packet[0]) != 0xF6) return false;
            platform::ByteWriter(out).u8(1).shortString("Operator", 20).u8(3).zeros(33);
            return true;
        };
        client = Connect();
        std::string login;
        platform::ByteWriter(login).u16(1).lengthString("AB");
        EXPECT_EQ(client->Ask(c::kLogin, login)->header.MsgCode, c::kAccessGranted);
    }
    std::unique_ptr<porttest::PortClient> client;
};

TEST_F(ServicePosts, AFullRingIsRetriedThenTheCommandGoesUnanswered) {
    std::string slot;
    platform::ByteWriter(slot).shortString("sh000101", 8).u8(3).u8(1).shortString("a", 4).shortString("b", 4).shortString(
        "c", 255);
    const struct {
        uint32_t code;
        std::string payload;
        uint32_t answer;
        uint8_t event;
        const char* tag;
    } cases[] = {
        {0x0220004E, slot, 0x0220004F, 0xB2, "Error $8072"},
        {0x0220006A, std::string(9, '\1'), c::kDone, 0xB5, "Error $6071"},
    };
    for (const auto& k : cases) {
        // Refused twice, then taken: answered, posted once.
        const size_t before = host.Events().size();
        host.refuseEvents = 2;
        auto answer = client->Ask(k.code, k.payload, 5);
        ASSERT_TRUE(answer) << std::hex << k.code;
        EXPECT_EQ(answer->header.MsgCode, k.answer);
        EXPECT_EQ(answer->header.MsgCounter, 5);
        ASSERT_EQ(host.Events().size(), before + 1);
        EXPECT_EQ(host.Events().back(), std::string(1, static_cast<char>(k.event)) + "\x02" + k.payload);

        // Never taken: logged, and the next command's answer comes first.
        host.refuseEvents = -1;
        ASSERT_TRUE(client->Send(k.code, k.payload, 6));
        auto next = client->Ask(0x0220003B, "", 7);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->header.MsgCode, 0x0220003Cu);
        EXPECT_TRUE(host.Logged(k.tag)) << std::hex << k.code;
        EXPECT_EQ(host.Events().size(), before + 1);
        host.refuseEvents = 0;
    }
}

}  // namespace
