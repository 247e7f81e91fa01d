// The DataBase thread object: its queues, its log and its time keeping.
#include "server/database/database.h"

#include <unistd.h>

#include <climits>

#include "platform/datetime.h"
#include "platform/paths.h"
#include "platform/ticks.h"
#include "tables/cipher.h"
#include "tables/gfbase.h"

namespace server {

namespace {

// Gives an empty string when getcwd fails, for example when the path does not fit the buffer, so
// the caller has to handle that case.
std::string CurrentFolder() {
    std::string dir;
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf)) dir = buf;
    return dir;
}

}  // namespace

// The mailbox and the ring are both given the core's one sequence object, a further reason why the
// core must outlive this thread.
DataBase::DataBase(CoreServices& core, std::string workingFolder)
    : platform::Thread("DataBase"),
      core_(core),
      workingFolder_(std::move(workingFolder)),
      mailbox_(&core.Sequence(), kDataBaseMailboxSlots),
      ring_(kDataBaseRingEntries, &core.Sequence()),
      ticks_(&platform::GetCpuTicks),
      templateNumbers_(kRegistryEntries, 0),
      templateBases_(kRegistryEntries, 0),
      ticksPerMs_(platform::kTicksPerMs) {
    if (workingFolder_.empty()) workingFolder_ = CurrentFolder();
    // The log path below is joined by plain concatenation, so the folder must end in a separator
    // by then. Either slash is accepted: "data/" stays as it is, "data" becomes "data\", and a
    // folder still empty becomes a lone "\".
    if (workingFolder_.empty() || (workingFolder_.back() != '\\' && workingFolder_.back() != '/'))
        workingFolder_ += '\\';
    logPath_ = workingFolder_ + "dplog.log";
    InstallHandlers();
}

DataBase::~DataBase() {
    // Stop has to come before ReleaseBases, because the thread's loop works on the bases freed
    // there.
    Stop();
    ReleaseBases();
}

// ---- mailbox ----

int64_t DataBase::PostRequest(std::string_view bytes) { return mailbox_.PostRequest(bytes); }

int64_t DataBase::PostRequest(const void* data, int32_t length) {
    return mailbox_.PostRequest(data, length);
}

bool DataBase::TakeReply(std::string& answer, int64_t slot) { return mailbox_.TakeReply(slot, answer); }

void DataBase::CancelRequest(int64_t slot) { mailbox_.CancelRequest(slot); }

bool DataBase::TakeRequest(platform::RequestMailbox::Request& out) { return mailbox_.TakeRequest(out); }

bool DataBase::PutReply(const platform::RequestMailbox::Request& req, std::string_view answer) {
    return mailbox_.PutReply(req, answer);
}

// Hands on the request as it was taken, ticket included, which lets the mailbox tell a cancelled
// request from the slot's next user.
bool DataBase::PutReply(const DbRequest& req, std::string_view answer) {
    return mailbox_.PutReply(req.taken, answer);
}

// ---- event ring ----

bool DataBase::PostEvent(int32_t kind, std::string_view bytes) { return ring_.Put(kind, bytes); }

bool DataBase::PostEvent(int32_t kind, const void* data, int32_t length) {
    return ring_.Put(kind, data, length);
}

bool DataBase::TakeEvent(std::string& packet) { return ring_.Take(packet); }

// ---- log ----

void DataBase::WriteLog(std::string_view text) {
    try {
        // The time is read before the lock is taken, so two threads logging at once may leave
        // their lines slightly out of time order.
        std::string line = platform::FormatDateTime(platform::Now());
        line += " - ";
        line += text;
        line += "\r\n";
        std::lock_guard<std::mutex> g(logLock_);
        platform::AppendToFile(logPath_, line);
    } catch (...) {
        // A log line that cannot be written is lost; the caller never knows.
    }
}

// ---- time keeping ----

int64_t DataBase::MsBetween(int64_t earlier, int64_t later) const {
    // The cast drops the fraction: at 1,000,000 ticks per millisecond, 2,999,999 ticks give 2.
    return static_cast<int64_t>(static_cast<double>(later - earlier) /
                                static_cast<double>(ticksPerMs_));
}

bool DataBase::MoreThanSecond(int64_t earlier, int64_t later) const {
    // Compares the unrounded quotient, so 1000.4 ms counts as more than a second although
    // MsBetween gives 1000; exactly 1000 ms does not.
    return static_cast<double>(later - earlier) / static_cast<double>(ticksPerMs_) > 1000.0;
}

}  // namespace server
