// Archive queries of the workstations: one report computed from the day
// archives "sk8_" + yyyymmdd of a period (the trios of archive_format.h),
// read one day at a time, whole, and worked on in memory.
//
// Request payloads (after the message header), little-endian:
//   mode 1:        double from, double to
//   modes 5 to 9:  byte options, double from, double to,
//                  and (not mode 5) int32 N, N int32 objects
// Counts are cut to what the payload holds (a negative N reads as 0).
// A period must be two calendar dates of years 1 to 9999, and its end at
// most MaxDays days after its start (an end before the start is allowed and
// reads no day).  A payload shorter than its fixed fields, or a period
// outside these bounds, is refused: nothing is started.
//
// Result ring packet (main ring, kind 3): the mode's operation word
// (operation 12, 16, 18, 19, 20 or 22, channel 3), int32 client slot,
// int32 connection id of the asking connection, then the report.  The
// main window queues the report only while the slot still holds that
// connection id, so a result never reaches a client that took the slot
// over.
//
// Reports are bounded (MaxReportBytes): the entries past the bound are left
// out, every count in the report counts only the entries written, and a
// line is logged.
//
// ArchiveQueryRunner runs at most MaxRunning queries at once on threads of
// its own (below normal priority); further ones wait in the order they
// came, at most MaxWaiting of them, holding only their request.  Stop (also
// the destructor) drops the waiting queries, tells the running ones to end
// without a result and joins their threads; it must run before the main
// ring goes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/threads/core_services.h"

namespace platform {
class IniFile;
}  // namespace platform

namespace server {

enum class ArchiveQueryMode : uint8_t {
    Maintenance = 1,  // texts containing "ТО2"
    Extract = 2,
    TypeExtract = 3,
    Calls = 5,       // texts beginning "Вызов"
    Type33Counts = 6,
    Type12List = 7,
    Type72List = 8,
    TimeTotals = 9,
};

struct ArchiveQueryCodes {
    uint32_t request, ack, result;
    uint16_t ringWord;
    const char* failTag;  // logged when a query is refused
};
// The codes of a mode; nullptr for a value that is not a mode.
const ArchiveQueryCodes* CodesOf(ArchiveQueryMode mode);
// The mode of a request code; false for another code.
bool ModeOfRequest(uint32_t code, ArchiveQueryMode& mode);

struct ArchiveQueryLimits {
    int32_t maxDays = 366;
    int32_t maxRunning = 4;
    int32_t maxWaiting = 64;
    int64_t maxReportBytes = 64ll << 20;
    // Section "ArchiveQuery": "MaxDays", "MaxRunning", "MaxWaiting",
    // "MaxReportBytes"; values below 1 keep the defaults.
    static ArchiveQueryLimits FromSettings(platform::IniFile& ini);
};

struct ArchiveQuery {
    ArchiveQueryMode mode = ArchiveQueryMode::Maintenance;
    uint8_t options = 0;
    double from = 0, to = 0;
    int32_t slot = 0;
    int32_t connectionId = 0;
    std::string folder;            // the archive folder, with its separator
    std::vector<int32_t> objects;  // sorted, unique, each 0 to 999,999
    // Mode 2: one flag per event code of the query.
    std::vector<bool> codes;
    // Mode 3: the texts of the query in packet order (each at most 40).
    std::vector<std::string> texts;
    // Mode 2: the prefixes of type-14 texts, the window's texts 34
    // ("Обработка тревоги") and 147 ("Отмена тревоги") as the query came.
    std::string handlingText, cancelText;
    // Mode 9: the event classes as they were when the query came.
    std::shared_ptr<const EventClassTable> classes;

    bool Selected(int32_t object) const;
    // Builds a bit per object from the lowest to the highest one of the
    // query (at most 125 KB), which Selected then reads instead of
    // searching the list; objects must not change afterwards.
    void IndexObjects();

private:
    int32_t firstBit_ = 0;
    std::vector<uint64_t> bits_;
};

// Modes 2 and 3 add to the mode 6 layout: uint16 M, then M uint16 event
// codes (mode 2) or M texts of 41 bytes, a length byte and up to 40
// characters (mode 3); M is cut to the payload, and a payload that ends
// before M reads it as 0.
//
// Reads a request payload.  False (why says what) when it is refused.
bool ParseArchiveQuery(ArchiveQueryMode mode, std::string_view payload, const ArchiveQueryLimits& limits,
                       ArchiveQuery& out, std::string& why);

// One day trio read whole.
struct DayArchive {
    std::string index, records, pool;
};
// One used index entry of a day: its type, the record's time of day and
// its fields (the bytes after the three time bytes, exactly the type's
// size).
struct DayEntry {
    uint16_t type;
    int hour, minute, second;
    std::string_view fields;
    // The record file from the fields on (a few types keep a key behind
    // their block).
    std::string_view tail;
};
// Walks the index of a day from behind its header: bytes other than 0xFF
// are stepped over; an entry that does not lie wholly in the index ends the
// walk; an entry whose offset is negative or not below the record file's
// length minus 1 is stepped over by one byte; an entry of a type the
// archives do not hold, or whose record would reach past the record file,
// is ignored.  Time bytes out of range count as 0.
void ScanDay(const DayArchive& day, const std::function<void(const DayEntry&)>& step);
// A text of the day's pool at the offset; empty when negative or outside.
std::string_view PoolText(const DayArchive& day, int32_t offset);

// Computes a query's report (the bytes after the 10-byte ring head).  No
// value when the query ends without a result (an archive file that cannot
// be read, mode 6 with its end more than a day before its start, a stop
// request); log gets a line for each such end and for a report cut at the
// bound.
using QueryLog = std::function<void(std::string_view)>;
std::optional<std::string> BuildArchiveReport(const ArchiveQuery& q, const ArchiveQueryLimits& limits,
                                              const QueryLog& log, const std::function<bool()>& stopped = {});
// The whole ring packet of a report, made in the report's own buffer.
std::string ArchiveResultPacket(const ArchiveQuery& q, std::string&& report);

class ArchiveQueryRunner {
public:
    // post: puts one packet into the main ring (kind 3), taking it over.
    using PostFn = std::function<bool(std::string&&)>;
    ArchiveQueryRunner(ArchiveQueryLimits limits, PostFn post, QueryLog log);
    ~ArchiveQueryRunner();
    ArchiveQueryRunner(const ArchiveQueryRunner&) = delete;
    ArchiveQueryRunner& operator=(const ArchiveQueryRunner&) = delete;

    // False when the waiting list is full or the runner has stopped.
    bool Submit(ArchiveQuery q);
    void Stop();
    const ArchiveQueryLimits& Limits() const { return limits_; }

private:
    void Work();

    const ArchiveQueryLimits limits_;
    const PostFn post_;
    const QueryLog log_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<ArchiveQuery> waiting_;  // lock_
    std::vector<std::thread> workers_;  // lock_
    int32_t idle_ = 0;                  // lock_
    int32_t running_ = 0;               // lock_: queries being computed
    bool stopping_ = false;             // lock_
};

}  // namespace server
