// 02: the client port of the real server: registration, unknown codes,
// polls and the 250-message cut, login accepted and refused, the access
// rules and their refusals, the privileged kinds, the watchdog.  The bytes
// the server sends are compared whole.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "e2e_support.h"
#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "platform/ini.h"
#include "protocol/framing.h"
#include "protocol/message.h"
#include "tables/cipher.h"
#include "tables/cipher_settings.h"

namespace {

using e2e::Client;
using e2e::RunningServer;
using e2e::kPassword;

using e2e::Login;
using e2e::Message;
using e2e::U16;

std::string DeskLogin(std::string_view hash) {
    std::string p;
    platform::ByteWriter(p).u16(36).u16(8).u16(0).u16(0).u16(1).lengthString(hash);
    return p;
}

class ClientPortE2E : public e2e::SharedServerTest<ClientPortE2E> {
protected:
    static void SetUpTestSuite() { server_ = new RunningServer(); }
    std::unique_ptr<Client> Connect() {
        auto c = std::make_unique<Client>(server_->clientPort);
        EXPECT_TRUE(c->Ok());
        return c;
    }

private:
};


TEST_F(ClientPortE2E, RegistrationAnswer) {
    auto c = Connect();
    // 0x02000003, 55 bytes, the request's counter, then 55 zero bytes.
    EXPECT_EQ(c->Ask(0x02000001, U16(1), 0x0102030405060708),
              Message(0x02000003, 0x0102030405060708, std::string(55, '\0')));
    // Without a kind: no answer; the next answer is the keep-alive's.
    ASSERT_TRUE(c->Send(0x02000001, "", 2));
    EXPECT_EQ(c->Ask(0x0300000E, "", 3), Message(0x0300000E, 3, ""));
}

TEST_F(ClientPortE2E, UnknownCodeAnswer) {
    auto c = Connect();
    ASSERT_FALSE(c->Ask(0x02000001, U16(1), 1).empty());
    EXPECT_EQ(c->Ask(0x12345678, "whatever", 4711), Message(0x02200066, 4711, ""));
    // A request that starts with 0xF0 is taken like one with 0xFF; this
    // answer forces 0xFF.
    protocol::MessageHeader h = protocol::MessageHeader::Fresh(0x7FFF0000, 0, 12);
    h.StartByte = 0xF0;
    ASSERT_TRUE(c->SendRaw(protocol::BuildMessage(h, "")));
    EXPECT_EQ(c->Receive(), Message(0x02200066, 12, ""));
}

TEST_F(ClientPortE2E, EmptyPolls) {
    auto c = Connect();
    ASSERT_FALSE(c->Ask(0x02000001, U16(21), 1).empty());
    EXPECT_EQ(c->Ask(0x02000000, "", 99), Message(0x02000000, 99, ""));
    const std::string timed = c->Ask(0x0220003F, "", 100);
    ASSERT_EQ(timed.size(), 26u);
    EXPECT_EQ(timed.substr(0, 18), Message(0x0220003F, 100, std::string(8, '\0')).substr(0, 18));
    platform::ByteReader r(std::string_view(timed).substr(18));
    EXPECT_LT(std::abs(r.f64() - platform::Now()), 10.0 / 86400);
}

TEST_F(ClientPortE2E, LoginAcceptedAndRefused) {
    auto c = Connect();
    const std::string hash = Server().Hash(kPassword);
    // Refused: no user has that password.
    EXPECT_EQ(c->Ask(0x0220003A, DeskLogin(Server().Hash("wrong")), 5), Message(0x02000004, 5, ""));
    // Accepted: name, level, 33 zero bytes (nothing of the request comes
    // back), then the server's time.
    const double before = platform::Now();
    const std::string m = c->Ask(0x02000002, Login(1, hash), 6);
    const double after = platform::Now();
    ASSERT_EQ(m.size(), 18u + 63u);
    std::string expected;
    platform::ByteWriter(expected).shortString("Administrator", 20).u8(0).zeros(33);
    EXPECT_EQ(m.substr(0, 18 + 55), Message(0x02000003, 6, expected + std::string(8, '\0')).substr(0, 18 + 55));
    platform::ByteReader t(std::string_view(m).substr(18 + 55));
    const double stamp = t.f64();
    EXPECT_GE(stamp, before - 2.0 / 86400);
    EXPECT_LE(stamp, after + 2.0 / 86400);
}

TEST_F(ClientPortE2E, FullPollsCutAt250) {
    auto c = Connect();
    const std::string hash = Server().Hash(kPassword);
    // Every accepted login of the police desk queues the server cards.
    std::string first;
    for (int i = 0; i < 300; ++i) {
        const std::string answer = c->Ask(0x0220003A, DeskLogin(hash), 1000 + i);
        ASSERT_EQ(answer.size(), 81u) << i;
    }
    const std::string poll1 = c->Ask(0x02000000, "", 7);
    ASSERT_GT(poll1.size(), 19u);
    auto h = protocol::MessageHeader::Decode(poll1);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->MsgCode, 0x02000000u);
    EXPECT_EQ(h->MsgCounter, 7);
    EXPECT_EQ(static_cast<size_t>(h->PayloadLength), poll1.size() - 18);
    EXPECT_EQ(static_cast<uint8_t>(poll1[18]), 250);
    // The messages follow back to back, each whole, in the order queued
    // (each carries the counter of the login that queued it).
    size_t at = 19;
    for (int i = 0; i < 250; ++i) {
        auto inner = protocol::MessageHeader::Decode(std::string_view(poll1).substr(at));
        ASSERT_TRUE(inner) << i;
        EXPECT_EQ(inner->MsgCode, 0x02200099u);
        EXPECT_EQ(inner->MsgCounter, 1000 + i);
        at += 18 + static_cast<size_t>(inner->PayloadLength);
    }
    EXPECT_EQ(at, poll1.size());
    const std::string poll2 = c->Ask(0x02000000, "", 8);
    ASSERT_GT(poll2.size(), 19u);
    EXPECT_EQ(static_cast<uint8_t>(poll2[18]), 50);
    EXPECT_EQ(c->Ask(0x02000000, "", 9), Message(0x02000000, 9, ""));
}

