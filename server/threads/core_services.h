// What the worker threads (database, archive, time, link clients) use of the
// server's main window, as one small interface, so that each thread can be
// built and tested without the whole server.  The main window implements it;
// tests implement it with a recorder.
//
// Every member may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/sequence.h"

namespace server {

// 65,536 bytes indexed by an event class's number (the n_abs of its
// "evclass" record): the class byte of that event.  Written once by the
// database thread during its start-up, before the listeners open; only read
// afterwards (archive queries copy it).
using EventClassTable = std::array<uint8_t, 65536>;

class CoreServices {
public:
    virtual ~CoreServices() = default;

    // Copies one packet (a two-byte main-ring operation word first) into the
    // main window's ring; false when the ring is full (the packet is lost).
    virtual bool PutMainRing(int32_t kind, std::string_view bytes) = 0;
    // Copies one record packet into the archive thread's ring; false when
    // the ring is full or there is no archive thread.
    virtual bool PutArchiveRecord(int32_t kind, std::string_view bytes) = 0;
    // One line into the main window's log "data.log".
    virtual void WriteLog(std::string_view text) = 0;
    // The server-wide sequence counter that numbers every ring and mailbox.
    virtual platform::SequenceCounter& Sequence() = 0;
    // Enables the main window's 500 ms status timer (end of database start-up).
    virtual void EnableStatusTimer() = 0;

    // The main window's event-class table.
    EventClassTable& EventClasses() { return eventClasses_; }
    const EventClassTable& EventClasses() const { return eventClasses_; }

    // Start-up of the database thread: it hands "ChPo" (hours subtracted
    // from fire-service link times) to the still suspended archive thread,
    // then resumes the archive thread and the time thread once every base
    // is loaded.  The main window owns both threads; without them (tests)
    // these do nothing.
    virtual void SetArchiveHourOffset(int32_t /*chPo*/) {}
    virtual void ResumeArchiveThread() {}
    virtual void ResumeTimeThread() {}

    // The archive thread's next fire-service (police) message number, read
    // by the database thread's link step; 0 without an archive thread.
    virtual int64_t NextMesNumber() const { return 0; }
    virtual int64_t NextMvdNumber() const { return 0; }

    // The enterprise card's name ("descorg") and city ("city"), which the
    // database thread copies into the message records it writes (its
    // OrgName and OrgCity).  The main window replaces the pair whenever the
    // card is loaded or edited; a reader never sees half of a change.  Both
    // are empty until the card is loaded.
    void SetOrganisation(std::string name, std::string city) {
        std::lock_guard<std::mutex> g(organisationLock_);
        orgName_ = std::move(name);
        orgCity_ = std::move(city);
    }
    std::string OrgName() const {
        std::lock_guard<std::mutex> g(organisationLock_);
        return orgName_;
    }
    std::string OrgCity() const {
        std::lock_guard<std::mutex> g(organisationLock_);
        return orgCity_;
    }

    // The main window's data folder ("PathData", resolved, with its
    // separator): attached files lie in its "files\", object files in
    // "files\dop\".  Set by the main window before the threads start.
    void SetDataFolder(std::string folder) {
        std::lock_guard<std::mutex> g(organisationLock_);
        dataFolder_ = std::move(folder);
    }
    std::string DataFolder() const {
        std::lock_guard<std::mutex> g(organisationLock_);
        return dataFolder_;
    }

    // "NoTestTrev" of the main window's settings: a missed test deadline
    // also moves the object into alarm.  Set before the threads start.
    void SetNoTestTrev(bool on) { noTestTrev_.store(on); }
    bool NoTestTrev() const { return noTestTrev_.load(); }

private:
    std::atomic<bool> noTestTrev_{false};
    EventClassTable eventClasses_{};
    std::string dataFolder_;
    mutable std::mutex organisationLock_;
    std::string orgName_;
    std::string orgCity_;
};

}  // namespace server
