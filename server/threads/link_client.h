// The server's links to other servers as the threads share them, and gcl,
// the outgoing TCP client thread that carries messages over one link (or,
// as the relay, text commands to the one-shot port of the server a command
// names).
//
// LinkList: the main window's list of link records (stru_GlobalClient) and
// the rows of its links grid.  A record is never removed while the server
// runs (deleting a link sets LinkKind 0), so a link's index never changes
// and identifies it; the list is a deque so that references stay valid as
// links are added.  Every access takes LinkListLock: the main thread (add,
// delete, paint), the database thread (pending changes, one-second link
// step), the link threads (acknowledgements, last-connect stamp) and the
// link and client ports.  When the card container's lock is needed too, it
// is taken first.  No lock is held while a thread is created or stopped.
//
// gcl: one SendQueue of 100 whole messages, filled by any thread through
// QueueMessage and emptied by the thread itself: it connects only while
// the queue holds something, sends the head message, reads one answer,
// drops the message once all its chunks were acknowledged, and disconnects
// when the queue is empty.  Connect time-out 4,000 ms, reads 10,000 ms,
// chunks of 70,000 bytes, always compressed.  Host, port and the relay's
// requesting connection may be set by the main thread while it runs; they
// are read when connecting and when an answer is handled.
//
// Stopping: RequestStop (any thread) sets the terminate flag and closes the
// connection, which wakes a blocked read; a connect in progress ends within
// its time-out.  StopThread also joins.  After the stop request nothing more
// is queued.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tcp.h"
#include "platform/thread.h"
#include "protocol/framing.h"
#include "server/threads/core_services.h"

namespace server {

class SoobThread;
class gcl;

constexpr size_t kFieldMaskSize = 20;
constexpr size_t kPeerIpLength = 24;

// LinkKind of a link record.
enum : uint8_t {
    kLinkDeleted = 0,
    kLinkFire = 1,    // "МЧС"
    kLinkPolice = 2,  // "УВД", shown as "МВД"
    kLinkGps = 3,
};

// One pending change of an outgoing link ("mes" or "mvd" record).  The
// database thread fills the entries, the link thread frees them on the
// peer's acknowledgement; free entries are reused, the array never shrinks.
struct LinkChange {
    bool InUse = false;
    std::string TableName;    // the base's name, at most 8 characters (BaseName)
    int32_t TableIndex = 0;   // the base's slot in the database thread (BaseSlot)
    int64_t AbsNumber = 0;    // "abs_abs" of the changed record (AbsAbs)
    int64_t Counter = 0;      // the link's ChangeCounter given to it (ChangeNumber)
    int32_t RecordNo = 0;     // the record's 1-based index in its base
    // Bit i-1 set for changed field i (bit 0 of byte 0 = field 1).
    std::array<uint8_t, kFieldMaskSize> FieldMask{};
};

// One link to another server.  Other names the database thread's side uses
// for the same fields are given in brackets.
struct stru_GlobalClient {
    bool Incoming = false;            // the peer connects to us
    std::string PeerIp;               // at most 24 characters
    uint16_t Port = 0;                // the peer's link port
    int32_t Key = 0;                  // the peer's number, "sernum" (PeerNumber)
    double LastConnect = 0;           // calendar time of the last activity; 0 never
    std::vector<LinkChange> Changes;  // pending changes (outgoing links)
    int64_t ChangeCounter = 0;        // number of the newest LinkChange
    int64_t AckedCounter = 0;         // highest change number acknowledged (AckedChange)
    int32_t SendBlockSize = 0;        // chunk size of answers on the link port
    int32_t AnnouncedBlockSize = 0;   // chunk size the peer announced; 900 at first
    bool Compressed = false;          // the peer's last message came compressed; true at first
    int32_t ConnectionId = 0;         // the peer's current link-port connection
    bool Connected = false;           // an incoming peer is connected now
    std::string EnterpriseName;       // "pred"
    uint8_t LinkKind = kLinkDeleted;  // (Kind)
    std::shared_ptr<gcl> Thread;      // outgoing links only (Client)
    bool RecordsInFlight = false;     // a 0x07000001 batch waits for its ack (WaitChangeAck)
    bool MessagesInFlight = false;    // a 0x07000007 batch waits for its ack (WaitArchiveAck)
    int64_t AckedMesNumber = 0;       // last fire-service message acknowledged (MesConfirmed)
    int32_t AckedPushCount = 0;       // last card revision acknowledged ("num_i")
    bool ResendAll = false;           // the operator asked for a full resend (FullListRequested)
    int64_t AckedMvdNumber = 0;       // last police message acknowledged (MvdConfirmed)
    int32_t RecordsWait = 0;          // seconds RecordsInFlight has been set (ChangeAckSeconds)
    int32_t MessagesWait = 0;         // seconds MessagesInFlight has been set (ArchiveAckSeconds)
    // Written by the database thread's link step and the main window, read
    // by the link thread to check the peer's acknowledgements:
    int64_t SentChange = 0;           // highest change number of the last change packet sent (LastSentChange)
    int64_t SentMessagesLast = 0;     // number of the last message of the last batch sent
    bool FullListSent = false;        // the full list of copies went out since start-up
};

class LinkList {
public:
    std::mutex LinkListLock;
    // In order of addition; indexes are stable.
    std::deque<stru_GlobalClient> Links;
    // Link indexes of the links grid's data rows: the links not deleted.
    std::vector<int32_t> LinkRows;
};

// 100 whole messages, one lock; the queue is full when a put makes the
// write index reach the read index.
class SendQueue {
public:
    static constexpr size_t kSlots = 100;

