/*
 * Receives the messages of other servers over connections that were matched to a link record and
 * passes their data to the database thread, the archive thread or the card container. Accept
 * writes a connection number into both the record and the connection; RunOnce finds the record by
 * that number, receives one message, lets Handle produce the answer and sends it. A positive
 * acknowledgement is built after the hand-over has succeeded, since the peer treats it as leave to
 * move on. The link records are shared with other threads, so they are read and written in short
 * locked sections, and receiving, sending and posting run outside LinkListLock.
 */
#include "server/link_port.h"

#include <chrono>
#include <thread>
#include <vector>

#include "platform/bytes.h"
#include "platform/datetime.h"
#include "platform/ticks.h"
#include "server/client_port.h"
#include "server/command_container.h"
#include "server/database/events/event_records.h"
#include "tables/field_types.h"
#include "tables/record_container.h"
#include "tables/record_container_format.h"

namespace server {

namespace {

namespace lc = link_codes;

// The block's fields add up to this: number 8, two hour shifts 1 + 1, kind 1, absolute number 8,
// together 19 bytes.
constexpr size_t kBlockSize = 19;
// The head both batch kinds must carry in full: numbered messages begin at byte 16, and a change
// batch has its echoed bytes at 8 to 15.
constexpr size_t kBatchHead = 16;
// These strings are addressed by position, as parameters 2 to 5 behind the number at 1, in the
// received cards as well as in the container's own group.
constexpr int kCardStrings = 4;  // "ip", "ip2", "descorg", "city"
constexpr uint16_t kDeskFire = 34;
constexpr uint16_t kDeskPolice = 36;

std::string Ack(const protocol::MessageHeader& h, uint32_t code, std::string_view body = {}) {
    return protocol::BuildReply(h, code, body);
}

}  // namespace

// Parses one message and turns it into an archive packet. An early return leaves ok false, and the
// caller must then not use length, because it does not know where a next message would begin. The
// fixed part takes 1 + 2 + 7 + 19 = 29 bytes; the four strings make the rest variable.
LinkArchiveMessage BuildLinkArchiveMessage(std::string_view bytes, std::string_view stemPrefix, uint8_t chPo) {
    LinkArchiveMessage out;
    platform::ByteReader in(bytes);
    if (in.u8() != 0xFF || !in.ok()) return out;
    if (in.u16() != kNumberedMessageType || !in.ok()) return out;
    const int year = in.u16();
    const int month = in.u8(), day = in.u8(), hour = in.u8(), minute = in.u8(), second = in.u8();
    std::string block = in.bytes(kBlockSize);
    std::string texts[4];
    for (std::string& t : texts) t = in.lengthString();
    // One check covers the time, the block and all four strings, so a message cut off anywhere in
    // them is refused before its values are used.
    if (!in.ok()) return out;
    double date = 0;
    // The date function judges the day, month and year; the time parts are checked by hand, so
    // 24:00:00 or a second of 60 is refused.
    if (!platform::TryEncodeDate(year, month, day, date) || hour > 23 || minute > 59 || second > 59) return out;
    platform::ByteReader b(block);
    // This number goes back to the peer in the batch acknowledgement; absAbs below is a separate
    // number that goes into the archive record.
    out.number = b.i64();
    const uint8_t shiftA = b.u8();
    b.u8();  // the sender's own hour shift; this server's goes there
    events::NumberedMessage m;
    m.kind = b.u8();
    m.absAbs = b.i64();
    m.name = std::move(texts[0]);
    m.org = std::move(texts[1]);
    m.text = std::move(texts[2]);
    m.city = std::move(texts[3]);
    // Dates count in days and a time is a fraction of a day, so adding them gives one timestamp:
    // 12:00 adds 0.5.
    out.packet = events::BuildNumberedRecord(stemPrefix, date + platform::EncodeTime(hour, minute, second, 0),
                                             shiftA, chPo, m);
    // The caller steps by this to reach the next message of the batch.
    out.length = in.pos();
    // A packet of another size is reported as not ok, so it does not reach the archive ring.
    out.ok = out.packet.size() == kLinkArchivePacketSize;
    return out;
}

LinkPort::LinkPort(LinkList& links, CardContainer& card, ClientRegistry& clients, LinkPortServices services,
                   uint8_t chPo)
    : links_(links),
      card_(card),
      clients_(clients),
      services_(std::move(services)),
      chPo_(chPo),
      framing_(protocol::FramingOptions::ServerPort()) {
    // The callback holds this object's address, so the port has to stay where it was built;
    // copying it is deleted in the class.
    framing_.log = [this](std::string_view text) { Log(text); };
}

// ---- the listener's events --------------------------------------------------------

void LinkPort::Connect(const std::shared_ptr<platform::TcpConnection>& conn) {
    // The result can be dropped because a refused connection has already been marked and closed
    // inside Accept.
    Accept(*conn, conn->PeerAddress());
}

// Finds the incoming link for an address and gives the connection a fresh number. One lock spans
// choosing the number and storing it, so two connections that arrive together cannot get the same
// one. Records holding 0, 3 and 1 give 4; if the record with 3 is the one taken over, the earlier
// connection's 3 then matches nothing.
bool LinkPort::Accept(platform::TcpConnection& conn, std::string_view address) {
    {
        std::lock_guard<std::mutex> g(links_.LinkListLock);
        int32_t highest = -1;
        for (const stru_GlobalClient& l : links_.Links) highest = std::max(highest, l.ConnectionId);
        const int32_t id = highest + 1;
        for (stru_GlobalClient& l : links_.Links) {
            // The address is compared as text, and the first record that fits takes the
            // connection.
            if (!l.Incoming || l.LinkKind == kLinkDeleted || l.PeerIp != address) continue;
            l.ConnectionId = id;
            l.Connected = true;
            l.LastConnect = platform::Now();
            // RunOnce and Disconnect have just this number to find the record by; the address is
            // not looked at again.
            conn.SetContextData(id);
            return true;
        }
    }
    // Not an incoming link of this server: refused without a word to it.
    conn.SetContextData(kRefusedId);
    // The lock is released by now, so logging and closing hold up no other link. The connection's
    // number is now -100, which Disconnect and FindByConnection both pass over because it is not
    // positive.
    Log("Link port: connection from " + std::string(address) + " refused, no incoming link has that address");
    if (conn.Readable() > 0) conn.ClearInput();
    conn.Disconnect();
    return false;
}

// Matches by connection number, not by address. If connection 4 was displaced by 5 from the same
// peer, the late close of 4 finds no record and the link stays marked as connected.
void LinkPort::Disconnect(const std::shared_ptr<platform::TcpConnection>& conn) {
    const int32_t id = conn->ContextData();
    if (id <= 0) return;
    std::lock_guard<std::mutex> g(links_.LinkListLock);
    for (stru_GlobalClient& l : links_.Links)
        if (l.ConnectionId == id) l.Connected = false;
}

// The index stays usable after the lock is released, because ServerLinks appends links and marks
// deleted ones instead of erasing them. A reference would not, since appending can move the
// records.
int32_t LinkPort::FindByConnection(int32_t connectionId) {
    if (connectionId <= 0) return -1;
    std::lock_guard<std::mutex> g(links_.LinkListLock);
    for (size_t i = 0; i < links_.Links.size(); ++i)
        if (links_.Links[i].ConnectionId == connectionId) return static_cast<int32_t>(i);
    return -1;
}

// Copies the fields Handle needs, so that it can log, post and wait without holding LinkListLock.
bool LinkPort::View(int32_t index, LinkView& view) {
    std::lock_guard<std::mutex> g(links_.LinkListLock);
    if (index < 0 || static_cast<size_t>(index) >= links_.Links.size()) return false;
    const stru_GlobalClient& l = links_.Links[static_cast<size_t>(index)];
    view.index = index;
    view.key = l.Key;
    view.kind = l.LinkKind;
    view.name = l.EnterpriseName;
    return true;
}

// ---- one message ------------------------------------------------------------------------

bool LinkPort::RunOnce(platform::TcpConnection& conn) {
    // True here means there was nothing to do; false is kept for a connection that has no link
    // record.
    if (!conn.Connected()) return true;
    const int32_t connectionId = conn.ContextData();
    const int32_t index = FindByConnection(connectionId);
    if (index < 0) {
        Log("Error ClientN2=0");
        try {
            if (conn.Readable() > 0) conn.ClearInput();
            conn.Disconnect();
        } catch (...) {
            Log("Error ClientN2=0dis");
        }
        return false;
    }

    // The transport state lives in the link record between messages.
    protocol::TransportState transport;
    {
        std::lock_guard<std::mutex> g(links_.LinkListLock);
        const stru_GlobalClient& l = links_.Links[static_cast<size_t>(index)];
        // Working on a copy lets the receive below wait for the peer without blocking the other
        // links' access to the list.
        transport.LastCompressed.store(l.Compressed);
        transport.AnnouncedChunkSize.store(l.AnnouncedBlockSize);
        transport.SendChunkSize.store(l.SendBlockSize);
    }
    std::string message;
    protocol::FrameResult r;
    try {
        r = protocol::ReceiveFramed(conn, transport, framing_, message);
    } catch (...) {
        // An exception while receiving is treated like a lost connection, so the same closing
        // steps follow.
        r.disconnected = true;
    }
    // A message can be complete although the peer is already gone. It is still handled, so its
    // data is kept, but the flag stops an answer from being sent.
    bool disconnect = false;
    if (r.disconnected) {
        disconnect = true;
        try {
            if (conn.Readable() > 0) conn.ClearInput();
            if (conn.Connected()) conn.Disconnect();
        } catch (...) {
            Log("Error dis");
        }
    }
    if (!r.complete) return true;
    {
        std::lock_guard<std::mutex> g(links_.LinkListLock);
        stru_GlobalClient& l = links_.Links[static_cast<size_t>(index)];
        // While this thread was receiving, a newer connection may have taken the record over; its
        // transport state must not be overwritten with this one's.
        if (l.ConnectionId == connectionId) {
            l.Compressed = transport.LastCompressed.load();
            l.AnnouncedBlockSize = transport.AnnouncedChunkSize.load();
        }
    }

    // The clock starts after the receive, so the statistics show decoding, handling and answering
    // but not the wait for the peer.
    const int64_t start = platform::GetCpuTicks();
    auto header = protocol::MessageHeader::Decode(message);
    if (header && header->WellFormed()) {
        std::string_view payload;
        if (header->PayloadLength > 0) {
            // The payload is a view into message, which must stay unchanged until Handle has
            // returned.
            payload = protocol::MessagePayload(message);
            std::lock_guard<std::mutex> g(links_.LinkListLock);
            links_.Links[static_cast<size_t>(index)].LastConnect = platform::Now();
        }
        const char* tag = "$1077";
        std::string answer;
        // If handling throws, the answer stays empty and nothing is sent, so the peer gets no
        // acknowledgement for data that may not have been stored.
        try {
            answer = Handle(index, *header, payload, &tag);
        } catch (...) {
            Log("Error $0077");
        }
        if (!answer.empty() && !disconnect) SendAnswer(conn, transport, index, connectionId, answer, tag);
    }
    if (services_.addMessageTime) services_.addMessageTime(platform::TicksToMs(platform::GetCpuTicks() - start));
    return true;
}

// Sends first and takes the lock afterwards, because sending may block. The activity time is set
// in either case, while the block size is written back if this connection still owns the record.
void LinkPort::SendAnswer(platform::TcpConnection& conn, protocol::TransportState& transport, int32_t linkIndex,
                          int32_t connectionId, std::string& answer, const char* tag) {
    protocol::SendReply(conn, transport, framing_, answer, tag);
    std::lock_guard<std::mutex> g(links_.LinkListLock);
    stru_GlobalClient& l = links_.Links[static_cast<size_t>(linkIndex)];
    l.LastConnect = platform::Now();
    if (l.ConnectionId == connectionId) l.SendBlockSize = transport.SendChunkSize.load();
}

// Builds the event as code, payload and tail, and retries while the ring is full, which holds up
// this connection's thread for up to about a second. Without a postEvent service it fails at once.
// Callers must not acknowledge when it returns false.
bool LinkPort::Post(uint16_t event, std::string_view payload, std::string_view tail) {
    if (!services_.postEvent) return false;
    std::string packet;
    platform::ByteWriter(packet).u16(event).bytes(payload).bytes(tail);
    for (int i = 0; i < kPostTries; ++i) {
        if (services_.postEvent(packet)) return true;
        if (services_.retrySleep) services_.retrySleep();
        else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Log("Link port: the database thread's ring took no event " + HexCode(event) + " within a second");
    return false;
}

std::string LinkPort::Handle(int32_t linkIndex, const protocol::MessageHeader& h, std::string_view payload,
                             const char** tag) {
    // A copy of the link, so no lock is held while a post waits for room in the ring.
    LinkView link;
    if (!View(linkIndex, link)) return {};
    if (tag) *tag = "$1077";
    // The sender's number of the messages that carry one, checked against
    // the link's key.
    auto senderIs = [&](size_t at, const char* what) {
        // The number sits at byte 4 of a change batch and at byte 0 of a list, so the payload
        // needs at least 8 or 4 bytes to pass.
        platform::ByteReader r(payload);
        r.skip(at);
        const int32_t sender = r.i32();
        if (!r.ok()) {
            Log(std::string("Link port: ") + what + " from " + link.name + " too short, refused");
            return false;
        }
        if (sender != link.key) {
            Log(std::string("Link port: ") + what + " from " + link.name + " names server " +
                std::to_string(sender) + ", the link's key is " + std::to_string(link.key) + "; refused");
            return false;
        }
        return true;
    };
    switch (h.MsgCode) {
    case lc::kCards:
        if (payload.size() < 3) return Ack(h, lc::kOther);
        return MergeCards(h, payload);
    case lc::kChanges: {
        if (!senderIs(4, "0x07000001")) return Ack(h, lc::kOther);
        // The sender check proved just 8 bytes; the acknowledgement copies bytes 8 to 15, so all
        // 16 have to be there.
        if (payload.size() < kBatchHead) {
            Log("Link port: 0x07000001 from " + link.name + " too short, refused");
            return Ack(h, lc::kOther);
        }
        if (!Post(link_events::kChanges, payload)) return Ack(h, lc::kOther);
        return Ack(h, lc::kChangesAck, payload.substr(8, 8));
    }
    case lc::kMesList:
    case lc::kMvdList: {
        const bool mes = h.MsgCode == lc::kMesList;
        if (!senderIs(0, mes ? "0x07000002" : "0x07000009")) return Ack(h, lc::kOther);
        if (!Post(mes ? link_events::kMesList : link_events::kMvdList, payload)) return Ack(h, lc::kOther);
        return Ack(h, mes ? lc::kMesListAck : lc::kMvdListAck);
    }
    case lc::kMesDeleted:
    case lc::kMvdDeleted: {
        const bool mes = h.MsgCode == lc::kMesDeleted;
        if (payload.size() < 8) {
            Log(std::string("Link port: deletion from ") + link.name + " too short, refused");
            return Ack(h, lc::kOther);
        }
        // Deletions are not checked for a sender number, so the key comes from the link record.
        // The payload is cut to 8 bytes first, which puts the key at a fixed place: 2 bytes of
        // code, 8 of payload, then 4 of key.
        std::string key;
        platform::ByteWriter(key).i32(link.key);
        if (!Post(mes ? link_events::kMesDeleted : link_events::kMvdDeleted, payload.substr(0, 8), key))
            return Ack(h, lc::kOther);
        return Ack(h, mes ? lc::kMesDeletedAck : lc::kMvdDeletedAck);
    }
    case lc::kMessages: return WriteBatch(link, h, payload);
    case lc::kTextCommand:
        // Servers send their text commands to the one-shot port; one that
        // arrives here gets no answer.
        return {};
    default: {
        // The only answer whose header does not echo the request's start
        // byte: it always starts 0xFF.
        if (tag) *tag = "$1076";
        protocol::MessageHeader plain = h;
        plain.StartByte = protocol::kStartByte;
        plain.EndByte = protocol::kEndByte;
        return Ack(plain, lc::kOther);
    }
    }
}

// Hands over the messages one after another and acknowledges the last one taken. If the third of
// three is broken, the answer carries the second's number and the batch still counts as received
// up to there.
std::string LinkPort::WriteBatch(const LinkView& link, const protocol::MessageHeader& h, std::string_view payload) {
    platform::ByteReader in(payload);
    // The count merely bounds the loop: zero or less hands nothing over and is answered as
    // refused, and one that is too high ends at the first message that is not whole.
    const int32_t count = in.i32();
    if (!in.ok() || payload.size() < kBatchHead) {
        Log("Link port: message batch from " + link.name + " too short, refused");
        return Ack(h, lc::kOther);
    }
    // Every kind other than fire goes into the "mvd_" archive.
    const std::string_view prefix = link.kind == kLinkFire ? "mes_" : "mvd_";
    size_t at = kBatchHead;
    bool handed = false;
    int64_t last = 0;
    for (int32_t i = 0; i < count; ++i) {
        // Taking a substring beyond the end would throw, so the start is held to the payload's
        // size; at the very end the view is empty and the message is reported as not ok.
        LinkArchiveMessage m = BuildLinkArchiveMessage(payload.substr(std::min(at, payload.size())), prefix, chPo_);
        if (!m.ok) {
            Log("Link port: message " + std::to_string(i + 1) + " of a batch from " + link.name +
                " is no whole numbered message; the batch ends there");
            break;
        }
        // There is no retry here, unlike in Post: the first refusal ends the batch, and the
        // messages already taken are still acknowledged.
        if (!services_.putArchive || !services_.putArchive(3, m.packet)) {
            Log("Link port: the archive thread's ring is full; the batch from " + link.name + " ends at message " +
                std::to_string(i + 1));
            break;
        }
        handed = true;
        last = m.number;
        at += m.length;
    }
    if (!handed) return Ack(h, lc::kOther);
    std::string body;
    platform::ByteWriter(body).i64(last);
    return Ack(h, lc::kMessagesAck, body);
}

// Merges the peer's cards by number, then saves, and tells the desks once the container lock is
// released. The payload is parsed before the lock is taken, so one that cannot be read leaves the
// container untouched.
std::string LinkPort::MergeCards(const protocol::MessageHeader& h, std::string_view payload) {
    TGFDataS received;
    if (!received.LoadFromBytes(payload)) {
        Log("Link port: server cards that are no container, refused");
        return Ack(h, lc::kOther);
    }
    const int32_t co = received.GroupIndex("co");
    // A missing or empty "co" group counts as 0. The number is returned to the peer whether or not
    // any card changed.
    const int32_t pushed = co < 0 || received.RecordCount(co) == 0 ? 0 : received.GetInteger(co, 1, 0);
    const int32_t cards = received.GroupIndex("main");

    std::string serialised;
    bool changed = false;
    {
        // One lock covers comparing, writing, saving and serialising, so the list sent to the
        // desks is the one that was saved.
        std::lock_guard<std::mutex> g(card_.CardContainerLock);
        TGFDataS& d = card_.Data;
        int32_t clients = d.GroupIndex(card::kGroupClients);
        if (clients < 0) {
            clients = d.AddGroup(card::kGroupClients);
            // The order in which the parameters are added matters: it gives "number" position 1
            // and the strings 2 to 5, which the code below uses as plain indexes.
            d.AddParam(clients, "number", FieldTypeCode(FieldType::Integer), 0);
            for (const char* name : {"ip", "ip2", card::kDescOrg, card::kCity})
                d.AddParam(clients, name, FieldTypeCode(FieldType::VarString), 0);
            changed = true;
        }
        if (cards >= 0) {
            for (int32_t r = 0; r < received.RecordCount(cards); ++r) {
                const int32_t number = received.GetInteger(cards, 1, r);
                std::string values[kCardStrings];
                for (int k = 0; k < kCardStrings; ++k) values[k] = received.GetString(cards, k + 2, r);
                int32_t found = -1;
                // The search stops at the first card with that number, so if a push names a number
                // twice, the later entry overwrites the earlier one.
                for (int32_t c = 0; c < d.RecordCount(clients) && found < 0; ++c)
                    if (d.GetInteger(clients, 1, c) == number) found = c;
                if (found < 0) {
                    // Writing the number creates the record at the end; its strings are filled in
                    // by the comparison loop below.
                    d.SetInteger(clients, 1, gfdata::kAppendRecord, number);
                    found = d.RecordCount(clients) - 1;
                    changed = true;
                }
                // Only a new card or a changed string is a change: an
                // unchanged push does not go round the network again.
                for (int k = 0; k < kCardStrings; ++k) {
                    if (d.GetString(clients, k + 2, found) == values[k]) continue;
                    d.SetString(clients, k + 2, found, values[k]);
                    changed = true;
                }
            }
        }
        if (changed && cards >= 0) {
            const int32_t main = d.GroupIndex(card::kGroupMain);
            const int32_t count = main < 0 ? -1 : d.ParamIndex(main, card::kCount);
            // The count goes up once per merge, however many cards changed: three new cards take
            // it from 7 to 8.
            if (count >= 0 && d.RecordCount(main) > 0) d.SetInteger(main, count, 0, d.GetInteger(main, count, 0) + 1);
            card_.SaveLocked();
            serialised = d.SaveToBytes();
        }
    }
    // The text was filled only when something was merged and saved, so an unchanged push sends the
    // desks nothing.
    if (!serialised.empty()) {
        // The fire-service and police desks get the new list of cards.
        try {
            protocol::MessageHeader qh = h.Reply(lc::kTextCommand, 0);
            const std::string message =
                protocol::BuildMessage(qh, CommandAnswerBytes("Mes_PutGlobalClients", "pred", serialised));
            std::vector<std::pair<int32_t, int32_t>> desks;
            {
                // The desks are gathered under the lock and served after it. The connection number
                // is noted with the slot, so the message is addressed to the client seen here and
                // not just to a slot.
                std::lock_guard<std::mutex> g(clients_.ClientQueueLock());
                for (int32_t s = 1; s <= kClientSlots; ++s) {
                    const Stru_Client& c = clients_.Slot(s);
                    const uint16_t kind = c.ClientKind.load();
                    if (c.SlotInUse.load() && (kind == kDeskFire || kind == kDeskPolice))
                        desks.emplace_back(s, c.ConnectionId.load());
                }
            }
            for (const auto& [slot, id] : desks) clients_.PutClientQueueFor(slot, id, message);
        } catch (...) {
            // A failure here does not change the answer: the cards are already saved, so the peer
            // still gets its acknowledgement.
            Log("Error $0047");
        }
    }
    std::string body;
    platform::ByteWriter(body).i32(pushed);
    return Ack(h, lc::kCardsAck, body);
}

}  // namespace server
