// The client port's session commands: one message from a workstation or
// driver, received through the chunk layer over a socket pair, checked and
// dispatched to its handler, whose replies a peer thread takes.  Input: one
// byte of session state (bit 0 registered, bit 1 logged in), the client
// kind (16 bits), then the message (header and payload) as the client sends
// it.  The worker threads answer nothing, so that handlers that ask them
// run their waits out at once.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "fuzz/fuzz_support.h"
#include "platform/tcp.h"
#include "protocol/framing.h"
#include "server/client_port.h"
#include "server/client_registry.h"
#include "server/language.h"

namespace {

struct SilentHost : server::ClientPortHost {
    void WriteLog(std::string_view) override {}
    int64_t DbPostRequest(std::string_view) override { return 1; }
    bool DbTakeReply(int64_t, std::string&) override { return false; }
    void DbCancelRequest(int64_t) override {}
    bool DbPostEvent(std::string_view) override { return true; }
    int64_t SoobPostRequest(std::string_view) override { return 1; }
    bool SoobTakeReply(int64_t, std::string&) override { return false; }
    void SoobCancelRequest(int64_t) override {}
    bool SoobPutRecord(int32_t, std::string_view) override { return true; }
    std::string SerializedCard() override { return {}; }
    void AddMessageTime(int64_t) override {}
};

struct Port {
    server::ClientRegistry registry;
    SilentHost host;
    server::LanguageTexts language;
    server::ClientPort port{registry, host, language, [] {
                                server::ClientPortSettings s;
                                s.workDir = fuzzsupport::FreshFolder();
                                return s;
                            }()};
    Port() {
        port.SetPollSleep([] {});
    }
};

protocol::FramingOptions PeerOptions() {
    protocol::FramingOptions o;
    o.chunkSize = 64000;
    o.compress = protocol::CompressRule::Never;
    // Long enough for any handler: the wait ends when the port's end is
    // closed after its run.
    o.firstHeaderTimeoutMs = 5000;
    o.readTimeoutMs = 1000;
    o.writeTimeoutMs = 1000;
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 + 18) return 0;
    static Port p;
    const uint8_t state = data[0];
    uint16_t kind;
    std::memcpy(&kind, data + 1, 2);
    const std::string message(reinterpret_cast<const char*>(data) + 3, size - 3);

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    auto serverEnd = std::make_shared<platform::TcpConnection>(fds[0]);
    auto clientEnd = std::make_shared<platform::TcpConnection>(fds[1]);
    server::ClientSession session;
    session.conn = serverEnd;
    session.slot = p.registry.Connect(serverEnd);
    if (session.slot <= 0) return 0;
    session.connectionId = p.registry.Slot(session.slot).ConnectionId.load();
    p.registry.Slot(session.slot).ClientKind.store(kind);
    session.registered = state & 1;
    session.loggedIn = state & 2;
    if (session.loggedIn) session.loginName = "fuzz";

    std::thread peer([&] {
        protocol::TransportState t;
        const protocol::FramingOptions o = PeerOptions();
        if (protocol::SendFramed(*clientEnd, t, o, message).complete) {
            // Take every reply until the port's end closes.
            for (;;) {
                std::string reply;
                if (!protocol::ReceiveFramed(*clientEnd, t, o, reply).complete) break;
            }
        }
        // A client that stops taking replies leaves: the port's send ends.
        clientEnd->Disconnect();
    });
    (void)p.port.RunOnce(session);
    serverEnd->Disconnect();
    peer.join();
    p.registry.FreeSlot(session.slot);
    return 0;
}
