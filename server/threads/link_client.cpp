/*
 * Sends queued messages to a peer over TCP from a thread of its own and handles the answers. Other
 * threads number and queue messages; the loop connects when something is waiting, sends the head
 * of the queue, reads one answer and hangs up once the queue is empty. Answers either confirm
 * changes and messages in the shared link list or are passed on to the main ring. The target and
 * status, the message counter, the queue and the link list have separate locks, and none of the
 * first three is held during network calls.
 */
#include "server/threads/link_client.h"

#include <chrono>
#include <thread>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "platform/ticks.h"
#include "protocol/message.h"
#include "server/threads/soob_thread.h"
#include "tables/record_container.h"

namespace server {

namespace {

constexpr uint32_t kAckChanges = 0x07000004;
constexpr uint32_t kAckMessages = 0x07000008;
constexpr uint32_t kAckCardPush = 0x0700000D;
constexpr uint32_t kTextCommand = protocol::kCodeTextCommand;
constexpr uint8_t kOpLinkPushAck = 25;  // main-ring operation 25 (word 0x0319)
constexpr uint8_t kOpRelayAnswer = 24;  // main-ring operation 24 (word 0x0318)
constexpr uint8_t kRingChannel = 3;
constexpr int32_t kRingKind = 3;
// One minute as a calendar-time difference.
constexpr double kOneMinute = 1.0 / (24 * 60);

}  // namespace

// ---- SendQueue --------------------------------------------------------------

bool SendQueue::Put(std::string message) {
    std::lock_guard<std::mutex> g(lock_);
    // A full queue refuses the new message and keeps the waiting ones.
    if (full_) return false;
    slots_[write_] = std::move(message);
    write_ = (write_ + 1) % kSlots;
    // Equal indices mean either empty or full, and full_ tells which. It is set only here, when a
    // write catches up with the read position, so all the slots can be used.
    if (write_ == read_) full_ = true;
    return true;
}

// Hands out a copy and leaves the head in place, so a message whose sending failed is tried again
// in a later pass.
bool SendQueue::Peek(std::string& message) const {
    std::lock_guard<std::mutex> g(lock_);
    if (read_ == write_ && !full_) return false;
    message = slots_[read_];
    return true;
}

bool SendQueue::DropHead() {
    std::lock_guard<std::mutex> g(lock_);
    if (read_ == write_ && !full_) return false;
    // Releases the text now instead of holding it until the ring comes round to this slot again.
    slots_[read_] = std::string();
    read_ = (read_ + 1) % kSlots;
    full_ = false;
    return true;
}

bool SendQueue::HasPending() const {
    std::lock_guard<std::mutex> g(lock_);
    return read_ != write_ || full_;
}

// ---- gcl --------------------------------------------------------------------

gcl::gcl(CoreServices& core, LinkList* links, SoobThread* soob)
    : platform::Thread(links ? "gcl link" : "gcl relay"),
      core_(core),
      links_(links),
      soob_(soob),
      framing_(protocol::FramingOptions::LinkClient()) {
    // Lets framing calls see a stop request while they run. Both callbacks hold this object's
    // address, so they must not outlive it.
    framing_.cancelled = [this] { return Terminated(); };
    framing_.log = [this](std::string_view text) { Log(text); };
    client_.SetConnectTimeout(kConnectTimeoutMs);
    client_.SetReadTimeout(kReadTimeoutMs);
}

// The thread uses the members, so it has to end before they are destroyed.
gcl::~gcl() { StopThread(); }

void gcl::SetHost(std::string host) {
    std::lock_guard<std::mutex> g(targetLock_);
    host_ = std::move(host);
}

std::string gcl::Host() const {
    std::lock_guard<std::mutex> g(targetLock_);
    return host_;
}

void gcl::SetPort(int32_t port) {
    std::lock_guard<std::mutex> g(targetLock_);
    port_ = port;
}

int32_t gcl::Port() const {
    std::lock_guard<std::mutex> g(targetLock_);
    return port_;
}

std::string gcl::StatusText() const {
    std::lock_guard<std::mutex> g(targetLock_);
    return status_;
}

void gcl::SetStatus(std::string text) {
    std::lock_guard<std::mutex> g(targetLock_);
    status_ = std::move(text);
}

void gcl::QueueMessage(uint32_t code, std::string_view payload) {
    if (Terminated()) return;
    // The lock covers numbering and queueing together, so messages enter the queue in counter
    // order. The counter moves on only after a successful Put, so a refused message leaves no gap
    // in the numbers.
    std::lock_guard<std::mutex> g(counterLock_);
    std::string message = protocol::BuildFresh(code, payload, counter_);
    if (queue_.Put(std::move(message))) ++counter_;
}

void gcl::RequestStop() {
    // The flag is set before the connection is closed, so the loop finds it set when its network
    // call returns.
    Terminate();
    client_.Disconnect();
}

void gcl::StopThread() {
    RequestStop();
    WaitFor();
}

void gcl::Disconnect() {
    connected_.store(false);
    client_.Disconnect();
}

// Decides whether a connection attempt is due. A good answer within the last minute allows one at
// once, and so does having made no attempt yet; otherwise kRetryAfterMs must have passed since the
// last one.
bool gcl::ShouldTryConnect(double now, double lastGoodAnswer, int64_t nowMs,
                           std::optional<int64_t> lastAttemptMs) {
    if (lastGoodAnswer != 0 && now - lastGoodAnswer <= kOneMinute) return true;
    if (!lastAttemptMs) return true;
    int64_t since = *lastAttemptMs;
    // With a last attempt at 50,000 and a counter now at 200, the wait is measured from 0, so 200
    // ms count as passed. Without this the difference would stay negative until the counter caught
    // up.
    if (nowMs < since) since = 0;  // the counter went back
    return nowMs - since >= kRetryAfterMs;
}

// The list of commands a relay answer may carry to the main ring. The match is exact, and
// RelayAnswer drops others without a log line.
bool gcl::RelayPasses(std::string_view command) {
    return command == "Mes_PutMap" || command == "Mes_PutListMaps" ||
           command == "Mes_PutMapNotFind" || command == "Mes_PutDataPred";
}

void gcl::Execute() {
    while (!Terminated()) {
        ClientStep();
        std::this_thread::sleep_for(std::chrono::milliseconds(kPassSleepMs));
    }
    Disconnect();
}

void gcl::ClientStep() {
    // 1. Nothing to send: leave the peer.
    if (!queue_.HasPending()) {
        if (connected_.load()) {
            // Failures counted on this connection must not count against the next one.
            errors_.store(0);
            Disconnect();
        }
        return;
    }
    // 2. Connect when due.
    if (!connected_.load()) {
        const int64_t nowMs = platform::TicksToMs(platform::GetCpuTicks());
        if (!ShouldTryConnect(platform::Now(), lastGoodAnswer_, nowMs, lastAttemptMs_)) return;
        // Recorded before the target is checked, so a pass with an empty host or a bad port also
        // starts the retry wait.
        lastAttemptMs_ = nowMs;
        std::string host;
        int32_t port;
        {
            // Host and port are copied as a pair, and the lock is released before Connect, which
            // can take as long as its timeout.
            std::lock_guard<std::mutex> g(targetLock_);
            host = host_;
            port = port_;
        }
        // The range check must come before the cast to 16 bits, which would turn 65537 into port
        // 1.
        if (host.empty() || port < 1 || port > 65535 || Terminated()) return;
        client_.SetHost(host);
        client_.SetPort(static_cast<uint16_t>(port));
        client_.SetConnectTimeout(kConnectTimeoutMs);
        client_.SetReadTimeout(kReadTimeoutMs);
        connected_.store(client_.Connect() == platform::NetError::None);
        // A stop may arrive while Connect is running, after RequestStop has already made its own
        // Disconnect call.
        if (Terminated()) client_.Disconnect();
    }
    if (!connected_.load()) return;
    // The shared pointer keeps the connection object alive for this pass, even if another thread
    // disconnects meanwhile.
    std::shared_ptr<platform::TcpConnection> conn = client_.Connection();
    if (!conn) {
        connected_.store(false);
        return;
    }

    // 3.1 While connected the link's last activity is now.
    StampLastConnect();

    // 3.2 Send the head message; it leaves the queue once every chunk was
    // acknowledged.
    std::string message;
    if (queue_.Peek(message)) {
        protocol::FrameResult sent = protocol::SendFramed(*conn, transport_, framing_, message);
        // A failed send sets the status but is not counted as an error; the read below still runs,
        // and its result is what counts.
        if (sent.complete) queue_.DropHead();
        else SetStatus(platform::W("Ошибка Записи 2"));
    }

    // 3.3 One answer.
    std::string answer;
    protocol::FrameResult got = protocol::ReceiveFramed(*conn, transport_, framing_, answer);
    if (got.disconnected || !conn->Connected()) connected_.store(false);
    if (!got.complete) {
        SetStatus(platform::W("Ошибка чтения 0"));
        errors_.fetch_add(1);
    } else if (answer.empty()) {
        // A complete but empty answer counts as a failure too. One that is too short for a header,
        // or not well formed, neither raises nor clears the count.
        errors_.fetch_add(1);
    } else if (answer.size() >= protocol::kMessageHeaderSize) {
        // 3.4 A well-formed answer is handled.
        auto header = protocol::MessageHeader::Decode(answer);
        if (header && header->WellFormed()) {
            lastGoodAnswer_ = platform::Now();
            errors_.store(0);
            HandleAnswer(answer);
        }
    }

    // 3.5 Too many failures in a row.
    if (errors_.load() > kMaxErrors) {
        errors_.store(0);
        Disconnect();
        SetStatus(platform::FormatDateTime(platform::Now()) + platform::W(" Ошибки по сети"));
    }
}

void gcl::StampLastConnect() {
    const int32_t index = LinkIndex();
    // A relay has no link list, so there is nothing to stamp. The index is compared with the
    // list's size under the lock, as in the acknowledgement handlers.
    if (!links_ || index < 0) return;
    std::lock_guard<std::mutex> g(links_->LinkListLock);
    if (static_cast<size_t>(index) < links_->Links.size())
        links_->Links[static_cast<size_t>(index)].LastConnect = platform::Now();
}

void gcl::HandleAnswer(const std::string& answer) {
    // The header is used without a check because ClientStep has already decoded this answer and
    // found it well formed.
    auto header = protocol::MessageHeader::Decode(answer);
    std::string_view payload = protocol::MessagePayload(answer);
    switch (header->MsgCode) {
        case kAckChanges: AckChanges(payload); break;
        case kAckMessages: AckMessages(payload); break;
        case kAckCardPush: AckCardPush(payload); break;
        case kTextCommand: RelayAnswer(payload); break;
        default: break;
    }
}

void gcl::AckChanges(std::string_view payload) {
    platform::ByteReader in(payload);
    const int64_t acked = in.i64();
    if (!in.ok()) {
        Log("Link answer 0x07000004 too short, dropped");
        return;
    }
    const int32_t index = LinkIndex();
    if (!links_ || index < 0) return;
    std::lock_guard<std::mutex> g(links_->LinkListLock);
    if (static_cast<size_t>(index) >= links_->Links.size()) return;
    stru_GlobalClient& link = links_->Links[static_cast<size_t>(index)];
    // A number above the last packet's would free changes never sent.
    if (acked > link.SentChange) {
        Log("Link answer 0x07000004 acknowledges change " + std::to_string(acked) + ", above the " +
            std::to_string(link.SentChange) + " sent, ignored");
        return;
    }
    // One number confirms everything up to it: with changes 5 to 9 in use, an answer of 7 frees 5,
    // 6 and 7 and keeps 8 and 9.
    for (LinkChange& c : link.Changes)
        if (c.InUse && c.Counter <= acked) c.InUse = false;
    link.AckedCounter = acked;
    // Cleared only for an accepted number; the early returns above leave the flag as it was.
    link.RecordsInFlight = false;
}

void gcl::AckMessages(std::string_view payload) {
    platform::ByteReader in(payload);
    const int64_t acked = in.i64();
    if (!in.ok()) {
        Log("Link answer 0x07000008 too short, dropped");
        return;
    }
    const int32_t index = LinkIndex();
    if (!links_ || index < 0) return;
    // Kind and key are copied out so that the counter store can be called after the list lock is
    // released.
    uint8_t kind = kLinkDeleted;
    int32_t key = 0;
    {
        std::lock_guard<std::mutex> g(links_->LinkListLock);
        if (static_cast<size_t>(index) >= links_->Links.size()) return;
        stru_GlobalClient& link = links_->Links[static_cast<size_t>(index)];
        kind = link.LinkKind;
        key = link.Key;
        // Only a number between the confirmed one and the last message of
        // the batch sent confirms anything.
        const int64_t confirmed = kind == kLinkFire ? link.AckedMesNumber : link.AckedMvdNumber;
        // With 10 confirmed and 15 the last sent, 10 to 15 are accepted, while 9 and 16 are
        // ignored. Repeating 10 confirms nothing new but still clears the in-flight flag.
        if (acked < confirmed || acked > link.SentMessagesLast) {
            Log("Link answer 0x07000008 confirms message " + std::to_string(acked) + ", outside " +
                std::to_string(confirmed) + " to " + std::to_string(link.SentMessagesLast) + ", ignored");
            return;
        }
        if (kind == kLinkFire) link.AckedMesNumber = acked;
        else if (kind == kLinkPolice) link.AckedMvdNumber = acked;
        link.MessagesInFlight = false;
    }
    // The counter stores have their own lock; the link list's is not held.
    if (!soob_) return;
    // Passes the accepted number to the counter store, chosen by link kind as above. Other kinds
    // store nothing.
    if (kind == kLinkFire) soob_->SetMesAbsNumber(key, acked);
    else if (kind == kLinkPolice) soob_->SetMvdAbsNumber(key, acked);
}

void gcl::AckCardPush(std::string_view payload) {
    platform::ByteReader in(payload);
    const int32_t value = in.i32();
    if (!in.ok()) {
        Log("Link answer 0x0700000D too short, dropped");
        return;
    }
    platform::ByteWriter w;
    // Operation byte first, then channel: 25 and 3 read as a little-endian word give 0x0319. The
    // link index goes last, to show which link the value came from.
    w.u8(kOpLinkPushAck).u8(kRingChannel).i32(value).i32(LinkIndex());
    core_.PutMainRing(kRingKind, w.str());
}

void gcl::RelayAnswer(std::string_view payload) {
    TGFDataS answer;
    if (!answer.LoadFromBytes(payload)) {
        Log("Relay answer is no container, dropped");
        return;
    }
    // Group 0 must have a record before its command text can be read below.
    if (answer.GroupCount() == 0 || answer.RecordCount(0) == 0) return;
    if (!RelayPasses(answer.GetString(0, 1, 0))) return;
    platform::ByteWriter w;
    // The container was loaded only to check the command. The payload goes on byte for byte,
    // behind the number of the connection that asked.
    w.u8(kOpRelayAnswer).u8(kRingChannel).i32(RequestingConnection()).bytes(payload);
    core_.PutMainRing(kRingKind, w.str());
}

}  // namespace server