    bool Put(std::string message);
    bool Peek(std::string& message) const;
    bool DropHead();
    bool HasPending() const;

private:
    mutable std::mutex lock_;
    std::array<std::string, kSlots> slots_;
    size_t read_ = 0;
    size_t write_ = 0;
    bool full_ = false;
};

class gcl : public platform::Thread {
public:
    static constexpr int kConnectTimeoutMs = 4000;
    static constexpr int kReadTimeoutMs = 10000;
    static constexpr int kPassSleepMs = 10;
    static constexpr int kMaxErrors = 15;
    static constexpr int64_t kRetryAfterMs = 10000;
    static constexpr int32_t kNoLink = -1;

    // links: the list whose record LinkIndex this thread serves (null for
    // the relay); soob: the archive thread, whose counter stores take the
    // acknowledged message numbers (may be null: nothing stored).  Both, and
    // core, must outlive the thread.
    gcl(CoreServices& core, LinkList* links, SoobThread* soob);
    ~gcl() override;

    void SetLinkIndex(int32_t index) { linkIndex_.store(index); }
    int32_t LinkIndex() const { return linkIndex_.load(); }
    void SetHost(std::string host);
    std::string Host() const;
    void SetPort(int32_t port);
    int32_t Port() const;
    // Relay: the connection id of the workstation whose command was queued last.
    void SetRequestingConnection(int32_t id) { requesting_.store(id); }
    int32_t RequestingConnection() const { return requesting_.load(); }

    // Queues header and payload as one message (dropped without notice
    // when the queue is full or the thread was told to stop).
    void QueueMessage(uint32_t code, std::string_view payload);
    bool HasPending() const { return queue_.HasPending(); }
    bool PutQueue(std::string_view message) { return queue_.Put(std::string(message)); }
    bool PeekQueue(std::string& message) const { return queue_.Peek(message); }
    bool DropQueueHead() { return queue_.DropHead(); }

    // One pass of the thread (tests call it directly instead of running the
    // thread).
    void ClientStep();

    void RequestStop();
    void StopThread();

    std::string StatusText() const;
    bool IsConnected() const { return connected_.load(); }
    int32_t ErrorCount() const { return errors_.load(); }

    // Whether a pass that finds the client not connected tries to connect:
    // on every pass while the last good answer is at most a minute old,
    // otherwise once 10,000 ms have passed since the last attempt.  Times:
    // calendar times (0 = never); ms readings of the tick counter; no
    // attempt yet: always.
    static bool ShouldTryConnect(double now, double lastGoodAnswer, int64_t nowMs,
                                 std::optional<int64_t> lastAttemptMs);

    // Answer commands that the relay hands back to the asking workstation.
    static bool RelayPasses(std::string_view command);

protected:
    void Execute() override;

private:
    void Disconnect();
    void SetStatus(std::string text);
    void HandleAnswer(const std::string& answer);
    void AckChanges(std::string_view payload);
    void AckMessages(std::string_view payload);
    void AckCardPush(std::string_view payload);
    void RelayAnswer(std::string_view payload);
    void StampLastConnect();
    void Log(std::string_view text) { core_.WriteLog(text); }

    CoreServices& core_;
    LinkList* links_;
    SoobThread* soob_;
    std::atomic<int32_t> linkIndex_{kNoLink};
    std::atomic<int32_t> requesting_{0};

    mutable std::mutex targetLock_;  // host_, port_, status_
    std::string host_;
    int32_t port_ = 0;
    std::string status_;

    SendQueue queue_;
    std::mutex counterLock_;
    int64_t counter_ = 0;  // the next queued message's counter

    platform::TcpClient client_;
    protocol::TransportState transport_;
    protocol::FramingOptions framing_;
    std::atomic<bool> connected_{false};
    std::atomic<int32_t> errors_{0};
    double lastGoodAnswer_ = 0;
    std::optional<int64_t> lastAttemptMs_;
};

}  // namespace server
