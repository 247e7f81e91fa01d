// A stand-in for the desk's main window as the owner of its tables: the
// table set of the server's list (components "b" + index, one lock), fed
// by whole messages, and the send handler of every table, which frames
// each request as the desk's network thread does (0xFF, the code, the
// length, the 64-bit message counter, then incremented, 0xFE) and, when a
// connection is attached, sends it through the chunk layer with the desk's
// framing profile.  Every framed request is also kept in Sent.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tcp.h"
#include "protocol/framing.h"
#include "protocol/message.h"
#include "tables/client/client_feed.h"

namespace testsupport {

class DeskOwner {
public:
    explicit DeskOwner(int32_t packetSize = protocol::kDeskChunkSize, bool compression = false)
        : Options(protocol::FramingOptions::Desk(packetSize, compression)),
          Tables([this](tables::TGFBaseC&, int32_t command, const void* data, int32_t size) {
              Queue(static_cast<uint32_t>(command), std::string_view(static_cast<const char*>(data),
                                                                     static_cast<size_t>(size)));
          }) {}

    // Requests go out on this connection from now on (none: only kept).
    void Attach(platform::TcpConnection* conn) { conn_ = conn; }

    // One whole message as the network thread hands it over.
    bool Receive(std::string_view message) {
        auto h = protocol::MessageHeader::Decode(message);
        if (!h) return false;
        std::string_view payload = protocol::MessagePayload(message);
        if (h->MsgCode == tables::client_feed::kMsgTableList) {
            Tables.CreateFromList(payload);
            return true;
        }
        return Tables.Apply(h->MsgCode, payload);
    }

    // Sends one request of its own (a login, a table request) as a table's
    // request goes.
    void Request(uint32_t code, std::string_view payload) { Queue(code, payload); }
    // The next whole message on the attached connection ("" when none came
    // within the profile's wait).
    std::string ReceiveOne() {
        std::string m;
        if (conn_) protocol::ReceiveFramed(*conn_, Transport, Options, m);
        return m;
    }
    // Receives messages until one of that code arrives (or none comes) and
    // feeds every table message on the way; the message of that code.
    std::string ReceiveUntil(uint32_t code) {
        for (;;) {
            std::string m = ReceiveOne();
            auto h = protocol::MessageHeader::Decode(m);
            if (!h) return {};
            Receive(m);
            if (h->MsgCode == code) return m;
        }
    }

    // Polls once (0x02000000) and feeds every message the answer carries (a
    // count byte, then whole messages); their codes in order.
    std::vector<uint32_t> Poll() {
        Request(kPoll, "");
        const std::string answer = ReceiveOne();
        std::vector<uint32_t> codes;
        std::string_view body = protocol::MessagePayload(answer);
        if (body.empty()) return codes;
        const size_t count = static_cast<uint8_t>(body[0]);
        body.remove_prefix(1);
        while (codes.size() < count) {
            auto h = protocol::MessageHeader::Decode(body);
            if (!h || h->PayloadLength < 0) break;
            const size_t size = protocol::kMessageHeaderSize + static_cast<size_t>(h->PayloadLength);
            if (size > body.size()) break;
            Receive(body.substr(0, size));
            codes.push_back(h->MsgCode);
            body.remove_prefix(size);
        }
        return codes;
    }

    std::vector<std::string> TakeSent() {
        std::lock_guard<std::mutex> g(lock_);
        return std::move(Sent);
    }

    protocol::FramingOptions Options;
    protocol::TransportState Transport;
    int64_t Counter = 0;
    std::vector<std::string> Sent;
    tables::ClientTableSet Tables;

private:
    static constexpr uint32_t kPoll = 0x02000000;

    void Queue(uint32_t code, std::string_view payload) {
        std::lock_guard<std::mutex> g(lock_);
        std::string message = protocol::BuildMessage(protocol::MessageHeader::Fresh(code, 0, Counter++), payload);
        if (conn_) protocol::SendFramed(*conn_, Transport, Options, message);
        Sent.push_back(std::move(message));
    }

    std::mutex lock_;
    platform::TcpConnection* conn_ = nullptr;
};

}  // namespace testsupport
