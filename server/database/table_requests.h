// Catalogue, column and image requests of the DataBase thread.  Each reads
// its request packet (op word first), answers through PutReply and posts
// its reports; a packet too short for what the request reads is logged and
// left unanswered (the caller times out).  A "password" field goes with its
// values only to a connection whose login had an administrator's level;
// requests that carry no connection id (0xA8, 0xA9, 0xB3) always get it
// blank.
//
// 0xA1 the catalogue: per open base String[8] name, int32 F, F descriptors.
// 0xA2 columns: op, int32 connection id, String[8] name, optional flag
//   byte (1: subscribe).  Answer: name, int32 record count, int32 C, C
//   ColumnImages; an unknown base: the 9 name bytes.  Posts 0x0302 always,
//   0x0303 for a new subscriber.
// 0xAA table image: as 0xA2; answer the TableImage with the flag at 25.
// 0xA8 selected columns: op, String[8] name, String[15] field names to the
//   end (a trailing piece under 16 bytes ignored).  0xA9 the operator's
//   columns: op, String[8] name, ..., uint16 client kind as the last two
//   bytes; kind 1 takes the names from "ini\oper.ini".  Answer: name,
//   record count, the number of columns that follow, the ColumnImages of
//   the base's fields (in field order) named in the list; names compare
//   lower-cased, by length and characters.  Unknown base: 9 name bytes.
// 0xB3 base file image: op, String[8] name.  Answer: the BaseFileImage, or
//   nothing (empty) for an unknown base.
//
// DataBase thread only.
#pragma once

namespace server {

class DataBase;
struct DbRequest;

void OnRequestListBases(DataBase& db, const DbRequest& req);
void OnRequestColumns(DataBase& db, const DbRequest& req);
void OnRequestTableImage(DataBase& db, const DbRequest& req);
void OnRequestSelectedColumns(DataBase& db, const DbRequest& req);
void OnRequestOperatorColumns(DataBase& db, const DbRequest& req);
void OnRequestBaseImage(DataBase& db, const DbRequest& req);

}  // namespace server
