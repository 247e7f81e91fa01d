// A relay in front of the real server that answers the desk's table list
// request (0x02200044), which the server does not serve yet, with the list
// a police desk gets ("mvd", "evclass"), and passes every other message
// through unchanged, one answer per request.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/tcp.h"
#include "protocol/framing.h"
#include "protocol/message.h"

namespace testsupport {

constexpr uint32_t kTableListRequest = 0x02200044;
constexpr uint32_t kTableList = 0x02200045;

class TableListRelay {
public:
    explicit TableListRelay(int serverPort) : serverPort_(serverPort) {
        server_.OnExecute = [this](const std::shared_ptr<platform::TcpConnection>& c) { Serve(c); };
        server_.Start(0, "127.0.0.1");
        port = server_.Port();
    }
    ~TableListRelay() { server_.Stop(); }
    int port = 0;  // the relay's own port
    std::atomic<int> listsAnswered{0};
    std::atomic<int> connections{0};  // desk connections accepted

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
            if (h->MsgCode == kTableListRequest) {
                ++listsAnswered;
                protocol::SendFramed(*desk, deskState, deskOpts,
                                     protocol::BuildReply(*h, kTableList, "mvd\r\nevclass\r\n"));
                continue;
            }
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
