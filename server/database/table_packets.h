// Reading the base name of a table-service packet: String[8] at a given
// offset.  Shared by the table-service handlers of the DataBase thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "server/database/database_ops.h"

namespace server {

// The 9 bytes of the String[8] at `at` and the name they hold.  False when
// the packet ends inside them or the length byte exceeds 8.
inline bool ReadBaseName(std::string_view packet, size_t at, std::string& name, std::string_view* raw = nullptr) {
    if (packet.size() < at + 1 + kBaseNameMax) return false;
    const size_t length = static_cast<unsigned char>(packet[at]);
    if (length > kBaseNameMax) return false;
    name.assign(packet.substr(at + 1, length));
    if (raw) *raw = packet.substr(at, 1 + kBaseNameMax);
    return true;
}

}  // namespace server
