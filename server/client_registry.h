// The client registry of the client port: 200 slots of Stru_Client, one per
// connection, each with its ClientQueue of 10,000 whole messages that wait
// for the client's next poll.
//
// Slots are numbered 1 to 200.  A slot is free (no queue) from start-up;
// Connect takes the lowest free slot for a new connection and gives the
// connection a ConnectionId one above the highest any slot has held, so ids
// only grow during a run; FreeSlot (the disconnect event, the watchdog)
// releases it and its queue.  Messages left in a queue are then lost.
//
// Locks: ClientQueueLock guards every queue, the taking and freeing of
// slots, the connection reference and the slot's texts.  A thread that holds
// it may write to the log (the log lock is taken inside it), never the other
// way round.  The scalar fields that the main thread reads without a lock
// (watchdog, dispatcher, status page) are atomics written by the slot's own
// connection thread; the transport fields (chunk sizes, compression,
// Receiving, Sending, LastPacketTick) are the slot's protocol::TransportState.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ring.h"
#include "platform/tcp.h"
#include "protocol/framing.h"

namespace server {

// One entry of a ring or queue: sequence number, kind, bytes.
using Stru_zapThread = platform::RingEntry;

constexpr int32_t kClientSlots = 200;
constexpr int32_t kClientQueueEntries = 10000;
constexpr size_t kClientIpLength = 20;   // String[20]
constexpr size_t kNameTextLength = 20;   // String[20]
constexpr size_t kStatusText2Length = 6; // String[6]
constexpr uint16_t kNoVersion = 0x7FFF;
constexpr uint16_t kClientGoneWord = 755;  // database event 0xF3, channel 0x02  // all four version numbers when a login carried none

struct Stru_Client {
    std::atomic<bool> SlotInUse{false};
    // The connection (ClientQueueLock).
    std::shared_ptr<platform::TcpConnection> Context;
    std::atomic<int32_t> ClientPort{0};
    std::string ClientIp;  // at most 20 characters (ClientQueueLock)
    std::atomic<uint16_t> ClientKind{0};
    std::atomic<double> ConnectTime{0};
    // The queue and its indexes (ClientQueueLock).
    int32_t QueueRead = 0;
    int32_t QueueWrite = 0;
    bool QueueFull = false;
    int64_t QueueCounter = 0;
    std::vector<Stru_zapThread> Queue;
    std::string NameText;     // at most 20 characters (ClientQueueLock)
    std::array<std::atomic<uint16_t>, 4> Version{};
    std::atomic<uint8_t> StatusFlag1{0};
    std::atomic<uint8_t> StatusFlag2{0};
    std::string StatusText2;  // at most 6 characters (ClientQueueLock)
    std::atomic<int64_t> MessageCount{0};
    std::atomic<uint8_t> DeviceNumber{0};
    std::atomic<int32_t> ConnectionId{0};
    std::atomic<int32_t> ClientNumber{0};
    // The connection registered or logged in: copies of stored files go
    // only to such clients.
    std::atomic<bool> Registered{false};
    // SendChunkSize, AnnouncedChunkSize, LastCompressed, Receiving, Sending
    // and LastPacketTick of the slot.
    protocol::TransportState Transport;
};

class ClientRegistry {
public:
    // The log line writer (the window's "data.log"); may be empty.
    using LogFn = std::function<void(std::string_view)>;

    explicit ClientRegistry(LogFn log = {});
    ClientRegistry(const ClientRegistry&) = delete;
    ClientRegistry& operator=(const ClientRegistry&) = delete;

    // Slot n (1 to 200); other numbers are refused by every member below
    // and must not be passed here.
    Stru_Client& Slot(int32_t n) { return slots_[static_cast<size_t>(n)]; }
    const Stru_Client& Slot(int32_t n) const { return slots_[static_cast<size_t>(n)]; }
    static bool ValidSlot(int32_t n) { return n >= 1 && n <= kClientSlots; }

