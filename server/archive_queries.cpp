/*
 * Registers one handler per archive query mode on the client port. A handler parses the request,
 * hands the query to the runner and acknowledges without waiting for the result. The handlers
 * share one constant copy of the settings but hold the port and the runner by reference, so both
 * must outlive them.
 */
#include "server/archive_queries.h"

#include <memory>

#include "server/client_port.h"
#include "server/threads/archive_query.h"

namespace server {

namespace {

constexpr const char* kSendTag = "$004A";

void StartQuery(ClientPort& port, ArchiveQueryRunner& runner, const ArchiveQuerySettings& settings,
                ArchiveQueryMode mode, RequestContext& ctx) {
    // Dereferenced unchecked, so every mode in InstallArchiveQueries' list needs an entry in
    // CodesOf.
    const ArchiveQueryCodes& codes = *CodesOf(mode);
    ArchiveQuery q;
    std::string why;
    bool started = ParseArchiveQuery(mode, ctx.payload, runner.Limits(), q, why);
    if (started) {
        q.slot = ctx.slot;
        q.connectionId = ctx.connectionId;
        q.folder = settings.archiveFolder;
        q.handlingText = settings.handlingText;
        q.cancelText = settings.cancelText;
        if (mode == ArchiveQueryMode::TimeTotals && settings.classes)
            q.classes = std::make_shared<const EventClassTable>(settings.classes());
        started = runner.Submit(std::move(q));
        if (!started) why = "too many queries waiting";
    }
    // The reply below is the same either way; a refusal shows only in this log line.
    if (!started) port.WriteLog(std::string(codes.failTag) + " archive query refused: " + why);
    ctx.ReplyEchoed(codes.ack, {});
    ctx.Send(kSendTag);
}

}  // namespace

void InstallArchiveQueries(ClientPort& port, ArchiveQueryRunner& runner, ArchiveQuerySettings settings) {
    auto shared = std::make_shared<const ArchiveQuerySettings>(std::move(settings));
    for (ArchiveQueryMode mode : {ArchiveQueryMode::Maintenance, ArchiveQueryMode::Extract,
                                  ArchiveQueryMode::TypeExtract, ArchiveQueryMode::Calls,
                                  ArchiveQueryMode::Type33Counts, ArchiveQueryMode::Type12List,
                                  ArchiveQueryMode::Type72List, ArchiveQueryMode::TimeTotals}) {
        port.SetHandler(CodesOf(mode)->request, [&port, &runner, shared, mode](RequestContext& ctx) {
            StartQuery(port, runner, *shared, mode, ctx);
        });
    }
}

}  // namespace server
