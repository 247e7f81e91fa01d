// TCP over POSIX sockets: a connection with exact reads and writes bounded
// by time-outs, a listener with one thread per connection, and a client
// with connect and read time-outs.  IPv4 only, as the product's peers are.
//
// TcpConnection
//   One thread owns a connection: it alone reads, writes, tests and clears
//   the input (ReadExact, WriteExact, Readable, ClearInput).  Any thread may
//   call Disconnect, Connected, PeerAddress, PeerPort and the context data.
//   Disconnect shuts the socket down, which wakes a reader or writer blocked
//   in poll() on the owning thread; the descriptor itself is closed only when
//   the connection object is destroyed, so it is never reused under a
//   thread still using it.
//   Bytes that arrived before a read timed out stay in the connection's own
//   input buffer and are delivered by the next read, so a read that is tried
//   again after a time-out continues where the first one stopped.
//
// TcpServer
//   Start() binds, listens and runs an accept thread.  Each accepted
//   connection gets its own thread, which runs OnConnect once, OnExecute again
//   and again while the connection holds, then OnDisconnect, and closes it.
//   The events run on that connection's thread; an exception thrown by one
//   disconnects the connection.  A connection beyond the maximum count is
//   closed at once without any event.  Stop() refuses new connections,
//   disconnects every open one and joins every thread; it must not be called
//   from one of the events.
//
// TcpClient
//   Connect() resolves the host and connects within the connect time-out;
//   the connection then reads with the client's read time-out by default.
//   Disconnect may be called from any thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace platform {

// Why a socket operation failed.
enum class NetError {
    None,
    Timeout,       // nothing (or not enough) arrived within the time-out
    Closed,        // the peer closed the connection
    Disconnected,  // this side disconnected, or the connection was never open
    Reset,         // the peer reset or aborted the connection
    Refused,       // connect: nobody listens there
    Other,         // any other socket error
};

// The text of a failure, in the words that the programs log and test:
// "Read Timeout", "Connection Closed Gracefully.", "Disconnected.",
// "Connection reset by peer", ...
std::string NetErrorText(NetError e, int sysErrno = 0);

class TcpConnection {
public:
    // Time-out value that waits for ever.
    static constexpr int kInfinite = -1;

    // Takes ownership of a connected stream socket (TCP or a socket pair).
    explicit TcpConnection(int fd);
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // False once Disconnect ran or a read or write found the connection
    // closed or broken.
    bool Connected() const { return connected_.load(); }
    // Shuts the socket down in both directions; any thread; repeatable.
    void Disconnect();

    // Reads exactly n bytes within timeoutMs (for the whole read; kInfinite
    // waits for ever).  On Timeout the bytes read so far are kept for the
    // next read; on any other failure the connection is no longer Connected.
    // `answer`: the bytes are the peer's answer to what this side has just
    // written, so they are waited for before the first recv rather than
    // after a recv that finds nothing (one system call less per answer).
    NetError ReadExact(void* dst, size_t n, int timeoutMs, bool answer = false);
    NetError ReadExact(void* dst, size_t n) { return ReadExact(dst, n, readTimeoutMs_); }
    // Writes all bytes of the parts, in order, within timeoutMs.  Any failure,
    // a time-out included, leaves the stream cut mid-message: the connection
    // is then no longer Connected.
    NetError WriteExact(std::initializer_list<std::string_view> parts, int timeoutMs);
    NetError WriteExact(std::string_view data, int timeoutMs) { return WriteExact({data}, timeoutMs); }
    NetError WriteExact(std::string_view data) { return WriteExact({data}, writeTimeoutMs_); }

    // Bytes that can be read now without waiting.
    size_t Readable();
    // Discards the bytes that can be read now.
    void ClearInput();

    // Time-outs used by the overloads above without one; kInfinite at first.
    void SetReadTimeout(int ms) { readTimeoutMs_ = ms; }
    int ReadTimeout() const { return readTimeoutMs_; }
    void SetWriteTimeout(int ms) { writeTimeoutMs_ = ms; }
    int WriteTimeout() const { return writeTimeoutMs_; }

    // The failure of the last read or write, and its text.
    NetError LastError() const { return lastError_; }
    const std::string& LastErrorText() const { return lastErrorText_; }

