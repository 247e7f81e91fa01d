// The client port's archive queries: each request starts one query on the
// archive query runner (server/threads/archive_query.h) and is answered at
// once, in the request's own header with the acknowledgement code (request
// code + 1) and no payload.  The result comes later through the main ring,
// for the asking connection only.
//
// A query that cannot be started (a payload shorter than its fixed fields,
// a period that is not two calendar dates or is longer than the bound, a
// mode this server does not serve, a full waiting list) is still
// acknowledged; nothing is started, and the mode's tag ("s0001", "s0002",
// "s0003") is logged with the reason.
//
// Threads: the handlers run on the connections' threads; they share only
// the runner (its own lock) and the event-class table (read only after
// start-up).
#pragma once

#include <functional>
#include <string>

#include "server/threads/core_services.h"

namespace server {

class ArchiveQueryRunner;
class ClientPort;

struct ArchiveQuerySettings {
    std::string archiveFolder;  // with its separator
    // The event classes as the database thread loaded them (mode 9).
    std::function<const EventClassTable&()> classes;
    // The window's texts 34 and 147 (mode 2's type-14 prefixes).
    std::string handlingText, cancelText;
};

void InstallArchiveQueries(ClientPort& port, ArchiveQueryRunner& runner, ArchiveQuerySettings settings);

}  // namespace server
