// The table commands of the client port: posts to the database and archive
// threads, the waits, and the answers built from what the workers give.
#include "server/table_commands.h"

#include <algorithm>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "protocol/message.h"
#include "protocol/message_format.h"
#include "server/client_port.h"
#include "server/client_registry.h"
#include "server/database/database_ops.h"
#include "server/threads/soob_packets.h"

namespace server {

namespace t = table_codes;

namespace {

constexpr uint8_t kChannelWorkstation = 0x02;
constexpr uint8_t kSubscribeFlag = 1;

// Fixed heads of the payloads.
constexpr size_t kAddFieldBytes = 42;          // String[8] name, 33-byte descriptor
constexpr size_t kRemoveFieldBytes = 25;       // String[8] name, 16-byte field name
constexpr size_t kStatisticsBytes = 12;        // key, month/day
constexpr size_t kRecordHead = 13;             // String[8] name, int32 n_abs
constexpr size_t kDictionaryHead = 28;         // name, field, type, length, operation
constexpr size_t kTemplateHead = 12;           // name, mode, two ShortStrings

// Waits.
constexpr int kWaitDefault = 1000;
constexpr int kWaitEdit = 2000;
constexpr int kWaitSubscribe = 900;
constexpr int kWaitUnserved = 500;
constexpr int kWaitStatistics = 800;
constexpr int kWaitVarstring = 1500;

std::string OpWord(uint8_t request) {
    std::string p;
    platform::ByteWriter(p).u16(DataBaseOpWord(request, kChannelWorkstation));
    return p;
}

// The texts a command logs: the wait's, then building and sending each
// answer ("Error " + tag when sending fails).
struct Texts {
    const char* wait;
    const char* answer;
    const char* answerTag;
    const char* failure;
    const char* failureTag;
};

void Log(RequestContext& ctx, std::string_view text) { ctx.port.WriteLog(text); }

// Builds one answer (echoed or fresh) and sends it.
void Answer(RequestContext& ctx, uint32_t code, std::string_view body, bool fresh, const char* buildText,
            const char* sendTag) {
    try {
        if (fresh) ctx.ReplyFresh(code, body);
        else ctx.ReplyEchoed(code, body);
    } catch (...) {
        Log(ctx, buildText);
    }
    ctx.Send(sendTag);
}

// False (logged) when the payload is shorter than the command needs; the
// caller then answers its failure answer and posts nothing.
bool PayloadHolds(RequestContext& ctx, size_t need) {
    if (ctx.payload.size() >= need) return true;
    Log(ctx, platform::W("Короткий запрос ") + HexCode(ctx.header.MsgCode) + ": " + std::to_string(ctx.payload.size()) +
                 platform::W(" байт, нужно ") + std::to_string(need) + ", " +
                 ctx.port.Registry().ClientIp(ctx.slot) + " id " + std::to_string(ctx.connectionId));
    return false;
}

// The mailbox wait; an exception on the way is logged with the wait's text
// and counts as a time-out.
bool Ask(RequestContext& ctx, bool archive, std::string_view packet, int limit, std::string& answer,
         const char* waitText) {
    try {
        return archive ? ctx.port.AskArchive(packet, limit, answer) : ctx.port.AskDatabase(packet, limit, answer);
    } catch (...) {
        Log(ctx, waitText);
        answer.clear();
        return false;
    }
}

// ---- commands whose answer is the worker's answer under one code -----------------

enum class Body : uint8_t {
    Nothing,   // the op word alone
    Payload,   // the whole payload
    First,     // the first `bytes` bytes of the payload
    FirstAndId // the first `bytes` bytes, then the connection id
};

struct PassThrough {
    uint32_t code;
    bool archive;
    uint8_t request;
    Body body;
    size_t bytes;  // First: bytes copied; Payload: the head it must hold
    int limit;
    uint32_t answer;       // 0: the failure answer whatever the wait gave
    bool freshAnswer;
    size_t padding;        // zero bytes behind the worker's answer
    uint32_t failure;
    bool freshFailure;
    Texts texts;
};

// clang-format off
constexpr PassThrough kPassThrough[] = {
    {t::kListBases, false, kRequestListBases, Body::Nothing, 0, kWaitDefault,
     t::kListBasesAnswer, false, 0, client_codes::kDone, false,
     {"Error $0071", "Error $0072", "$0073", "Error $0074", "$0075"}},
    {t::kAddField, false, kRequestAddField, Body::First, kAddFieldBytes, kWaitDefault,
     0, false, 0, client_codes::kDone, false,
     {"Error $0063", "Error $0063", "$0064", "Error $0063", "$0064"}},
    {t::kRemoveField, false, kRequestDeleteField, Body::First, kRemoveFieldBytes, kWaitDefault,
     t::kRemoveFieldAnswer, false, 0, client_codes::kDone, false,
     {"Error $0065", "Error $0066", "$0067", "Error $0068", "$0069"}},
    {t::kSubscribe, false, kRequestSubscribe, Body::FirstAndId, kBaseNameBytes, kWaitSubscribe,
     t::kSubscribeAnswer, false, 0, client_codes::kDone, false,
     {"Error $004D", "Error $004E", "$004F", "Error $0050", "$0051"}},
    {t::kTemplateTexts, false, kRequestTemplateSettings, Body::Payload, kTemplateHead, kWaitDefault,
     t::kTemplateTextsAnswer, false, kTemplateAnswerPadding, client_codes::kDone, false,
     {"Error $003A", "Error $003B", "$003C", "Error $003F", "$0040"}},
    {t::kUnservedRequest, false, kRequestNotServed, Body::Payload, 0, kWaitUnserved,
     0, false, 0, t::kUnservedAnswer, true,
     {"Error $002B", "Error $002B", "$002C", "Error $002B", "$002C"}},
    {t::kDictionaryEdit, false, kRequestEditDictionary, Body::Payload, kDictionaryHead, kWaitDefault,
     t::kDictionaryEditAnswer, false, 0, client_codes::kDone, false,
     {"Error $0071", "Error $0072", "$0073", "Error $0074", "$0075"}},
    {t::kDictionaryToVarstring, false, kRequestFieldToVarString, Body::Payload, kRemoveFieldBytes, kWaitVarstring,
     t::kDictionaryToVarstringAnswer, false, 0, client_codes::kDone, false,
     {"Error $0065", "Error $0066", "$0067", "Error $0068", "$0069"}},
    {t::kHeatMonth, true, soob::kMonthEnd, Body::First, kStatisticsBytes, kWaitStatistics,
     t::kHeatMonthAnswer, true, 0, client_codes::kDone, false,
     {"Error $0044", "Error $0045", "$0046", "Error $0047", "$0048"}},
    {t::kHeatDay, true, soob::kDayEnd, Body::First, kStatisticsBytes, kWaitStatistics,
     t::kHeatDayAnswer, true, 0, client_codes::kDone, false,
     {"Error $0044", "Error $0045", "$0046", "Error $0047", "$0048"}},
};
// clang-format on

void RunPassThrough(const PassThrough& c, RequestContext& ctx) {
    const auto fail = [&] {
        Answer(ctx, c.failure, "", c.freshFailure, c.texts.failure, c.texts.failureTag);
    };
    if (!PayloadHolds(ctx, c.bytes)) return fail();
    std::string packet = OpWord(c.request);
    switch (c.body) {
        case Body::Nothing: break;
        case Body::Payload: packet += ctx.payload; break;
        case Body::First: packet.append(ctx.payload, 0, c.bytes); break;
        case Body::FirstAndId:
            packet.append(ctx.payload, 0, c.bytes);
            platform::ByteWriter(packet).i32(ctx.connectionId);
            break;
    }
    std::string answer;
    const bool answered = Ask(ctx, c.archive, packet, c.limit, answer, c.texts.wait);
    if (!answered || c.answer == 0) return fail();
    answer.append(c.padding, '\0');
    Answer(ctx, c.answer, answer, c.freshAnswer, c.texts.answer, c.texts.answerTag);
}

// ---- table requests ----------------------------------------------------------------

void RunTableRequest(RequestContext& ctx) {
    const uint32_t code = ctx.header.MsgCode;
    if (!PayloadHolds(ctx, kBaseNameBytes)) {
        Answer(ctx, t::kTableTimedOut, "", false, "Error $006F", "$0070");
        return;
    }
    std::string packet;
    platform::ByteWriter w(packet);
    switch (code) {
        case t::kTableImage: w.bytes(OpWord(kRequestColumns)).i32(ctx.connectionId).bytes(ctx.payload); break;
        case t::kNamedFields: w.bytes(OpWord(kRequestSelectedColumns)).bytes(ctx.payload); break;
        case t::kOperatorFields:
            w.bytes(OpWord(kRequestOperatorColumns)).bytes(ctx.payload).u16(ctx.port.ClientKindOf(ctx));
            break;
        default: w.bytes(OpWord(kRequestTableImage)).i32(ctx.connectionId).bytes(ctx.payload); break;
    }
    std::string answer;
    if (!Ask(ctx, false, packet, kWaitDefault, answer, "Error $006A")) {
        Answer(ctx, t::kTableTimedOut, "", false, "Error $006F", "$0070");
    } else if (answer.size() < kMinTableAnswer) {
        // The database thread answers a base it does not hold with the name.
        Answer(ctx, t::kUnknownBase, answer, false, "Error $006D", "$006E");
    } else {
        Answer(ctx, code == t::kTableContent ? t::kTableContentAnswer : t::kTableImageAnswer, answer, false,
               "Error $006B", "$006C");
    }
}

// ---- record writes -------------------------------------------------------------------

struct RecordWrite {
    uint32_t code;
    uint8_t request;
    size_t head;  // bytes the payload must hold
    int limit;
    Texts texts;
};

// clang-format off
constexpr RecordWrite kRecordWrites[] = {
    {t::kAddRecord, kRequestAddRecord, kBaseNameBytes, kWaitDefault,
     {"Error $0052", "Error $0054", "$0055", "Error $0056", "$0057"}},
    {t::kEditRecord, kRequestEditRecord, kRecordHead, kWaitEdit,
     {"Error $005E", "Error $005F", "$0060", "Error $0061", "$0062"}},
    {t::kDeleteRecord, kRequestDeleteRecord, kRecordHead, kWaitDefault,
     {"Error $0058", "Error $005A", "$005B", "Error $005C", "$005D"}},
};
// clang-format on

void RunRecordWrite(const RecordWrite& c, RequestContext& ctx) {
    const auto fail = [&] { Answer(ctx, client_codes::kDone, "", false, c.texts.failure, c.texts.failureTag); };
    if (!PayloadHolds(ctx, c.head)) return fail();
    std::string packet = OpWord(c.request);
    platform::ByteWriter w(packet);
    // A record added is attributed to the login's user, never to the
    // display text the client may have set since.
    if (c.code == t::kAddRecord) w.shortString(ctx.LoginName(), kNameTextLength);
    w.bytes(ctx.payload);
    std::string answer;
    if (!Ask(ctx, false, packet, c.limit, answer, c.texts.wait)) return fail();
    // The database answers number (4), name (9), kind (1); anything shorter
    // means nothing was written.
    platform::ByteReader r(answer);
    const int32_t number = answer.size() < kRecordWriteAnswerSize ? -1 : r.i32();
    if (number == -1) return fail();
    std::string body;
    platform::ByteWriter(body).bytes(std::string_view(answer).substr(4, kBaseNameBytes)).i32(number).u8(
        static_cast<uint8_t>(answer[4 + kBaseNameBytes]));
    Answer(ctx, t::kRecordWritten, body, false, c.texts.answer, c.texts.answerTag);
}

// ---- aggregates ------------------------------------------------------------------------

// Asks 0xAA (with subscription) for every name in turn and sends the
// aggregate of the answers that came.
void SendAggregate(RequestContext& ctx, const std::vector<std::string>& names, uint32_t answerCode,
                   const char* buildText, const char* sendTag) {
    std::string embedded;
    int32_t count = 0;
    constexpr size_t kHeader = protocol::kMessageHeaderSize;
    for (const std::string& name : names) {
        std::string packet = OpWord(kRequestTableImage);
        platform::ByteWriter(packet).i32(ctx.connectionId).shortString(name, 8).u8(kSubscribeFlag);
        std::string answer;
        if (!Ask(ctx, false, packet, kWaitDefault, answer, buildText)) continue;
        if (answer.size() < kMinTableAnswer) continue;
        const uint64_t total = kHeader + 4 + embedded.size() + kHeader + answer.size();
        if (total > static_cast<uint64_t>(protocol::kDefaultMaxMessageLength)) {
            Log(ctx, platform::W("Ответ ") + HexCode(answerCode) + platform::W(" обрезан перед базой ") + name +
                         platform::W(": сообщение превысило бы ") +
                         std::to_string(protocol::kDefaultMaxMessageLength) + platform::W(" байт"));
            break;
        }
        embedded += protocol::BuildMessage(ctx.header.Reply(t::kTableContentAnswer, 0), answer);
        ++count;
    }
    std::string body;
    platform::ByteWriter(body).i32(count).bytes(embedded);
    Answer(ctx, answerCode, body, false, buildText, sendTag);
}

void RunListedBases(RequestContext& ctx) {
    const std::string path = platform::JoinWinPath(ctx.port.Settings().workDir, kDopObjectsFile);
    if (!platform::FileExists(path)) {
        Answer(ctx, t::kNoListFile, "", false, "Error $0035", "$0036");
        return;
    }
    SendAggregate(ctx, ListedBaseNames(path), t::kListedBasesAnswer, "Error $0033", "$0034");
}

void RunNamedBases(RequestContext& ctx) {
    SendAggregate(ctx, NamedBaseNames(ctx.payload), t::kNamedBasesAnswer, "Error $0037", "$0038");
}

}  // namespace

std::vector<std::string> ListedBaseNames(const std::string& iniPath) {
    std::vector<std::string> names;
    platform::IniFile ini(iniPath);
    for (int32_t n = 1;; ++n) {
        std::string value = ini.ReadString(kDopObjectsSection, std::to_string(n), "");
        if (value.empty()) break;
        names.push_back(std::move(value));
    }
    return names;
}

std::vector<std::string> NamedBaseNames(std::string_view payload) {
    std::vector<std::string> names;
    for (size_t at = 0; at + kBaseNameBytes <= payload.size(); at += kBaseNameBytes) {
        const size_t length = std::min<size_t>(static_cast<uint8_t>(payload[at]), kBaseNameBytes - 1);
        names.emplace_back(payload.substr(at + 1, length));
    }
    return names;
}

void InstallTableCommands(ClientPort& port) {
    for (const PassThrough& c : kPassThrough)
        port.SetHandler(c.code, [&c](RequestContext& ctx) { RunPassThrough(c, ctx); });
    for (const RecordWrite& c : kRecordWrites)
        port.SetHandler(c.code, [&c](RequestContext& ctx) { RunRecordWrite(c, ctx); });
    for (uint32_t code : {t::kTableImage, t::kNamedFields, t::kOperatorFields, t::kTableContent})
        port.SetHandler(code, RunTableRequest);
    port.SetHandler(t::kListedBases, RunListedBases);
    port.SetHandler(t::kNamedBases, RunNamedBases);
}

}  // namespace server
