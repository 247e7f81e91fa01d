/*
 * Accepts a posted change and returns, leaving the database and both numbers untouched.
 */
#include "server/database/events/event_posts.h"

#include "server/database/database.h"

namespace server::events {

void BroadcastChange(DataBase& db, int32_t baseIndex, int32_t nabs) {
    (void)db;
    (void)baseIndex;
    (void)nabs;
}

}  // namespace server::events
