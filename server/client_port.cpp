// The client port: the execute event, the request context, the dispatch
// table with its access rules, and the waits for the worker threads.
#include "server/client_port.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/cp1251.h"
#include "platform/paths.h"
#include "platform/ticks.h"
#include "server/client_registry.h"

namespace server {

// Runs each connection as a loop in which Execute calls RunOnce, which finds the connection's slot
// by id, receives one message, decodes its header and passes it to Dispatch. Dispatch looks the
// code up in a sorted table, weighs the connection's standing against the command's rule and calls
// the handler, or HandleOtherCode. Handlers build an answer in the request context and send it
// from there. What other threads may read lives in the slot and is reached through WithOwnSlot,
// under the registry's lock, while the session belongs to the connection's thread alone.
std::string HexCode(uint32_t code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", code);
    return buf;
}

// ---- request context ----------------------------------------------------------

void RequestContext::ReplyEchoed(uint32_t code, std::string_view body, bool plainStart) {
    // The copy keeps the request's counter, which lets a client match the answer to its request.
    protocol::MessageHeader h = header.Reply(code, 0);
    if (plainStart) {
        h.StartByte = protocol::kStartByte;
        h.EndByte = protocol::kEndByte;
    }
    reply = protocol::BuildMessage(h, body);
}

void RequestContext::ReplyFresh(uint32_t code, std::string_view body) {
    reply = protocol::BuildFresh(code, body);
}

void RequestContext::Send(std::string_view tag) {
    // Nothing here clears the reply afterwards, so a handler that sends twice must build a new one
    // in between.
    if (reply.empty()) return;
    port.MirrorSend(session, true);
    const protocol::FrameResult r = protocol::SendReply(conn, session.transport, port.Framing(), reply, tag);
    port.MirrorSend(session, false);
    // Only the flag is set; RunOnce closes the connection after the handler has returned, so a
    // handler may still finish its work after a failed send.
    if (r.disconnected) disconnect = true;
}

// ---- construction and the dispatch table -------------------------------------

ClientPort::ClientPort(ClientRegistry& registry, ClientPortHost& host, LanguageTexts& language,
                       ClientPortSettings settings)
    : registry_(registry),
      host_(host),
      language_(language),
      settings_(std::move(settings)),
      framing_(protocol::FramingOptions::ServerPort()),
      pollSleep_([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }) {
    // The callback holds this object's address, and RunOnce copies it with the options; that works
    // because the port can be neither copied nor assigned.
    framing_.log = [this](std::string_view text) { host_.WriteLog(text); };
    // The entries take over the order of the table, and the binary searches below depend on it
    // being ascending by code.
    for (const ClientCommand& c : ClientPortCommands()) entries_.push_back(Entry{&c, {}});
    const std::string native = platform::NativePath(settings_.languageFile);
    // Keeps what follows the last slash, or the whole text when there is none:
    // "/data/files/rus.lng" gives "rus.lng". NeedsAdministrator compares written file names with
    // this.
    languageFileName_ = native.substr(native.find_last_of('/') == std::string::npos ? 0 : native.find_last_of('/') + 1);
    InstallSessionHandlers();
}

// Replaces any handler already installed, including those the constructor sets. No lock guards the
// entries, which is why this must be finished before connection threads start to dispatch.
bool ClientPort::SetHandler(uint32_t code, Handler handler) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), code,
                               [](const Entry& e, uint32_t v) { return e.command->code < v; });
    // The search stops at the first code not below the wanted one, which may be a larger code, so
    // equality has to be tested as well.
    if (it == entries_.end() || it->command->code != code) return false;
    it->handler = std::move(handler);
    return true;
}

bool ClientPort::HasHandler(uint32_t code) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), code,
                               [](const Entry& e, uint32_t v) { return e.command->code < v; });
    return it != entries_.end() && it->command->code == code && static_cast<bool>(it->handler);
}

void ClientPort::InstallSessionHandlers() {
    namespace c = client_codes;
    auto bind = [this](void (ClientPort::*f)(RequestContext&)) {
        return [this, f](RequestContext& ctx) { (this->*f)(ctx); };
    };
    SetHandler(c::kPoll, bind(&ClientPort::HandlePoll));
    // Both polls share one handler, as do the two logins below; the code in the request's header
    // is what still tells them apart.
    SetHandler(c::kPollWithTime, bind(&ClientPort::HandlePoll));
    SetHandler(c::kRegistration, bind(&ClientPort::HandleRegistration));
    SetHandler(c::kLogin, bind(&ClientPort::HandleLogin));
    SetHandler(c::kDeskLogin, bind(&ClientPort::HandleLogin));
    SetHandler(c::kTexts, bind(&ClientPort::HandleTexts));
    SetHandler(c::kGoodbye, bind(&ClientPort::HandleGoodbye));
    SetHandler(c::kDetach, bind(&ClientPort::HandleDetach));
    SetHandler(c::kKeepAlive, bind(&ClientPort::HandleKeepAlive));
    SetHandler(c::kClientNumber, bind(&ClientPort::HandleClientNumber));
    SetHandler(c::kStatusText, bind(&ClientPort::HandleStatusText));
    SetHandler(c::kVersion, bind(&ClientPort::HandleVersion));
    SetHandler(c::kStatusTexts, bind(&ClientPort::HandleStatusTexts));
    SetHandler(c::kDeviceNumber, bind(&ClientPort::HandleDeviceNumber));
}

