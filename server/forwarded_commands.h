// The forwarded commands of the client port: the receiver drivers' event
// messages (0x03000000 to 0x0300003E), passed to the database thread's event
// ring or, for the month and day records 0x03000013 and 0x03000015,
// straight into the archive thread's ring; and six workstation commands
// that post one packet to the same two threads.  Each handler adds 1 to the
// sender's forwarded-message count (driver messages), posts its packet and
// answers with an empty message.
//
// A full ring is retried every millisecond for up to a second.  A driver
// message that still finds it full is logged and left unanswered, so that
// the driver sends it again and no acknowledged event is lost; a
// workstation command is logged as lost and answered all the same (desks
// do not resend).
//
// Threads: the handlers run on the connection threads.  Install before the
// listener opens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace server {

class ClientPort;

// Installs every handler of this unit into the port's dispatch table.
void InstallForwardedCommands(ClientPort& port);

// The 'p' packet of a driver's month (0x03000013) or day (0x03000015)
// record; empty when the payload is too short or its time is no calendar
// time (why says which).
std::string ForwardedArchivePacket(uint32_t code, std::string_view payload, std::string& why);

}  // namespace server
