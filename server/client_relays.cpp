/*
 * Passes messages from one connected client to others and reports which clients and incoming links
 * are known. One shared ClientRelays serves every request code bound here. A relay builds its
 * message once, has the registry queue it for the slots that match, and answers the requester by
 * the number of queues that took it. The two kinds of list gather their entries in a local string
 * under the owning lock and send only after it is released. The object keeps references, so the
 * port and the link list must outlive the handlers.
 */
#include "server/client_relays.h"

#include <memory>
#include <mutex>

#include "platform/bytes.h"
#include "protocol/message.h"
#include "server/client_port.h"
#include "server/threads/link_client.h"

namespace server {

namespace {

constexpr uint32_t kToDrivers = 0x02000006;
constexpr uint32_t kToKind31 = 0x02200091;
constexpr uint32_t kToNumbered = 0x02200090;
constexpr uint32_t kKind32List = 0x0220008E;
constexpr uint32_t kKind32ListAnswer = 0x0220008F;
constexpr uint32_t kFireLinks = 0x02200095;
constexpr uint32_t kFireLinksAnswer = 0x02200096;
constexpr uint32_t kPoliceLinks = 0x0220009A;
constexpr uint32_t kPoliceLinksAnswer = 0x0220009B;
constexpr uint32_t kRelayed = 0x02000007;

constexpr size_t kEntryName = 6;  // String[6]
constexpr uint8_t kFireLink = 1;
constexpr uint8_t kPoliceLink = 2;

class ClientRelays {
public:
    ClientRelays(ClientPort& port, LinkList& links) : port_(port), links_(links) {}

    void ToKind3(RequestContext& ctx) { RelayToKind(ctx, 3); }
    void ToKind31(RequestContext& ctx) { RelayToKind(ctx, 31); }

    void ToNumbered(RequestContext& ctx) {
        platform::ByteReader in(ctx.payload);
        const int32_t number = in.i32();
        // The number is only read here, not cut off: Relay sends ctx.payload whole, so the target
        // still finds these four bytes in front.
        if (!in.ok()) {
            port_.WriteLog("Error $004B relay to a numbered client without its number: " +
                           std::to_string(ctx.payload.size()) + " bytes");
            NoTarget(ctx);
            return;
        }
        // Kind and number must both fit, so a client of another kind that reported the same
        // ClientNumber is passed over.
        Relay(ctx, [number](const Stru_Client& c) { return c.ClientKind.load() == 32 && c.ClientNumber.load() == number; },
              true);
    }

    void Kind32List(RequestContext& ctx) {
        std::string entries;
        platform::ByteWriter w(entries);
        ClientRegistry& reg = port_.Registry();
        {
            // The lock spans the whole walk because the address and name are read as plain
            // strings, not through load(). Slots count from 1 to kClientSlots inclusive.
            std::lock_guard<std::mutex> g(reg.ClientQueueLock());
            for (int32_t n = 1; n <= kClientSlots; ++n) {
                const Stru_Client& c = reg.Slot(n);
                if (!c.SlotInUse.load() || c.ClientKind.load() != 32) continue;
                // The name is cut to six bytes to fit its field. An entry takes 21 + 7 + 1 + 4 =
                // 33 bytes, each String[n] having a length byte before its n characters.
                w.shortString(c.ClientIp, kClientIpLength)
                    .shortString(c.NameText.substr(0, kEntryName), kEntryName)
                    .u8(c.StatusFlag1.load())
                    .i32(c.ClientNumber.load());
            }
        }
        ctx.ReplyEchoed(kKind32ListAnswer, entries, true);
        ctx.Send("$60751");
    }

    void FireLinks(RequestContext& ctx) { LinkEntries(ctx, kFireLink, kFireLinksAnswer); }
    void PoliceLinks(RequestContext& ctx) { LinkEntries(ctx, kPoliceLink, kPoliceLinksAnswer); }

private:
    void RelayToKind(RequestContext& ctx, uint16_t kind) {
        Relay(ctx, [kind](const Stru_Client& c) { return c.ClientKind.load() == kind; }, false);
    }

    template <typename Match>
    void Relay(RequestContext& ctx, Match match, bool firstOnly) {
        const std::string message = protocol::BuildFresh(ctx.header.MsgCode, ctx.payload);
        const ClientRegistry::QueueOutcome out = port_.Registry().PutMatching(match, message, firstOnly);
        if (out.matched > out.queued)
            port_.WriteLog("Error $0049 relay " + HexCode(ctx.header.MsgCode) + ": " +
                           std::to_string(out.matched - out.queued) + " target queue(s) full");
        // With three matches and two queued, one full queue is logged and two answers follow. Zero
        // covers both no match and every matching queue being full.
        if (out.queued == 0) {
            NoTarget(ctx);
            return;
        }
        // One answer for each target that took it (a send empties the reply).
        for (int32_t i = 0; i < out.queued && !ctx.disconnect; ++i) {
            ctx.ReplyFresh(kRelayed, {});
            ctx.Send("$004A");
        }
    }

    void NoTarget(RequestContext& ctx) {
        ctx.ReplyEchoed(client_codes::kDone, {});
        ctx.Send("$004C");
    }

    void LinkEntries(RequestContext& ctx, uint8_t kind, uint32_t answerCode) {
        std::string entries;
        platform::ByteWriter w(entries);
        {
            std::lock_guard<std::mutex> g(links_.LinkListLock);
            for (const stru_GlobalClient& link : links_.Links) {
                if (!link.Incoming || link.LinkKind != kind) continue;
                // Entries vary in length and no count is sent, so a reader walks them to the end
                // of the payload. A 10-character name gives 1 + 4 + 8 + 1 + 10 = 24 bytes.
                w.u8(link.Connected ? 1 : 0).i32(link.Key).f64(link.LastConnect).lengthString(link.EnterpriseName);
            }
        }
        ctx.ReplyFresh(answerCode, entries);
        ctx.Send("$0030");
    }

    ClientPort& port_;
    LinkList& links_;
};

}  // namespace

void InstallClientRelays(ClientPort& port, LinkList& links) {
    auto relays = std::make_shared<ClientRelays>(port, links);
    // Each handler captures the shared_ptr by value, so the relays live as long as the port holds
    // one of them.
    auto bind = [relays](void (ClientRelays::*f)(RequestContext&)) {
        return [relays, f](RequestContext& ctx) { ((*relays).*f)(ctx); };
    };
    port.SetHandler(kToDrivers, bind(&ClientRelays::ToKind3));
    port.SetHandler(kToKind31, bind(&ClientRelays::ToKind31));
    port.SetHandler(kToNumbered, bind(&ClientRelays::ToNumbered));
    port.SetHandler(kKind32List, bind(&ClientRelays::Kind32List));
    port.SetHandler(kFireLinks, bind(&ClientRelays::FireLinks));
    port.SetHandler(kPoliceLinks, bind(&ClientRelays::PoliceLinks));
}

}  // namespace server
