// The pending-change entries of the outgoing links (LinkChange), shared by
// the queueing of local changes, the records received from a peer and the
// link step's full list.
//
// Database thread only; every function takes or expects LinkListLock as
// it says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tables/gfbase.h"

namespace server {

class DataBase;
struct stru_GlobalClient;

struct LinkQueueOptions {
    // The changed-field mask to queue; the record's changed flags when unset.
    std::optional<tables::ChangedMask> mask;
    // Links with this key get nothing (the peer the change came from).
    std::optional<int32_t> skipKey;
    // Merge into the link's pending, unsent entry of the same record.
    bool merge = true;
};

// Numbers a new entry of the link (ChangeCounter + 1) and fills it: the
// first free entry when searchFree, else (and when none is free) one
// appended; true when a free entry was reused.  The caller holds
// LinkListLock.
bool FillLinkChange(stru_GlobalClient& link, const std::string& name, int32_t baseIndex, int64_t absAbs,
                    int32_t recordNo, const tables::ChangedMask& mask, bool searchFree);

// Queues the record with that n_abs of the base at baseIndex for every
// outgoing link of that kind (takes LinkListLock).
void QueueLinkChange(DataBase& db, int32_t baseIndex, uint8_t kind, int32_t nabs,
                     const LinkQueueOptions& options = {});

// Link messages of a deleted copy, with its absolute number as payload.
constexpr uint32_t kLinkMesDeleted = 0x07000005;
constexpr uint32_t kLinkMvdDeleted = 0x0700000B;

// Queues the deletion of a copy on every outgoing link of either kind,
// except those whose key is skipKey (the peer it came from); takes
// LinkListLock.
void SendLinkDeletion(DataBase& db, uint32_t code, int64_t absAbs, std::optional<int32_t> skipKey = {});

}  // namespace server
