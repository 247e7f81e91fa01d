// The session commands of the client port: registration, login, polls,
// texts, goodbye, detach, keep-alive, codes without a handler, and the
// attributes a client reports about itself.
#include <algorithm>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "platform/pe_version.h"
#include "server/client_port.h"
#include "server/client_registry.h"
#include "server/command_container.h"
#include "server/database/database_ops.h"
#include "server/language.h"
#include "tables/field_types.h"
#include "tables/record_container.h"

namespace server {

namespace c = client_codes;

namespace {

constexpr size_t kLoginFixed = 2;      // uint16 kind
constexpr size_t kDeskLoginFixed = 10; // uint16 kind, four uint16 version numbers
constexpr uint8_t kArchiveRecord = 0x70;   // archive thread record 'p'
constexpr uint8_t kJournalRequest = 0x71;  // archive thread request: journal increment
constexpr uint8_t kChannelWorkstation = 0x02;
constexpr size_t kLoginAnswerLevelByte = 22;     // byte: the level's low byte
// Ends at offset 27. An answer of 23 to 26 bytes has the low byte but not the whole level.
constexpr size_t kLoginAnswerWholeLevel = 23;    // int32: the whole level
constexpr size_t kLoginAnswerLevelEnd = kLoginAnswerWholeLevel + 4;
constexpr uint16_t kRecordLoginAttempt = 47;  // into "cd_" + yyyymm
constexpr uint16_t kRecordLogin = 46;         // into "sk8_" + yyyymmdd
constexpr size_t kArchiveStem = 30;           // String[30]
constexpr size_t kVersionText = 23;           // String[23]

std::string GonePacket(int32_t connectionId) {
    std::string p;
    platform::ByteWriter(p).u16(kClientGoneWord).i32(connectionId);
    return p;
}

// String[20] of the database answer's bytes 1..21; "" when missing.
std::string AnswerName(std::string_view answer) {
    // Byte 0 is the result and byte 1 the name's length, so the text starts at byte 2. The length
    // is capped by the field and by the bytes present: a length byte of 20 in a 7-byte answer
    // yields 5 characters.
    if (answer.size() < 2) return {};
    const size_t length = std::min<size_t>(static_cast<uint8_t>(answer[1]), kNameTextLength);
    return std::string(answer.substr(2, std::min(length, answer.size() - 2)));
}

}  // namespace

std::array<uint8_t, 4> AddressBytes(std::string_view address) {
    std::array<uint8_t, 4> out{};
    for (size_t part = 0; part < 4; ++part) {
        const size_t dot = address.find('.');
        std::string_view text = address.substr(0, dot);
        int value = 0;
        bool number = !text.empty() && text.size() <= 3;
        for (char ch : text) {
            if (ch < '0' || ch > '9') number = false;
            else value = value * 10 + (ch - '0');
        }
        out[part] = number && value <= 255 ? static_cast<uint8_t>(value) : 0;
        if (dot == std::string_view::npos) break;
        address.remove_prefix(dot + 1);
    }
    return out;
}

// Lays out the fixed login answer: the name, the level's low byte, zeros, then the time. Only the
// low byte fits here; the session keeps the whole level through LoginAnswerLevel.
std::string BuildLoginReply(std::string_view dbAnswer, double now) {
    std::string out;
    platform::ByteWriter w(out);
    w.shortString(AnswerName(dbAnswer), kNameTextLength);
    w.u8(dbAnswer.size() > kLoginAnswerLevelByte ? static_cast<uint8_t>(dbAnswer[kLoginAnswerLevelByte]) : 0);
    // Bytes 22 to 54 stay zero: the database thread's further bytes are not
    // passed on, so nothing of the request can come back this way.
    w.zeros(kLoginReplyTime - out.size());
    // The zero fill makes this land exactly on kLoginReplyTime, so a field added above must still
    // end before that offset.
    w.f64(now);
    return out;
}

std::string BuildLoginPacket(uint16_t kind, std::string_view textPart, int32_t connectionId) {
    // The text part is a length byte and the characters; characters the
    // request lacks are absent, bytes behind them are not the password's.
    const size_t declared = textPart.empty() ? 0 : static_cast<uint8_t>(textPart[0]);
    // The declared length is not relied on: a length byte of 10 followed by 4 characters gives 4.
    const size_t held = textPart.empty() ? 0 : std::min(declared, textPart.size() - 1);
    std::string packet;
    platform::ByteWriter w(packet);
    // The length byte is rewritten to the number of characters really copied. The connection id
    // follows directly behind them, so a larger declared length would make a reader miss it.
    w.u8(kRequestLogin).u8(kChannelWorkstation).u16(kind).u8(static_cast<uint8_t>(held));
    if (held > 0) w.bytes(textPart.substr(1, held));
    w.i32(connectionId);
    return packet;
}

// Prefers the int32 when the answer has at least 27 bytes, falls back to the low byte from 23
// bytes on, and gives 0 for anything shorter.
int32_t LoginAnswerLevel(std::string_view dbAnswer) {
    if (dbAnswer.size() >= kLoginAnswerLevelEnd) {
        platform::ByteReader r(dbAnswer);
        r.seek(kLoginAnswerWholeLevel);
        return r.i32();
    }
    return dbAnswer.size() > kLoginAnswerLevelByte ? static_cast<uint8_t>(dbAnswer[kLoginAnswerLevelByte]) : 0;
}

// ---- registration -----------------------------------------------------------------

void ClientPort::HandleRegistration(RequestContext& ctx) {
    if (!OwnsSlot(ctx)) return;
    // A request too short for a kind is logged and gets no answer, whereas a kind refused for its
    // address is answered as an unknown code.
    if (ctx.payload.size() < 2) {
        WriteLog("Error $0076");
        return;
    }
    const uint16_t kind = platform::ByteReader(ctx.payload).u16();
    const std::string address = SlotAddress(ctx.slot);
    if (!KindAcceptedFrom(kind, address, settings_.trusted)) {
        WriteLog(platform::W("Регистрация отклонена - вид ") + std::to_string(kind) +
                 platform::W(" не принимается с адреса ") + address);
        HandleOtherCode(ctx);
        return;
    }
    // The slot is updated before the session flag and the answer. If WithOwnSlot fails, neither
    // follows, so the client is not told of a registration that was not stored.
    if (!WithOwnSlot(ctx.slot, ctx.connectionId, [&](Stru_Client& s) {
            s.ClientKind.store(kind);
            s.Registered.store(true);
        }))
        return;
    ctx.session.registered = true;
    ctx.ReplyEchoed(c::kAccessGranted, std::string(kRegistrationAnswerSize, '\0'), true);
    ctx.Send("$1076");
}

// ---- login ------------------------------------------------------------------------

void ClientPort::HandleLogin(RequestContext& ctx) {
    // Both login forms share this path and differ only in the fixed part before the text: 2 bytes,
    // or 10 with the four version numbers. The database thread decides, then the slot and session
    // are filled, the answer is sent and the attempt is archived.
    const bool desk = ctx.header.MsgCode == c::kDeskLogin;
    const size_t fixed = desk ? kDeskLoginFixed : kLoginFixed;
    // A login without version numbers stores kNoVersion in all four places, replacing whatever the
    // slot held.
    std::array<uint16_t, 4> version{kNoVersion, kNoVersion, kNoVersion, kNoVersion};
    platform::ByteReader in(ctx.payload);
    const uint16_t kind = in.u16();
    if (desk)
        for (uint16_t& v : version) v = in.u16();
    // Only logs. A payload this short also fails the size test below, so the database is not asked
    // and the client still gets an answer.
    if (!in.ok()) WriteLog("Error $0076");

    // This result stands for every path that does not set another: no text part, no database
    // answer, a first byte of 0, or a slot that could not be updated.
    uint32_t result = c::kAccessNoUser;
    std::string answer;
    std::string name;
    const std::string address = SlotAddress(ctx.slot);
    if (ctx.payload.size() > fixed) {
        if (!KindAcceptedFrom(kind, address, settings_.trusted)) {
            WriteLog(platform::W("Вход отклонён - вид ") + std::to_string(kind) +
                     platform::W(" не принимается с адреса ") + address);
            result = c::kAccessRefused;
        } else {
            bool answered = false;
            try {
                answered = AskDatabase(
                    BuildLoginPacket(kind, std::string_view(ctx.payload).substr(fixed), ctx.connectionId),
                    kLoginWaitPolls, answer);
            } catch (...) {
                WriteLog("Error $0078");
            }
            try {
                // The first byte of the answer decides: 1 accepts, 0 leaves the no-user result,
                // and any other value refuses.
                if (answered && !answer.empty() && answer[0] == 1) {
                    name = AnswerName(answer);
                    // The slot is claimed again by connection id after the wait for the database.
                    // If that fails, the session stays logged out although the database accepted
                    // the login.
                    const bool own = WithOwnSlot(ctx.slot, ctx.connectionId, [&](Stru_Client& s) {
                        s.ClientKind.store(kind);
                        s.Registered.store(true);
                        s.NameText = name;
                        for (size_t i = 0; i < 4; ++i) s.Version[i].store(version[i]);
                    });
                    if (own) {
                        // Set before the login messages are queued, so an exception while queueing
                        // them is logged but does not undo the accepted login.
                        result = c::kAccessGranted;
                        ctx.session.loggedIn = true;
                        ctx.session.loginName = name;
                        ctx.session.loginLevel = LoginAnswerLevel(answer);
                        QueueLoginMessages(ctx, kind);
                    }
                } else if (answered && !answer.empty() && answer[0] != 0) {
                    result = c::kAccessRefused;
                }
            } catch (...) {
                WriteLog("Error $0072");
            }
        }
    }

    try {
        ctx.ReplyEchoed(result, result == c::kAccessGranted ? BuildLoginReply(answer, platform::Now()) : "",
                        true);
    } catch (...) {
        WriteLog("Error $0073");
    }
    ctx.Send("$1073");
    // Runs after the answer has been sent, so archiving does not delay the client. Refused
    // attempts are archived too, with an empty name.
    ArchiveLogin(ctx, kind, result == c::kAccessGranted, name);
}

void ClientPort::QueueLoginMessages(RequestContext& ctx, uint16_t kind) {
    protocol::MessageHeader h = ctx.header.Reply(0, 0);
    // The start and end bytes are set afresh rather than taken from the request, because
    // HandlePoll discards a queued message that does not begin with kStartByte.
    h.StartByte = protocol::kStartByte;
    h.EndByte = protocol::kEndByte;
    if (kind == 34 || kind == 36) {
        try {
            h.MsgCode = c::kTextCommand;
            PutOwnQueue(ctx, protocol::BuildMessage(
                                 h, CommandAnswerBytes("Mes_PutGlobalClients", "pred", host_.SerializedCard())));
        } catch (...) {
            WriteLog("Error $0047");
        }
    }
    const std::string exe = platform::JoinWinPath(settings_.workDir, "exe");
    if (!platform::DirectoryExists(exe)) return;
    // Only kinds 1 and 12 have a program whose version is announced. Another kind, a missing
    // directory or a missing file ends the method without a version message.
    const char* file = kind == 1 ? "oper.exe" : kind == 12 ? "objects.exe" : nullptr;
    if (!file) return;
    const std::string path = platform::JoinWinPath(exe, file);
    if (!platform::FileExists(path)) return;
    std::string text;
    platform::GetFileVersionText(path, text);
    std::string body;
    platform::ByteWriter(body).shortString(text, kVersionText);
    h.MsgCode = c::kProgramVersion;
    PutOwnQueue(ctx, protocol::BuildMessage(h, body));
}

void ClientPort::ArchiveLogin(RequestContext& ctx, uint16_t kind, bool accepted, std::string_view name) {
    // One timestamp serves both records, so the attempt and the login agree even when the clock
    // passes midnight between them. Each record has its own try block, so a failure in the first
    // does not hold back the second.
    const double now = platform::Now();
    try {
        std::string p;
        platform::ByteWriter w(p);
        w.u8(kArchiveRecord).u8(0x00).shortString("cd_" + platform::FormatYm(now), kArchiveStem);
        w.u8(2).f64(now).u16(kRecordLoginAttempt);
        for (uint8_t b : AddressBytes(SlotAddress(ctx.slot))) w.u8(b);
        w.u16(kind);
        host_.SoobPutRecord(0, p);
    } catch (...) {
        WriteLog("Error $0074");
    }
    // The attempt goes into a store named by month whatever the result; the record with the user's
    // name goes into one named by day and only for an accepted login.
    if (!accepted) return;
    try {
        std::string p;
        platform::ByteWriter w(p);
        w.u8(kArchiveRecord).u8(0x00).shortString("sk8_" + platform::FormatYmd(now), kArchiveStem);
        w.u8(3).f64(now).u16(kRecordLogin).shortString(name, kNameTextLength);
        host_.SoobPutRecord(0, p);
    } catch (...) {
        WriteLog("Error $0075");
    }
}

// ---- polls --------------------------------------------------------------------------

void ClientPort::HandlePoll(RequestContext& ctx) {
    TouchSlot(ctx.session);
    // Counts journal answers and queued messages together against kPollMaxMessages. The total is
    // sent in a single byte, so that limit must not exceed 255.
    int k = 0;
    // The reply is built in place: its header, the time of a timed poll and
    // the count are filled in at the end; the items and queued messages are
    // appended as they come, so a large queued report is copied only once.
    const bool timed = ctx.header.MsgCode == c::kPollWithTime;
    // Offset of the count byte: right behind the header, or 8 bytes later when a timed poll puts
    // its f64 time in between.
    const size_t countAt = protocol::kMessageHeaderSize + (timed ? 8 : 0);
    std::string& body = ctx.reply;
    body.assign(countAt + 1, '\0');

    // The desk's journal items first, each answered by the archive thread.
    if (!ctx.payload.empty()) {
        platform::ByteReader in(ctx.payload);
        int32_t n = in.i32();
        if (!in.ok()) {
            WriteLog("Error $0015");
            // An unreadable count drops only the journal part; the queued messages are still
            // delivered below.
            n = 0;
        }
        // Whole items only, since the division drops an incomplete tail. With 3 items held, a
        // declared 50 is logged and cut to 3, and a negative count becomes 0.
        const int64_t held = static_cast<int64_t>(in.remaining() / kJournalItemSize);
        if (n < 0 || n > held) {
            WriteLog(platform::W("Опрос: заявлено записей журнала ") + std::to_string(n) +
                     platform::W(", в сообщении ") + std::to_string(held) + ", " + SlotAddress(ctx.slot));
            n = static_cast<int32_t>(std::clamp<int64_t>(n, 0, held));
        }
        // Items beyond what one poll can carry are left for the next poll:
        // the desk asks again from the same positions.
        for (int32_t i = 0; i < n && k < kPollMaxMessages; ++i) {
            std::string packet;
            platform::ByteWriter(packet).u8(kJournalRequest).u8(kChannelWorkstation).bytes(
                in.bytes(kJournalItemSize));
            std::string answer;
            bool answered = false;
            try {
                answered = AskArchive(packet, kJournalWaitPolls, answer);
            } catch (...) {
                WriteLog("Error $0017");
            }
            // An item without an answer adds nothing to the reply or the count, and the following
            // items are still asked for.
            if (!answered) continue;
            protocol::MessageHeader h = protocol::MessageHeader::Fresh(c::kJournalIncrement, 0);
            h.StartByte = ctx.header.StartByte;
            body += protocol::BuildMessage(h, answer);
            ++k;
        }
    }

    // Then the queued messages, up to the poll's limit.
    try {
        std::string message;
        // The limit is tested before the queue is touched. In the other order a message would be
        // taken out at the limit and lost instead of waiting for the next poll.
        while (k < kPollMaxMessages && registry_.TakeClientQueueFor(ctx.slot, ctx.connectionId, message)) {
            // The message has already left the queue here, so one that is empty or has another
            // start byte is logged and dropped, without using up the count.
            if (!message.empty() && static_cast<uint8_t>(message[0]) == protocol::kStartByte) {
                // The first message of the reply with room in front of it
                // (an archive report) becomes the reply's buffer.
                if (body.size() == countAt + 1 && message.capacity() - message.size() >= body.size()) {
                    // The spare capacity holds the reserved prefix, so the insert needs no new
                    // buffer, and the swap hands the large buffer to the reply. The size test
                    // admits this only while nothing has been appended, otherwise earlier items
                    // would be copied into the message.
                    message.insert(0, body);
                    body.swap(message);
                } else {
                    body += message;
                }
                ++k;
            } else {
                WriteLog(platform::W("Пустой пакет"));
            }
        }
    } catch (...) {
        WriteLog("Error $001B");
    }

    try {
        // An empty poll carries no count byte at all. A timed reply then has a payload of 8 bytes,
        // the time alone; with messages it is 8 + 1 + their total size.
        if (k > 0)
            body[countAt] = static_cast<char>(k);
        else
            body.resize(countAt);
        std::string head;
        platform::ByteWriter w(head);
        protocol::MessageHeader h = ctx.header.Reply(ctx.header.MsgCode, 0);
        // The length can be set only now, after the count byte has been kept or removed.
        h.PayloadLength = static_cast<int32_t>(body.size() - protocol::kMessageHeaderSize);
        h.AppendTo(head);
        if (timed) w.f64(platform::Now());
        // Overwrites exactly the reserved header and time, leaving the count byte behind them
        // untouched. This needs AppendTo to write kMessageHeaderSize bytes; any other length would
        // shift or damage the items.
        body.replace(0, head.size(), head);
    } catch (...) {
        // A half-finished reply is discarded as a whole, since its header would still be zeros.
        body.clear();
        WriteLog("Error $001C");
    }
    ctx.Send("$001D");
}

// ---- texts, goodbye, detach, keep-alive, other codes ------------------------------------

void ClientPort::HandleTexts(RequestContext& ctx) {
    // The texts are fetched through ReloadLanguageCopy for every request. An exception is logged
    // and Send still runs.
    try {
        ctx.ReplyFresh(c::kTextsAnswer, language_.ReloadLanguageCopy(settings_.languageFile));
    } catch (...) {
        WriteLog("Error $001F");
    }
    ctx.Send("$0020");
}

void ClientPort::HandleGoodbye(RequestContext& ctx) {
    // The answer goes out first because the connection is closed at the end. The database side is
    // told next, outside the try block around the disconnect, so a connection that is already gone
    // does not prevent that event.
    try {
        ctx.ReplyEchoed(c::kGoodbyeAnswer, "", true);
    } catch (...) {
        WriteLog("Error $0078");
    }
    ctx.Send("$1076_2");
    if (!host_.DbPostEvent(GonePacket(ctx.connectionId)))
        WriteLog(platform::W("Ошибка при очистки информации связи клиента и баз."));
    try {
        if (ctx.conn.Readable() > 0) ctx.conn.ClearInput();
        ctx.conn.Disconnect();
    } catch (...) {
        WriteLog(platform::W("Попытка отключения клиента неудачна. Клиент уже отключен."));
    }
}

void ClientPort::HandleDetach(RequestContext& ctx) {
    // Posts the same event as the goodbye and also disconnects, but sends the client no answer.
    try {
        WriteLog(platform::W("Отключаем клиента от баз 3"));
        host_.DbPostEvent(GonePacket(ctx.connectionId));
        if (ctx.conn.Readable() > 0) ctx.conn.ClearInput();
        ctx.conn.Disconnect();
    } catch (...) {
        WriteLog("Error $007B");
    }
}

void ClientPort::HandleKeepAlive(RequestContext& ctx) {
    try {
        // Sends the keep-alive code back with an empty payload and changes nothing in the slot or
        // session here.
        ctx.ReplyEchoed(c::kKeepAlive, "");
    } catch (...) {
        WriteLog("Error $3041");
    }
    ctx.Send("$3042");
}

void ClientPort::HandleOtherCode(RequestContext& ctx) {
    // Also used by HandleRegistration, so a refused kind looks to the client like a code the
    // server does not know.
    ctx.ReplyEchoed(c::kUnknownCode, "", true);
    ctx.Send("$1076");
}

// ---- the client's own attributes ------------------------------------------------------

void ClientPort::HandleClientNumber(RequestContext& ctx) {
    platform::ByteReader in(ctx.payload);
    const int32_t number = in.i32();
    // The length is tested first, so a short message never stores a partly read number. The relay
    // to a numbered client matches this value. The answer is kDone even on failure; only the log
    // tells the difference.
    if (!in.ok() || !WithOwnSlot(ctx.slot, ctx.connectionId, [&](Stru_Client& s) { s.ClientNumber.store(number); }))
        WriteLog("Error $2077");
    ctx.ReplyEchoed(c::kDone, "");
    ctx.Send("$1077");
}

void ClientPort::HandleVersion(RequestContext& ctx) {
    platform::ByteReader in(ctx.payload);
    std::array<uint16_t, 4> v{};
    for (uint16_t& x : v) x = in.u16();
    // All four numbers are read before the first is stored, so a short message leaves the slot's
    // version as it was.
    if (!in.ok() || !WithOwnSlot(ctx.slot, ctx.connectionId, [&](Stru_Client& s) {
            for (size_t i = 0; i < 4; ++i) s.Version[i].store(v[i]);
        }))
        WriteLog("Error $2077");
    ctx.ReplyEchoed(c::kDone, "");
    ctx.Send("$1077");
}

void ClientPort::HandleStatusText(RequestContext& ctx) {
    platform::ByteReader in(ctx.payload);
    const std::string text = in.shortString(kStatusText2Length);
    const uint8_t flag = in.u8();
    // The display text of the clients page; the login's user name, which
    // record writes carry, stays as the login accepted it.
    if (!in.ok() || !WithOwnSlot(ctx.slot, ctx.connectionId, [&](Stru_Client& s) {
            // Overwrites the name set at login in the slot only; ctx.session.loginName is left
            // alone. The list of kind 32 clients sends the first six bytes of this text.
            s.NameText = text;
            s.StatusFlag1.store(flag);
        }))
        WriteLog("Error $3077");
    ctx.ReplyEchoed(c::kDone, "");
    ctx.Send("$1077");
}

void ClientPort::HandleStatusTexts(RequestContext& ctx) {
    platform::ByteReader in(ctx.payload);
    const std::string text1 = in.shortString(kStatusText2Length);
    const uint8_t flag1 = in.u8();
    const std::string text2 = in.shortString(kStatusText2Length);
    const uint8_t flag2 = in.u8();
    // Both pairs are stored together or not at all: if the second text or flag is missing, the
    // first pair is not applied either.
    if (!in.ok() || !WithOwnSlot(ctx.slot, ctx.connectionId, [&](Stru_Client& s) {
            s.NameText = text1;
            s.StatusFlag1.store(flag1);
            s.StatusText2 = text2;
            s.StatusFlag2.store(flag2);
        }))
        WriteLog("Error $2078");
    ctx.ReplyEchoed(c::kDone, "");
    ctx.Send("$1077");
}

void ClientPort::HandleDeviceNumber(RequestContext& ctx) {
    platform::ByteReader in(ctx.payload);
    const uint8_t number = in.u8();
    // As with the other attributes, kDone follows whether or not the number was stored.
    if (!in.ok() || !WithOwnSlot(ctx.slot, ctx.connectionId, [&](Stru_Client& s) { s.DeviceNumber.store(number); }))
        WriteLog("Error $3079");
    ctx.ReplyEchoed(c::kDone, "");
    ctx.Send("$1077");
}

}  // namespace server
