// SoobThread: the server's archive thread, the only writer of the event
// archive trios, the counter stores and the absolute index files
// (archive_format.h).  Other threads hand it work two ways:
// - PutRecord: fire-and-forget packets into its 4,000-entry ring (records
//   to archive, fetches); layouts in soob_packets.h;
// - PostRequest / TakeReply / CancelRequest: requests that wait for an
//   answer, through its 1,000-slot mailbox (statistics, the desk's journal
//   increments, the heat-meter month-end and day-end lookups).
// Each pass drains the mailbox, then the ring, then sleeps 1 ms.
//
// Threads:
// - any thread: PutRecord, PostRequest, TakeReply, CancelRequest, the four
//   counter-store operations, ArchiveFolder;
// - before Resume: the Set... members (the main window sets the folder, the
//   text reuse switch and the own number, the database thread the time
//   shift; all are atomics or locked, so a late set is safe too);
// - the archive thread only: StartUp, RunPass (tests call these two
//   directly instead of running the thread) and the handlers.
// Locks: the ring and the mailbox each have their own, held only while one
// entry is copied; the counter stores have one lock over both files
// (abs_number_store.h), held by the writer across read, increment and write.
// The queues and locks live as long as the object, so posting before the
// thread runs or after it stopped is safe (such work is never taken).
//
// Failures of each handler are logged to "splog.log" in the working
// directory with the handler's tag, and the thread goes on with the next item.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.h"
#include "platform/mailbox.h"
#include "platform/ring.h"
#include "platform/thread.h"
#include "server/threads/abs_number_store.h"
#include "server/threads/archive_files.h"
#include "tables/archive_format.h"
#include "server/threads/core_services.h"

namespace server {

class SoobThread : public platform::Thread {
public:
    static constexpr size_t kRingCapacity = 4000;
    static constexpr const char* kLogName = "splog.log";

    // workDir: the working directory (ending in a separator, or empty for
    // the current one), where "splog.log" is written.
    explicit SoobThread(CoreServices& core, std::string workDir = {});
    ~SoobThread() override;

    // Settings.
    void SetArchiveFolder(std::string folder);  // "PathSoob", put in front of every name
    std::string ArchiveFolder() const;
    void SetDoNotWriteDoubleMemo(bool on);
    void SetOwnNumber(int32_t number);
    int32_t OwnNumber() const { return ownNumber_.load(); }
    void SetLocalTimeShift(uint8_t hours);  // "ChPo"

    // Ring: false when full (the packet is lost).  kind is the poster's
    // channel (0, 3 or 5) and is not examined.
    bool PutRecord(int32_t kind, std::string_view bytes);
    bool PutRecord(int32_t kind, const void* data, int32_t length);

    // Mailbox: slot 0..999 or -1 when every slot is taken; poll TakeReply
    // every millisecond up to the caller's bound, then CancelRequest.  An
    // answer for a cancelled request never reaches a later user of the slot.
    int64_t PostRequest(std::string_view bytes);
    int64_t PostRequest(const void* data, int32_t length);
    bool TakeReply(int64_t slot, std::string& answer);
    void CancelRequest(int64_t slot);

    // Counter stores "n_abs.dat" (Mes) and "n_abs.dam" (Mvd): -1 when the
    // key is absent; the files are created when missing.
    int64_t GetMesAbsNumber(int32_t key);
    // Whether the store holds the key at all (a stored -1 among them).
    bool HasAbsNumber(archive::AbsKind kind, int32_t key) { return stores_.Has(kind, key); }
    bool SetMesAbsNumber(int32_t key, int64_t value);
    int64_t GetMvdAbsNumber(int32_t key);
    bool SetMvdAbsNumber(int32_t key, int64_t value);

    // Archive thread: the start of Execute (archive folder and store files
    // created when missing, own counters loaded, an absent key entered as
    // 0) and one pass without its sleep.
    void StartUp();
    void RunPass();
    // One line into "splog.log"; failures of logging are ignored.
    void WriteLog(std::string_view text);

    // Figures of the statistics answer and the thread's counters.
    int64_t BusyMs() const { return busyMs_.load(); }
    int64_t PassCount() const { return passCount_.load(); }
    int64_t NextMesNumber() const { return nextMes_.load(); }
    int64_t NextMvdNumber() const { return nextMvd_.load(); }
    std::string LogPath() const { return log_.Path(); }

protected:
    void Execute() override;

private:
    using Request = platform::RequestMailbox::Request;

    // What every archive packet begins with.
    struct RecordHead {
        std::string stem;
        uint8_t granularity = 0;
        double when = 0;
        uint16_t type = 0;
        archive::ArchiveTime time;
    };

    void DispatchRequest(const Request& req);
    void DispatchRecord(std::string_view packet);

    // Mailbox handlers (soob_thread.cpp, archive_lookups.cpp).
    void ReportStatistics(const Request& req);
    void ReadJournalIncrement(const Request& req);
    void LookupMonthEnd(const Request& req);
    void LookupDayEnd(const Request& req);
    // The first heat-meter reading of one of two types in stem's trio whose
    // key matches and whose time passes the test; empty when none.
    std::string FindHeatReading(const std::string& stem, uint8_t granularity, uint16_t typeA,
                                uint16_t typeB, int32_t key,
                                const std::function<bool(const archive::ArchiveTime&)>& matches);

    // Fetches answered through the main ring (archive_fetch.cpp).
    void QueryGpsTrack(std::string_view packet);
    void FetchMessages(std::string_view packet, archive::AbsKind kind);

    // Record writers (archive_writers.cpp).
    void WriteTypedRecord(std::string_view packet);
    void WriteStructRecord(std::string_view packet);
    // Reads stem, granularity, date-time and type from `at`; false when they
    // cannot be read, the stem is not a safe file name or the time is no
    // calendar time (the reason goes to `why`).
    static bool ReadHead(std::string_view bytes, size_t at, RecordHead& head, std::string& why);
    // The append steps shared by every record type: open, index entry, time
    // bytes, texts, block, close.  False after logging the failure.
    bool AppendArchiveRecord(const RecordHead& head, const archive::RecordLayout& layout,
                             std::string_view source, const std::vector<uint16_t>& sources,
                             size_t textMax, std::string_view tag);
    bool WriteNumberedMessage(const RecordHead& head, std::string_view block, std::string_view tag);

    // Archive primitives on the current trio.
    bool OpenArchive(const RecordHead& head);
    void CloseArchive();
    int32_t AppendText(std::string_view text);

    CoreServices& core_;
    platform::LogFile log_;
    platform::RequestMailbox requests_;
    platform::MessageRing records_;
    AbsNumberStores stores_;

    mutable std::mutex folderLock_;
    std::string folder_;
    std::atomic<bool> reuseTexts_{false};
    std::atomic<int32_t> ownNumber_{0};
    std::atomic<uint8_t> timeShift_{0};

    std::atomic<int64_t> nextMes_{0};
    std::atomic<int64_t> nextMvd_{0};
    std::atomic<int64_t> busyMs_{0};
    std::atomic<int64_t> passCount_{0};

    SoobArchive current_;
};

}  // namespace server
