// The one-shot port: other servers' relays connect, send one text command
// (0x02200099, a typed record container), read one answer and are
// disconnected.  No client slot, no login, no queue.
//
//   "Mes_PodTr"        event 0xEC (int64 "number") to the database thread
//                      -> "Mes_PodTrOk"
//   "Mvd_PodTr"        event 0x32 (int64 "number")  -> "Mvd_PodTrOk"
//   "Mes_GetDataPred"  -> "Mes_PutDataPred" with the card container ("pred")
//   "Mes_GetMap"       parameter 4 read as a name inside the map folder
//                      -> "Mes_PutMap" with the file ("map"), or
//                      "Mes_PutMapNotFind" when it is no such name, missing,
//                      unreadable or larger than the file limit
//   "Mes_GetListMaps"  for a "number" whose high half names this server:
//                      request 0xB7 of the database thread, whose answer
//                      container is sent unchanged
//   anything else, or a step that failed: "CommandError".
// Only peers whose address is a linked server's (LinkAddresses: links not
// deleted, 127.0.0.1 and the setting's list) are served; others are closed
// at once and logged.  The answer echoes the request's header with code
// and length replaced, compressed exactly when the request came
// compressed, in the chunk size the peer announced.
//
// Threads: one per connection (the listener's); the services are called
// from them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/tcp.h"
#include "protocol/framing.h"
#include "protocol/message.h"
#include "server/link_addresses.h"

namespace server {

struct OneShotServices {
    std::function<void(std::string_view)> log;
    // The database thread's event ring (false: full).
    std::function<bool(std::string_view packet)> postEvent;
    // A request to the database thread, its answer polled every
    // millisecond up to `polls` times; false when none came.
    std::function<bool(std::string_view packet, int polls, std::string& answer)> askDatabase;
    // The card container, serialised under its lock.
    std::function<std::string()> serializedCard;
    std::function<void(int64_t ms)> addMessageTime;
};

struct OneShotSettings {
    std::string mapFolder;  // resolved, with its separator
    int32_t ownNumber = -1;
    int64_t maxFileSize = 0;  // 0: no limit
};

class OneShotPort {
public:
    static constexpr int kListWaitPolls = 1000;

    OneShotPort(LinkAddresses allowed, OneShotSettings settings, OneShotServices services);

    // The listener's execute event: one message, its answer, then closed.
    void Execute(const std::shared_ptr<platform::TcpConnection>& conn) { Serve(*conn, conn->PeerAddress()); }
    void Serve(platform::TcpConnection& conn, std::string_view address);

    // The answer payload (a serialised container) to one request payload.
    std::string HandleOneShotCommand(std::string_view payload);
    // Whether the absolute number's high half, read unsigned, is the own
    // number (a negative own number names nothing).
    static bool NamesServer(int64_t absAbs, int32_t own);

private:
    void Log(std::string_view text) const {
        if (services_.log) services_.log(text);
    }
    std::string MapFile(std::string_view name, bool& found);

    LinkAddresses allowed_;
    OneShotSettings settings_;
    OneShotServices services_;
    protocol::FramingOptions framing_;
};

}  // namespace server
