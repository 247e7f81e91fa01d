// Which other servers the relay may send to and the one-shot port may
// serve: the addresses of the links that are not deleted, 127.0.0.1, and
// the list of the setting [Links] "ServerAddresses" (exact IPv4 address
// texts separated by commas, semicolons or blanks; empty by default).  The
// relay's target port is [Links] "RelayPort" (default 22575, the one-shot
// port's default).
//
// Allows reads the link records under LinkListLock; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "server/client_access.h"

namespace platform {
class IniFile;
}  // namespace platform

namespace server {

class LinkList;

namespace link_keys {
constexpr char kSection[] = "Links";
constexpr char kServerAddresses[] = "ServerAddresses";
constexpr char kRelayPort[] = "RelayPort";
constexpr int32_t kDefaultRelayPort = 22575;
constexpr char kLocal[] = "127.0.0.1";
}  // namespace link_keys

class LinkAddresses {
public:
    LinkAddresses(LinkList* links, TrustedAddresses extra) : links_(links), extra_(std::move(extra)) {}
    static LinkAddresses FromSettings(LinkList* links, platform::IniFile& ini);
    static int32_t RelayPortFromSettings(platform::IniFile& ini);

    bool Allows(std::string_view address) const;

private:
    LinkList* links_;
    TrustedAddresses extra_;
};

}  // namespace server
