// A relay in front of the real server that passes every message of a desk
// through unchanged, one answer per request, and counts what passes: the
// tests of a windowed desk see from outside how far it got (a desk polls
// once it has loaded its tables).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/tcp.h"
#include "protocol/framing.h"
#include "protocol/message.h"

namespace testsupport {

class CountingRelay {
public:
    static constexpr uint32_t kTableListRequest = 0x02200044;
    static constexpr uint32_t kPoll = 0x0220003F;

    explicit CountingRelay(int serverPort) : serverPort_(serverPort) {
        server_.OnExecute = [this](const std::shared_ptr<platform::TcpConnection>& c) { Serve(c); };
        server_.Start(0, "127.0.0.1");
        port = server_.Port();
    }
    ~CountingRelay() { server_.Stop(); }
    int port = 0;  // the relay's own port
    std::atomic<int> connections{0};  // desk connections accepted
    std::atomic<int> tableLists{0};   // table list requests passed on
    std::atomic<int> polls{0};        // polls passed on

private:
    void Serve(const std::shared_ptr<platform::TcpConnection>& desk) {
        ++connections;
        platform::TcpClient up("127.0.0.1", static_cast<uint16_t>(serverPort_));
        up.SetReadTimeout(5000);
        if (up.Connect() != platform::NetError::None) {
            desk->Disconnect();
            return;
        }
        protocol::TransportState deskState, upState;
        protocol::FramingOptions deskOpts = protocol::FramingOptions::ServerPort();
        deskOpts.firstHeaderTimeoutMs = platform::TcpConnection::kInfinite;
        protocol::FramingOptions upOpts = protocol::FramingOptions::PlainClient(3000);
        while (desk->Connected() && up.Connected()) {
            std::string m;
            protocol::ReceiveFramed(*desk, deskState, deskOpts, m);
            auto h = protocol::MessageHeader::Decode(m);
            if (!h) continue;
            if (h->MsgCode == kTableListRequest) ++tableLists;
            if (h->MsgCode == kPoll) ++polls;
            protocol::SendFramed(*up.Connection(), upState, upOpts, m);
            std::string answer;
            protocol::ReceiveFramed(*up.Connection(), upState, upOpts, answer);
            if (!answer.empty()) protocol::SendFramed(*desk, deskState, deskOpts, answer);
        }
        desk->Disconnect();
    }
    int serverPort_;
    platform::TcpServer server_;
};

}  // namespace testsupport
