// The link-list queues of "mes" and "mvd" changes.
#include "server/database/database.h"

namespace server {

// Queuing a posted "mes" record for the outgoing fire-service links comes
// with the link lists; until then a change reaches the links only through
// their full lists.
void DataBase::QueueMesChange(int32_t nabs) { (void)nabs; }

// The same for "mvd" records and the police links.
void DataBase::QueueMvdChange(int32_t nabs) { (void)nabs; }

}  // namespace server
