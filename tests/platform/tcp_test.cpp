/*
 * Exercises connections, server and client over real sockets. Connection tests hold both ends of a
 * SocketPair; server tests listen on the loopback address with port 0, so the system picks a free
 * port that Port() then reports. Server events run on other threads, so the tests share results
 * through a mutex, an atomic or a Counter and wait for events instead of sleeping. Time limits are
 * short where a time-out is expected and long or infinite where it is not.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "platform/tcp.h"
#include "tests/support/net.h"

using namespace platform;

namespace {

using testsupport::SocketPair;

// Counts events and lets a test wait for a number of them.
struct Counter {
    std::mutex m;
    std::condition_variable cv;
    int n = 0;
    void Add() {
        std::lock_guard<std::mutex> g(m);
        ++n;
        cv.notify_all();
    }
    void WaitFor(int k) {
        std::unique_lock<std::mutex> g(m);
        // The condition is checked before waiting, so events that came earlier count, and again
        // after each wake-up, since those can be spurious. There is no time limit, so k must be a
        // number of events that surely comes.
        cv.wait(g, [&] { return n >= k; });
    }
    int Get() {
        std::lock_guard<std::mutex> g(m);
        return n;
    }
};

std::shared_ptr<TcpConnection> ConnectTo(TcpClient& c, uint16_t port) {
    c.SetHost("127.0.0.1");
    c.SetPort(port);
    c.SetConnectTimeout(5000);
    c.SetReadTimeout(5000);
    // EXPECT is used because ASSERT macros work only in functions that return void.
    EXPECT_EQ(c.Connect(), NetError::None) << c.LastErrorText();
    return c.Connection();
}

}  // namespace

TEST(TcpConnection, TimedOutReadKeepsItsBytesForTheNextRead) {
    SocketPair p;
    ASSERT_EQ(p.b->WriteExact("abc", 1000), NetError::None);
    char buf[5] = {};
    // Three of the five bytes have arrived. The time-out must neither lose them nor close the
    // connection, so the next read starts again at 'a'.
    EXPECT_EQ(p.a->ReadExact(buf, 5, 20), NetError::Timeout);
    EXPECT_EQ(p.a->LastErrorText(), "Read Timeout");
    EXPECT_TRUE(p.a->Connected());
    EXPECT_EQ(p.a->Readable(), 3u);
    ASSERT_EQ(p.b->WriteExact("de", 1000), NetError::None);
    ASSERT_EQ(p.a->ReadExact(buf, 5, 1000), NetError::None);
    EXPECT_EQ(std::string(buf, 5), "abcde");
}

// A read of an answer waits before its first recv: what it returns, keeps
// and reports must be what a plain read gives.
TEST(TcpConnection, AnswerReadGetsWaitingLateAndPartlyTimedOutBytes) {
    SocketPair p;
    char buf[5] = {};
    // Already waiting.
    ASSERT_EQ(p.b->WriteExact("ab", 1000), NetError::None);
    // The last argument turns this into an answer read.
    ASSERT_EQ(p.a->ReadExact(buf, 2, 1000, true), NetError::None);
    EXPECT_EQ(std::string(buf, 2), "ab");
    // Nothing yet: a time-out, the connection kept.
    EXPECT_EQ(p.a->ReadExact(buf, 1, 20, true), NetError::Timeout);
    EXPECT_TRUE(p.a->Connected());
    // Part of it before a time-out: kept for the next answer read.
    ASSERT_EQ(p.b->WriteExact("cd", 1000), NetError::None);
    EXPECT_EQ(p.a->ReadExact(buf, 5, 20, true), NetError::Timeout);
    // The rest written while the reader waits.
    std::thread writer([&] { p.b->WriteExact("efg", 1000); });
    // The result is kept until the writer is joined: an ASSERT that returned earlier would destroy
    // a joinable std::thread and end the program.
    NetError got = p.a->ReadExact(buf, 5, 10000, true);
    writer.join();
    ASSERT_EQ(got, NetError::None) << p.a->LastErrorText();
    EXPECT_EQ(std::string(buf, 5), "cdefg");
    // The peer closing while the reader waits.
    std::thread closer([&] { p.b.reset(); });
    EXPECT_EQ(p.a->ReadExact(buf, 1, 10000, true), NetError::Closed);
    closer.join();
    EXPECT_FALSE(p.a->Connected());
}

TEST(TcpConnection, ReadableAndClearInput) {
    SocketPair p;
    EXPECT_EQ(p.a->Readable(), 0u);
    // Both pieces go out in one call and arrive as one stream of 5 + 3 = 8 bytes.
    ASSERT_EQ(p.b->WriteExact({"12345", "678"}, 1000), NetError::None);
    EXPECT_EQ(p.a->Readable(), 8u);
    // Discards what has arrived so far and leaves the connection usable, so the '9' sent
    // afterwards is the first byte read.
    p.a->ClearInput();
    EXPECT_EQ(p.a->Readable(), 0u);
    ASSERT_EQ(p.b->WriteExact("9", 1000), NetError::None);
    char c = 0;
    ASSERT_EQ(p.a->ReadExact(&c, 1, 1000), NetError::None);
    EXPECT_EQ(c, '9');
}

TEST(TcpConnection, PeerCloseIsReportedGracefully) {
    SocketPair p;
    p.b.reset();
    char c;
    EXPECT_EQ(p.a->ReadExact(&c, 1, 1000), NetError::Closed);
    EXPECT_EQ(p.a->LastErrorText(), "Connection Closed Gracefully.");
    EXPECT_FALSE(p.a->Connected());
}

TEST(TcpConnection, DisconnectFromAnotherThreadWakesTheReader) {
    SocketPair p;
    // A plain variable is enough: the reader writes it, and it is read only after join().
    NetError got = NetError::None;
    std::thread reader([&] {
        char c;
        got = p.a->ReadExact(&c, 1, TcpConnection::kInfinite);
    });
    // This may run before or after the reader blocks, and either order has to end the read with
    // Disconnected.
    p.a->Disconnect();
    reader.join();
    EXPECT_EQ(got, NetError::Disconnected);
    EXPECT_EQ(p.a->LastErrorText(), "Disconnected.");
    EXPECT_FALSE(p.a->Connected());
    char c;
    EXPECT_EQ(p.b->ReadExact(&c, 1, 1000), NetError::Closed);  // the peer sees the close
}

TEST(TcpConnection, WriteToAPeerThatNeverReadsTimesOutAndDropsTheConnection) {
    SocketPair p;
    int small = 4096;
    ::setsockopt(p.a->Fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    // 8 MiB is far more than the shrunken send buffer and the peer's receive buffer take in, so
    // the write cannot finish while nobody reads.
    std::string big(8 << 20, 'x');
    EXPECT_EQ(p.a->WriteExact(big, 30), NetError::Timeout);
    // Unlike a read time-out, this one ends the connection: part of the text is already out, and a
    // later write would land in the middle of it.
    EXPECT_FALSE(p.a->Connected());
    EXPECT_EQ(p.a->WriteExact("y", 30), NetError::Disconnected);
}

TEST(TcpServer, RunsTheEventsOnOneThreadPerConnectionWithThePeerAddress) {
    TcpServer server;
    // Guards the sets and the peer data, which two connection threads fill.
    std::mutex m;
    std::set<std::thread::id> connectThreads, executeThreads;
    std::string peerAddress;
    uint16_t peerPort = 0;
    Counter disconnects;
    server.OnConnect = [&](const std::shared_ptr<TcpConnection>& c) {
        std::lock_guard<std::mutex> g(m);
        connectThreads.insert(std::this_thread::get_id());
        peerAddress = c->PeerAddress();
        peerPort = c->PeerPort();
    };
    server.OnExecute = [&](const std::shared_ptr<TcpConnection>& c) {
        {
            // The lock ends before the read. Held across a read without time limit, it would block
            // the other connection's events.
            std::lock_guard<std::mutex> g(m);
            executeThreads.insert(std::this_thread::get_id());
        }
        char buf[4];
        if (c->ReadExact(buf, 4, TcpConnection::kInfinite) == NetError::None) c->WriteExact(std::string_view(buf, 4), 1000);
    };
    server.OnDisconnect = [&](const std::shared_ptr<TcpConnection>&) { disconnects.Add(); };
    std::string err;
    ASSERT_TRUE(server.Start(0, "127.0.0.1", &err)) << err;
    ASSERT_NE(server.Port(), 0);

    TcpClient c1, c2;
    auto k1 = ConnectTo(c1, server.Port());
    auto k2 = ConnectTo(c2, server.Port());
    for (auto* k : {k1.get(), k2.get()}) {
        ASSERT_EQ(k->WriteExact("ping"), NetError::None);
        char buf[4];
        ASSERT_EQ(k->ReadExact(buf, 4), NetError::None);
        EXPECT_EQ(std::string(buf, 4), "ping");
    }
    c1.Disconnect();
    c2.Disconnect();
    // The server notices the closed clients on its own threads, so the test waits for both events
    // before stopping.
    disconnects.WaitFor(2);
    server.Stop();
    EXPECT_EQ(connectThreads.size(), 2u);
    // Both connections were open at once, so their two thread ids cannot be one id used twice.
    // Equal sets mean that each connection's connect and execute events shared a thread.
    EXPECT_EQ(connectThreads, executeThreads);
    EXPECT_EQ(peerAddress, "127.0.0.1");
    EXPECT_NE(peerPort, 0);
    EXPECT_FALSE(server.Active());
}

TEST(TcpServer, ClosesConnectionsBeyondTheMaximumAtOnce) {
    TcpServer server;
    Counter connects;
    server.OnConnect = [&](const std::shared_ptr<TcpConnection>&) { connects.Add(); };
    server.OnExecute = [](const std::shared_ptr<TcpConnection>& c) {
        char b;
        c->ReadExact(&b, 1, TcpConnection::kInfinite);
    };
    server.SetMaxConnections(1);
    ASSERT_TRUE(server.Start(0, "127.0.0.1"));

    TcpClient first, second;
    ConnectTo(first, server.Port());
    // Makes sure the first client holds the only place before the second one tries.
    connects.WaitFor(1);
    auto k2 = ConnectTo(second, server.Port());
    char b;
    // Connecting succeeds even beyond the limit, because the system completes the handshake by
    // itself; the refusal shows up in the first read, as a close or a reset.
    NetError e = k2->ReadExact(&b, 1, 5000);
    EXPECT_TRUE(e == NetError::Closed || e == NetError::Reset) << NetErrorText(e);
    EXPECT_EQ(connects.Get(), 1);

    // Zero admits nobody rather than lifting the limit, and the change applies while the server
    // runs.
    server.SetMaxConnections(0);
    first.Disconnect();
    TcpClient third;
    auto k3 = ConnectTo(third, server.Port());
    e = k3->ReadExact(&b, 1, 5000);
    EXPECT_TRUE(e == NetError::Closed || e == NetError::Reset) << NetErrorText(e);
    server.Stop();
    // The refused clients never reached OnConnect.
    EXPECT_EQ(connects.Get(), 1);
}

TEST(TcpServer, StopDisconnectsEveryConnectionAndJoinsItsThread) {
    TcpServer server;
    Counter connects, disconnects;
    std::atomic<int> executing{0};
    server.OnConnect = [&](const std::shared_ptr<TcpConnection>&) { connects.Add(); };
    server.OnExecute = [&](const std::shared_ptr<TcpConnection>& c) {
        ++executing;
        char b;
        c->ReadExact(&b, 1, TcpConnection::kInfinite);  // blocks until Stop wakes it
        --executing;
    };
    server.OnDisconnect = [&](const std::shared_ptr<TcpConnection>&) { disconnects.Add(); };
    ASSERT_TRUE(server.Start(0, "127.0.0.1"));
    TcpClient c[3];
    for (auto& k : c) ConnectTo(k, server.Port());
    // A client can be connected before the server has run OnConnect, so the count is checked only
    // after three events.
    connects.WaitFor(3);
    EXPECT_EQ(server.ConnectionCount(), 3);
    server.Stop();
    EXPECT_EQ(disconnects.Get(), 3);
    // Read right after Stop(), so zero means that no OnExecute call is still running.
    EXPECT_EQ(executing.load(), 0);
    EXPECT_EQ(server.ConnectionCount(), 0);
    // A stopped server can listen again.
    ASSERT_TRUE(server.Start(0, "127.0.0.1"));
    server.Stop();
}

TEST(TcpClient, ConnectToAClosedPortIsRefused) {
    // Starting and stopping a server yields a port number that was free a moment ago, so nothing
    // should be listening there.
    uint16_t port;
    {
        TcpServer s;
        ASSERT_TRUE(s.Start(0, "127.0.0.1"));
        port = s.Port();
        s.Stop();
    }
    TcpClient c("127.0.0.1", port);
    EXPECT_EQ(c.Connect(), NetError::Refused);
    EXPECT_FALSE(c.Connected());
    TcpClient none;
    EXPECT_NE(none.Connect(), NetError::None);  // no host
}

TEST(TcpClient, ConnectionTakesTheClientsReadTimeout) {
    TcpServer server;
    server.OnExecute = [](const std::shared_ptr<TcpConnection>& c) {
        char b;
        c->ReadExact(&b, 1, TcpConnection::kInfinite);
    };
    ASSERT_TRUE(server.Start(0, "127.0.0.1"));
    TcpClient c("127.0.0.1", server.Port());
    // Set before Connect(), and used by the read below because that passes no time limit of its
    // own.
    c.SetReadTimeout(20);
    ASSERT_EQ(c.Connect(), NetError::None);
    char b;
    EXPECT_EQ(c.Connection()->ReadExact(&b, 1), NetError::Timeout);  // the server never writes
    EXPECT_TRUE(c.Connected());
    // Wakes the OnExecute read, which would otherwise wait without limit while the client stays
    // connected.
    server.Stop();
}
