/*
 * Decides whether an address may be used, trying the cheap fixed checks before searching the link
 * list under its lock.
 */
#include "server/link_addresses.h"

#include <mutex>

#include "platform/ini.h"
#include "server/threads/link_client.h"

namespace server {

LinkAddresses LinkAddresses::FromSettings(LinkList* links, platform::IniFile& ini) {
    return LinkAddresses(links, TrustedAddresses(ini.ReadString(link_keys::kSection, link_keys::kServerAddresses, "")));
}

int32_t LinkAddresses::RelayPortFromSettings(platform::IniFile& ini) {
    return ini.ReadInteger(link_keys::kSection, link_keys::kRelayPort, link_keys::kDefaultRelayPort);
}

bool LinkAddresses::Allows(std::string_view address) const {
    // Without this test an empty address would match a link whose PeerIp is empty. With no link
    // list, only the local address and the configured ones pass.
    if (address.empty()) return false;
    if (address == link_keys::kLocal || extra_.Contains(address)) return true;
    if (!links_) return false;
    std::lock_guard<std::mutex> g(links_->LinkListLock);
    for (const stru_GlobalClient& l : links_->Links)
        if (l.LinkKind != kLinkDeleted && l.PeerIp == address) return true;
    return false;
}

}  // namespace server
