#include "server/main_ring_ops.h"

#include <mutex>
#include <stdexcept>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "protocol/message.h"
#include "server/card_container.h"
#include "server/client_registry.h"
#include "server/links.h"
#include "server/threads/link_client.h"

namespace server {

namespace {

constexpr size_t kWord = 2;
constexpr size_t kBaseName = 9;  // String[8]

// A packet that does not hold what its operation reads.
struct BadPacket : std::runtime_error {
    BadPacket() : std::runtime_error("main-ring packet too short") {}
};

void Require(const platform::ByteReader& in) {
    if (!in.ok()) throw BadPacket();
}

std::string_view Rest(std::string_view packet, size_t from) {
    return from <= packet.size() ? packet.substr(from) : std::string_view();
}

void Queue(ClientRegistry& clients, int32_t slot, uint32_t code, std::string_view body) {
    clients.PutClientQueue(slot, protocol::BuildFresh(code, body));
}

// Every slot in use that holds one of the ids, in the order of the ids
// (an id listed twice gets the message twice).
void QueueToIds(ClientRegistry& clients, const std::vector<int32_t>& ids, uint32_t code, std::string_view body) {
    const std::string message = protocol::BuildFresh(code, body);
    for (int32_t id : ids) {
        if (id == 0) continue;
        for (int32_t n = 1; n <= kClientSlots; ++n) {
            const Stru_Client& c = clients.Slot(n);
            if (c.SlotInUse.load() && c.ConnectionId.load() == id) clients.PutClientQueue(n, message);
        }
    }
}

// n ids read from the packet; n is checked against what the packet holds.
std::vector<int32_t> ReadIds(platform::ByteReader& in) {
    const int32_t n = in.i32();
    Require(in);
    if (n < 0 || static_cast<size_t>(n) > in.remaining() / 4) throw BadPacket();
    std::vector<int32_t> ids(static_cast<size_t>(n));
    for (int32_t& id : ids) id = in.i32();
    return ids;
}

// Operations 5, 9, 10: name, n, n ids, then the block for each of them.
void Broadcast(MainRingSite& site, std::string_view packet, uint32_t code) {
    platform::ByteReader in(packet);
    in.skip(kWord);
    in.shortString(8);
    Require(in);
    const std::vector<int32_t> ids = ReadIds(in);
    QueueToIds(site.Clients(), ids, code, Rest(packet, in.pos()));
}

// Operation 6: name, n_abs, n, ids: the name and the number to each.
void BroadcastDeleted(MainRingSite& site, std::string_view packet) {
    platform::ByteReader in(packet);
    in.skip(kWord);
    in.shortString(8);
    in.i32();
    Require(in);
    // The 13 bytes each subscriber gets: the name as it came, the number.
    const std::string body(packet.substr(kWord, kBaseName + 4));
    const std::vector<int32_t> ids = ReadIds(in);
    QueueToIds(site.Clients(), ids, ring_codes::kRecordDeleted, body);
}

// Operation 11: n, ids, then the table image.
void BroadcastImage(MainRingSite& site, std::string_view packet) {
    platform::ByteReader in(packet);
    in.skip(kWord);
    Require(in);
    const std::vector<int32_t> ids = ReadIds(in);
    QueueToIds(site.Clients(), ids, ring_codes::kTableImage, Rest(packet, in.pos()));
}

// Operation 8: the first slot in use with the id.
void ToFirstWithId(MainRingSite& site, std::string_view packet, uint32_t code) {
    platform::ByteReader in(packet);
    in.skip(kWord);
    const int32_t id = in.i32();
    Require(in);
    const int32_t slot = site.Clients().FindSlotById(id);
    if (slot != 0) Queue(site.Clients(), slot, code, Rest(packet, in.pos()));
}

// Operation 24: every slot in use with the id.
void ToEveryWithId(MainRingSite& site, std::string_view packet, uint32_t code) {
    platform::ByteReader in(packet);
    in.skip(kWord);
    const int32_t id = in.i32();
    Require(in);
    QueueToIds(site.Clients(), {id}, code, Rest(packet, in.pos()));
}

// Operations 12 to 22 (archive query results): slot number, the asking
// connection's id, result.  Queued only while the slot still holds that
// connection, never for a client that took the slot over meanwhile.
void ToSlot(MainRingSite& site, std::string_view packet, uint32_t code) {
    platform::ByteReader in(packet);
    in.skip(kWord);
    const int32_t slot = in.i32();
    const int32_t id = in.i32();
    Require(in);
    site.Clients().PutClientQueueFor(slot, id, protocol::BuildFresh(code, Rest(packet, in.pos())));
}
// The same, the message made in the packet's own buffer and queued without
// a copy (an archive report may be megabytes long).
void ToSlotTakingOver(MainRingSite& site, std::string& packet, uint32_t code) {
    platform::ByteReader in(packet);
    in.skip(kWord);
    const int32_t slot = in.i32();
    const int32_t id = in.i32();
    Require(in);
    protocol::MessageHeader h = protocol::MessageHeader::Fresh(code, 0);
    h.PayloadLength = static_cast<int32_t>(Rest(packet, in.pos()).size());
    std::string head;
    h.AppendTo(head);
    packet.replace(0, in.pos(), head);
    site.Clients().PutClientQueueFor(slot, id, std::move(packet));
}

// Operation 21: the SMS text to every client of kind 30.
void ToSmsSenders(MainRingSite& site, std::string_view packet) {
    if (packet.size() < kWord) throw BadPacket();
    ClientRegistry& clients = site.Clients();
    const std::string message = protocol::BuildFresh(ring_codes::kSms, Rest(packet, kWord));
    for (int32_t n = 1; n <= kClientSlots; ++n) {
        const Stru_Client& c = clients.Slot(n);
        if (c.SlotInUse.load() && c.ClientKind.load() == 30) clients.PutClientQueue(n, message);
    }
}

// Operation 26: a radio-system or driver command.
void ToRadioSystem(MainRingSite& site, std::string_view packet) {
    platform::ByteReader in(packet);
    in.skip(kWord);
    const uint16_t kind = in.u16();
    const int32_t x = in.i32();
    Require(in);
    ClientRegistry& clients = site.Clients();
    if (kind == 43) {
        const std::string message = protocol::BuildFresh(ring_codes::kStrelecCommand, Rest(packet, 8));
        for (int32_t n = 1; n <= kClientSlots; ++n) {
            const Stru_Client& c = clients.Slot(n);
            if (c.SlotInUse.load() && c.ClientKind.load() == 43 && c.ClientNumber.load() == x)
                clients.PutClientQueue(n, message);
        }
        return;
    }
    const int32_t device = x / 10000;
    const std::string message = protocol::BuildFresh(ring_codes::kDriverCommand, Rest(packet, 4));
    for (int32_t n = 1; n <= kClientSlots; ++n) {
        const Stru_Client& c = clients.Slot(n);
        if (c.SlotInUse.load() && c.ClientKind.load() == kind && c.DeviceNumber.load() == device)
            clients.PutClientQueue(n, message);
    }
}

// Operation 23: numbered messages for a link's peer.
void ToLink(MainRingSite& site, std::string_view packet) {
    platform::ByteReader in(packet);
    in.skip(kWord);
    const int32_t index = in.i32();
    Require(in);
    // The batch's head: count, peer number, the last message's number.
    platform::ByteReader batch(Rest(packet, in.pos()));
    const int32_t count = batch.i32();
    batch.skip(4);
    const int64_t last = batch.i64();
    const bool hasLast = batch.ok();
    LinkList& links = site.Links();
    std::lock_guard<std::mutex> g(links.LinkListLock);
    if (index < 0 || static_cast<size_t>(index) >= links.Links.size()) return;
    stru_GlobalClient& link = links.Links[static_cast<size_t>(index)];
    if (!link.Thread) return;
    if (count == 0 && hasLast) {
        // Every number up to the last lies in a gap or is damaged and can
        // never be sent: the link goes on after it without asking the peer.
        int64_t& confirmed = link.LinkKind == kLinkPolice ? link.AckedMvdNumber : link.AckedMesNumber;
        if (last > confirmed) confirmed = last;
        return;
    }
    link.Thread->QueueMessage(ring_codes::kLinkMessages, Rest(packet, in.pos()));
    link.MessagesInFlight = true;
    link.MessagesWait = 0;
    if (hasLast) link.SentMessagesLast = last;
}

// Operation 25: a peer acknowledged the card revision it holds.
void CardPushAcknowledged(MainRingSite& site, std::string_view packet) {
    platform::ByteReader in(packet);
    in.skip(kWord);
    const int32_t value = in.i32();
    const int32_t index = in.i32();
    Require(in);
    CardContainer& card = site.Card();
    LinkList& links = site.Links();
    std::lock_guard<std::mutex> cardLock(card.CardContainerLock);
    std::lock_guard<std::mutex> linkLock(links.LinkListLock);
    if (index < 0 || static_cast<size_t>(index) >= links.Links.size()) return;
    stru_GlobalClient& link = links.Links[static_cast<size_t>(index)];
    link.AckedPushCount = value;
    TGFDataS& data = card.Data;
    const int32_t g = data.GroupIndex(card::kGroupServers);
    if (g < 0) return;
    const int32_t number = data.ParamIndex(g, remote_params::kNumber);
    const int32_t numI = data.ParamIndex(g, remote_params::kNumI);
    if (number < 0 || numI < 0) return;
    for (int32_t rec = 0; rec < data.RecordCount(g); ++rec) {
        if (data.GetInteger(g, number, rec) == link.Key) {
            data.SetInteger(g, numI, rec, value);
            break;
        }
    }
    card.SaveLocked();
}

}  // namespace

bool IsSubscriberBroadcast(uint8_t op) { return op == 5 || op == 6 || op == 9 || op == 10 || op == 11; }

uint32_t SlotOperationCode(uint8_t op) {
    switch (op) {
        case 12: return 0x02200071;
        case 13: return 0x02200077;
        case 14: return 0x0220007A;
        case 16: return 0x0220007F;
        case 18: return 0x02200082;
        case 19: return 0x02200085;
        case 20: return 0x02200089;
        case 22: return 0x02200094;
        default: return 0;
    }
}

std::vector<MainRingOperation> MainRingOperations(MainRingSite& site) {
    MainRingSite* s = &site;
    std::vector<MainRingOperation> ops;
    // 2: a workstation asked for a base.
    ops.push_back({2, "$0081", [s](std::string_view p) {
                       platform::ByteReader in(p);
                       in.skip(kWord);
                       const std::string name = in.shortString(8);
                       Require(in);
                       s->AddLogLine(platform::W("Запрос данных базы - ") + name);
                   }});
    // 3: a base's subscriber count.
    ops.push_back({3, "$0082", [s](std::string_view p) {
                       platform::ByteReader in(p);
                       in.skip(kWord);
                       const std::string name = in.shortString(8);
                       const int32_t clients = in.i32();
                       Require(in);
                       s->SetBaseClients(name, clients);
                       s->NoteBaseListChange(false);
                   }});
    // 4: a base's records and size, for every entry of that name; 17: the
    // first entry of that name only, without a change count.
    auto baseSize = [s](bool everyEntry) {
        return [s, everyEntry](std::string_view p) {
            platform::ByteReader in(p);
            in.skip(kWord);
            const std::string name = in.shortString(8);
            const int32_t records = in.i32();
            const int32_t size = in.i32();
            Require(in);
            s->SetBaseSize(name, records, size, everyEntry);
            s->RefreshBasesGrid();
            if (everyEntry) s->NoteBaseListChange(true);
        };
    };
    ops.push_back({4, "$0083", baseSize(true)});
    ops.push_back({5, "$0084", [s](std::string_view p) { Broadcast(*s, p, ring_codes::kRecordImage); }});
    ops.push_back({6, "$0085", [s](std::string_view p) { BroadcastDeleted(*s, p); }});
    ops.push_back({8, "$0087", [s](std::string_view p) { ToFirstWithId(*s, p, ring_codes::kGpsTrack); }});
    ops.push_back({9, "$0084", [s](std::string_view p) { Broadcast(*s, p, ring_codes::kTemplateBlock); }});
    ops.push_back({10, "$0084", [s](std::string_view p) { Broadcast(*s, p, ring_codes::kTemplateRest); }});
    ops.push_back({11, "$0084", [s](std::string_view p) { BroadcastImage(*s, p); }});
    for (uint8_t op : {12, 13, 14, 16, 18, 19, 20, 22}) {
        const uint32_t code = SlotOperationCode(op);
        ops.push_back({op, "", [s, code](std::string_view p) { ToSlot(*s, p, code); },
                       [s, code](std::string& p) { ToSlotTakingOver(*s, p, code); }});
    }
    ops.push_back({15, "", [](std::string_view) {}});
    ops.push_back({17, "$007D", baseSize(false)});
    ops.push_back({21, "", [s](std::string_view p) { ToSmsSenders(*s, p); }});
    ops.push_back({23, "", [s](std::string_view p) { ToLink(*s, p); }});
    ops.push_back({24, "", [s](std::string_view p) { ToEveryWithId(*s, p, ring_codes::kRelayAnswer); }});
    ops.push_back({25, "", [s](std::string_view p) { CardPushAcknowledged(*s, p); }});
    ops.push_back({26, "", [s](std::string_view p) { ToRadioSystem(*s, p); }});
    return ops;
}

}  // namespace server