ConnectionStanding ClientPort::Standing(const ClientSession& s) const {
    ConnectionStanding st;
    st.registered = s.registered;
    st.loggedIn = s.loggedIn;
    // The level counts only together with an accepted login, so a level value alone never makes an
    // administrator.
    st.administrator = s.loggedIn && settings_.adminLevels.IsAdminLevel(s.loginLevel);
    // The kind is read afresh for each message and stays 0 when the slot has passed to another
    // connection. The callback runs under a mutex that is not recursive, so it must not call
    // WithOwnSlot again.
    WithOwnSlot(s.slot, s.connectionId, [&](Stru_Client& c) { st.kind = c.ClientKind.load(); });
    return st;
}

void ClientPort::Dispatch(RequestContext& ctx) {
    const uint32_t code = ctx.header.MsgCode;
    auto it = std::lower_bound(entries_.begin(), entries_.end(), code,
                               [](const Entry& e, uint32_t v) { return e.command->code < v; });
    if (it == entries_.end() || it->command->code != code) {
        HandleOtherCode(ctx);
        return;
    }
    const ConnectionStanding standing = Standing(ctx.session);
    if (!Allowed(it->command->access, standing)) {
        Refuse(ctx, *it->command, standing);
        return;
    }
    // The rule above looks at the code alone; this second test looks at what the payload names, so
    // it has to come before the handler runs.
    if (!standing.administrator && NeedsAdministrator(code, ctx.payload, languageFileName_)) {
        host_.WriteLog(platform::W("Команда отклонена - ") + HexCode(code) + " not an administrator for what it names, " +
                       SlotAddress(ctx.slot) + " id " + std::to_string(ctx.connectionId));
        HandleOtherCode(ctx);
        return;
    }
    // A code whose handler is not installed answers as a code without one.
    if (it->handler) it->handler(ctx);
    else HandleOtherCode(ctx);
}

void ClientPort::Refuse(RequestContext& ctx, const ClientCommand& command, const ConnectionStanding& standing) {
    host_.WriteLog(platform::W("Команда отклонена - ") + HexCode(command.code) + " " +
                   RefusalReason(command.access, standing) + ", " + SlotAddress(ctx.slot) + " id " +
                   std::to_string(ctx.connectionId));
    HandleOtherCode(ctx);
}

// ---- the execute event ---------------------------------------------------------

void ClientPort::Execute(const std::shared_ptr<platform::TcpConnection>& conn) {
    ClientSession session;
    session.conn = conn;
    session.connectionId = conn->ContextData();
    while (conn->Connected()) {
        // False means only that the slot is gone. Every other ending returns true, and the loop
        // then stops at the Connected test.
        if (!RunOnce(session)) return;
    }
}

bool ClientPort::RunOnce(ClientSession& s) {
    platform::TcpConnection& conn = *s.conn;
    if (!conn.Connected()) return true;

    // 2. The connection's slot.
    s.slot = registry_.FindSlotById(s.connectionId);
    if (s.slot == 0) {
        host_.WriteLog("Error ClientN=0");
        try {
            if (conn.Readable() > 0) conn.ClearInput();
            conn.Disconnect();
        } catch (...) {
            host_.WriteLog("Error ClientN=0dis");
        }
        return false;
    }

    // 3. Receive one message.  The slot shows Receiving only while a message
    // is arriving, not while the connection waits for one.
    RequestContext ctx{*this, s, conn};
    ctx.slot = s.slot;
    ctx.connectionId = s.connectionId;
    std::string message;
    // The options are copied for each message because the callback refers to this session, while
    // framing_ is shared by all connection threads and must stay unchanged.
    protocol::FramingOptions opts = framing_;
    opts.onMessageStart = [this, &s] { MirrorReceive(s, true); };
    protocol::FrameResult r;
    try {
        r = protocol::ReceiveFramed(conn, s.transport, opts, message);
    } catch (...) {
        r.disconnected = true;
    }
    // Runs on every outcome, also after an exception, so the slot cannot be left showing
    // Receiving.
    MirrorReceive(s, false);

    // 4. A broken connection: closed; a whole message is still dispatched.
    if (r.disconnected) {
        ctx.disconnect = true;
        try {
            if (conn.Readable() > 0) conn.ClearInput();
            if (conn.Connected()) conn.Disconnect();
        } catch (...) {
            host_.WriteLog("Error dis");
        }
        // A whole message that came just before the break goes on to its handler, so its command
        // is not lost; a partial one ends the run here.
        if (!r.complete) return true;
    }
    if (!r.complete) return true;  // a wait that ran out, or refused input

    // 5. The header; a message shorter than one is not dispatched.
    auto header = protocol::MessageHeader::Decode(message);
    if (header) ctx.header = *header;

    // 6.-7. Dispatch.
    const int64_t start = platform::GetCpuTicks();
    if (header && ctx.header.WellFormed()) {
        if (ctx.header.PayloadLength > 0) {
            ctx.payload.assign(protocol::MessagePayload(message));
            // Releases the received text now that the payload has its own copy; otherwise a large
            // message would be held twice while the handler runs.
            message = std::string();
            // An empty message, or one from kind 0, does not refresh the tick here. The kind is
            // read without the lock merely as a filter; TouchSlot checks the slot's owner itself.
            if (registry_.Slot(s.slot).ClientKind.load() != 0) TouchSlot(s);
        }
        try {
            Dispatch(ctx);
        } catch (...) {
            // Each handler logs its own failures; one that escapes ends the
            // run like a handled failure.
        }
    }

    // 8. The port statistics (an invalid message counts too).
    host_.AddMessageTime(platform::TicksToMs(platform::GetCpuTicks() - start));

    // 9.
    if (ctx.disconnect) {
        // The connection may already have been closed in step 4, so errors of this second attempt
        // are dropped.
        try {
            if (conn.Readable() > 0) conn.ClearInput();
            conn.Disconnect();
        } catch (...) {
        }
    }
    return true;
}

