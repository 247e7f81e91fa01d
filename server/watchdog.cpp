/*
 * Scans the client slots and drops connections whose last packet is too old, with limits that
 * depend on the client kind. The scan reads a slot's id once, and the closing methods then work by
 * slot and id together, so a connection that has since taken over the slot is not disconnected in
 * its place. The closed_ array carries state from one pass to the next.
 */
#include "server/watchdog.h"

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/ticks.h"

namespace server {

namespace {

std::string GonePacket(int32_t id) {
    std::string p;
    // Six bytes: the uint16 event word, then the int32 connection id.
    platform::ByteWriter(p).u16(kClientGoneWord).i32(id);
    return p;
}

}  // namespace

// The returned shared_ptr keeps the connection object alive while the caller disconnects it, even
// if the slot is freed meanwhile.
std::shared_ptr<platform::TcpConnection> ConnectionWatchdog::ConnectionOf(int32_t slot, int32_t id) const {
    std::shared_ptr<platform::TcpConnection> conn = registry_.Connection(slot);
    return conn && conn->ContextData() == id ? conn : nullptr;
}

ConnectionWatchdog::ConnectionWatchdog(ClientRegistry& registry, LogFn log, PostFn postGone)
    : registry_(registry), log_(std::move(log)), postGone_(std::move(postGone)) {}

int32_t ConnectionWatchdog::Timer2Timer(int64_t nowTicks) {
    int32_t count = 0;
    // Slots are numbered from 1, hence the extra element in closed_.
    for (int32_t n = 1; n <= kClientSlots; ++n) {
        Stru_Client& c = registry_.Slot(n);
        if (!c.SlotInUse.load()) continue;
        const int32_t id = c.ConnectionId.load();
        const uint16_t kind = c.ClientKind.load();
        const int64_t silentMs = platform::TicksToMs(nowTicks - c.Transport.LastPacketTick.load());
        if (kind >= 1 && kind <= kLastWorkstationKind) {
            // Counted before the silence test, so a client closed in this pass is still included.
            ++count;
            const bool transfer = c.Transport.Sending.load() || c.Transport.Receiving.load();
            // At 25,000 ms of silence a client in a transfer is kept and an idle one closed; at
            // 120,001 ms both are closed.
            if (silentMs > kWorkstationSilenceMs && (!transfer || silentMs > kTransferBoundMs) &&
                closed_[static_cast<size_t>(n)] != id)
                CloseWorkstation(n, id);
        } else if (silentMs > kOtherSilenceMs && closed_[static_cast<size_t>(n)] != id) {
            CloseOther(n, id);
        }
    }
    return count;
}

void ConnectionWatchdog::CloseWorkstation(int32_t slot, int32_t id) {
    closed_[static_cast<size_t>(slot)] = id;
    if (!postGone_ || !postGone_(GonePacket(id))) Log("Error $00892");
    Log(platform::W("Отключаем клиента от баз 5 - ") + registry_.ClientIp(slot));
    std::shared_ptr<platform::TcpConnection> conn = ConnectionOf(slot, id);
    if (conn) {
        conn->Disconnect();
    } else {
        // Nothing to disconnect: the slot is freed here instead.
        registry_.FreeSlotFor(slot, id);
        Log("Error $0089");
    }
}

void ConnectionWatchdog::CloseOther(int32_t slot, int32_t id) {
    closed_[static_cast<size_t>(slot)] = id;
    // The address and the connection are fetched before FreeSlotFor, while the slot still holds
    // them.
    const std::string ip = registry_.ClientIp(slot);
    std::shared_ptr<platform::TcpConnection> conn = ConnectionOf(slot, id);
    Log(platform::W("Отключаем клиента от баз 4 - ") + ip);
    if (!postGone_ || !postGone_(GonePacket(id))) Log("Error $8088");
    // Only while the slot still holds that connection: one that changed
    // hands since the scan read it is left alone.
    registry_.FreeSlotFor(slot, id);
    if (conn) {
        conn->Disconnect();
        if (conn->Connected()) Log(platform::W("Ошибка дисконекта Адрес-") + conn->PeerAddress());
    }
}

}  // namespace server
