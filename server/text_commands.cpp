/*
 * Turns one workstation text command into an action and an answer container. The request is
 * decoded, stamped with the connection's id and packed again before its word is looked at, so a
 * relayed copy carries the stamp. The word then picks one of three paths: an event for the
 * database thread, a place in the relay's queue, or a listing of the incoming links. The first two
 * merely queue work, so "CommandOk" means accepted, not carried out.
 */
#include "server/text_commands.h"

#include <array>
#include <mutex>

#include "platform/bytes.h"
#include "server/command_container.h"
#include "server/relay.h"
#include "server/threads/link_client.h"
#include "tables/field_types.h"
#include "tables/record_container.h"
#include "tables/record_container_format.h"

namespace server {

namespace {

constexpr uint16_t kRadioCommandOp = 0x0237;  // event 0x37 from a workstation
constexpr char kClinabs[] = "clinabs";

struct RadioCommand {
    const char* word;
    uint8_t subOp;
    bool withArguments;  // else three zero bytes
};
constexpr std::array<RadioCommand, 4> kRadioCommands{{
    {"Strelec_Arm", 3, false},
    {"Strelec_DisArm", 4, false},
    {"Strelec_ReleArm", 6, true},
    {"Strelec_ReleDisArm", 7, true},
}};

constexpr std::array<const char*, 5> kRelayedCommands{
    "Mes_GetListMaps", "Mes_PodTr", "Mvd_PodTr", "Mes_GetMap", "Mes_GetDataPred"};

// Layout: op word (2 bytes), object number (4), sub-op (1), then two argument bytes or three zero
// bytes, which makes 9 bytes with arguments and 10 without.
std::string RadioPacket(const RadioCommand& c, TGFDataS& request) {
    std::string p;
    platform::ByteWriter w(p);
    w.u16(kRadioCommandOp).i32(request.GetInteger(0, 2, 0)).u8(c.subOp);
    if (c.withArguments) w.u8(request.GetByte(0, 3, 0)).u8(request.GetByte(0, 4, 0));
    else w.zeros(3);
    return p;
}

// The setters below address the fields by position, 1 to 4, in the order they are added here; a
// changed order or a field put in between must be followed there.
void AddConServ(TGFDataS& answer, LinkList* links) {
    const int32_t g = answer.AddGroup("ConServ");
    answer.AddParam(g, "name", FieldTypeCode(FieldType::VarString), 0);
    answer.AddParam(g, "key", FieldTypeCode(FieldType::Integer), 0);
    answer.AddParam(g, "lasttimeconnect", FieldTypeCode(FieldType::DateTime), 0);
    answer.AddParam(g, "connected", FieldTypeCode(FieldType::Boolean), 0);
    // Without a link list the group still goes out, with its fields and no records.
    if (!links) return;
    // Held for the whole walk, because the entries are read in place and not copied first.
    std::lock_guard<std::mutex> lock(links->LinkListLock);
    for (const stru_GlobalClient& l : links->Links) {
        if (!l.Incoming || l.LinkKind == kLinkDeleted) continue;
        answer.SetString(g, 1, gfdata::kAppendRecord, l.EnterpriseName);
        // Setting the name appended the record, so the remaining fields go to the last record
        // number; the name must therefore be set first.
        const int32_t r = answer.RecordCount(g) - 1;
        answer.SetInteger(g, 2, r, l.Key);
        answer.SetDateTime(g, 3, r, l.LastConnect);
        answer.SetBoolean(g, 4, r, l.Connected);
    }
}

}  // namespace

void HandleTextCommand(RequestContext& ctx, TextCommandSite& site) {
    TGFDataS request;
    if (!request.LoadFromBytes(ctx.payload)) {
        ctx.port.WriteLog("Text command that is no container, not answered");
        return;
    }
    const std::string word = CommandWord(request);
    if (request.GroupCount() > 0) {
        // The field goes to the end of the group, so the positions read below (2, 3 and 4) keep
        // their meaning. A container without groups is forwarded unstamped.
        const int32_t p = request.AddParam(0, kClinabs, FieldTypeCode(FieldType::Integer), 0);
        request.SetInteger(0, p, 0, ctx.connectionId);
    }
    const std::string forwarded = request.SaveToBytes();

    TGFDataS answer;
    // Stands when the word matches none of the branches below.
    std::string result = "CommandUnknow";
    bool relayed = false;
    for (const char* w : kRelayedCommands) relayed = relayed || word == w;
    const RadioCommand* radio = nullptr;
    for (const RadioCommand& c : kRadioCommands)
        if (word == c.word) radio = &c;
    if (radio) {
        if (ctx.port.Host().DbPostEvent(RadioPacket(*radio, request))) {
            result = "CommandOk";
        } else {
            ctx.port.WriteLog("Text command " + word + ": the database thread's ring is full");
            result = "CommandError";
        }
    } else if (relayed) {
        const std::string target = request.GetString(0, 3, 0);
        // Asked for at each request, since the relay may not exist yet when the handler is
        // installed.
        RelayThread* relay = site.relay ? site.relay() : nullptr;
        // The order matters: Queue is the one test with an effect, so it comes after the target
        // has been found non-empty and allowed.
        if (target.empty()) {
            result = "CommandError";
        } else if (!site.targets.Allows(target)) {
            ctx.port.WriteLog("Text command " + word + " for " + target + " refused: no linked server has that address");
            result = "CommandError";
        } else if (!relay || !relay->Queue(target, ctx.connectionId, forwarded)) {
            ctx.port.WriteLog("Text command " + word + " for " + target + " not relayed: the relay's queue is full");
            result = "CommandError";
        } else {
            result = "CommandOk";
        }
    } else if (word == "GetConServ") {
        result = "PutConServ";
    }
    SetCommandAnswer(answer, result);
    if (result == "PutConServ") AddConServ(answer, site.links);

    // An exception while packing or sending the answer ends here with a log line, so the Send
    // below runs in both cases.
    try {
        ctx.ReplyEchoed(client_codes::kTextCommand, answer.SaveToBytes());
    } catch (...) {
        ctx.port.WriteLog("Error $0047");
    }
    ctx.Send("$0048");
}

void InstallTextCommands(ClientPort& port, std::shared_ptr<TextCommandSite> site) {
    // The handler holds its own share of the site, which keeps it alive as long as the handler is
    // installed.
    port.SetHandler(client_codes::kTextCommand, [site](RequestContext& ctx) { HandleTextCommand(ctx, *site); });
}

}  // namespace server
