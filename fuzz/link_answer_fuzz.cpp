// The link client's handling of a linked server's answers: the client
// sends its queued message to a peer on loopback and reads one answer,
// which is the input (header and payload) sent back through the chunk
// layer.  The first byte of the input chooses the link's kind (fire
// service, police, relay); the answer follows it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "fuzz/fuzz_support.h"
#include "platform/tcp.h"
#include "protocol/framing.h"
#include "server/threads/link_client.h"
#include "tests/support/fake_core.h"

namespace {

// A linked server that answers every message with the answer it is given
// (a thread per connection, as the link port has).
class Peer {
public:
    Peer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        std::thread([this] { Serve(); }).detach();
    }
    int Port() const { return port_; }
    void SetAnswer(std::string a) {
        std::lock_guard<std::mutex> g(lock_);
        answer_ = std::move(a);
    }

private:
    void Serve() {
        for (;;) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c >= 0) std::thread([this, c] { Answer(c); }).detach();
        }
    }
    // One client's connection, one answer per message, until it closes.
    void Answer(int c) {
        platform::TcpConnection conn(c);
        protocol::TransportState t;
        protocol::FramingOptions o;
        o.chunkSize = 70000;
        o.compress = protocol::CompressRule::Never;
        o.firstHeaderTimeoutMs = protocol::FramingOptions::kInfinite;
        o.readTimeoutMs = 2000;
        o.writeTimeoutMs = 2000;
        for (;;) {
            std::string message;
            if (!protocol::ReceiveFramed(conn, t, o, message).complete) break;
            std::string answer;
            {
                std::lock_guard<std::mutex> g(lock_);
                answer = answer_;
            }
            if (!protocol::SendFramed(conn, t, o, answer).complete && !conn.Connected()) break;
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::mutex lock_;
    std::string answer_;
};

struct Links {
    testsupport::FakeCore core;
    server::LinkList list;
    Peer peer;
    Links() {
        for (uint8_t kind : {server::kLinkFire, server::kLinkPolice}) {
            server::stru_GlobalClient l;
            l.LinkKind = kind;
            l.Key = 5;
            list.Links.push_back(l);
        }
    }
    // A client of link 0 or 1, or the relay (2), that has not tried to
    // connect yet: its first step connects at once.
    std::unique_ptr<server::gcl> Client(int which) {
        auto c = std::make_unique<server::gcl>(core, which < 2 ? &list : nullptr, nullptr);
        c->SetHost("127.0.0.1");
        c->SetPort(peer.Port());
        c->SetLinkIndex(which < 2 ? which : server::gcl::kNoLink);
        if (which == 2) c->SetRequestingConnection(1);
        return c;
    }
};

int runs = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An empty answer sends nothing, and the client would wait out its read.
    if (size < 2) return 0;
    static Links links;
    if (++runs % 1000 == 0) {
        std::lock_guard<std::mutex> g(links.core.lock);
        links.core.ring.clear();
        links.core.log.clear();
        links.core.calls.clear();
    }
    std::unique_ptr<server::gcl> c = links.Client(data[0] % 3);
    links.peer.SetAnswer(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    c->QueueMessage(0x07000001, "changes");
    c->ClientStep();
    return 0;
}
