// What the worker threads (database, archive, time, link clients) use of the
// server's main window, as one small interface, so that each thread can be
// built and tested without the whole server.  The main window implements it;
// tests implement it with a recorder.
//
// Every member may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sequence.h"

namespace server {

class CoreServices {
public:
    virtual ~CoreServices() = default;

    // Copies one packet (a two-byte main-ring operation word first) into the
    // main window's ring; false when the ring is full (the packet is lost).
    virtual bool PutMainRing(int32_t kind, std::string_view bytes) = 0;
    // One line into the main window's log "data.log".
    virtual void WriteLog(std::string_view text) = 0;
    // The server-wide sequence counter that numbers every ring and mailbox.
    virtual platform::SequenceCounter& Sequence() = 0;
    // Enables the main window's 500 ms status timer (end of database start-up).
    virtual void EnableStatusTimer() = 0;
};

}  // namespace server
