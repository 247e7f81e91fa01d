// Service commands of the client port beyond the tables, files and archive
// queries:
//
//   0x0220003B  a fixed 128-byte block (0xFF, 0xBB, 0, 0x01, zeros): 0x0220003C
//   0x02200044  the bases the requester's program loads: the values of keys
//               "1", "2", ... of section "LoadDataBase" of its kind's
//               settings file in "ini\", each cut to 255 and ended by CR LF
//               (0x02200045); nothing for a kind without a file or a
//               missing file
//   0x02200068  the update file of the requester's program ("exe\oper.exe"
//               for kind 1, "exe\objects.exe" for kind 12), whole, in the
//               request's header with start byte 0xFF (0x02200069);
//               0x0220002B when there is none or it is larger than
//               [ClientPort] "MaxFileSize"
//   0x0220006A  an object copy: the payload goes unchanged to the database
//               thread as event 0xB5; answered 0x0220002B once posted
//   0x02200072  the cost statistics (database request 0x88, 1,000 polls):
//               0x02200074 in a fresh header; nothing on time-out
//   0x02200051  a base image (database request 0xB3 + payload, 1,500
//               polls): 0x02200052 in a fresh header; nothing on time-out
//
// A post refused by a full database ring is retried for up to a second;
// then it is logged and the command is not answered.
//
// Threads: the handlers run on the connections' threads and share only the
// disk and the database thread's ring and mailbox (their own locks).
#pragma once

#include <cstdint>
#include <string>

namespace server {

class ClientPort;

struct ServiceCommandSettings {
    std::string workDir;     // with its separator
    int64_t maxFileSize = 0;
};

void InstallServiceCommands(ClientPort& port, ServiceCommandSettings settings);

}  // namespace server
