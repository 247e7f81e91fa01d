// Relays between the clients of the client port and the lists of the
// connected programs and linked servers.
//
//   0x02000006  relay to every client of kind 3
//   0x02200091  relay to every client of kind 31
//   0x02200090  int32 number, then any bytes: relay to the first client of
//               kind 32 whose ClientNumber is that number
//   0x0220008E  the connected clients of kind 32, 33 bytes each (String[20]
//               address, String[6] name, flag byte, int32 number):
//               0x0220008F, the request's header with start byte 0xFF
//   0x02200095  the incoming fire-service links (LinkKind 1)
//   0x0220009A  the incoming police links (LinkKind 2): each entry the
//               Connected byte, int32 Key, calendar time LastConnect and a
//               length-byte EnterpriseName; 0x02200096 and 0x0220009B in a
//               fresh header
//
// A relayed message is the request's payload in a fresh header of the
// request's code; it waits in the target's queue for the target's poll.
// Each target whose queue took it earns the requester one 0x02000007
// (fresh header, as the relayed message's); when no target took it the
// answer is 0x0220002B with the request's header echoed.  A target whose
// queue is full earns nothing.  0x02200090 with fewer than 4 bytes relays
// nothing (0x0220002B, logged).
//
// Threads: the handlers run on the connections' threads.  Each slot is
// tested and its message queued under ClientQueueLock; the link records
// are read under LinkListLock.
#pragma once

namespace server {

class ClientPort;
class LinkList;

void InstallClientRelays(ClientPort& port, LinkList& links);

}  // namespace server
