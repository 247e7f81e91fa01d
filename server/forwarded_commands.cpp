/*
 * Turns messages that arrive on the client port into packets for the database thread's event ring
 * or the archive thread's ring, then answers the sender. Two constant tables drive most of it: a
 * row names the code handled, the bytes put before the payload, the answer code and two log tags.
 * The month and day records are instead rebuilt field by field by ForwardedArchivePacket. The
 * handlers share one path: build the packet, offer it through PostWithin, then call Answer, so an
 * acknowledgement never precedes a successful post of a driver event.
 */
#include "server/forwarded_commands.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/bytes.h"
#include "platform/datetime.h"
#include "server/client_port.h"
#include "tables/archive_format.h"
#include "server/threads/soob_packets.h"

namespace server {

namespace {

constexpr int kRingWaitMs = 1000;

// A driver message for the database thread: its event code and, for the
// alarm event 0x80, the format byte (-1: none).
struct DriverEvent {
    // The code is what the message is dispatched on; event becomes the packet's first byte. The
    // format needs 16 bits because 0xFF is a real format (0x03000032) and must stay distinct from
    // -1, which means no format byte.
    uint32_t code;
    uint8_t event;
    int16_t format;
    uint32_t answer;
    const char* buildTag;
    const char* sendTag;
};

// Handlers keep references to these rows, so the table must have static storage.
constexpr DriverEvent kDriverEvents[] = {
    {0x03000000, 0x80, 0x01, 0x03000001, "Error $000C", "$000D"},
    {0x03000002, 0x81, -1, 0x03000003, "Error $0008", "$0009"},
    {0x03000004, 0x80, 0x03, 0x03000005, "Error $000E", "$000F"},
    {0x03000006, 0x80, 0x04, 0x03000007, "Error $0010", "$0011"},
    {0x03000008, 0x82, -1, 0x03000009, "Error $0005", "$0006"},
    {0x0300000A, 0x83, -1, 0x0300000B, "Error $0007", "$0008"},
    {0x0300000C, 0x84, -1, 0x0300000D, "Error $0004", " write"},
    {0x03000011, 0x85, -1, 0x03000012, "Error $000A", "$000B"},
    {0x03000017, 0x80, 0x17, 0x03000007, "Error $0010", "$0011"},
    {0x03000018, 0x80, 0x1F, 0x03000019, "Error $0010", "$0011"},
    {0x0300001A, 0x80, 0x20, 0x0300001B, "Error $0010", "$0011"},
    {0x0300001C, 0x80, 0x68, 0x0300001D, "Error $0010", "$0011"},
    {0x0300001E, 0x80, 0x6D, 0x0300001F, "Error $0010", "$0011"},
    {0x03000020, 0x80, 0xFE, 0x03000021, "Error $0010", "$0011"},
    {0x03000022, 0x80, 0xC9, 0x03000021, "Error $0010", "$0011"},
    {0x03000024, 0x80, 0xE0, 0x03000025, "Error $0010", "$0011"},
    {0x03000026, 0x80, 0xE2, 0x03000027, "Error $0010", "$0011"},
    {0x03000028, 0x80, 0x90, 0x03000029, "Error $0010", "$0011"},
    {0x0300002A, 0x80, 0x92, 0x0300002B, "Error $0010", "$0011"},
    {0x0300002C, 0x80, 0xB8, 0x0300002D, "Error $0010", "$0011"},
    {0x0300002E, 0x80, 0xB9, 0x0300002F, "Error $0010", "$0011"},
    {0x03000030, 0x80, 0xBA, 0x03000031, "Error $0010", "$0011"},
    {0x03000032, 0x80, 0xFF, 0x03000033, "Error $0010", "$0011"},
    {0x03000034, 0x89, -1, 0x03000035, "Error $0007", "$0008"},
    {0x03000036, 0x8A, -1, 0x03000037, "Error $000E", "$000F"},
    {0x03000038, 0x80, 0x13, 0x03000039, "Error $000C", "$000D"},
    {0x0300003C, 0x8B, -1, 0x0300003D, "Error $0004", " write"},
    {0x0300003E, 0x80, 0xE1, 0x0300003F, "Error $0010", "$0011"},
};

// The driver's month and day records for the archive thread.
constexpr uint32_t kMonthRecord = 0x03000013;
constexpr uint32_t kDayRecord = 0x03000015;
constexpr uint16_t kMonthType = 0xA045;
constexpr uint16_t kDayType = 0x009D;
// The sizes follow from the offsets below: the 8-byte time fills bytes 17 to 24 and the seconds
// byte is 25, so a month record needs 26 bytes. The day record adds bytes 26 to 29 and needs 30.
// Longer payloads are accepted and the rest is ignored.
constexpr size_t kMonthTaken = 26;  // payload bytes used
constexpr size_t kDayTaken = 30;
constexpr size_t kValueAt = 8;      // int32
constexpr size_t kTimeAt = 17;      // date-time
constexpr size_t kSecondAt = 25;    // byte
constexpr size_t kExtraAt = 26;     // 4 bytes, day record only
constexpr uint8_t kArchiveKind = 5;

// Workstation commands: where the packet goes.
enum class Target { Database, ArchiveStructure, ArchiveTrack };
struct WorkstationCommand {
    uint32_t code;
    Target target;
    uint8_t word;  // event code or record kind; channel byte 0
    uint32_t answer;
    const char* buildTag;
    const char* sendTag;
};
constexpr WorkstationCommand kWorkstationCommands[] = {
    {0x02200098, Target::Database, 0xE8, 0x0220002B, "Error $0047", "$0048"},
    {0x02200097, Target::Database, 0xE7, 0x0220002B, "Error $0047", "$0048"},
    {0x0220009C, Target::Database, 0xED, 0x0220002B, "Error $0047", "$0048"},
    {0x0220009D, Target::Database, 0xEE, 0x0220002B, "Error $0047", "$0048"},
    {0x02200013, Target::ArchiveStructure, soob::kStructRecord, 0x02200014, "Error $0041", "$0042"},
    {0x02200037, Target::ArchiveTrack, soob::kGpsTrack, 0x02200038, "Error $0031", "$0031"},
};

std::string Hex(uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", code);
    return text;
}

// Adds 1 to the sender's forwarded-message count while its slot is its own.
void CountForwarded(RequestContext& ctx) {
    ClientRegistry& registry = ctx.port.Registry();
    // The slot must be in range before Slot is called with it.
    if (!ClientRegistry::ValidSlot(ctx.slot)) return;
    std::lock_guard<std::mutex> g(registry.ClientQueueLock());
    Stru_Client& c = registry.Slot(ctx.slot);
    // The connection id is compared as well, because a slot in use may by now belong to another
    // connection, whose count must not grow.
    if (c.SlotInUse.load() && c.ConnectionId.load() == ctx.connectionId) c.MessageCount.fetch_add(1);
}

// Tries the post, then again every millisecond for up to a second.
template <typename Put>
bool PostWithin(Put&& put) {
    // The first try costs no wait. The callable may run many times, so it must leave its packet
    // unchanged when it returns false; the calling connection thread is held up meanwhile.
    if (put()) return true;
    // The steady clock keeps the wait at about a second even when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRingWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (put()) return true;
    }
    return false;
}

void Answer(RequestContext& ctx, uint32_t code, const char* buildTag, const char* sendTag) {
    // An exception while building the reply is logged under buildTag and goes no further; Send
    // runs in either case, outside the try block.
    try {
        ctx.ReplyEchoed(code, "");
    } catch (...) {
        ctx.port.WriteLog(buildTag);
    }
    ctx.Send(sendTag);
}

void LeaveUnanswered(RequestContext& ctx, const char* ring) {
    ctx.port.WriteLog(std::string(ring) + " ring full: " + Hex(ctx.header.MsgCode) + " of connection " +
                      std::to_string(ctx.connectionId) + " left unanswered for the driver to resend");
}

void HandleDriverEvent(RequestContext& ctx, const DriverEvent& d) {
    // Counting comes before the post, so a message left unanswered is counted too, and again when
    // it is resent.
    CountForwarded(ctx);
    std::string packet;
    try {
        platform::ByteWriter w(packet);
        // The payload follows two or three leading bytes: 0x03000004 gives 80 00 03, while
        // 0x03000002, which has no format, gives 81 00.
        w.u8(d.event).u8(0);
        if (d.format >= 0) w.u8(static_cast<uint8_t>(d.format));
        w.bytes(ctx.payload);
    } catch (...) {
        ctx.port.WriteLog(d.buildTag);
        // Returning here posts nothing and sends no answer.
        return;
    }
    ClientPortHost& host = ctx.port.Host();
    if (!PostWithin([&] { return host.DbPostEvent(packet); })) {
        LeaveUnanswered(ctx, "Database event");
        return;
    }
    Answer(ctx, d.answer, d.buildTag, d.sendTag);
}

void HandleArchiveRecord(RequestContext& ctx, bool day) {
    CountForwarded(ctx);
    const char* buildTag = day ? "Error $2007" : "Error $1007";
    const char* sendTag = day ? "$2008" : "$1008";
    std::string why;
    // An empty packet can only mean refusal, since a built one starts with two fixed bytes; why
    // then holds the reason for the log.
    const std::string packet = ForwardedArchivePacket(ctx.header.MsgCode, ctx.payload, why);
    if (packet.empty()) {
        // Nothing to archive; the driver gets its answer and does not resend.
        ctx.port.WriteLog(Hex(ctx.header.MsgCode) + " of connection " + std::to_string(ctx.connectionId) +
                          " not archived: " + why);
    } else if (!PostWithin([&] { return ctx.port.Host().SoobPutRecord(kArchiveKind, packet); })) {
        LeaveUnanswered(ctx, "Archive");
        return;
    }
    // The answer code is the request's code plus one: 0x03000014 for a month record, 0x03000016
    // for a day record.
    Answer(ctx, day ? kDayRecord + 1 : kMonthRecord + 1, buildTag, sendTag);
}

void HandleWorkstationCommand(RequestContext& ctx, const WorkstationCommand& c) {
    std::string packet;
    platform::ByteWriter w(packet);
    w.u8(c.word).u8(0);
    // A track record carries the sender's connection id as an int32 between the two leading bytes
    // and the payload.
    if (c.target == Target::ArchiveTrack) w.i32(ctx.connectionId);
    w.bytes(ctx.payload);
    ClientPortHost& host = ctx.port.Host();
    const bool posted = PostWithin([&] {
        // The target picks the ring; both archive targets use the same call and differ only in the
        // leading byte and the connection id.
        return c.target == Target::Database ? host.DbPostEvent(packet) : host.SoobPutRecord(0, packet);
    });
    if (!posted) {
        ctx.port.WriteLog(std::string(c.target == Target::Database ? "Database event" : "Archive") +
                          " ring full: " + Hex(c.code) + " of connection " + std::to_string(ctx.connectionId) +
                          " lost");
    }
    // Reached after a failed post as well, so the answer does not tell the workstation that its
    // packet was queued.
    Answer(ctx, c.answer, c.buildTag, c.sendTag);
}

}  // namespace

