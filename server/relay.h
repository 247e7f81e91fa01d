// The relay: the one thread that carries the workstations' text commands
// meant for another server to that server's one-shot port, and hands the
// answers that matter back to the workstation that asked.
//
// Every queued message carries its own target address and the connection
// id of the workstation that sent it, so two commands for two servers, or
// from two workstations, never borrow each other's target or answer.  The
// one-shot port serves one message per connection: the relay connects for
// each message, sends it, reads the answer and disconnects.  A message whose
// target cannot be reached is tried again every second until kGiveUpMs have
// passed since its first try; it is then dropped and logged, and the next
// message goes.
//
// Answers: a 0x02200099 answer whose command word is "Mes_PutMap",
// "Mes_PutListMaps", "Mes_PutMapNotFind" or "Mes_PutDataPred" is posted as
// main-ring operation 24 with the requester's connection id and the whole
// answer payload; every other answer is dropped.
//
// Which addresses may be targets is the caller's rule (LinkAddresses).
//
// Threads: Queue from any thread (the client port's connection threads);
// the rest runs on the relay's own thread.  RequestStop from any thread
// wakes a blocked read.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/tcp.h"
#include "platform/thread.h"
#include "protocol/framing.h"
#include "server/threads/core_services.h"

namespace server {

class RelayThread : public platform::Thread {
public:
    static constexpr size_t kSlots = 100;
    static constexpr int64_t kGiveUpMs = 60000;
    static constexpr int64_t kRetryMs = 1000;
    static constexpr int kConnectTimeoutMs = 4000;
    static constexpr int kReadTimeoutMs = 10000;

    // port: the one-shot port of every target (22575 unless set).
    RelayThread(CoreServices& core, int32_t port);
    ~RelayThread() override;

    // Queues one text command (the container's bytes, sent as a 0x02200099
    // message with the relay's own counter) for the server at host, on
    // behalf of the workstation's connection.  False, nothing queued, for
    // an empty host, a full queue or a stopping thread.
    bool Queue(std::string host, int32_t requester, std::string_view payload);
    // The target of the message queued last ("127.0.0.1" at first) and the
    // relay's port.
    std::string Host() const;
    int32_t Port() const { return port_; }
    size_t Pending() const;

    // One pass: the head message sent and answered, or tried and kept, or
    // given up.  Tests call it instead of running the thread.  nowMs: the
    // tick counter in milliseconds.
    void Step(int64_t nowMs);

    void RequestStop();
    void StopThread();

protected:
    void Execute() override;

private:
    struct Item {
        std::string host;
        int32_t requester = 0;
        std::string message;
        int64_t queuedMs = -1;  // the first try; -1 before it
        int64_t nextTryMs = 0;
    };
    bool Deliver(const Item& item, std::string& failure);
    void HandleAnswer(const Item& item, std::string_view answer);
    void Log(std::string_view text) { core_.WriteLog(text); }

    CoreServices& core_;
    const int32_t port_;
    mutable std::mutex lock_;  // queue_, lastHost_
    std::deque<Item> queue_;
    std::string lastHost_ = "127.0.0.1";
    int64_t counter_ = 0;  // the next message's counter
    platform::TcpClient client_;  // its Disconnect may come from any thread
    protocol::FramingOptions framing_;
};

}  // namespace server
