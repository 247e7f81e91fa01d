// A desk core on a socket pair: the main thread's loop on a thread of its
// own, `cl` started with short waits, and the server's end of each
// connection `cl` opens as the test's peer (or, without socket pairs, real
// TCP connections to the "ServerHost" of the setup given).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <optional>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "desk/cl.h"
#include "desk/desk_main.h"
#include "platform/event_loop.h"
#include "protocol/framing.h"
#include "protocol/message.h"
#include "tests/support/net.h"
#include "tests/support/temp_dir.h"
#include "tests/tables/client_table_fixture.h"

namespace desk_test {

inline bool WaitFor(const std::function<bool()>& pred, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

class RecordingViews : public desk::DeskViews {
public:
    void LoginStatus(const std::string& text) override {
        std::lock_guard<std::mutex> g(lock);
        statuses.push_back(text);
    }
    void LoginShown(bool shown) override {
        if (shown) ++loginShown;
    }
    std::mutex lock;
    std::vector<std::string> statuses;
    std::atomic<int> loginShown{0};  // times the login form came back
};

// The server's side of one connection.
class Peer {
public:
    explicit Peer(std::shared_ptr<platform::TcpConnection> c) : conn(std::move(c)) {}
    // The next whole message from the desk ("" when none within the wait).
    std::string Receive(int ms = 3000) {
        protocol::FramingOptions o = protocol::FramingOptions::PlainClient(ms);
        std::string m;
        protocol::ReceiveFramed(*conn, state, o, m);
        return m;
    }
    // Receives until a message of that code came; its payload (or nullopt).
    std::optional<std::string> Expect(uint32_t code, int ms = 3000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            std::string m = Receive(ms);
            auto h = protocol::MessageHeader::Decode(m);
            if (!h) return std::nullopt;
            if (h->MsgCode == code) return std::string(protocol::MessagePayload(m));
            // Every other request gets an empty answer, so the desk goes on.
            if (h->MsgCode != desk::code::kPoll) Send(0x02200066, {});
            else Send(desk::code::kPoll, {});
        }
        return std::nullopt;
    }
    bool Send(uint32_t code, std::string_view payload) {
        return SendRaw(protocol::BuildFresh(code, payload));
    }
    bool SendRaw(std::string_view message) {
        protocol::FramingOptions o = protocol::FramingOptions::PlainClient(3000);
        return protocol::SendFramed(*conn, state, o, message).complete;
    }
    std::shared_ptr<platform::TcpConnection> conn;
    protocol::TransportState state;
};

class DeskRig {
public:
    explicit DeskRig(const std::string& setup = "[ServerHost]\r\nAddress=127.0.0.1\r\nPort=4000\r\n",
                     desk::ClTimings t = {50, 300, 1000, 500}, bool socketPairs = true) {
        std::ofstream(dir / "setup.ini", std::ios::binary) << setup;
        main = std::make_unique<desk::DeskMain>(loop, views, dir.path());
        net = std::make_unique<desk::cl>(*main, dir.path(), t);
        main->Attach(net.get());
        main->JournalFolder = desk::JournalFolderName(net->Host());
        main->Exit = [this](int code) { exitCode = code; };
        if (socketPairs) net->SetConnector([this](const std::string&, uint16_t, int) -> std::shared_ptr<platform::TcpConnection> {
            std::lock_guard<std::mutex> g(lock);
            ++attempts;
            if (refuse) return nullptr;
            auto pair = std::make_shared<testsupport::SocketPair>();
            peers.push_back(std::make_shared<Peer>(pair->b));
            return pair->a;
        });
        loopThread = std::thread([this] { loop.Run(); });
        net->Start();
    }
    ~DeskRig() {
        net->RequestGoodbye();
        loop.Quit();
        loopThread.join();
        net->Join();
        net.reset();
        main.reset();
    }
    // Runs fn on the main thread and waits for it.
    void OnMain(std::function<void()> fn) { loop.Synchronize(std::move(fn)); }
    template <typename T>
    T Read(std::function<T()> fn) {
        T v{};
        OnMain([&] { v = fn(); });
        return v;
    }
    std::shared_ptr<Peer> PeerAt(size_t k, int ms = 3000) {
        WaitFor([&] {
            std::lock_guard<std::mutex> g(lock);
            return peers.size() > k;
        }, ms);
        std::lock_guard<std::mutex> g(lock);
        return peers.size() > k ? peers[k] : nullptr;
    }
    int Attempts() {
        std::lock_guard<std::mutex> g(lock);
        return attempts;
    }
    // Presses "Ок" with that password; the peer of the new connection.
    std::shared_ptr<Peer> Login(const std::string& password) {
        const size_t k = [&] {
            std::lock_guard<std::mutex> g(lock);
            return peers.size();
        }();
        OnMain([&] {
            main->Password = password;
            main->OkClick();
        });
        return PeerAt(k);
    }

    testsupport::TempDir dir;
    platform::EventLoop loop;
    RecordingViews views;
    std::unique_ptr<desk::DeskMain> main;
    std::unique_ptr<desk::cl> net;
    std::thread loopThread;
    std::atomic<int> exitCode{-1};
    std::mutex lock;
    std::deque<std::shared_ptr<Peer>> peers;
    int attempts = 0;
    bool refuse = false;
};

// mvd: n_abs, p_d and "name" (int) of three records.
inline std::vector<client_test::Block> MvdBlocks() {
    auto b = client_test::SystemBlocks({11, 12, 13}, {0, 0, 0});
    b.push_back({client_test::D(3, "status", 1, 4), client_test::I32(1) + client_test::I32(2) + client_test::I32(3)});
    return b;
}

// Logs in and loads "mvd" (a whole table that wants a subscription) and
// "evclass" (columns); the peer of the connection, the desk loaded.
inline std::shared_ptr<Peer> LoginAndLoad(DeskRig& rig, const std::string& texts = "res15=fifteen\r\n") {
    auto peer = rig.Login("demo");
    EXPECT_TRUE(peer);
    if (!peer) return nullptr;
    EXPECT_TRUE(peer->Expect(desk::code::kLogin));
    peer->Send(desk::code::kAccessGranted, std::string(63, '\x07'));
    EXPECT_TRUE(peer->Expect(desk::code::kTextsRequest));
    peer->Send(desk::code::kTexts, texts);
    EXPECT_TRUE(peer->Expect(desk::code::kTableListRequest));
    peer->Send(desk::code::kTableList, "mvd\r\nevclass\r\n");
    auto first = peer->Expect(desk::code::kTableRequest);
    EXPECT_EQ(first, client_test::Name9("mvd") + std::string(1, '\x01'));
    peer->Send(desk::code::kWholeTable, client_test::WholeTable("mvd", 3, MvdBlocks(), 1, 1, 0));
    EXPECT_EQ(peer->Expect(desk::code::kSubscribe), client_test::Name9("mvd"));
    peer->Send(desk::code::kSubscribed, client_test::Name9("mvd"));
    EXPECT_EQ(peer->Expect(desk::code::kTableRequest), client_test::Name9("evclass") + std::string(1, '\x01'));
    peer->Send(desk::code::kTableColumns, client_test::Records("evclass", 1, client_test::SystemBlocks({5}, {0})));
    EXPECT_EQ(peer->Expect(desk::code::kSubscribe), client_test::Name9("evclass"));
    peer->Send(desk::code::kSubscribed, client_test::Name9("evclass"));
    EXPECT_TRUE(WaitFor([&] { return rig.net->Loaded(); }));
    return peer;
}

}  // namespace desk_test
