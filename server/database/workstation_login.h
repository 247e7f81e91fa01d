// Request 0xF6 of the DataBase thread: the login of a workstation.
//
// Packet (DataBaseOp word 0x02F6 first):
//   0   word    0xF6, channel 2
//   2   uint16  the client kind the workstation states
//   4   byte    L, then L characters: the password text as the workstation
//               sent it (its cipher's hexadecimal hash); characters missing
//               at the packet's end count as absent
//   5+L int32   the connection id of the workstation (optional): the
//               thread keeps the level of a granted login for it, which
//               decides who receives "password" fields (AdminLevels), until
//               the connection is gone (event 0xF3).  Any other result
//               drops a level kept for that id.  A packet without these
//               4 bytes records nothing.
//
// The user is the first undeleted record of the base "users" whose
// "password" equals the text byte for byte; the rights record the first
// undeleted record of "ud" whose "level" equals the user's.  The rights
// record's "prog" holds one bit per client kind (kind k: bit (k-1) mod 8 of
// byte (k-1) div 8) and "progd" eight bytes per kind (kind k: the lowest bit
// of byte (k-1)*8 allows the login).  Without a rights record only level 0
// is granted.  A user whose optional "active" is false is refused.
//
// Answer, kLoginAnswerSize bytes:
//   0       result: kLoginNoUser, kLoginGranted or kLoginRefused
//   1..21   String[20] the user's "name" (granted, or refused by "active")
//   22      the low byte of the user's "level" (same cases)
//   23..26  int32 the user's whole "level" (same cases), else zero
//   27..55  zero: nothing of the request (which holds the password hash)
//           is echoed back
//
// An empty password text matches no user, so a record whose password was
// never set cannot be entered without one.
//
// Runs on the DataBase thread only (it reads the open bases where they lie).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace server {

class DataBase;
struct DbRequest;

constexpr uint8_t kLoginNoUser = 0;
constexpr uint8_t kLoginGranted = 1;
constexpr uint8_t kLoginRefused = 2;
constexpr size_t kLoginAnswerSize = 56;
constexpr size_t kLoginAnswerName = 1;    // String[20]
constexpr size_t kLoginAnswerLevel = 22;  // byte
constexpr size_t kLoginAnswerWholeLevel = 23;  // int32
constexpr size_t kLoginNameLength = 20;

// The answer to a login packet (op word first).  *grantedLevel receives
// the user's level when the login is granted, and stays untouched otherwise.
std::string WorkstationLoginAnswer(DataBase& db, std::string_view packet, int32_t* grantedLevel = nullptr);

// The handler of request 0xF6: answers WorkstationLoginAnswer and keeps
// or drops the connection's level.  A failure
// escapes to the dispatch guard, which logs "Error $7019" and leaves the
// request unanswered.
void OnRequestLogin(DataBase& db, const DbRequest& req);

}  // namespace server
