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
//   0x0220004E  a template-base slot (277 bytes: String[8] base, slot, go,
//               String[4] nn, String[4] ni, String[255] namen): posted to
//               the database thread as event 0xB2, which writes the slot
//               into the base's ".gfb" and the open base; 0x0220004F
//   0x02200057  a map upload (a length-byte name, then the bytes) into the
//               map folder through a temporary file and a rename:
//               0x0220005B stored, 0x0220005C not (a refused name, a file
//               over MaxFileSize, a failed write; the old map stays)
//   0x02200046  MapSync: the client's map names (String[255], ";" between
//               them), int32 N, N entries of int32 size and calendar time;
//               answered 0x02200047 in a fresh header with the 260 request
//               bytes (256..259: the entries answered, N cut to what the
//               payload holds), then per name size -1 and time 0 (missing),
//               0 and 0 (same size and last-write time), or the size, time
//               and content; an answer over [ClientPort] "MapSyncMaxBytes"
//               is refused and logged
//   0x0220009F,
//   0x02200054  answered 0x02000007 first, then the payload is queued as a
//               fresh message of the same code for every client of kind 3
//   0x0220006E  int32 connection id, then data: the whole payload is queued
//               (fresh, 0x0220006E) for the client with that id, then
//               answered 0x02000007; nothing when no client has the id or
//               its queue is full
//
// A payload shorter than its command's fixed fields starts and writes
// nothing and is logged with the command's tag; the map upload answers it
// 0x0220005C.  Names from a request pass platform::IsSafeName.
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

namespace service_keys {
constexpr char kMapSyncMaxBytes[] = "MapSyncMaxBytes";  // [ClientPort]
constexpr int64_t kDefaultMapSyncMaxBytes = 64LL * 1024 * 1024;
}  // namespace service_keys

struct ServiceCommandSettings {
    std::string workDir;     // with its separator
    int64_t maxFileSize = 0;
    std::string mapFolder;   // with its separator
    int64_t mapSyncMaxBytes = service_keys::kDefaultMapSyncMaxBytes;
};

void InstallServiceCommands(ClientPort& port, ServiceCommandSettings settings);

}  // namespace server