TEST_F(ClientPortE2E, RefusalsBeforeRegistrationAndLogin) {
    auto c = Connect();
    // Nothing but the session commands before a registration or login.
    EXPECT_EQ(c->Ask(0x02000000, "", 21), Message(0x02200066, 21, ""));
    EXPECT_EQ(c->Ask(0x02200065, "\x01", 22), Message(0x02200066, 22, ""));
    EXPECT_EQ(c->Ask(0x03000000, "event", 23), Message(0x02200066, 23, ""));
    // Registered with kind 0: still no device messages.
    ASSERT_FALSE(c->Ask(0x02000001, U16(0), 24).empty());
    EXPECT_EQ(c->Ask(0x03000000, "event", 25), Message(0x02200066, 25, ""));
    // Registered as a driver: its own attributes are served, a text command
    // and a relay to drivers are not (no login).
    ASSERT_FALSE(c->Ask(0x02000001, U16(21), 26).empty());
    EXPECT_EQ(c->Ask(0x02200065, "\x03", 27), Message(0x0220002B, 27, ""));
    EXPECT_EQ(c->Ask(0x0220008D, std::string("\x05\x00\x00\x00", 4), 28), Message(0x0220002B, 28, ""));
    EXPECT_EQ(c->Ask(0x02200099, "cmd", 29), Message(0x02200066, 29, ""));
    EXPECT_EQ(c->Ask(0x0220009F, "arm", 30), Message(0x02200066, 30, ""));
    EXPECT_EQ(c->Ask(0x02200007, "rec", 31), Message(0x02200066, 31, ""));

    const std::string log = Server().Log();
    for (const char* line : {"0x02000000 not registered", "0x02200065 not registered", "0x03000000 not registered",
                             "0x03000000 registered with kind 0", "0x02200099 not logged in",
                             "0x0220009F not logged in", "0x02200007 not logged in"})
        EXPECT_NE(log.find(platform::W("Команда отклонена - ") + line), std::string::npos) << line;
}

TEST_F(ClientPortE2E, WatchdogClosesASilentUnregisteredConnectionAfterSixSeconds) {
    // The time is taken before connecting, so the slot's connect stamp
    // cannot be earlier.
    const auto start = std::chrono::steady_clock::now();
    auto c = Connect();
    ASSERT_TRUE(c->ClosedWithin(12000));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Not before 6,000 ms of silence, and within a few watchdog periods after.
    EXPECT_GE(ms, 6000);
    EXPECT_LE(ms, 6000 + 2000);
    EXPECT_NE(Server().Log().find(platform::W("Отключаем клиента от баз 4 - 127.0.0.1")), std::string::npos);
}

TEST(ClientPortTrusted, PrivilegedKindsOnlyFromTheSettingsAddresses) {
    RunningServer server("[ClientPort]\r\nTrustedAddresses=10.99.99.99\r\n");
    Client c(server.clientPort);
    ASSERT_TRUE(c.Ok());
    for (uint16_t kind : {30, 3, 43})
        EXPECT_EQ(c.Ask(0x02000001, U16(kind), kind), Message(0x02200066, kind, "")) << kind;
    // None of them registered the connection.
    EXPECT_EQ(c.Ask(0x02000000, "", 50), Message(0x02200066, 50, ""));
    // A login stating such a kind is refused.
    EXPECT_EQ(c.Ask(0x02000002, Login(30, server.Hash(kPassword)), 51), Message(0x02000005, 51, ""));
    // Another kind registers as usual.
    EXPECT_EQ(c.Ask(0x02000001, U16(1), 52), Message(0x02000003, 52, std::string(55, '\0')));
    EXPECT_NE(server.Log().find(platform::W("Регистрация отклонена - вид 30")), std::string::npos);
}

}  // namespace