// ---- the requester's own slot ---------------------------------------------------

bool ClientPort::OwnsSlot(const RequestContext& ctx) const {
    // The empty callback leaves just the ownership check. Its result can be outdated once the lock
    // is released, so a write to the slot belongs inside a WithOwnSlot callback, not after this
    // test.
    return WithOwnSlot(ctx.slot, ctx.connectionId, [](Stru_Client&) {});
}

uint16_t ClientPort::ClientKindOf(const RequestContext& ctx) const {
    uint16_t kind = 0;
    WithOwnSlot(ctx.slot, ctx.connectionId, [&](Stru_Client& c) { kind = c.ClientKind.load(); });
    return kind;
}

bool ClientPort::PutOwnQueue(const RequestContext& ctx, std::string_view message) {
    // The id goes along with the slot number so that a message is not queued for a later holder of
    // the same slot.
    return registry_.PutClientQueueFor(ctx.slot, ctx.connectionId, message);
}

void ClientPort::MirrorReceive(const ClientSession& s, bool messageArriving) const {
    WithOwnSlot(s.slot, s.connectionId, [&](Stru_Client& c) {
        c.Transport.Receiving.store(messageArriving);
        // The values are copied once the transfer is over; at its start only the flag changes.
        if (!messageArriving) {
            c.Transport.AnnouncedChunkSize.store(s.transport.AnnouncedChunkSize.load());
            c.Transport.LastCompressed.store(s.transport.LastCompressed.load());
        }
    });
}

void ClientPort::MirrorSend(const ClientSession& s, bool sending) const {
    WithOwnSlot(s.slot, s.connectionId, [&](Stru_Client& c) {
        c.Transport.Sending.store(sending);
        if (!sending) {
            c.Transport.SendChunkSize.store(s.transport.SendChunkSize.load());
            // After a reply this replaces the tick that TouchSlot stored for the same message with
            // the session's own value.
            c.Transport.LastPacketTick.store(s.transport.LastPacketTick.load());
        }
    });
}

void ClientPort::TouchSlot(const ClientSession& s) const {
    const int64_t now = platform::GetCpuTicks();
    WithOwnSlot(s.slot, s.connectionId, [&](Stru_Client& c) { c.Transport.LastPacketTick.store(now); });
}

std::string ClientPort::SlotAddress(int32_t slot) const { return registry_.ClientIp(slot); }

// ---- waits for the worker threads ------------------------------------------------

bool ClientPort::Wait(bool database, std::string_view packet, int limit, std::string& answer) {
    // Text left from an earlier call must not pass for an answer when this one fails.
    answer.clear();
    const int64_t slot = database ? host_.DbPostRequest(packet) : host_.SoobPostRequest(packet);
    if (slot < 0) return false;  // no free slot: a time-out at once
    // The mailbox is tried before the first sleep, so a ready answer costs no delay. A limit of
    // 900 allows 901 tries with 900 sleeps between them, and a limit of 0 still tries once.
    for (int polls = 0;; ++polls) {
        if (database ? host_.DbTakeReply(slot, answer) : host_.SoobTakeReply(slot, answer)) return true;
        if (polls >= limit) break;
        pollSleep_();
    }
    // Nobody will collect this reply after the time-out, so the request is withdrawn instead of
    // staying in its mailbox slot.
    if (database) host_.DbCancelRequest(slot);
    else host_.SoobCancelRequest(slot);
    return false;
}

// Blocks the connection's thread until the answer or the time-out. It must not be called from a
// WithOwnSlot callback, since the lock would be held for the whole wait and stall the other
// connections.
bool ClientPort::AskDatabase(std::string_view packet, int limit, std::string& answer) {
    return Wait(true, packet, limit, answer);
}

bool ClientPort::AskArchive(std::string_view packet, int limit, std::string& answer) {
    return Wait(false, packet, limit, answer);
}

}  // namespace server
