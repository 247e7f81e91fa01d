// The client port: the session of each connection of the first listener
// (workstations and drivers) and the dispatch of its command codes.
//
// A connection gets a client slot when it connects (ClientRegistry::Connect,
// the listener's connect event) and is then served by Execute, on the
// connection's own thread, one message after another: each run finds the
// connection's slot by its id, receives one message with the chunk layer,
// checks the command's access rule (server/client_access.h) and calls the
// handler the dispatch table gives for its code, which answers it.  The
// server never writes to a client on its own: what it has for a client waits
// in the client's queue until the client polls.
//
// This unit serves the session commands itself: registration, the two
// logins (through the database thread), the two polls (queued messages and
// the desk's journal increments through the archive thread), texts,
// goodbye, detach, keep-alive, the client's own attributes (number, status
// texts, version, device number) and codes without a handler.  Every other
// code of the dispatch table is answered like a code without a handler
// until its handler is installed with SetHandler.
//
// Slot safety: a connection's thread reads and writes only its own slot,
// and only while the slot still holds the connection's id: each access
// checks it under ClientQueueLock, so a slot that the watchdog freed and a
// new connection took is never touched by the old connection's thread.  The
// transport values the chunk layer keeps between messages live in the
// connection's own ClientSession; the slot gets a copy of them (for the
// watchdog and the status page), its Receiving flag only while a message is
// actually arriving.
//
// Login state: a session is registered after an accepted registration and
// logged in after an accepted login.  The login's user name is kept in the
// session (ClientSession::loginName, given to record writes); the slot's
// NameText starts as that name and is the client's display text, which
// 0x02200062 and 0x02200064 replace.
//
// Threads: Execute and every handler run on the connection's thread; up to
// 200 at once.  SetHandler must be called before the listener opens.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tcp.h"
#include "protocol/framing.h"
#include "protocol/message.h"
#include "server/client_access.h"
#include "server/client_registry.h"
#include "server/database/admin_levels.h"

namespace server {

class LanguageTexts;

// Codes of the client port's own answers.
namespace client_codes {
constexpr uint32_t kPoll = 0x02000000;
constexpr uint32_t kRegistration = 0x02000001;
constexpr uint32_t kLogin = 0x02000002;
constexpr uint32_t kAccessGranted = 0x02000003;  // also the registration's answer
constexpr uint32_t kAccessNoUser = 0x02000004;
constexpr uint32_t kAccessRefused = 0x02000005;
constexpr uint32_t kTexts = 0x02000008;
constexpr uint32_t kTextsAnswer = 0x02000009;
constexpr uint32_t kJournalIncrement = 0x0220000F;
constexpr uint32_t kDone = 0x0220002B;           // the usual empty acknowledgement
constexpr uint32_t kDeskLogin = 0x0220003A;
constexpr uint32_t kPollWithTime = 0x0220003F;
constexpr uint32_t kClientNumber = 0x0220008D;
constexpr uint32_t kStatusText = 0x02200062;
constexpr uint32_t kVersion = 0x02200063;
constexpr uint32_t kStatusTexts = 0x02200064;
constexpr uint32_t kDeviceNumber = 0x02200065;
constexpr uint32_t kUnknownCode = 0x02200066;
constexpr uint32_t kProgramVersion = 0x02200067;
constexpr uint32_t kTextCommand = 0x02200099;
constexpr uint32_t kDetach = 0x02FFFFFC;
constexpr uint32_t kGoodbyeAnswer = 0x02FFFFFE;
constexpr uint32_t kGoodbye = 0x02FFFFFF;
constexpr uint32_t kKeepAlive = 0x0300000E;
}  // namespace client_codes

// Sizes and bounds of the session commands.
constexpr size_t kRegistrationAnswerSize = 55;
constexpr size_t kLoginReplySize = 63;        // name 21, level 1, zeros 33, time 8
constexpr size_t kLoginReplyTime = 55;
constexpr size_t kJournalItemSize = 43;
constexpr int kPollMaxMessages = 250;
constexpr int kLoginWaitPolls = 900;
constexpr int kJournalWaitPolls = 3500;

// What the client port uses of the rest of the server.  Every member may be
// called from any connection thread.
class ClientPortHost {
public:
    virtual ~ClientPortHost() = default;
    // One line of "data.log" (code page 1251).
    virtual void WriteLog(std::string_view text) = 0;
    // The database thread's mailbox (-1: no free slot) and event ring.
    virtual int64_t DbPostRequest(std::string_view packet) = 0;
    virtual bool DbTakeReply(int64_t slot, std::string& answer) = 0;
    virtual void DbCancelRequest(int64_t slot) = 0;
    virtual bool DbPostEvent(std::string_view packet) = 0;
    // The archive thread's mailbox and ring.
    virtual int64_t SoobPostRequest(std::string_view packet) = 0;
    virtual bool SoobTakeReply(int64_t slot, std::string& answer) = 0;
    virtual void SoobCancelRequest(int64_t slot) = 0;
    virtual bool SoobPutRecord(int32_t kind, std::string_view packet) = 0;
    // The serialised card container (taken under its lock).
    virtual std::string SerializedCard() = 0;
    // The time one message took, for the port statistics.
    virtual void AddMessageTime(int64_t ms) = 0;
};

struct ClientPortSettings {
    // Addresses from which the privileged kinds are accepted.
    TrustedAddresses trusted;
    // The language file (PathData + "files\" + DefaultLang, resolved).
    std::string languageFile;
    // The working directory with its separator ("exe\" lies in it).
    std::string workDir;
    // The levels whose logins count as administrators' ([ClientPort]
    // "AdminLevels").
    AdminLevels adminLevels = AdminLevels::Parse(kAdminLevelsDefault);
};

// One connection as its thread keeps it between messages.
struct ClientSession {
    std::shared_ptr<platform::TcpConnection> conn;
    int32_t connectionId = 0;
    int32_t slot = 0;  // found again at every message
    // Chunk sizes, compression and flags of this connection's transfers.
    protocol::TransportState transport;
    bool registered = false;
    bool loggedIn = false;
    // The user name the login accepted (String[20] text); record writes are
    // attributed to it, whatever display text the client sets later.
    std::string loginName;
    // The user's whole level as the database thread's login answer gave it
    // (-1 before an accepted login); the access rules for administrators
    // test it, never the byte the login answer to the client carries.
    int32_t loginLevel = -1;
};

class ClientPort;

// What a command handler works in: one per message.
struct RequestContext {
    RequestContext(ClientPort& p, ClientSession& s, platform::TcpConnection& c) : port(p), session(s), conn(c) {}

