/*
 * Runs the archive thread's loop and sorts queued work to its handlers. Posting threads only put
 * bytes into the mailbox or the ring; RunPass later takes them out on the archive thread and picks
 * a handler by the first byte. Counter reads and writes skip both queues and go straight to
 * stores_ on the caller's thread. StartUp has to run before the first pass, since it prepares the
 * folder, the store files and the thread's own message counters.
 */
#include "server/threads/soob_thread.h"

#include <chrono>
#include <thread>

#include "platform/bytes.h"
#include "platform/paths.h"
#include "platform/ticks.h"
#include "server/threads/soob_packets.h"

namespace server {

using archive::AbsKind;

SoobThread::SoobThread(CoreServices& core, std::string workDir)
    : platform::Thread("SoobThread"),
      core_(core),
      log_(workDir + kLogName),
      requests_(&core.Sequence()),
      records_(kRingCapacity, &core.Sequence()) {
    stores_.SetLog([this](std::string_view text) { WriteLog(text); });
}

// Stop belongs here because the queues and stores that Execute uses are destroyed before the base
// class destructor runs.
SoobThread::~SoobThread() { Stop(); }

void SoobThread::SetArchiveFolder(std::string folder) {
    // stores_ is served before the move below, after which folder no longer holds the path.
    stores_.SetFolder(folder);
    std::lock_guard<std::mutex> g(folderLock_);
    folder_ = std::move(folder);
}

std::string SoobThread::ArchiveFolder() const {
    std::lock_guard<std::mutex> g(folderLock_);
    return folder_;
}

void SoobThread::SetDoNotWriteDoubleMemo(bool on) { reuseTexts_.store(on); }
void SoobThread::SetOwnNumber(int32_t number) { ownNumber_.store(number); }
void SoobThread::SetLocalTimeShift(uint8_t hours) { timeShift_.store(hours); }

bool SoobThread::PutRecord(int32_t kind, std::string_view bytes) { return records_.Put(kind, bytes); }
bool SoobThread::PutRecord(int32_t kind, const void* data, int32_t length) {
    return records_.Put(kind, data, length);
}

int64_t SoobThread::PostRequest(std::string_view bytes) { return requests_.PostRequest(bytes); }
int64_t SoobThread::PostRequest(const void* data, int32_t length) {
    return requests_.PostRequest(data, length);
}
bool SoobThread::TakeReply(int64_t slot, std::string& answer) {
    return requests_.TakeReply(slot, answer);
}
void SoobThread::CancelRequest(int64_t slot) { requests_.CancelRequest(slot); }

int64_t SoobThread::GetMesAbsNumber(int32_t key) { return stores_.Get(AbsKind::Mes, key); }
bool SoobThread::SetMesAbsNumber(int32_t key, int64_t value) {
    return stores_.Set(AbsKind::Mes, key, value);
}
int64_t SoobThread::GetMvdAbsNumber(int32_t key) { return stores_.Get(AbsKind::Mvd, key); }
bool SoobThread::SetMvdAbsNumber(int32_t key, int64_t value) {
    return stores_.Set(AbsKind::Mvd, key, value);
}

void SoobThread::WriteLog(std::string_view text) { log_.Write(text); }

void SoobThread::StartUp() {
    // The tick counter counts nanoseconds, so no calibration sleep is needed.
    std::string folder = ArchiveFolder();
    if (!folder.empty()) platform::ForceDirectories(folder);
    stores_.EnsureFiles();
    const int32_t own = OwnNumber();
    for (AbsKind kind : {AbsKind::Mes, AbsKind::Mvd}) {
        int64_t v = stores_.Get(kind, own);
        // A missing counter reads as -1 and is entered as 0. If that write fails, v stays -1 and
        // the next line still starts the counter at 0.
        if (v == -1 && stores_.Set(kind, own, 0)) v = 0;
        (kind == AbsKind::Mes ? nextMes_ : nextMvd_).store(v < 0 ? 0 : v);
    }
}

void SoobThread::RunPass() {
    const int64_t start = platform::GetCpuTicks();
    Request req;
    // Requests go first because their callers wait with a time limit, while nobody waits on a ring
    // record.
    while (requests_.TakeRequest(req)) {
        ++passCount_;
        DispatchRequest(req);
    }
    platform::RingEntry entry;
    while (records_.TakeEntry(entry)) {
        ++passCount_;
        DispatchRecord(entry.data);
    }
    CloseArchive();  // the trio the last records went into
    busyMs_ += (platform::GetCpuTicks() - start) / platform::kTicksPerMs;
    // Counts the pass itself on top of its items: 2 requests and 3 records add 6, an idle pass
    // adds 1.
    ++passCount_;
}

void SoobThread::Execute() {
    StartUp();
    // The flag is tested only between passes, so a stop waits until the running pass has drained
    // both queues.
    while (!Terminated()) {
        RunPass();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void SoobThread::DispatchRequest(const Request& req) {
    if (req.data.empty()) {
        WriteLog("Error $0097");
        return;
    }
    switch (static_cast<uint8_t>(req.data[0])) {
        case soob::kStatistics: ReportStatistics(req); break;
        case soob::kJournalIncrement: ReadJournalIncrement(req); break;
        case soob::kMonthEnd: LookupMonthEnd(req); break;
        case soob::kDayEnd: LookupDayEnd(req); break;
        default: break;  // never answered; the caller times out and cancels
    }
}

void SoobThread::DispatchRecord(std::string_view packet) {
    // Guards the read of packet[0]; unlike an empty request, an empty packet leaves no log line.
    if (packet.empty()) return;
    switch (static_cast<uint8_t>(packet[0])) {
        case soob::kTypedRecord: WriteTypedRecord(packet); break;
        case soob::kStructRecord: WriteStructRecord(packet); break;
        case soob::kGpsTrack:
        case soob::kMesFetch:
        case soob::kMvdFetch:
            try {
                // 't' goes to the track query, 'v' fetches Mes, and 'w', matching neither test,
                // fetches Mvd.
                if (packet[0] == soob::kGpsTrack) QueryGpsTrack(packet);
                else FetchMessages(packet, packet[0] == soob::kMesFetch ? AbsKind::Mes : AbsKind::Mvd);
            } catch (...) {
                // The fetch ends without an answer; the link step asks again.
                WriteLog("Error $0095");
            }
            break;
        default: break;
    }
}

void SoobThread::ReportStatistics(const Request& req) {
    try {
        // Read once, so that used and free slots in the answer always add up to kSlots.
        int32_t inUse = requests_.InUseCount();
        platform::ByteWriter w;
        // busyMs_ grows only at the end of a pass, so the running pass is not in it, whereas
        // passCount_ already includes this request.
        w.i64(busyMs_.load())
            .i64(passCount_.load())
            .i32(inUse)
            .i32(platform::RequestMailbox::kSlots - inUse)
            .i32(records_.ReadIndex())
            .i32(records_.WriteIndex());
        requests_.PutReply(req, w.str());
    } catch (...) {
        WriteLog("Error $0097");
    }
}

}  // namespace server
