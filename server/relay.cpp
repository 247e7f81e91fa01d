/*
 * Delivers queued commands to other servers one at a time and posts selected answers to the main
 * ring. Queue appends under lock_; Execute calls Step in a loop, and Step copies the head, runs
 * Deliver without the lock, then pops or reschedules the head. Only Step removes items, and Queue
 * adds at the back, so the front is still the same item when Step locks again. This holds only
 * while a single thread runs Step.
 */
#include "server/relay.h"

#include <chrono>
#include <thread>

#include "platform/bytes.h"
#include "platform/ticks.h"
#include "protocol/message.h"
#include "server/command_container.h"
#include "server/threads/link_client.h"
#include "tables/record_container.h"

namespace server {

namespace {
constexpr uint32_t kTextCommand = 0x02200099;
constexpr uint8_t kOpRelayAnswer = 24;  // main-ring operation 24 (word 0x0318)
constexpr uint8_t kRingChannel = 3;
constexpr int32_t kRingKind = 3;
constexpr int kPassSleepMs = 10;
}  // namespace

RelayThread::RelayThread(CoreServices& core, int32_t port)
    : platform::Thread("relay"), core_(core), port_(port), framing_(protocol::FramingOptions::LinkClient()) {
    framing_.cancelled = [this] { return Terminated(); };
    framing_.log = [this](std::string_view text) { Log(text); };
    client_.SetConnectTimeout(kConnectTimeoutMs);
    client_.SetReadTimeout(kReadTimeoutMs);
}

// The thread must be joined here: by the time the base destructor runs, the queue and client that
// Execute uses are already destroyed.
RelayThread::~RelayThread() { StopThread(); }

bool RelayThread::Queue(std::string host, int32_t requester, std::string_view payload) {
    if (host.empty() || Terminated()) return false;
    std::lock_guard<std::mutex> g(lock_);
    if (queue_.size() >= kSlots) return false;
    lastHost_ = host;
    // The message is built once, under the lock, so counters follow queue order and a retry sends
    // the same bytes with the same counter. A nextTryMs of 0 makes it due at once.
    queue_.push_back({std::move(host), requester, protocol::BuildFresh(kTextCommand, payload, counter_++), -1, 0});
    return true;
}

std::string RelayThread::Host() const {
    std::lock_guard<std::mutex> g(lock_);
    return lastHost_;
}

size_t RelayThread::Pending() const {
    std::lock_guard<std::mutex> g(lock_);
    return queue_.size();
}

void RelayThread::RequestStop() {
    // The flag is set before the disconnect, so a call woken by the closing connection already
    // finds the thread terminated.
    Terminate();
    client_.Disconnect();
}

void RelayThread::StopThread() {
    RequestStop();
    WaitFor();
}

void RelayThread::Execute() {
    while (!Terminated()) {
        Step(platform::TicksToMs(platform::GetCpuTicks()));
        std::this_thread::sleep_for(std::chrono::milliseconds(kPassSleepMs));
    }
    client_.Disconnect();
}

void RelayThread::Step(int64_t nowMs) {
    Item item;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Only the head is looked at, so a message waiting for its retry holds back all those
        // behind it and the order is kept.
        if (queue_.empty() || queue_.front().nextTryMs > nowMs) return;
        // The time-out runs from the first try.
        if (queue_.front().queuedMs < 0) queue_.front().queuedMs = nowMs;
        // A copy lets the lock go before the network calls, which can take seconds; Queue, Host
        // and Pending would otherwise block meanwhile.
        item = queue_.front();
    }
    std::string failure;
    const bool delivered = Deliver(item, failure);
    // During a stop the failure may come from the disconnect itself, so the item is neither
    // dropped nor rescheduled.
    if (Terminated()) return;
    bool drop = delivered;
    // First tried at 5000, a message is dropped by the first failed pass that starts at 65000 or
    // later.
    if (!delivered && nowMs - item.queuedMs >= kGiveUpMs) {
        Log("Relay: no answer from " + item.host + ":" + std::to_string(port_) + " for " +
            std::to_string(kGiveUpMs / 1000) + " s (" + failure + "); the command is dropped");
        drop = true;
    }
    std::lock_guard<std::mutex> g(lock_);
    if (drop) queue_.pop_front();
    else queue_.front().nextTryMs = nowMs + kRetryMs;
}

bool RelayThread::Deliver(const Item& item, std::string& failure) {
    // Checked before the cast to 16 bits, which would turn 88111 into 22575.
    if (port_ < 1 || port_ > 65535) {
        failure = "no valid port";
        return false;
    }
    client_.SetHost(item.host);
    client_.SetPort(static_cast<uint16_t>(port_));
    if (client_.Connect() != platform::NetError::None) {
        failure = client_.LastErrorText();
        return false;
    }
    std::shared_ptr<platform::TcpConnection> conn = client_.Connection();
    protocol::TransportState transport;
    std::string answer;
    bool done = false;
    if (conn) {
        protocol::FrameResult sent = protocol::SendFramed(*conn, transport, framing_, item.message);
        if (!sent.complete) {
            failure = sent.errorText.empty() ? "not sent" : sent.errorText;
        } else {
            // The message is there: whatever the answer, it is not sent again.
            done = true;
            protocol::FrameResult got = protocol::ReceiveFramed(*conn, transport, framing_, answer);
            if (got.complete) HandleAnswer(item, answer);
        }
    }
    client_.Disconnect();
    return done;
}

void RelayThread::HandleAnswer(const Item& item, std::string_view answer) {
    auto header = protocol::MessageHeader::Decode(answer);
    if (!header || !header->WellFormed() || header->MsgCode != kTextCommand) return;
    const std::string_view payload = protocol::MessagePayload(answer);
    TGFDataS data;
    if (!data.LoadFromBytes(payload)) {
        Log("Relay answer is no container, dropped");
        return;
    }
    if (!gcl::RelayPasses(CommandWord(data))) return;
    platform::ByteWriter w;
    // The bytes 24 (0x18) and 3 form the little-endian word 0x0318. The payload is forwarded as
    // received; it was parsed only to read its command word.
    w.u8(kOpRelayAnswer).u8(kRingChannel).i32(item.requester).bytes(payload);
    core_.PutMainRing(kRingKind, w.str());
}

}  // namespace server