    ClientPort& port;
    ClientSession& session;
    platform::TcpConnection& conn;
    int32_t slot = 0;
    int32_t connectionId = 0;
    // Set by the chunk layer or a handler: the connection is closed at the
    // end of the run.
    bool disconnect = false;
    protocol::MessageHeader header;
    std::string payload;
    // The reply (header and payload), sent by Send.
    std::string reply;

    // Form R: the request's header with code and length replaced.  With
    // plainStart the start byte becomes 0xFF (the end byte is 0xFE anyway).
    void ReplyEchoed(uint32_t code, std::string_view body, bool plainStart = false);
    // Form F: 0xFF, the code, the length, counter 0, 0xFE.
    void ReplyFresh(uint32_t code, std::string_view body);
    // Sends the reply (nothing when it is empty); "Error " + tag is logged
    // when sending fails other than by the connection.
    void Send(std::string_view tag);
    // The user name of the connection's accepted login ("" before).
    const std::string& LoginName() const { return session.loginName; }
    // The user's level of that login (-1 before).
    int32_t LoginLevel() const { return session.loginLevel; }
};

class ClientPort {
public:
    using Handler = std::function<void(RequestContext&)>;

    ClientPort(ClientRegistry& registry, ClientPortHost& host, LanguageTexts& language,
               ClientPortSettings settings);
    ClientPort(const ClientPort&) = delete;
    ClientPort& operator=(const ClientPort&) = delete;

    // Installs the handler of a dispatched code; false (nothing changed) for
    // a code the dispatch table does not hold.  Before the listener opens.
    bool SetHandler(uint32_t code, Handler handler);
    bool HasHandler(uint32_t code) const;

    // The listener's execute event: serves the connection, one message per
    // run, until it is closed.
    void Execute(const std::shared_ptr<platform::TcpConnection>& conn);
    // One run: one message received, checked and dispatched.  False when the
    // connection has no slot (it is then closed).
    bool RunOnce(ClientSession& session);

    // Tests: the wait between two polls of a worker's mailbox (1 ms).
    void SetPollSleep(std::function<void()> sleep) { pollSleep_ = std::move(sleep); }

