/*
 * Carries bytes over non-blocking IPv4 sockets, with poll() as the place where a thread waits for
 * a socket. A read or write tries the system call, and when the socket would block it waits in
 * WaitFor() against one absolute deadline and tries again. Failures pass through Fail(), which
 * records the reason and decides whether the connection still counts as connected. The server
 * polls its listening socket together with a wake pipe, gives each accepted connection a Session
 * and a thread, and joins finished threads when a later connection arrives or on Stop(). The
 * client builds a connection with the same helpers and publishes it under its lock only once it is
 * established.
 */
#include "platform/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/ticks.h"

namespace platform {

namespace {

void SetNonBlocking(int fd) {
    int fl = ::fcntl(fd, F_GETFL, 0);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

// Milliseconds left until a deadline in ticks, rounded up; -1 for none.
int RemainingMs(int64_t deadlineNs) {
    // The result goes straight to poll(), where -1 means no limit. Rounding up matters: with half
    // a millisecond left, rounding down would give 0 and report the time-out too early.
    if (deadlineNs < 0) return -1;
    int64_t left = deadlineNs - GetCpuTicks();
    if (left <= 0) return 0;
    int64_t ms = (left + kTicksPerMs - 1) / kTicksPerMs;
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

// Turns a relative time-out into an absolute tick count, so that retries after partial transfers
// or signals share one budget instead of restarting it. A negative time-out becomes -1, which
// RemainingMs() passes on as "no limit".
int64_t DeadlineFor(int timeoutMs) {
    if (timeoutMs < 0) return -1;
    return GetCpuTicks() + static_cast<int64_t>(timeoutMs) * kTicksPerMs;
}

// EPIPE, a write to a connection already shut for sending, counts as Reset. ECONNABORTED does too,
// and NetErrorText() tells it apart again by the errno.
NetError ErrnoToNetError(int err) {
    switch (err) {
        case ECONNRESET:
        case ECONNABORTED:
        case EPIPE:
            return NetError::Reset;
        case ECONNREFUSED:
            return NetError::Refused;
        case ETIMEDOUT:
            return NetError::Timeout;
        default:
            return NetError::Other;
    }
}

// Linux limits a thread name to 15 characters; a longer one is refused and the old name stays.
void NameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace

std::string NetErrorText(NetError e, int sysErrno) {
    switch (e) {
        case NetError::None: return {};
        case NetError::Timeout: return "Read Timeout";
        case NetError::Closed: return "Connection Closed Gracefully.";
        case NetError::Disconnected: return "Disconnected.";
        case NetError::Reset:
            return sysErrno == ECONNABORTED ? "Software caused connection abort."
                                            : "Connection reset by peer.";
        case NetError::Refused: return "Connection refused.";
        case NetError::Other: break;
    }
    // Only Other gets here. With an errno the system's own wording is used, without one the text
    // is "Socket Error: Socket error.".
    std::string t = sysErrno ? std::strerror(sysErrno) : "Socket error";
    return "Socket Error: " + t + ".";
}

// ---------------------------------------------------------------------------
// TcpConnection

TcpConnection::TcpConnection(int fd) : fd_(fd) {
    // The deadlines depend on this: a blocking recv() or sendmsg() could hang beyond them, while a
    // non-blocking one returns EAGAIN and leaves the waiting to WaitFor().
    SetNonBlocking(fd_);
    int one = 1;
    // Stop-and-wait chunks with small acknowledgements: do not let Nagle's
    // algorithm hold a chunk back waiting for the peer's delayed ACK.
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // fails harmlessly on a socket pair
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0 && ss.ss_family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&ss);
        char buf[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) peerAddress_ = buf;
        peerPort_ = ntohs(in->sin_port);
    }
}

TcpConnection::~TcpConnection() {
    if (fd_ >= 0) ::close(fd_);
}

void TcpConnection::Disconnect() {
    // shutDown_ is set before the socket is shut down, so a reader woken by the shutdown finds the
    // flag in Fail() and reports Disconnected rather than Closed. The exchange lets only the first
    // caller run shutdown().
    connected_.store(false);
    if (!shutDown_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
}

NetError TcpConnection::Fail(NetError e, int err) {
    // A connection this side shut down reports that, whatever the socket said.
    if (shutDown_.load() && e != NetError::Timeout) {
        e = NetError::Disconnected;
        err = 0;
    }
    lastError_ = e;
    lastErrorText_ = NetErrorText(e, err);
    // A time-out leaves the connection usable, so a read can be repeated. The write path
    // disconnects by itself before it reports one.
    if (e != NetError::Timeout) connected_.store(false);
    return e;
}

// A time-out is returned without going through Fail(), because the callers treat it differently: a
// read keeps its partial bytes, a write gives up the connection. Other failures are already
// recorded here, so callers just pass them on. After a signal the remaining time is computed
// afresh.
NetError TcpConnection::WaitFor(short events, int64_t deadlineNs) {
    for (;;) {
        pollfd p{fd_, events, 0};
        int r = ::poll(&p, 1, RemainingMs(deadlineNs));
        if (r > 0) {
            if (p.revents & POLLNVAL) return Fail(NetError::Other, EBADF);
            return NetError::None;  // readable, writable, or an error the next call reports
        }
        if (r == 0) return NetError::Timeout;
        if (errno != EINTR) return Fail(NetError::Other, errno);
    }
}

NetError TcpConnection::ReadExact(void* dst, size_t n, int timeoutMs, bool answer) {
    auto* out = static_cast<char*>(dst);
    size_t got = 0;
    // Bytes kept from a timed-out read come first, to preserve stream order. A request they
    // satisfy completely succeeds without touching the socket, even after a disconnect.
    if (inputPos_ < input_.size()) {
        got = std::min(n, input_.size() - inputPos_);
        std::memcpy(out, input_.data() + inputPos_, got);
        inputPos_ += got;
        if (inputPos_ == input_.size()) {
            input_.clear();
            inputPos_ = 0;
        }
    }
    if (got == n) return NetError::None;
    if (!connected_.load()) {
        // An earlier failure such as Closed or Reset is reported again instead of being replaced
        // by a general Disconnected, unless this side shut the connection down.
        return Fail(lastError_ == NetError::None || lastError_ == NetError::Timeout
                        ? NetError::Disconnected : lastError_);
    }
    int64_t deadline = DeadlineFor(timeoutMs);
    // An answer that nothing of was buffered is waited for at once.
    bool wait = answer && got == 0;
    while (got < n) {
        if (!wait) {
            ssize_t r = ::recv(fd_, out + got, n - got, 0);
            if (r > 0) {
                got += static_cast<size_t>(r);
                continue;
            }
            // At least one byte is still asked for here, so a result of 0 can only mean that the
            // peer ended the stream.
            if (r == 0) return Fail(NetError::Closed);
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(ErrnoToNetError(errno), errno);
        }
        // After one poll the loop goes back to recv(), also when the first recv() was skipped for
        // an expected answer.
        wait = false;
        NetError w = WaitFor(POLLIN, deadline);
        if (w == NetError::Timeout) {
            // Keep what arrived, ahead of anything still buffered.
            input_.insert(0, out, got);
            // input_ was used up before the socket was read, so it now holds exactly the partial
            // bytes. Example: 10 bytes are wanted and 4 arrive before the deadline; the 4 are
            // stored, and a repeated read of 10 copies them and waits for 6 more.
            inputPos_ = 0;
            return Fail(NetError::Timeout);
        }
        if (w != NetError::None) return w;
    }
    return NetError::None;
}

NetError TcpConnection::WriteExact(std::initializer_list<std::string_view> parts, int timeoutMs) {
    if (!connected_.load()) return Fail(NetError::Disconnected);
    std::vector<iovec> iov;
    iov.reserve(parts.size());
    for (auto p : parts) {
        // The iovec only points at the caller's bytes, so the views must stay valid until the call
        // returns. The const_cast is needed because iovec also serves reads; sendmsg() does not
        // write through it.
        if (!p.empty()) iov.push_back({const_cast<char*>(p.data()), p.size()});
    }
    size_t first = 0;
    int64_t deadline = DeadlineFor(timeoutMs);
    while (first < iov.size()) {
        msghdr m{};
        m.msg_iov = iov.data() + first;
        m.msg_iovlen = iov.size() - first;
        // MSG_NOSIGNAL makes a broken connection return EPIPE; otherwise SIGPIPE would by default
        // end the process.
        ssize_t r = ::sendmsg(fd_, &m, MSG_NOSIGNAL);
        if (r >= 0) {
            auto left = static_cast<size_t>(r);
            // Skips the parts sent in full, then trims the one sent in part. Example: with parts
            // of 8 and 100 bytes and 50 sent, the first part is passed, 42 remain, and the second
            // part now starts 42 bytes further on with 58 to go.
            while (first < iov.size() && left >= iov[first].iov_len) {
                left -= iov[first].iov_len;
                ++first;
            }
            if (first < iov.size()) {
                iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
                iov[first].iov_len -= left;
            }
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(ErrnoToNetError(errno), errno);
        NetError w = WaitFor(POLLOUT, deadline);
        if (w == NetError::Timeout) {
            // Part of a message may be out: the stream cannot be used again.
            Disconnect();
            // Set directly rather than through Fail(), whose text for a time-out is "Read
            // Timeout". It must follow Disconnect() so that the reason stays Timeout.
            lastError_ = NetError::Timeout;
            lastErrorText_ = "Write Timeout";
            return NetError::Timeout;
        }
        if (w != NetError::None) return w;
    }
    return NetError::None;
}

size_t TcpConnection::Readable() {
    // The total is the unread rest of the kept input plus what the kernel holds. Once
    // disconnected, only the kept bytes count.
    size_t n = input_.size() - inputPos_;
    int avail = 0;
    if (connected_.load() && ::ioctl(fd_, FIONREAD, &avail) == 0 && avail > 0) n += static_cast<size_t>(avail);
    return n;
}

void TcpConnection::ClearInput() {
    input_.clear();
    inputPos_ = 0;
    // The amount is measured once and used as the limit, so a peer that keeps sending cannot hold
    // the caller in the loop. Bytes arriving later may remain for the next read.
    int avail = 0;
    if (!connected_.load() || ::ioctl(fd_, FIONREAD, &avail) != 0) return;
    char buf[16384];
    while (avail > 0) {
        ssize_t r = ::recv(fd_, buf, std::min<size_t>(sizeof buf, static_cast<size_t>(avail)), MSG_DONTWAIT);
        if (r <= 0) break;
        avail -= static_cast<int>(r);
    }
}

// ---------------------------------------------------------------------------
// TcpServer

TcpServer::~TcpServer() { Stop(); }

bool TcpServer::Start(uint16_t port, const std::string& address, std::string* error) {
    std::lock_guard<std::mutex> g(startStopLock_);
    // Callers build the message, including strerror(errno), before this runs, so the close() calls
    // here cannot change the errno being reported.
    auto fail = [&](const std::string& what) {
        if (error) *error = what;
        if (listenFd_ >= 0) ::close(listenFd_);
        listenFd_ = -1;
        for (int& f : wakeFd_) {
            if (f >= 0) ::close(f);
            f = -1;
        }
        return false;
    };
    if (active_.load()) return fail("already listening");

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* res = nullptr;
    std::string portText = std::to_string(port);
    // With a null host, AI_PASSIVE yields the wildcard address, so an empty address listens on all
    // interfaces.
    int gr = ::getaddrinfo(address.empty() ? nullptr : address.c_str(), portText.c_str(), &hints, &res);
    if (gr != 0 || !res) return fail("cannot resolve " + address + ": " + ::gai_strerror(gr));
    sockaddr_in sa{};
    // The hints admit only AF_INET, so the first result is a sockaddr_in and the fixed-size copy
    // fits.
    std::memcpy(&sa, res->ai_addr, sizeof sa);
    ::freeaddrinfo(res);

    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return fail(std::string("socket: ") + std::strerror(errno));
    // SO_REUSEADDR lets a restarted server bind its port while old connections on it are still in
    // TIME_WAIT.
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        return fail("bind " + address + ":" + portText + ": " + std::strerror(errno));
    if (::listen(listenFd_, SOMAXCONN) != 0) return fail(std::string("listen: ") + std::strerror(errno));
    // The port is read back from the socket because a request for port 0 lets the system choose
    // one.
    sockaddr_in bound{};
    socklen_t blen = sizeof bound;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &blen);
    boundPort_.store(ntohs(bound.sin_port));
    // A pending connection can vanish between poll() and accept4(); a blocking accept would then
    // hang and miss the wake pipe.
    SetNonBlocking(listenFd_);
    if (::pipe2(wakeFd_, O_CLOEXEC | O_NONBLOCK) != 0) return fail(std::string("pipe: ") + std::strerror(errno));

    // Must be cleared before the thread starts, or after an earlier Stop() the accept loop would
    // end at once. The descriptors are also set by now, as the thread reads them without a lock.
    stopping_.store(false);
    active_.store(true);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void TcpServer::AcceptLoop() {
    NameThisThread("tcp accept");
    while (!stopping_.load()) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        int r = ::poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // The wake byte is never read out, so the pipe stays readable and a wake that arrives
        // during the pause below is still seen here.
        if (p[1].revents) break;
        if (!(p[0].revents & POLLIN)) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: wait a little instead of spinning on the
                // pending connection (or until told to stop).
                pollfd w{wakeFd_[0], POLLIN, 0};
                ::poll(&w, 1, 50);
            }
            continue;
        }
        ReapFinished();
        // Only sessions still running count: with a maximum of 200 and 200 running, the next
        // connection is closed before it gets a Session.
        if (stopping_.load() || ConnectionCount() >= maxConnections_.load()) {
            ::close(fd);
            continue;
        }
        std::lock_guard<std::mutex> g(sessionsLock_);
        // The thread keeps a pointer to this element. A std::list leaves elements in place when
        // others are added or removed, and splicing moves them between lists without changing
        // their address. The connection is set before the thread that uses it starts.
        Session& s = sessions_.emplace_back();
        s.conn = std::make_shared<TcpConnection>(fd);
        s.thread = std::thread([this, ps = &s] { RunSession(ps); });
    }
}

void TcpServer::RunSession(Session* s) {
    NameThisThread("tcp conn");
    const std::shared_ptr<TcpConnection>& c = s->conn;
    // An exception leaving a thread function would terminate the process, so each event has its
    // own catch. OnDisconnect runs even when OnConnect threw.
    try {
        if (OnConnect) OnConnect(c);
    } catch (...) {
        c->Disconnect();
    }
    while (c->Connected() && !stopping_.load()) {
        try {
            if (OnExecute) {
                OnExecute(c);
            } else {
                // Incoming bytes are read and dropped one at a time until the peer closes or
                // Stop() disconnects.
                char b;  // nothing to run: wait for the peer to go
                c->ReadExact(&b, 1, TcpConnection::kInfinite);
            }
        } catch (...) {
            c->Disconnect();
        }
    }
    try {
        if (OnDisconnect) OnDisconnect(c);
    } catch (...) {
    }
    c->Disconnect();
    // Set last, since it allows ReapFinished() to join this thread and destroy the Session. Until
    // then the connection still counts, so ConnectionCount() called in OnDisconnect includes it.
    s->done.store(true);
}

void TcpServer::ReapFinished() {
    // Finished sessions are moved to a local list so that the joins happen without sessionsLock_.
    std::list<Session> finished;
    {
        std::lock_guard<std::mutex> g(sessionsLock_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            // The successor is taken first, because after the splice the iterator belongs to the
            // other list and advancing it would leave sessions_.
            auto next = std::next(it);
            if (it->done.load()) finished.splice(finished.end(), sessions_, it);
            it = next;
        }
    }
    for (auto& s : finished) s.thread.join();
}

int TcpServer::ConnectionCount() {
    std::lock_guard<std::mutex> g(sessionsLock_);
    int n = 0;
    for (auto& s : sessions_) n += s.done.load() ? 0 : 1;
    return n;
}

void TcpServer::Stop() {
    std::lock_guard<std::mutex> g(startStopLock_);
    if (!active_.load()) return;
    stopping_.store(true);
    char b = 1;
    (void)!::write(wakeFd_[1], &b, 1);
    // The accept thread must end first: afterwards no new session can appear, and its descriptors
    // can be closed without it still polling them.
    if (acceptThread_.joinable()) acceptThread_.join();
    ::close(listenFd_);
    listenFd_ = -1;
    for (int& f : wakeFd_) {
        ::close(f);
        f = -1;
    }
    std::list<Session> all;
    {
        std::lock_guard<std::mutex> sg(sessionsLock_);
        // Wakes threads blocked in a read or write; with stopping_ set they leave their loops. An
        // event busy with something else is waited for in the join below.
        for (auto& s : sessions_) s.conn->Disconnect();
        all.splice(all.end(), sessions_);
    }
    // The events may still take sessionsLock_ (ConnectionCount): join unlocked.
    for (auto& s : all) s.thread.join();
    // Cleared only after the joins, so Active() stays true until no connection thread is left.
    active_.store(false);
}

// ---------------------------------------------------------------------------
// TcpClient

NetError TcpClient::Connect() {
    // The old object is shut down but stays in conn_ until a new connection succeeds. After a
    // failed attempt Connection() therefore returns the old, disconnected one.
    Disconnect();
    auto fail = [&](NetError e, const std::string& text) {
        lastErrorText_ = text;
        return e;
    };
    if (host_.empty()) return fail(NetError::Disconnected, "Host is empty.");
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    std::string portText = std::to_string(port_);
    int gr = ::getaddrinfo(host_.c_str(), portText.c_str(), &hints, &res);
    if (gr != 0 || !res) return fail(NetError::Other, std::string("Cannot resolve host: ") + ::gai_strerror(gr));
    sockaddr_in sa{};
    std::memcpy(&sa, res->ai_addr, sizeof sa);
    ::freeaddrinfo(res);

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(NetError::Other, NetErrorText(NetError::Other, errno));
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    int err = r == 0 ? 0 : errno;
    // The socket is non-blocking, so connect() normally returns EINPROGRESS and the result is
    // awaited with poll().
    if (err == EINPROGRESS) {
        int64_t deadline = DeadlineFor(connectTimeoutMs_);
        for (;;) {
            pollfd p{fd, POLLOUT, 0};
            int pr = ::poll(&p, 1, RemainingMs(deadline));
            if (pr < 0 && errno == EINTR) continue;
            if (pr <= 0) {
                ::close(fd);
                return fail(NetError::Timeout, "Connect Timeout");
            }
            // POLLOUT signals only that the attempt has ended. SO_ERROR gives the outcome and
            // replaces EINPROGRESS in err: 0 for success, otherwise the reason, such as
            // ECONNREFUSED.
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            break;
        }
    }
    if (err != 0) {
        ::close(fd);
        NetError e = ErrnoToNetError(err);
        return fail(e, NetErrorText(e, err));
    }
    auto c = std::make_shared<TcpConnection>(fd);
    c->SetReadTimeout(readTimeoutMs_);
    c->SetWriteTimeout(readTimeoutMs_);
    // The lock covers only the exchange, so Connected() and Connection() are not held up while a
    // connection is being made.
    std::lock_guard<std::mutex> g(lock_);
    conn_ = std::move(c);
    lastErrorText_.clear();
    return NetError::None;
}

bool TcpClient::Connected() const {
    std::lock_guard<std::mutex> g(lock_);
    return conn_ && conn_->Connected();
}

void TcpClient::Disconnect() {
    std::lock_guard<std::mutex> g(lock_);
    if (conn_) conn_->Disconnect();
}

std::shared_ptr<TcpConnection> TcpClient::Connection() const {
    std::lock_guard<std::mutex> g(lock_);
    // The returned copy shares ownership, so the socket stays open for its holder even after a
    // reconnect replaces conn_.
    return conn_;
}

}  // namespace platform