    // Appends one whole message to the slot's queue; false (nothing
    // changed) when the queue is full, the slot is not in use or the slot
    // number is outside 1..200.
    bool PutClientQueue(int32_t slot, std::string_view bytes);
    // Removes the oldest message; false when the queue is empty or the slot
    // is not in use.  An entry without bytes is logged ("ошибка " and the
    // slot, read index, full flag, write index and length) and still taken:
    // the result is true with empty bytes.
    bool TakeClientQueue(int32_t slot, std::string& bytes);
    // The same two for a connection's own slot: only while the slot is
    // held by the connection with that id, checked under the lock, so that
    // a thread whose slot changed hands never reaches the new owner's queue.
    bool PutClientQueueFor(int32_t slot, int32_t connectionId, std::string_view bytes);
    // The same, taking the bytes over instead of copying them (a large
    // archive report); on refusal bytes are left as they were.
    bool PutClientQueueFor(int32_t slot, int32_t connectionId, std::string&& bytes);
    bool TakeClientQueueFor(int32_t slot, int32_t connectionId, std::string& bytes);
    // Queues one message for the slots in use (1 to 200, in order) that
    // `match` accepts; each slot is tested and queued under ClientQueueLock,
    // so a slot freed or taken over meanwhile is never written.  With
    // firstOnly the scan stops at the first match.  `matched` counts the
    // slots accepted, `queued` those whose queue took the message (a full
    // queue does not).
    struct QueueOutcome {
        int32_t matched = 0;
        int32_t queued = 0;
    };
    QueueOutcome PutMatching(const std::function<bool(const Stru_Client&)>& match, std::string_view bytes,
                             bool firstOnly = false);
    // Messages waiting in the slot's queue.
    int32_t QueueCount(int32_t slot) const;

    // A new connection of the client port (on its own thread): takes the
    // lowest free slot, gives it the next ConnectionId, attaches the id to
    // the connection and sets the slot up.  Returns the slot number; 0 when
    // every slot is taken (the connection's input is then cleared and the
    // connection closed).
    int32_t Connect(const std::shared_ptr<platform::TcpConnection>& conn);
    // The end of a connection (on its own thread): hands the "client gone"
    // packet (the word 755, bytes 0xF3 0x02, then the id as int32) to
    // postGone, then frees the slot of the connection's id.  False, nothing
    // posted, when no slot in use holds the id.  A failure inside ends it
    // quietly.
    using PostFn = std::function<void(std::string_view packet)>;
    bool Disconnect(const platform::TcpConnection& conn, const PostFn& postGone);
    // The slot in use that holds the id; 0 when none.
    int32_t FindSlotById(int32_t connectionId) const;
    // Frees a slot: not in use, its queue released.  Nothing for a free slot.
    void FreeSlot(int32_t slot);
    // Frees the slot only while it holds that connection id; false when it
    // does not (already freed, or taken by another connection since).
    bool FreeSlotFor(int32_t slot, int32_t connectionId);
    // The slot's connection (null when free).
    std::shared_ptr<platform::TcpConnection> Connection(int32_t slot) const;
    // Slots in use.
    int32_t InUseCount() const;

    // The slot texts under the lock.
    std::string ClientIp(int32_t slot) const;
    std::string NameText(int32_t slot) const;
    void SetNameText(int32_t slot, std::string_view text);
    std::string StatusText2(int32_t slot) const;
    void SetStatusText2(int32_t slot, std::string_view text);

    std::mutex& ClientQueueLock() { return lock_; }

private:
    // Put and take with the lock held.
    bool PutLocked(int32_t slot, std::string_view bytes);
    // Claims the next queue entry (sequence set, write index moved on);
    // nullptr when the queue is full or the slot is not in use.
    Stru_zapThread* NextEntryLocked(int32_t slot);
    bool TakeLocked(int32_t slot, std::string& bytes);
    void Log(std::string_view text) {
        if (log_) log_(text);
    }

    LogFn log_;
    mutable std::mutex lock_;  // ClientQueueLock
    std::array<Stru_Client, kClientSlots + 1> slots_;  // [0] unused
};

}  // namespace server
