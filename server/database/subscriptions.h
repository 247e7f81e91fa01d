// Subscriptions of the DataBase thread: request 0xF2 (subscribe a
// connection to a base's changes), event 0xF3 (a client is gone: out of
// every list, its login level forgotten) and event 0xB2 (a template slot
// of a base changed: stored and sent to the base's subscribers).
//
// Request 0xF2 (15 bytes): op word, String[8] base name, int32 connection
//   id.  Answer: the 9 bytes of the found base's name; a new subscriber
//   posts report 0x0303.  An unknown base or a short packet gets no answer
//   (the caller times out); a short packet is logged.
// Event 0xF3 (6 bytes): op word, int32 connection id.  Each base that
//   listed the id posts 0x0303 with its new count.
// Event 0xB2 (279 bytes): op word, String[8] name, slot 1..16, go, String[4]
//   nn, String[4] ni, String[255] namen.  The base's description file
//   (PathData + name + ".gfb"), when it exists, gets section "N" + slot with
//   the keys go, nn, ni and namen; every open base of that name takes the
//   slot; one with subscribers posts 0x030A.  The texts lose their control
//   characters.  A shorter packet, a slot outside 1..16 or a name that is
//   no plain file name changes nothing and is logged.
//
// DataBase thread only.
#pragma once

namespace server {

class DataBase;
struct DbRequest;
struct DbEvent;

void OnRequestSubscribe(DataBase& db, const DbRequest& req);
void OnEventClientGone(DataBase& db, const DbEvent& ev);
void OnEventBaseSettings(DataBase& db, const DbEvent& ev);

}  // namespace server
