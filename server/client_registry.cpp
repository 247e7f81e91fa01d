/*
 * Keeps the table of connected clients and a bounded ring of outgoing messages for each. Connect
 * claims a slot and allocates its ring, the put methods append, the take methods remove in the
 * same order, and Disconnect or a free method releases the ring. The public methods check the slot
 * number and take the lock, then hand over to the Locked helpers, which expect both to be done. A
 * freed slot keeps its connection id and indexes, so the in-use flag has to be tested along with
 * the id.
 */
#include "server/client_registry.h"

#include <algorithm>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "platform/ticks.h"

namespace server {

namespace {

// Counts bytes; a shorter text is returned whole, since substr stops at its end.
std::string Cut(std::string_view text, size_t n) {
    return std::string(text.substr(0, n));
}

}  // namespace

ClientRegistry::ClientRegistry(LogFn log) : log_(std::move(log)) {}

bool ClientRegistry::PutClientQueue(int32_t slot, std::string_view bytes) {
    if (!ValidSlot(slot)) return false;
    std::lock_guard<std::mutex> g(lock_);
    return PutLocked(slot, bytes);
}

bool ClientRegistry::PutClientQueueFor(int32_t slot, int32_t connectionId, std::string_view bytes) {
    if (!ValidSlot(slot)) return false;
    std::lock_guard<std::mutex> g(lock_);
    // The id alone does not prove that the slot is live, because freeing leaves it in place;
    // NextEntryLocked makes the in-use test.
    if (Slot(slot).ConnectionId.load() != connectionId) return false;
    return PutLocked(slot, bytes);
}

bool ClientRegistry::PutClientQueueFor(int32_t slot, int32_t connectionId, std::string&& bytes) {
    if (!ValidSlot(slot)) return false;
    std::lock_guard<std::mutex> g(lock_);
    if (Slot(slot).ConnectionId.load() != connectionId) return false;
    Stru_zapThread* e = NextEntryLocked(slot);
    // The move waits until an entry has been claimed, which is what leaves the caller's bytes
    // intact on refusal.
    if (e) e->data = std::move(bytes);
    return e != nullptr;
}

// match runs with the lock held, and the mutex is not recursive: it must read the fields of the
// client it is given and not call ClientIp, NameText or other locking members.
ClientRegistry::QueueOutcome ClientRegistry::PutMatching(const std::function<bool(const Stru_Client&)>& match,
                                                         std::string_view bytes, bool firstOnly) {
    QueueOutcome out;
    std::lock_guard<std::mutex> g(lock_);
    for (int32_t n = 1; n <= kClientSlots; ++n) {
        const Stru_Client& c = Slot(n);
        if (!c.SlotInUse.load() || !match(c)) continue;
        out.matched += 1;
        if (PutLocked(n, bytes)) out.queued += 1;
        // Ends the scan even if that client's queue was full, giving matched 1 and queued 0; no
        // other client is tried instead.
        if (firstOnly) break;
    }
    return out;
}

bool ClientRegistry::PutLocked(int32_t slot, std::string_view bytes) {
    Stru_zapThread* e = NextEntryLocked(slot);
    if (e) e->data.assign(bytes.data(), bytes.size());
    return e != nullptr;
}

// Equal indexes mean either empty or full, and QueueFull tells the two apart. The entry counts as
// queued on return, so the caller must fill it before letting go of the lock.
Stru_zapThread* ClientRegistry::NextEntryLocked(int32_t slot) {
    Stru_Client& c = Slot(slot);
    if (!c.SlotInUse.load() || c.Queue.empty()) return nullptr;
    if (c.QueueWrite == c.QueueRead && c.QueueFull) return nullptr;
    // Connect does not reset this counter, so sequence numbers run on across the clients that use
    // a slot in turn.
    c.QueueCounter += 1;
    Stru_zapThread& e = c.Queue[static_cast<size_t>(c.QueueWrite)];
    e.sequence = c.QueueCounter;
    // With 10000 entries, writing entry 9999 moves the index to 0. If the read index is also 0,
    // nothing has been taken yet and the ring is now full.
    if (++c.QueueWrite == static_cast<int32_t>(c.Queue.size())) c.QueueWrite = 0;
    if (c.QueueWrite == c.QueueRead) c.QueueFull = true;
    return &e;
}

bool ClientRegistry::TakeClientQueue(int32_t slot, std::string& bytes) {
    // Cleared before the checks, so a false result never leaves an earlier message in the caller's
    // buffer.
    bytes.clear();
    if (!ValidSlot(slot)) return false;
    std::lock_guard<std::mutex> g(lock_);
    return TakeLocked(slot, bytes);
}

bool ClientRegistry::TakeClientQueueFor(int32_t slot, int32_t connectionId, std::string& bytes) {
    bytes.clear();
    if (!ValidSlot(slot)) return false;
    std::lock_guard<std::mutex> g(lock_);
    if (Slot(slot).ConnectionId.load() != connectionId) return false;
    return TakeLocked(slot, bytes);
}

bool ClientRegistry::TakeLocked(int32_t slot, std::string& bytes) {
    Stru_Client& c = Slot(slot);
    // A freed slot keeps its indexes but has no queue any more.
    if (!c.SlotInUse.load() || c.Queue.empty()) return false;
    if (c.QueueWrite == c.QueueRead && !c.QueueFull) return false;
    Stru_zapThread& e = c.Queue[static_cast<size_t>(c.QueueRead)];
    bytes = std::move(e.data);
    // A moved-from string has unspecified contents; the entry is set to a known empty state until
    // it is written again.
    e.data = std::string();
    // Logged before the read index moves on, so the line names the entry concerned. The lock is
    // held here, so the log writer must not call back into a locking member.
    if (bytes.empty()) {
        Log(platform::W("ошибка ") + std::to_string(slot) + " " + std::to_string(c.QueueRead) + " " +
            (c.QueueFull ? "1" : "0") + " " + std::to_string(c.QueueWrite) + " 0");
    }
    if (++c.QueueRead == static_cast<int32_t>(c.Queue.size())) c.QueueRead = 0;
    // Taking one message always leaves room, whatever the indexes are.
    c.QueueFull = false;
    return true;
}

int32_t ClientRegistry::QueueCount(int32_t slot) const {
    if (!ValidSlot(slot)) return 0;
    std::lock_guard<std::mutex> g(lock_);
    const Stru_Client& c = Slot(slot);
    // Needed because a freed slot keeps its old indexes, which could otherwise still give a count.
    if (c.Queue.empty()) return 0;
    const int32_t cap = static_cast<int32_t>(c.Queue.size());
    if (c.QueueFull) return cap;
    if (c.QueueRead <= c.QueueWrite) return c.QueueWrite - c.QueueRead;
    // The waiting part wraps round the end: capacity 10000, read 9998 and write 3 give 10000 -
    // 9998 + 3 = 5.
    return cap - c.QueueRead + c.QueueWrite;
}

int32_t ClientRegistry::Connect(const std::shared_ptr<platform::TcpConnection>& conn) {
    int32_t slot = 0;
    {
        // Id and slot are chosen under one lock, so two connections that
        // arrive together never get the same id or the same slot.
        std::lock_guard<std::mutex> g(lock_);
        // Free slots are included because they keep their last id. If slots hold 3, 7 and 5 and
        // the one with 7 is free, the next id is 8, not 6. The first id is 1, which leaves 0 to
        // mean no connection.
        int32_t highest = 0;
        for (int32_t n = 1; n <= kClientSlots; ++n)
            highest = std::max(highest, Slot(n).ConnectionId.load());
        for (int32_t n = 1; n <= kClientSlots; ++n) {
            if (!Slot(n).SlotInUse.load()) {
                slot = n;
                break;
            }
        }
        if (slot != 0) {
            Stru_Client& c = Slot(slot);
            const int32_t id = highest + 1;
            c.Context = conn;
            c.ConnectionId.store(id);
            conn->SetContextData(id);
            c.ClientPort.store(conn->PeerPort());
            c.ClientIp = Cut(conn->PeerAddress(), kClientIpLength);
            c.QueueFull = false;
            c.QueueRead = 0;
            c.QueueWrite = 0;
            c.Transport.LastPacketTick.store(platform::GetCpuTicks());
            c.ConnectTime.store(platform::Now());
            // The ring is allocated anew for each connection, so entries left by a previous client
            // cannot reach this one.
            c.Queue.assign(static_cast<size_t>(kClientQueueEntries), Stru_zapThread{});
            for (auto& v : c.Version) v.store(0);
            c.DeviceNumber.store(0);
            c.StatusText2.clear();
            c.StatusFlag1.store(0);
            c.StatusFlag2.store(0);
            c.ClientKind.store(0);
            c.NameText.clear();
            c.MessageCount.store(0);
            // A new client starts without the previous one's number, which
            // relays and radio-system commands are routed by, and without
            // its transfer flags, which the watchdog reads.
            c.ClientNumber.store(0);
            c.Registered.store(false);
            c.Transport.Sending.store(false);
            c.Transport.Receiving.store(false);
            // Last, so that a reader that sees the slot in use sees it set up.
            c.SlotInUse.store(true);
        }
    }
    // Refusal happens after the lock is released, so closing the socket does not hold up the other
    // clients' queues.
    if (slot == 0) {
        if (conn->Readable() > 0) conn->ClearInput();
        conn->Disconnect();
    }
    return slot;
}

bool ClientRegistry::Disconnect(const platform::TcpConnection& conn, const PostFn& postGone) {
    try {
        const int32_t id = conn.ContextData();
        const int32_t slot = FindSlotById(id);
        if (slot == 0) return false;
        platform::ByteWriter w;
        w.u16(kClientGoneWord).i32(id);
        // Posted while the slot is still held; the packet carries the id and not the slot number,
        // so it stays valid after the slot is reused.
        if (postGone) postGone(w.str());
        // Only the slot of this connection: the watchdog may have freed it
        // and another connection taken it since it was found.
        FreeSlotFor(slot, id);
        return true;
    } catch (...) {
        return false;
    }
}

// Reads atomics without the lock, so the slot may change hands right after the return. Callers
// that act on it should use the variants that check the id again.
int32_t ClientRegistry::FindSlotById(int32_t connectionId) const {
    if (connectionId == 0) return 0;
    for (int32_t n = 1; n <= kClientSlots; ++n) {
        const Stru_Client& c = Slot(n);
        if (c.SlotInUse.load() && c.ConnectionId.load() == connectionId) return n;
    }
    return 0;
}

void ClientRegistry::FreeSlot(int32_t slot) {
    if (!ValidSlot(slot)) return;
    std::shared_ptr<platform::TcpConnection> conn;
    {
        std::lock_guard<std::mutex> g(lock_);
        Stru_Client& c = Slot(slot);
        c.SlotInUse.store(false);
        // Swapping with an empty vector gives the memory back, which clear() would not do. An
        // empty Queue is also what the put, take and count methods test for.
        std::vector<Stru_zapThread>().swap(c.Queue);
        conn = std::move(c.Context);
        c.Context.reset();
    }
    // The connection object may be released here, outside the lock.
}

bool ClientRegistry::FreeSlotFor(int32_t slot, int32_t connectionId) {
    if (!ValidSlot(slot)) return false;
    std::shared_ptr<platform::TcpConnection> conn;
    {
        std::lock_guard<std::mutex> g(lock_);
        Stru_Client& c = Slot(slot);
        // Both tests are needed: a freed slot still shows its old id, and a reused one is in use
        // under a new id.
        if (!c.SlotInUse.load() || c.ConnectionId.load() != connectionId) return false;
        c.SlotInUse.store(false);
        std::vector<Stru_zapThread>().swap(c.Queue);
        conn = std::move(c.Context);
        c.Context.reset();
    }
    return true;
}

std::shared_ptr<platform::TcpConnection> ClientRegistry::Connection(int32_t slot) const {
    if (!ValidSlot(slot)) return nullptr;
    std::lock_guard<std::mutex> g(lock_);
    // Returns a shared reference, so the connection object stays alive for the caller even if the
    // slot is freed meanwhile.
    return Slot(slot).Context;
}

// Counts without the lock, so the figure is approximate while clients come and go.
int32_t ClientRegistry::InUseCount() const {
    int32_t n = 0;
    for (int32_t s = 1; s <= kClientSlots; ++s)
        if (Slot(s).SlotInUse.load()) ++n;
    return n;
}

// Returns a copy made under the lock. The text outlives the connection and is replaced when the
// slot is next taken.
std::string ClientRegistry::ClientIp(int32_t slot) const {
    if (!ValidSlot(slot)) return {};
    std::lock_guard<std::mutex> g(lock_);
    return Slot(slot).ClientIp;
}

std::string ClientRegistry::NameText(int32_t slot) const {
    if (!ValidSlot(slot)) return {};
    std::lock_guard<std::mutex> g(lock_);
    return Slot(slot).NameText;
}

void ClientRegistry::SetNameText(int32_t slot, std::string_view text) {
    if (!ValidSlot(slot)) return;
    std::lock_guard<std::mutex> g(lock_);
    Slot(slot).NameText = Cut(text, kNameTextLength);
}

std::string ClientRegistry::StatusText2(int32_t slot) const {
    if (!ValidSlot(slot)) return {};
    std::lock_guard<std::mutex> g(lock_);
    return Slot(slot).StatusText2;
}

void ClientRegistry::SetStatusText2(int32_t slot, std::string_view text) {
    if (!ValidSlot(slot)) return;
    std::lock_guard<std::mutex> g(lock_);
    // Keeps the first six bytes: ABCDEFGH is stored as ABCDEF.
    Slot(slot).StatusText2 = Cut(text, kStatusText2Length);
}

}  // namespace server