// Any code other than the day record's is treated as a month record, so callers must pass one of
// the two. The length is checked first, which keeps the reads and substr calls below within the
// payload; why is written only on refusal.
std::string ForwardedArchivePacket(uint32_t code, std::string_view payload, std::string& why) {
    const bool day = code == kDayRecord;
    const size_t taken = day ? kDayTaken : kMonthTaken;
    if (payload.size() < taken) {
        why = "payload of " + std::to_string(payload.size()) + " bytes, " + std::to_string(taken) + " needed";
        return {};
    }
    platform::ByteReader in(payload);
    in.seek(kTimeAt);
    const double when = in.f64();
    archive::ArchiveTime t;
    // The time is checked before it is formatted into the name below, so a value that is no
    // calendar time never reaches FormatYmd or FormatYm.
    if (!archive::SplitArchiveTime(when, t)) {
        why = "time is no calendar time";
        return {};
    }
    std::string packet;
    platform::ByteWriter w(packet);
    w.u8(soob::kTypedRecord).u8(kArchiveKind);
    // The name is derived from the record's own time, not from the time of arrival: a day record
    // gets "sk8_" and its date, a month record "st_" and its month.
    w.shortString(day ? "sk8_" + platform::FormatYmd(when) : "st_" + platform::FormatYm(when), soob::kStemMax);
    w.u8(day ? archive::kDay : archive::kMonth);
    w.f64(when);
    w.u16(day ? kDayType : kMonthType);
    // These fields are copied as raw bytes, without decoding. After the name, a month packet
    // therefore holds 1 + 8 + 2 + 4 + 1 = 16 bytes and a day packet 20.
    w.bytes(payload.substr(kValueAt, 4));
    w.bytes(payload.substr(kSecondAt, 1));
    if (day) w.bytes(payload.substr(kExtraAt, 4));
    return packet;
}

void InstallForwardedCommands(ClientPort& port) {
    // The loop variable is a reference, so each lambda captures the table row itself and stays
    // valid after this function returns.
    for (const DriverEvent& d : kDriverEvents)
        port.SetHandler(d.code, [&d](RequestContext& ctx) { HandleDriverEvent(ctx, d); });
    port.SetHandler(kMonthRecord, [](RequestContext& ctx) { HandleArchiveRecord(ctx, false); });
    port.SetHandler(kDayRecord, [](RequestContext& ctx) { HandleArchiveRecord(ctx, true); });
    for (const WorkstationCommand& c : kWorkstationCommands)
        port.SetHandler(c.code, [&c](RequestContext& ctx) { HandleWorkstationCommand(ctx, c); });
}

}  // namespace server