    // The peer's address as dotted text and its port; empty and 0 for a
    // socket that is not TCP.
    const std::string& PeerAddress() const { return peerAddress_; }
    uint16_t PeerPort() const { return peerPort_; }

    // One integer the owner attaches to the connection (the server keeps the
    // connection's id there).
    void SetContextData(int32_t v) { contextData_.store(v); }
    int32_t ContextData() const { return contextData_.load(); }

    int Fd() const { return fd_; }

private:
    NetError Fail(NetError e, int err = 0);
    // Waits until fd_ is readable (events POLLIN) or writable (POLLOUT).
    NetError WaitFor(short events, int64_t deadlineNs);

    int fd_;
    std::atomic<bool> connected_{true};
    std::atomic<bool> shutDown_{false};
    std::string input_;  // bytes kept after a timed-out read
    size_t inputPos_ = 0;
    int readTimeoutMs_ = kInfinite;
    int writeTimeoutMs_ = kInfinite;
    NetError lastError_ = NetError::None;
    std::string lastErrorText_;
    std::string peerAddress_;
    uint16_t peerPort_ = 0;
    std::atomic<int32_t> contextData_{0};
};

class TcpServer {
public:
    using Event = std::function<void(const std::shared_ptr<TcpConnection>&)>;
    static constexpr int kDefaultMaxConnections = 200;

    TcpServer() = default;
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    // Set before Start().
    Event OnConnect;
    Event OnExecute;
    Event OnDisconnect;

    // Binds address:port (port 0 picks a free port, see Port()) and starts
    // accepting.  False with a reason in *error when the socket cannot be
    // bound or the server already runs.
    bool Start(uint16_t port, const std::string& address = "0.0.0.0", std::string* error = nullptr);
    // Stops accepting, disconnects every connection and joins every thread.
    void Stop();
    bool Active() const { return active_.load(); }
    // The port actually bound (useful after Start with port 0).
    uint16_t Port() const { return boundPort_.load(); }

    // Connections beyond this count are closed at once; 0 refuses all.
    void SetMaxConnections(int n) { maxConnections_.store(n); }
    int MaxConnections() const { return maxConnections_.load(); }
    // Connections whose thread still runs.
    int ConnectionCount();

private:
    struct Session {
        std::shared_ptr<TcpConnection> conn;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void AcceptLoop();
    void RunSession(Session* s);
    void ReapFinished();  // joins sessions whose thread has ended

    std::atomic<bool> active_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<int> maxConnections_{kDefaultMaxConnections};
    std::atomic<uint16_t> boundPort_{0};
    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};  // pipe that wakes the accept thread
    std::thread acceptThread_;
    std::mutex sessionsLock_;   // guards sessions_
    std::list<Session> sessions_;
    std::mutex startStopLock_;  // serialises Start and Stop
};

class TcpClient {
public:
    TcpClient() = default;
    TcpClient(std::string host, uint16_t port) : host_(std::move(host)), port_(port) {}
    ~TcpClient() { Disconnect(); }
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    void SetHost(std::string host) { host_ = std::move(host); }
    const std::string& Host() const { return host_; }
    void SetPort(uint16_t port) { port_ = port; }
    uint16_t Port() const { return port_; }
    void SetConnectTimeout(int ms) { connectTimeoutMs_ = ms; }
    int ConnectTimeout() const { return connectTimeoutMs_; }
    // Read (and write) time-out given to the connection at connect.
    void SetReadTimeout(int ms) { readTimeoutMs_ = ms; }
    int ReadTimeout() const { return readTimeoutMs_; }

    // Connects (dropping an earlier connection first).  None on success.
    NetError Connect();
    bool Connected() const;
    // Any thread; wakes a blocked read on the connection.
    void Disconnect();
    // The current connection (null before the first Connect); it stays valid
    // for whoever holds it after a reconnect or Disconnect.
    std::shared_ptr<TcpConnection> Connection() const;
    // Text of the last connect failure.
    const std::string& LastErrorText() const { return lastErrorText_; }

private:
    std::string host_;
    uint16_t port_ = 0;
    int connectTimeoutMs_ = 3000;
    int readTimeoutMs_ = TcpConnection::kInfinite;
    std::string lastErrorText_;
    mutable std::mutex lock_;  // guards conn_ (Disconnect comes from other threads)
    std::shared_ptr<TcpConnection> conn_;
};

}  // namespace platform
