// 03: the real server with its window and status timer: offscreen without
// --headless it serves and ends cleanly; without a display it says so and
// serves headless; duty operators' polls carry the driver table twice a
// second with a connected driver's entry filled; a linked server gets the
// card push every 30 seconds, empty once it acknowledged the revision.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <thread>

#include "e2e_support.h"
#include "platform/bytes.h"
#include "platform/tcp.h"
#include "protocol/framing.h"
#include "protocol/message.h"
#include "tables/field_types.h"
#include "tables/record_container.h"

namespace {

using e2e::Client;
using e2e::RunningServer;
using e2e::ServerStart;
using Clock = std::chrono::steady_clock;

std::string U16(uint16_t v) {
    std::string s;
    platform::ByteWriter(s).u16(v);
    return s;
}

// The messages of a poll's answer (count byte, then whole messages).
std::vector<std::string> PolledMessages(const std::string& poll) {
    std::vector<std::string> out;
    if (poll.size() <= 19) return out;
    size_t at = 19;
    while (at + 18 <= poll.size()) {
        auto h = protocol::MessageHeader::Decode(std::string_view(poll).substr(at));
        if (!h || h->PayloadLength < 0 || at + 18 + static_cast<size_t>(h->PayloadLength) > poll.size()) break;
        out.push_back(poll.substr(at, 18 + static_cast<size_t>(h->PayloadLength)));
        at += 18 + static_cast<size_t>(h->PayloadLength);
    }
    return out;
}

uint32_t CodeOf(const std::string& m) {
    auto h = protocol::MessageHeader::Decode(m);
    return h ? h->MsgCode : 0;
}

TEST(StatusWindowE2E, OffscreenWindowServesAndEndsWithStatusZero) {
    ServerStart start;
    start.headless = false;
    start.env = {"QT_QPA_PLATFORM=offscreen", "DISPLAY", "WAYLAND_DISPLAY"};
    RunningServer server(start);
    Client c(server.clientPort);
    ASSERT_TRUE(c.Ok());
    EXPECT_FALSE(c.Ask(0x02000001, U16(1), 1).empty());
    EXPECT_EQ(server.Log().find("No window"), std::string::npos) << server.Log();
    server.process->Signal(SIGTERM);
    ASSERT_TRUE(server.process->Wait(10000)) << server.process->Output();
    EXPECT_EQ(server.process->ExitCode(), 0) << server.process->Output();
}

TEST(StatusWindowE2E, WithoutADisplayItSaysSoOnceAndServesHeadless) {
    ServerStart start;
    start.headless = false;
    start.env = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
    RunningServer server(start);
    Client c(server.clientPort);
    ASSERT_TRUE(c.Ok());
    EXPECT_FALSE(c.Ask(0x02000001, U16(1), 1).empty());
    const std::string log = server.Log();
    const size_t at = log.find("No window: no display is set");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("No window", at + 1), std::string::npos);
    EXPECT_NE(server.process->Output().find("No window: no display is set"), std::string::npos);
    // An X display nobody serves: the same fallback.
    ServerStart unreachable;
    unreachable.headless = false;
    unreachable.env = {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY=:987"};
    RunningServer other(unreachable);
    Client d(other.clientPort);
    ASSERT_TRUE(d.Ok());
    EXPECT_NE(other.Log().find("No window: the X display :987 cannot be opened"), std::string::npos) << other.Log();
}

TEST(StatusWindowE2E, DutyOperatorsGetTheDriverTableTwiceASecondWithTheDriversEntry) {
    RunningServer server("5=21\r\n");
    Client driver(server.clientPort);
    ASSERT_FALSE(driver.Ask(0x02000001, U16(21), 1).empty());
    ASSERT_FALSE(driver.Ask(0x02200065, std::string(1, '\x05'), 2).empty());  // "my number is 5"
    Client op(server.clientPort);
    ASSERT_FALSE(op.Ask(0x02000001, U16(1), 1).empty());
    // Polls until the first table comes (a loaded machine may hold the
    // server's timers back at first), then over three seconds.
    std::vector<std::string> tables;
    int counter = 10;
    auto pollTables = [&] {
        std::vector<std::string> got;
        for (const std::string& m : PolledMessages(op.Ask(0x02000000, "", counter++)))
            if (CodeOf(m) == 0x0220006D) got.push_back(m);
        return got;
    };
    bool first = false;
    for (const auto start = Clock::now(); !first && Clock::now() - start < std::chrono::seconds(15);) {
        first = !pollTables().empty();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(first) << server.Log();
    const auto begin = Clock::now();
    while (Clock::now() - begin < std::chrono::milliseconds(3000)) {
        for (std::string& m : pollTables()) tables.push_back(std::move(m));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Two a second, give or take a tick at either end.
    EXPECT_GE(tables.size(), 5u);
    EXPECT_LE(tables.size(), 7u);
    ASSERT_FALSE(tables.empty());
    // One entry: connected, number 5, kind 21, the driver's connection.
    const std::string& last = tables.back();
    ASSERT_EQ(last.size(), 18u + 24u);
    platform::ByteReader in(std::string_view(last).substr(18));
    EXPECT_EQ(in.u8(), 1);
    EXPECT_EQ(in.u8(), 5);
    EXPECT_EQ(in.i16(), 21);
    EXPECT_GT(in.f64(), 40000.0);      // its connect time
    in.i64();                          // its message count
    EXPECT_GT(in.i32(), 0);            // its connection id
}

// A linked server that takes the link client's messages and answers each.
class FakeLinkPeer {
public:
    FakeLinkPeer() {
        server_.OnExecute = [this](const std::shared_ptr<platform::TcpConnection>& conn) { Serve(conn); };
        EXPECT_TRUE(server_.Start(static_cast<uint16_t>(port), "127.0.0.1"));
    }
    ~FakeLinkPeer() { server_.Stop(); }

    // Waits for the next message; "" after the bound.
    std::string Next(int boundMs) {
        std::unique_lock<std::mutex> g(lock_);
        cv_.wait_for(g, std::chrono::milliseconds(boundMs), [this] { return !received_.empty(); });
        if (received_.empty()) return {};
        std::string m = received_.front();
        received_.erase(received_.begin());
        return m;
    }

    int port = e2e::FreePort();

private:
    void Serve(const std::shared_ptr<platform::TcpConnection>& conn) {
        protocol::TransportState state;
        protocol::FramingOptions opts = protocol::FramingOptions::ServerPort();
        std::string message;
        if (!protocol::ReceiveFramed(*conn, state, opts, message).complete || message.size() < 18) {
            conn->Disconnect();
            return;
        }
        // A card push is acknowledged with the revision its group "co"
        // carries (an empty push: the last one seen).
        std::string answer;
        if (CodeOf(message) == 3) {
            TGFDataS card;
            if (message.size() > 18 && card.LoadFromBytes(std::string_view(message).substr(18)) &&
                card.GroupIndex("co") >= 0)
                revision_ = card.GetInteger(card.GroupIndex("co"), 1, 0);
            platform::ByteWriter(answer).i32(revision_);
            answer = protocol::BuildFresh(0x0700000D, answer);
        } else {
            answer = protocol::BuildFresh(0x0700000E, "");  // means nothing to the link client
        }
        protocol::SendFramed(*conn, state, opts, answer);
        std::lock_guard<std::mutex> g(lock_);
        received_.push_back(message);
        cv_.notify_all();
    }

    platform::TcpServer server_;
    int32_t revision_ = 0;  // the connection threads take turns
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<std::string> received_;
};

TEST(StatusWindowE2E, ALinkedServerGetsTheCardPushEveryThirtySeconds) {
    FakeLinkPeer peer;
    ServerStart start;
    // One outgoing fire-service link to the peer, in the card container.
    start.prepare = [&peer](const std::string& dir) {
        e2e::AddRemoteLinks(dir, {{false, 1, "127.0.0.1", peer.port, "peer", 77}});
    };
    RunningServer server(start);
    const auto started = Clock::now();

    // The first push: the whole card, about 30 s after the start.
    std::string push;
    for (std::string m; (m = peer.Next(45000)).size();)
        if (CodeOf(m) == 3) {
            push = m;
            break;
        }
    ASSERT_FALSE(push.empty()) << server.Log();
    EXPECT_GE(Clock::now() - started, std::chrono::seconds(28));
    TGFDataS card;
    ASSERT_TRUE(card.LoadFromBytes(std::string_view(push).substr(18)));
    const int32_t co = card.GroupIndex("co");
    ASSERT_GE(co, 0);
    const int32_t revision = card.GetInteger(co, 1, 0);
    EXPECT_GE(revision, 1);
    const int32_t main = card.GroupIndex("main");
    ASSERT_GE(main, 0);
    EXPECT_EQ(card.GetInteger(main, 1, 0), 2);  // the demo's own number

    // Acknowledged with that revision: the next push, 30 s later, has no
    // payload.
    std::string next;
    for (std::string m; (m = peer.Next(45000)).size();)
        if (CodeOf(m) == 3) {
            next = m;
            break;
        }
    ASSERT_FALSE(next.empty()) << server.Log();
    EXPECT_GE(Clock::now() - started, std::chrono::seconds(58));
    auto h = protocol::MessageHeader::Decode(next);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->PayloadLength, 0);
    EXPECT_EQ(next.size(), 18u);
}

}  // namespace
