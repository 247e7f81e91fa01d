// The connection watchdog of the client port (the 300 ms Timer2 of the main
// window): it closes connections that have shown no sign of life for too
// long and counts the connected workstations and drivers.
//
// A slot's silence E is the time since its LastPacketTick (the connect,
// every poll, every message with a payload once registered, every reply).
// - Workstations and drivers (kinds 1 to 41) are closed once E passes
//   20,000 ms, unless a transfer is in progress (a reply being sent, or a
//   message of the client arriving); a transfer holds the connection only
//   while E stays within kTransferBoundMs.  The database thread is told the
//   client is gone and the connection is disconnected; the connection's own
//   disconnect event then frees the slot.
// - Unregistered clients and the other kinds are closed once E passes
//   6,000 ms, transfer or not: the slot is freed here, then the connection
//   disconnected.
// Both limits are strict.  A connection already closed is not closed again
// while its slot waits for the disconnect event.
//
// The watchdog only disconnects a connection (which wakes its thread); it
// never reads or clears its input, which belongs to the connection's thread.
// A freed slot can no longer be reached by that thread (server/client_port.h).
//
// Threads: Timer2Timer runs on the main thread; it reads the slots' scalar
// fields without a lock and frees a slot under ClientQueueLock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "server/client_registry.h"

namespace server {

class ConnectionWatchdog {
public:
    static constexpr int64_t kWorkstationSilenceMs = 20000;
    static constexpr int64_t kOtherSilenceMs = 6000;
    static constexpr int64_t kTransferBoundMs = 120000;
    static constexpr uint16_t kLastWorkstationKind = 41;

    using LogFn = std::function<void(std::string_view)>;
    // Posts the database thread's "client gone" event; false when refused.
    using PostFn = std::function<bool(std::string_view packet)>;

    ConnectionWatchdog(ClientRegistry& registry, LogFn log, PostFn postGone);

    // One pass at the given tick reading; returns the number of connected
    // workstations and drivers (the window's "Количество клиентов").
    int32_t Timer2Timer(int64_t nowTicks);

private:
    void CloseWorkstation(int32_t slot, int32_t id);
    void CloseOther(int32_t slot, int32_t id);
    // The slot's connection while it is still the one with that id.
    std::shared_ptr<platform::TcpConnection> ConnectionOf(int32_t slot, int32_t id) const;
    void Log(std::string_view text) {
        if (log_) log_(text);
    }

    ClientRegistry& registry_;
    LogFn log_;
    PostFn postGone_;
    // Per slot: the connection id this watchdog closed last.
    std::array<int32_t, kClientSlots + 1> closed_{};
};

}  // namespace server
