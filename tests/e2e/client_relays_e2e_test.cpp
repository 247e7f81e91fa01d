// The relays between clients and the lists of connections of the real
// server: kind-3, kind-31 and numbered kind-32 targets, the answer per
// target, the kind-32 list and the incoming fire-service and police links
// of the card container, each answer compared whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "e2e_support.h"
#include "platform/bytes.h"

namespace {

using e2e::Client;
using e2e::Message;
using e2e::RunningServer;
using e2e::ServerStart;

constexpr char kPassword[] = "demo";

std::string I32(int32_t v) { return e2e::Raw<int32_t>(v); }

// Links of the card container: an incoming fire-service link, an incoming
// and an outgoing police link, and a second incoming police link.
void AddLinks(const std::string& dir) {
    e2e::AddRemoteLinks(dir, {
                                 {true, 1, "10.0.0.9", 0, "fire", 11},
                                 {false, 2, "127.0.0.1", e2e::FreePort(), "outgoing", 33},
                                 {true, 2, "10.0.0.9", 0, "police", 22},
                                 {true, 2, "10.0.0.9", 0, "second", 44},
                             });
}

class ClientRelaysE2E : public e2e::SharedServerTest<ClientRelaysE2E> {
protected:
    static void SetUpTestSuite() {
        ServerStart start;
        start.prepare = AddLinks;
        server_ = new RunningServer(start);
    }
    std::unique_ptr<Client> LoggedIn() {
        auto c = std::make_unique<Client>(server_->clientPort);
        EXPECT_EQ(c->Ask(0x02000002, e2e::Login(1, server_->Hash(kPassword)), 1).size(), 18u + 63u);
        return c;
    }
    std::unique_ptr<Client> Registered(uint16_t kind) {
        auto c = std::make_unique<Client>(server_->clientPort);
        EXPECT_EQ(c->Ask(0x02000001, e2e::U16(kind), 1).size(), 18u + 55u);
        return c;
    }
    // A kind-32 client with its number and first status text.
    std::unique_ptr<Client> Numbered(int32_t number, const std::string& name, uint8_t flag) {
        auto c = Registered(32);
        EXPECT_EQ(c->Ask(0x0220008D, I32(number), 2), Message(0x0220002B, 2, ""));
        EXPECT_EQ(c->Ask(0x02200062, e2e::Str(name, 6) + std::string(1, static_cast<char>(flag)), 3),
                  Message(0x0220002B, 3, ""));
        return c;
    }
};

TEST_F(ClientRelaysE2E, RelayToEveryClientOfTheKindAnswersOncePerTarget) {
    auto sender = LoggedIn();
    // No target yet.
    EXPECT_EQ(sender->Ask(0x02200091, "abc", 40), Message(0x0220002B, 40, ""));

    auto a = Registered(3);
    auto b = Registered(3);
    auto skd = Registered(31);
    // One 0x02000007 for each target, in a fresh header (counter 0).
    EXPECT_EQ(sender->Ask(0x02000006, "abc", 41), Message(0x02000007, 0, ""));
    EXPECT_EQ(sender->Receive(), Message(0x02000007, 0, ""));
    EXPECT_EQ(e2e::PollFor(*a, 0x02000006, 10000), Message(0x02000006, 0, "abc"));
    EXPECT_EQ(e2e::PollFor(*b, 0x02000006, 10000), Message(0x02000006, 0, "abc"));

    EXPECT_EQ(sender->Ask(0x02200091, "", 42), Message(0x02000007, 0, ""));
    EXPECT_EQ(e2e::PollFor(*skd, 0x02200091, 10000), Message(0x02200091, 0, ""));
    // The kind-31 client got nothing of the kind-3 relay, and the drivers
    // nothing of the kind-31 one.
    EXPECT_EQ(e2e::PollFor(*skd, 0x02000006, 300), "");
    EXPECT_EQ(e2e::PollFor(*a, 0x02200091, 300), "");
}

TEST_F(ClientRelaysE2E, NumberedRelayReachesTheFirstMatchingClientAndTheListShowsThemAll) {
    auto sender = LoggedIn();
    EXPECT_EQ(sender->Ask(0x0220008E, "", 50), Message(0x0220008F, 50, ""));

    auto first = Numbered(5, "drvA", 1);
    auto second = Numbered(5, "drivers", 0);  // String[6]: "driver"
    auto other = Numbered(-6, "x", 2);

    // The list: the request's counter, start byte 0xFF; 33 bytes a client,
    // in slot order (which slots the three got depends on when earlier
    // connections were released).
    auto entry = [](const std::string& name, uint8_t flag, int32_t number) {
        return e2e::Str("127.0.0.1", 20) + e2e::Str(name, 6) + std::string(1, static_cast<char>(flag)) + I32(number);
    };
    const std::string list = sender->Ask(0x0220008E, "", 55);
    ASSERT_EQ(list.size(), 18u + 3 * 33u);
    EXPECT_EQ(list.substr(0, 18), Message(0x0220008F, 55, list.substr(18)).substr(0, 18));
    std::vector<std::string> entries;
    for (size_t at = 18; at < list.size(); at += 33) entries.push_back(list.substr(at, 33));
    std::vector<std::string> want{entry("drvA", 1, 5), entry("driver", 0, 5), entry("x", 2, -6)};
    std::vector<std::string> got = entries;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);

    // The numbered relay goes to the first of the two number-5 clients in
    // slot order only.
    const bool firstIsLower =
        std::find(entries.begin(), entries.end(), entry("drvA", 1, 5)) <
        std::find(entries.begin(), entries.end(), entry("driver", 0, 5));
    Client& lower = firstIsLower ? *first : *second;
    Client& higher = firstIsLower ? *second : *first;
    EXPECT_EQ(sender->Ask(0x02200090, I32(5) + "go", 51), Message(0x02000007, 0, ""));
    EXPECT_EQ(e2e::PollFor(lower, 0x02200090, 10000), Message(0x02200090, 0, I32(5) + "go"));
    EXPECT_EQ(e2e::PollFor(higher, 0x02200090, 300), "");
    EXPECT_EQ(sender->Ask(0x02200090, I32(-6), 52), Message(0x02000007, 0, ""));
    EXPECT_EQ(e2e::PollFor(*other, 0x02200090, 10000), Message(0x02200090, 0, I32(-6)));

    // No such number, and a payload too short for one: nothing relayed.
    EXPECT_EQ(sender->Ask(0x02200090, I32(9) + "go", 53), Message(0x0220002B, 53, ""));
    EXPECT_EQ(sender->Ask(0x02200090, "ab", 54), Message(0x0220002B, 54, ""));
}

TEST_F(ClientRelaysE2E, LinkListsShowTheIncomingLinksOfTheirKind) {
    auto c = Registered(1);
    auto entry = [](int32_t key, const std::string& name) {
        return std::string(1, '\0') + I32(key) + e2e::Raw<double>(0) + e2e::Str(name, name.size());
    };
    EXPECT_EQ(c->Ask(0x02200095, "", 60), Message(0x02200096, 0, entry(11, "fire")));
    EXPECT_EQ(c->Ask(0x0220009A, "", 61), Message(0x0220009B, 0, entry(22, "police") + entry(44, "second")));
}

}  // namespace
