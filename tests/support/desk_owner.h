// A stand-in for the desk's main window as the owner of its tables: the
// table set of the server's list (components "b" + index, one lock), fed
// by whole messages, and the send handler of every table, which frames
// each request as the desk's network thread does (0xFF, the code, the
// length, the 64-bit message counter, then incremented, 0xFE) and, when a
// connection is attached, sends it through the chunk layer with the desk's
// framing profile.  Every framed request is also kept in Sent.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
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
        Request(kBatchCode, "");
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

    // Polls as the desk's network thread does (0x0220003F) until a
    // sub-message of that code comes in a reply or waitMs pass; feeds every
    // message on the way (the sub-messages of replies and batches); the
    // sub-message of that code ("" when none came).
    std::string PollUntil(uint32_t code, int waitMs = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            Request(kPollCode, "");
            for (;;) {
                std::string m = ReceiveOne();
                auto h = protocol::MessageHeader::Decode(m);
                if (!h) break;
                std::string found;
                if (h->MsgCode == kPollCode || h->MsgCode == kBatchCode) {
                    const size_t skip = h->MsgCode == kPollCode ? 8 : 0;
                    found = FeedContainer(protocol::MessagePayload(m), skip, code);
                } else {
                    Receive(m);
                }
                if (!found.empty()) return found;
                if (h->MsgCode == kPollCode) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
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
    static constexpr uint32_t kPollCode = 0x0220003F;
    static constexpr uint32_t kBatchCode = 0x02000000;

    // A container's sub-messages (a count byte at `pos`, then whole
    // messages), each fed; the one of that code.
    std::string FeedContainer(std::string_view c, size_t pos, uint32_t code) {
        std::string found;
        if (pos >= c.size()) return found;
        const int n = static_cast<uint8_t>(c[pos++]);
        for (int k = 0; k < n; ++k) {
            auto h = protocol::MessageHeader::Decode(c.substr(pos));
            if (!h || h->PayloadLength < 0 ||
                static_cast<size_t>(h->PayloadLength) > c.size() - pos - protocol::kMessageHeaderSize)
                break;
            const std::string m(c.substr(pos, protocol::kMessageHeaderSize + static_cast<size_t>(h->PayloadLength)));
            pos += m.size();
            Receive(m);
            if (h->MsgCode == code && found.empty()) found = m;
        }
        return found;
    }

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
