// What the event handlers do after changing a record: tell the base's
// subscribers.
//
// Database thread only.
#pragma once

#include <cstdint>

namespace server {
class DataBase;
}  // namespace server

namespace server::events {

// The change broadcast of the record just posted (its n_abs) in the base
// at that index.
void BroadcastChange(DataBase& db, int32_t baseIndex, int32_t nabs);

}  // namespace server::events