    // ---- for handlers ----
    ClientRegistry& Registry() { return registry_; }
    ClientPortHost& Host() { return host_; }
    const ClientPortSettings& Settings() const { return settings_; }
    const protocol::FramingOptions& Framing() const { return framing_; }
    void WriteLog(std::string_view text) { host_.WriteLog(text); }
    // Posts a request to the database thread and polls its answer up to
    // `limit` times 1 ms apart, then cancels it.  False on time-out, when
    // the mailbox had no free slot, or when posting failed.
    bool AskDatabase(std::string_view packet, int limit, std::string& answer);
    // The same on the archive thread's mailbox.
    bool AskArchive(std::string_view packet, int limit, std::string& answer);

    // ---- the requester's own slot (checked against the connection id) ----
    bool OwnsSlot(const RequestContext& ctx) const;
    // The slot's ClientKind (0 when the slot is no longer the connection's).
    uint16_t ClientKindOf(const RequestContext& ctx) const;
    bool PutOwnQueue(const RequestContext& ctx, std::string_view message);

private:
    friend struct RequestContext;
    struct Entry {
        const ClientCommand* command = nullptr;
        Handler handler;
    };

    void InstallSessionHandlers();
    void Dispatch(RequestContext& ctx);
    void Refuse(RequestContext& ctx, const ClientCommand& command, const ConnectionStanding& standing);
    ConnectionStanding Standing(const ClientSession& s) const;
    // Runs f on the slot while it holds the connection's id, under
    // ClientQueueLock; false when it does not.
    template <typename F>
    bool WithOwnSlot(int32_t slot, int32_t connectionId, F&& f) const;
    void MirrorReceive(const ClientSession& s, bool messageArriving) const;
    void MirrorSend(const ClientSession& s, bool sending) const;
    void TouchSlot(const ClientSession& s) const;
    std::string SlotAddress(int32_t slot) const;
    bool Wait(bool database, std::string_view packet, int limit, std::string& answer);

    // Session commands.
    void HandleRegistration(RequestContext& ctx);
    void HandleLogin(RequestContext& ctx);
    void HandlePoll(RequestContext& ctx);
    void HandleTexts(RequestContext& ctx);
    void HandleGoodbye(RequestContext& ctx);
    void HandleDetach(RequestContext& ctx);
    void HandleKeepAlive(RequestContext& ctx);
    void HandleOtherCode(RequestContext& ctx);
    // The client's own attributes.
    void HandleClientNumber(RequestContext& ctx);
    void HandleStatusText(RequestContext& ctx);
    void HandleVersion(RequestContext& ctx);
    void HandleStatusTexts(RequestContext& ctx);
    void HandleDeviceNumber(RequestContext& ctx);

    // Parts of the login.
    void QueueLoginMessages(RequestContext& ctx, uint16_t kind);
    void ArchiveLogin(RequestContext& ctx, uint16_t kind, bool accepted, std::string_view name);

    ClientRegistry& registry_;
    ClientPortHost& host_;
    LanguageTexts& language_;
    ClientPortSettings settings_;
    protocol::FramingOptions framing_;
    std::function<void()> pollSleep_;
    // The language file's own name, which only administrators may write.
    std::string languageFileName_;
    // Sorted as ClientPortCommands(); looked up by binary search.
    std::vector<Entry> entries_;
};

// The 63-byte login reply from the database thread's answer: the user's
// name (answer bytes 1..21) and level (byte 22), 33 zero bytes, the time.
std::string BuildLoginReply(std::string_view dbAnswer, double now);
// The login request 0xF6 to the database thread: the op word, the kind, the
// password text of the request's text part (a length byte and as many of
// its characters as the request holds), then the connection id, which the
// database thread keeps with the login's level.
std::string BuildLoginPacket(uint16_t kind, std::string_view textPart, int32_t connectionId);
// The user's whole level from the database thread's login answer: int32 at
// bytes 23..26; an answer too short for it gives its level byte (22).
int32_t LoginAnswerLevel(std::string_view dbAnswer);
// A message code as log lines show it ("0x02200004").
std::string HexCode(uint32_t code);
// The four parts of a dotted IPv4 address text as bytes (a part that is no
// number from 0 to 255 gives 0).
std::array<uint8_t, 4> AddressBytes(std::string_view address);

template <typename F>
inline bool ClientPort::WithOwnSlot(int32_t slot, int32_t connectionId, F&& f) const {
    if (!ClientRegistry::ValidSlot(slot) || connectionId == 0) return false;
    std::lock_guard<std::mutex> g(registry_.ClientQueueLock());
    Stru_Client& c = registry_.Slot(slot);
    if (!c.SlotInUse.load() || c.ConnectionId.load() != connectionId) return false;
    f(c);
    return true;
}

}  // namespace server
