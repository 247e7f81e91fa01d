// The link port: the receiving end of the links of other servers (their
// link threads connect here and send the LinkCodes messages).  A connection
// is accepted only from the address of an incoming link that is not
// deleted; every message gets the acknowledgement its peer's link thread
// waits for.
//
// Per link record (server/threads/link_client.h) the port keeps the
// connection it was matched to (ConnectionId, Connected), the last activity
// (LastConnect) and the transport state of the framing layer (Compressed,
// AnnouncedBlockSize, SendBlockSize): a second connection from the same
// address takes the record over, and the first then finds none and is
// closed.
//
// What a message does:
//   3           0 to 2 bytes: keep-alive, answered 0x02200066; more: the
//               peer's server cards, merged into group "clients" of the
//               card container, answered 0x0700000D with the "co" number.
//   0x07000001  changed records: event 0xE3 to the database thread,
//               answered 0x07000004 with payload bytes 8..15 once posted.
//   0x07000002  the peer's "mes" list: event 0xE2, answered 0x07000003.
//   0x07000005  a deleted "mes" record: event 0xE4, answered 0x07000006.
//   0x07000007  numbered messages: each into this server's day archive,
//               answered 0x07000008 with the number of the last one handed
//               to the archive thread.
//   0x07000009  the peer's "mvd" list: event 0x33, answered 0x0700000A.
//   0x0700000B  a deleted "mvd" record: event 0x35, answered 0x0700000C.
//   0x02200099  a text command: read, not answered.
//   other       answered 0x02200066.
// A message whose sender number is not the link's key (0x07000001,
// 0x07000002, 0x07000009), a message too short for what it must hold, or a
// post the database thread's ring does not take within a second is
// answered 0x02200066 and logged: the peer keeps the data and sends it
// again.  The deletions are posted with the link's key appended, so that
// the database thread removes only copies that came from that peer.
//
// Threads: each connection has its own thread (the listener's); the link
// records are read and written under LinkListLock, the card container
// under CardContainerLock (taken first), the client queues under their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/tcp.h"
#include "protocol/framing.h"
#include "protocol/message.h"
#include "server/card_container.h"
#include "server/client_registry.h"
#include "server/threads/link_client.h"

namespace server {

namespace link_codes {
constexpr uint32_t kCards = 3;  // also the keep-alive
constexpr uint32_t kChanges = 0x07000001;
constexpr uint32_t kMesList = 0x07000002;
constexpr uint32_t kMesListAck = 0x07000003;
constexpr uint32_t kChangesAck = 0x07000004;
constexpr uint32_t kMesDeleted = 0x07000005;
constexpr uint32_t kMesDeletedAck = 0x07000006;
constexpr uint32_t kMessages = 0x07000007;
constexpr uint32_t kMessagesAck = 0x07000008;
constexpr uint32_t kMvdList = 0x07000009;
constexpr uint32_t kMvdListAck = 0x0700000A;
constexpr uint32_t kMvdDeleted = 0x0700000B;
constexpr uint32_t kMvdDeletedAck = 0x0700000C;
constexpr uint32_t kCardsAck = 0x0700000D;
constexpr uint32_t kTextCommand = 0x02200099;
constexpr uint32_t kOther = 0x02200066;
}  // namespace link_codes

// Database event codes the port posts (high byte 0).
namespace link_events {
constexpr uint16_t kChanges = 0x00E3;
constexpr uint16_t kMesList = 0x00E2;
constexpr uint16_t kMesDeleted = 0x00E4;
constexpr uint16_t kMvdList = 0x0033;
constexpr uint16_t kMvdDeleted = 0x0035;
}  // namespace link_events

// What the port uses of the rest of the server; any connection thread.
struct LinkPortServices {
    std::function<void(std::string_view)> log;
    // The database thread's event ring (false: full).
    std::function<bool(std::string_view packet)> postEvent;
    // The archive thread's ring (false: full).
    std::function<bool(int32_t kind, std::string_view packet)> putArchive;
    // The time one message took, for the port statistics.
    std::function<void(int64_t ms)> addMessageTime;
    // The wait between two tries of a full ring (1 ms when unset).
    std::function<void()> retrySleep;
};

// One numbered message of a batch as an archive packet.
constexpr size_t kLinkArchivePacketSize = 1087;
constexpr uint16_t kNumberedMessageType = 0x9900;
struct LinkArchiveMessage {
    bool ok = false;       // a whole 0x9900 message with a valid time
    size_t length = 0;     // bytes the message took in the batch
    int64_t number = 0;    // the sender's absolute number (block bytes 0..7)
    std::string packet;    // the 1,087-byte 'p' packet
};
// Reads the message at the front of `bytes`: 0xFF, type, time, the 19-byte
// block, four length-prefixed strings.  stemPrefix "mes_" or "mvd_"; chPo
// goes into packet byte 53.
LinkArchiveMessage BuildLinkArchiveMessage(std::string_view bytes, std::string_view stemPrefix, uint8_t chPo);

class LinkPort {
public:
    static constexpr int32_t kRefusedId = -100;
    static constexpr int kPostTries = 1000;  // 1 ms apart: a second
    static constexpr int32_t kFirstBlockSize = 900;

    // chPo: the low byte of the setting "ChPo" of section "Main".
    LinkPort(LinkList& links, CardContainer& card, ClientRegistry& clients, LinkPortServices services,
             uint8_t chPo);
    LinkPort(const LinkPort&) = delete;
    LinkPort& operator=(const LinkPort&) = delete;

    // The listener's events.
    void Connect(const std::shared_ptr<platform::TcpConnection>& conn);
    void Disconnect(const std::shared_ptr<platform::TcpConnection>& conn);
    void Execute(const std::shared_ptr<platform::TcpConnection>& conn) { RunOnce(*conn); }

    // Accepting by the peer's address (Connect passes the connection's):
    // true when an incoming link took the connection; otherwise it is
    // closed.
    bool Accept(platform::TcpConnection& conn, std::string_view address);
    // One message received and answered.  False when the connection has
    // no link record (it is then closed).
    bool RunOnce(platform::TcpConnection& conn);

    // The answer to one well-formed message of the link (empty: none) and
    // the tag its send failure logs.  Public for tests.
    std::string Handle(int32_t linkIndex, const protocol::MessageHeader& header, std::string_view payload,
                       const char** tag = nullptr);

private:
    struct LinkView {
        int32_t index = -1;
        int32_t key = 0;
        uint8_t kind = 0;
        std::string name;
    };
    void Log(std::string_view text) const {
        if (services_.log) services_.log(text);
    }
    bool View(int32_t index, LinkView& view);
    int32_t FindByConnection(int32_t connectionId);
    bool Post(uint16_t event, std::string_view payload, std::string_view tail = {});
    std::string MergeCards(const protocol::MessageHeader& header, std::string_view payload);
    std::string WriteBatch(const LinkView& link, const protocol::MessageHeader& header, std::string_view payload);
    void SendAnswer(platform::TcpConnection& conn, protocol::TransportState& transport, int32_t linkIndex,
                    int32_t connectionId, std::string& answer, const char* tag);

    LinkList& links_;
    CardContainer& card_;
    ClientRegistry& clients_;
    LinkPortServices services_;
    uint8_t chPo_;
    protocol::FramingOptions framing_;
};

}  // namespace server
