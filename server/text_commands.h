// HandleTextCommand: the client port's handler of 0x02200099, the
// workstations' text commands in a typed record container (group 0,
// record 0, read by position: 0 "dn_abs", 1 the command word, 2 the object
// number, 3 the first argument byte or the target server's address, 4 the
// second argument byte or a map file name).
//
//   "Strelec_Arm", "Strelec_DisArm"         event 0x37 to the database
//   "Strelec_ReleArm", "Strelec_ReleDisArm"  thread (the radio-system driver)
//   "Mes_PodTr", "Mvd_PodTr", "Mes_GetDataPred", "Mes_GetMap",
//   "Mes_GetListMaps"                        relayed to the one-shot port of
//                                            the server at parameter 3
//   "GetConServ"                             the incoming links' state
// Before anything else the container gets the integer "clinabs", the
// requesting connection's id, at the end of group 0; a relayed command
// carries it.  The answer is a container whose "command" says what
// happened: "CommandOk", "PutConServ", "CommandUnknow", or "CommandError"
// when nothing was done (the database thread's ring full, or a relayed
// command with no target, a target that is no linked server (see
// LinkAddresses), or the relay's queue full).  The real answer of a
// relayed command comes later through the relay and the main ring.
//
// The code's access rule (an accepted login) is the dispatch table's.
// Runs on the requesting connection's thread; several may run at once.
#pragma once

#include <functional>
#include <memory>

#include "server/client_port.h"
#include "server/link_addresses.h"

namespace server {

class LinkList;
class RelayThread;

struct TextCommandSite {
    // The relay (null before start-up created it: relayed commands then
    // answer "CommandError").
    std::function<RelayThread*()> relay;
    LinkList* links = nullptr;
    LinkAddresses targets{nullptr, TrustedAddresses("")};
};

void HandleTextCommand(RequestContext& ctx, TextCommandSite& site);
void InstallTextCommands(ClientPort& port, std::shared_ptr<TextCommandSite> site);

}  // namespace server
