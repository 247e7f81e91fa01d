/*
 * Answers archive queries by walking day archives one at a time and feeding each usable index
 * entry to a report builder picked by the query's mode. ParseArchiveQuery turns a payload into an
 * ArchiveQuery, ArchiveQueryRunner queues it, and a worker runs BuildArchiveReport: ReadDay fills
 * one reused DayArchive, ScanDay picks the entries, and the builder's Step gathers them until
 * Finish writes what was held back. Output passes through a size-bounded Report, which
 * ArchiveResultPacket prefixes with the ring head. Prepare, Step and Finish must run in that
 * order, since a mode may size its tables in the first and write its totals in the last. The
 * runner's queue, counters and stop flag share one mutex, released while a report is computed.
 */
#include "server/threads/archive_query.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "server/threads/archive_extract.h"
#include "tables/archive_format.h"

namespace server {

namespace {

constexpr int32_t kObjectLimit = 1000000;  // object numbers 0 to 999,999
constexpr size_t kDayHeader = 5;           // granularity, year, month, day
constexpr size_t kTimeBytes = 3;           // hour, minute, second
constexpr double kOneMinute = 1.0 / 1440.0;

// Row i belongs to the mode at position i of kModes; CodesOf and ModeOfRequest pair the two tables
// by index alone, so a row added, removed or moved here needs the same change there.
const ArchiveQueryCodes kCodes[] = {
    {0x0220006F, 0x02200070, 0x02200071, 0x030C, "s0001"},
    {0x02200075, 0x02200076, 0x02200077, 0x030D, "s0003"},
    {0x02200078, 0x02200079, 0x0220007A, 0x030E, "s0002"},
    {0x0220007D, 0x0220007E, 0x0220007F, 0x0310, "s0002"},
    {0x02200080, 0x02200081, 0x02200082, 0x0312, "s0002"},
    {0x02200083, 0x02200084, 0x02200085, 0x0313, "s0002"},
    {0x02200087, 0x02200088, 0x02200089, 0x0314, "s0002"},
    {0x02200092, 0x02200093, 0x02200094, 0x0316, "s0002"},
};
const ArchiveQueryMode kModes[] = {ArchiveQueryMode::Maintenance, ArchiveQueryMode::Extract,
                                   ArchiveQueryMode::TypeExtract,  ArchiveQueryMode::Calls,
                                   ArchiveQueryMode::Type33Counts, ArchiveQueryMode::Type12List,
                                   ArchiveQueryMode::Type72List,   ArchiveQueryMode::TimeTotals};

bool ValidObject(int32_t object) { return object >= 0 && object < kObjectLimit; }

// The whole part of a time is its day and the fraction its time of day, so 45000.75 is 18:00 on
// day 45000.
int64_t DayOf(double t) { return static_cast<int64_t>(std::trunc(t)); }

// Fields read from a record's block; a field outside the block reads as 0.
int32_t I32At(std::string_view f, size_t at) {
    int32_t v = 0;
    // Copied with memcpy because the fields are packed and may lie at odd addresses, where reading
    // through an int32_t pointer would be undefined.
    if (at + 4 <= f.size()) std::memcpy(&v, f.data() + at, 4);
    return v;
}
uint16_t U16At(std::string_view f, size_t at) {
    uint16_t v = 0;
    if (at + 2 <= f.size()) std::memcpy(&v, f.data() + at, 2);
    return v;
}
double F64At(std::string_view f, size_t at) {
    double v = 0;
    if (at + 8 <= f.size()) std::memcpy(&v, f.data() + at, 8);
    return v;
}
uint8_t U8At(std::string_view f, size_t at) { return at < f.size() ? static_cast<uint8_t>(f[at]) : 0; }

void PutText(platform::ByteWriter& w, std::string_view text) { w.lengthString(text); }

// The growing report: entries that would take it past the bound are left
// out; Cut says whether any was.  It grows in blocks and is joined once at
// the end, each block freed as it is copied, so that a report of megabytes
// is never held twice over (as a string that doubles would be).
class Report {
public:
    // Room left in front of the joined report for the heads the ring packet,
    // the queued message and the poll reply put there in place.
    static constexpr size_t kHeadRoom = 64;

    explicit Report(int64_t limit) : limit_(limit) {}
    // True when the entry was appended.
    bool Add(std::string_view entry) {
        // A refused entry does not close the report: with 10 bytes left, a 12-byte entry is
        // dropped but an 8-byte one after it still goes in. Modes that need an unbroken list test
        // Fits themselves and stop at the first miss.
        if (!Fits(entry.size())) {
            cut_ = true;
            return false;
        }
        Force(entry);
        return true;
    }
    bool Fits(size_t more) const { return static_cast<int64_t>(size_ + more) <= limit_; }
    // Appends without looking at the limit, for parts whose size the caller has already counted or
    // that the report cannot do without.
    void Force(std::string_view fixed) {
        // A block is not filled beyond its reserved capacity, so it does not reallocate; a piece
        // that does not fit opens a new block, and one larger than kBlock gets a block of its own
        // size.
        if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < fixed.size()) {
            blocks_.emplace_back();
            blocks_.back().reserve(std::max(kBlock, fixed.size()));
        }
        blocks_.back().append(fixed);
        size_ += fixed.size();
    }
    void MarkCut() { cut_ = true; }
    bool Cut() const { return cut_; }
    // The whole report; the report is empty afterwards.
    std::string Take() {
        std::string out;
        out.reserve(size_ + kHeadRoom);
        for (std::string& b : blocks_) {
            out.append(b);
            // Swapping with an empty string gives the memory back at once, whereas clear() would
            // normally keep the capacity until the whole report had been copied.
            std::string().swap(b);
        }
        blocks_.clear();
        size_ = 0;
        return out;
    }

private:
    static constexpr size_t kBlock = 256 * 1024;
    int64_t limit_;
    bool cut_ = false;
    size_t size_ = 0;
    std::vector<std::string> blocks_;
};

// Date bytes of a day archive.
struct DayDate {
    uint8_t day, month, year2000;
};
// The year is kept as its distance from 2000 in one byte: 2024 gives 24, while 1999 wraps to 255.
DayDate DateOfDay(int64_t d) {
    archive::ArchiveTime t;
    archive::SplitArchiveTime(static_cast<double>(d), t);
    return {static_cast<uint8_t>(t.day), static_cast<uint8_t>(t.month), static_cast<uint8_t>(t.year - 2000)};
}

std::string DayStem(int64_t d) {
    archive::ArchiveTime t;
    archive::SplitArchiveTime(static_cast<double>(d), t);
    char buf[16];
    // Month and day are zero-padded, so 7 March 2024 gives "sk8_20240307", 12 characters and the
    // terminator in a buffer of 16.
    std::snprintf(buf, sizeof buf, "sk8_%04d%02d%02d", t.year, t.month, t.day);
    return buf;
}

enum class DayRead { Ok, Missing, Failed };

DayRead ReadDay(const std::string& folder, int64_t d, DayArchive& day) {
    const std::string stem = DayStem(d);
    const std::string index = archive::ArchiveFile(folder, stem, archive::kIndexExt);
    // Emptied, keeping their room: the next day is read into the same
    // buffers rather than into fresh ones.
    for (std::string* part : {&day.index, &day.records, &day.pool}) part->clear();
    // The index alone decides whether a day exists. A day without one is skipped by
    // BuildArchiveReport, while an index that exists but cannot be read ends the whole query.
    if (!platform::FileExists(index)) return DayRead::Missing;
    if (!platform::ReadWholeFile(index, day.index)) return DayRead::Failed;
    for (auto [ext, out] : {std::pair{archive::kRecordExt, &day.records}, std::pair{archive::kPoolExt, &day.pool}}) {
        const std::string name = archive::ArchiveFile(folder, stem, ext);
        // An absent record or pool file is no failure and leaves its part empty: without records
        // ScanDay passes over every entry, and without a pool PoolText returns empty texts.
        if (platform::FileExists(name) && !platform::ReadWholeFile(name, *out)) return DayRead::Failed;
    }
    return DayRead::Ok;
}

// Record types of mode 9: where their object and event class lie.
bool TimeTotalFields(uint16_t type, size_t& objectAt, size_t& classAt) {
    switch (type) {
        case 256: case 257: case 259: objectAt = 1; classAt = 11; return true;
        case 260: case 291: case 388: objectAt = 0; classAt = 10; return true;
        case 265: objectAt = 0; classAt = 9; return true;
        case 511: objectAt = 0; classAt = 7; return true;
        case 305: case 1280: objectAt = 0; classAt = 4; return true;
        case 1025: case 1028: case 1060: case 1062: objectAt = 0; classAt = 5; return true;
        default: return false;
    }
}

int32_t SecondsOf(const DayEntry& e) { return e.hour * 3600 + e.minute * 60 + e.second; }

bool Contains(std::string_view text, const std::string& what) { return text.find(what) != std::string_view::npos; }

// The state and step of one mode over the whole period.
class ModeReport {
public:
    ModeReport(const ArchiveQuery& q, Report& r) : q_(q), r_(r) {}
    virtual ~ModeReport() = default;
    // False: the query ends without a result.
    virtual bool Prepare() { return true; }
    // Called in index order within a day, and day after day in ascending order. The views in e and
    // those from PoolText point into buffers that the next ReadDay overwrites, so anything kept
    // beyond this call must be copied.
    virtual void Step(int64_t d, const DayArchive& day, const DayEntry& e) = 0;
    // Runs once after the last day, and not at all when the query is stopped or a day cannot be
    // read.
    virtual void Finish() {}
    // True once no later entry can change the report: the remaining days
    // are still read (an unreadable one still ends the query without a
    // result) but not scanned.
    virtual bool Done() const { return false; }

protected:
    const ArchiveQuery& q_;
    Report& r_;
};

// Mode 1.  The duration of an interval that runs over midnight counts the
// days between its opening and its closing.
class Maintenance : public ModeReport {
public:
    using ModeReport::ModeReport;
    // Type 4 opens an interval for an object; types 5, 6, 0xF005 and 0xF006 close it and write the
    // entry, dated by the closing day. An interval still open when the period ends is not
    // reported.
    void Step(int64_t d, const DayArchive& day, const DayEntry& e) override {
        const int32_t object = I32At(e.fields, 1);
        if (!ValidObject(object)) return;
        auto it = open_.find(object);
        switch (e.type) {
            case 4:
                // The first opening stands: another type 4 for the same object is ignored until a
                // close removes it. The marker is looked for in the text at 17, but the text kept
                // for the report is the one at 13.
                if (it == open_.end() && Contains(PoolText(day, I32At(e.fields, 17)), marker_))
                    open_[object] = {d, SecondsOf(e), std::string(PoolText(day, I32At(e.fields, 13)))};
                return;
            // Types 5 and 6 close whatever is open without a marker test; the two 0xF0 types below
            // must carry the marker in their own text, and each keeps it at a different position.
            case 5: case 6:
                break;
            case 0xF005:
                if (!Contains(PoolText(day, I32At(e.fields, 13)), marker_)) return;
                break;
            case 0xF006:
                if (!Contains(PoolText(day, I32At(e.fields, 17)), marker_)) return;
                break;
            default: return;
        }
        if (it == open_.end()) return;
        const DayDate date = DateOfDay(d);
        // Opened at 23:50:00 (85800) and closed at 00:10:00 (600) the next day gives 86400 + 600 -
        // 85800 = 1200 seconds.
        const int64_t duration = (d - it->second.day) * 86400 + SecondsOf(e) - it->second.seconds;
        platform::ByteWriter w;
        w.u8(date.day).u8(date.month).u8(date.year2000).i32(object);
        // 32 bits hold about 24,855 days in seconds and MaxDays can be set above that, so a longer
        // duration is pinned to the limit instead of wrapping.
        w.i32(static_cast<int32_t>(std::clamp<int64_t>(duration, INT32_MIN, INT32_MAX)));
        PutText(w, it->second.text);
        r_.Add(w.str());
        // The interval is removed even if the full report refused the entry, so the object's next
        // opening starts afresh.
        open_.erase(it);
    }

private:
    struct Open {
        int64_t day;
        int32_t seconds;
        std::string text;
    };
    const std::string marker_ = platform::W("ТО2");
    std::unordered_map<int32_t, Open> open_;
};

// Mode 5.
class Calls : public ModeReport {
public:
    using ModeReport::ModeReport;
    void Step(int64_t, const DayArchive& day, const DayEntry& e) override {
        if (e.type != 14 || U8At(e.fields, 13) > 4) return;
        const std::string_view text = PoolText(day, I32At(e.fields, 14));
        if (text.substr(0, prefix_.size()) != prefix_ || text.size() < prefix_.size()) return;
        // index_ maps a text to its position in texts_, which keeps the order of first appearance;
        // the report follows that order, not the hash order.
        auto [it, added] = index_.try_emplace(std::string(text), texts_.size());
        if (added) texts_.push_back({std::string(text), 0});
        ++texts_[it->second].second;
    }
    void Finish() override {
        std::string entries;
        int32_t n = 0;
        for (const auto& [text, count] : texts_) {
            platform::ByteWriter w;
            w.i32(count);
            PutText(w, text);
            // The 4 stands for the count written in front of the entries. That count is known only
            // after this loop, which is why the entries are collected apart and forced in behind
            // it.
            if (!r_.Fits(4 + entries.size() + w.size())) {
                r_.MarkCut();
                break;
            }
            entries += w.str();
            ++n;
        }
        platform::ByteWriter head;
        head.i32(n);
        r_.Force(head.str());
        r_.Force(entries);
    }

private:
    const std::string prefix_ = platform::W("Вызов");
    std::unordered_map<std::string, size_t> index_;
    std::vector<std::pair<std::string, int32_t>> texts_;
};

// Mode 6.
class Type33Counts : public ModeReport {
public:
    using ModeReport::ModeReport;
    bool Prepare() override {
        // Both end days count, so days 10 to 12 give 72 slots. An end one day before the start
        // gives 0 slots and an empty but valid report; two days before gives -24 and no result.
        const int64_t slots = (DayOf(q_.to) - DayOf(q_.from) + 1) * 24;
        if (slots < 0) return false;
        hours_.assign(static_cast<size_t>(slots), 0);
        return true;
    }
    void Step(int64_t d, const DayArchive&, const DayEntry& e) override {
        if (e.type != 33) return;
        const int32_t object = I32At(e.fields, 1);
        if (!q_.Selected(object)) return;
        // Selected has limited the object to 999,999, so the group is at most 99 and stays inside
        // the 256 counters.
        ++groups_[static_cast<size_t>(object / 10000)];
        ++objects_[object];
        // Slots run hour by hour from the first day: 05:00 on the third day is 2 * 24 + 5 = 53.
        const size_t slot = static_cast<size_t>((d - DayOf(q_.from)) * 24 + e.hour);
        if (slot < hours_.size()) ++hours_[slot];
    }
    void Finish() override {
        platform::ByteWriter w;
        for (int32_t g : groups_) w.i32(g);
        // The fixed parts first, so that the object list gets what is left.
        const size_t fixed = w.size() + 4 + 4 + hours_.size() * 12;
        std::string list;
        int32_t k = 0;
        for (const auto& [object, count] : objects_) {
            if (!r_.Fits(fixed + list.size() + 8)) {
                r_.MarkCut();
                break;
            }
            platform::ByteWriter e(list);
            e.i32(object).i32(count);
            ++k;
        }
        w.i32(k).bytes(list).i32(static_cast<int32_t>(hours_.size()));
        const double first = static_cast<double>(DayOf(q_.from));
        // Each slot's time is computed from i instead of by adding 1/24 again and again, which
        // would pile up rounding errors. Slot 53 becomes first + 2 + 5/24.
        for (size_t i = 0; i < hours_.size(); ++i)
            w.f64(first + static_cast<double>(i / 24) + static_cast<double>(i % 24) / 24.0).i32(hours_[i]);
        // Written even if the fixed parts alone exceed the bound; only the object list is
        // shortened.
        r_.Force(w.str());
    }

private:
    std::array<int32_t, 256> groups_{};
    std::map<int32_t, int32_t> objects_;
    std::vector<int32_t> hours_;
};

// Modes 7 and 8.
class TypeList : public ModeReport {
public:
    using ModeReport::ModeReport;
    void Step(int64_t d, const DayArchive& day, const DayEntry& e) override {
        const bool type72 = q_.mode == ArchiveQueryMode::Type72List;
        if (e.type != (type72 ? 72 : 12)) return;
        const int32_t object = I32At(e.fields, 1);
        if (!q_.Selected(object)) return;
        const DayDate date = DateOfDay(d);
        platform::ByteWriter w;
        // The date goes out as year, month, day here, the reverse of the order that Maintenance
        // writes.
        w.u8(date.year2000).u8(date.month).u8(date.day).i32(object);
        if (type72) {
            // A type 72 block holds eight pool offsets at 5 to 33 and then four doubles at 37 to
            // 61; the report puts the doubles first.
            for (size_t at : {37, 45, 53, 61}) w.f64(F64At(e.fields, at));
            for (size_t at = 5; at <= 33; at += 4) PutText(w, PoolText(day, I32At(e.fields, at)));
        } else {
            PutText(w, PoolText(day, I32At(e.fields, 5)));
            PutText(w, PoolText(day, I32At(e.fields, 13)));
        }
        r_.Add(w.str());
    }
};

// Mode 9.  A start within a minute of the last one is absorbed only when no
// stop came in between; otherwise the time after that stop would be lost.
class TimeTotals : public ModeReport {
public:
    using ModeReport::ModeReport;
    // Adds up, per object, the time between entries of class 3 (start) and class 4 (stop). Which
    // class an entry has depends on the event class table carried by the query; without that table
    // nothing is counted.
    void Step(int64_t d, const DayArchive&, const DayEntry& e) override {
        size_t objectAt = 0, classAt = 0;
        if (!TimeTotalFields(e.type, objectAt, classAt)) return;
        const int32_t object = I32At(e.fields, objectAt);
        if (!q_.Selected(object) || !q_.classes) return;
        const uint8_t c = (*q_.classes)[U16At(e.fields, classAt)];
        if (c != 3 && c != 4) return;
        const double t = static_cast<double>(d) + SecondsOf(e) / 86400.0;
        // A new object starts with all zeros, and a start of 0 serves below as the sign that no
        // start has been seen yet.
        State& s = state_[object];
        if (c == 3) {
            // Starts at 10:00:00 and 10:00:40 with no stop between keep 10:00:00. One at 10:05:00
            // would replace it, and the five minutes between would not be added.
            if (t - s.start > kOneMinute || s.stopSinceStart) {
                s.start = t;
                s.stopSinceStart = false;
            }
            return;
        }
        // A stop with no start before it means the object was already running when the period
        // began, so time counts from there: with from at 45000.0, a stop at 06:00 adds 0.25.
        if (s.start == 0) {
            s.total += t - q_.from;
            s.start = q_.from;
        } else if (s.lastStop < s.start) {
            // Reached only when the last stop lies before the current start; a second stop in a
            // row therefore adds nothing, as its time is already counted.
            s.total += t - s.start;
        }
        s.lastStop = t;
        s.stopSinceStart = true;
    }
    void Finish() override {
        for (auto& [object, s] : state_) {
            // An object still running after its last start is counted up to the end of the period.
            // Totals are in days, so six hours is 0.25.
            if (s.start != 0 && s.start > s.lastStop) s.total += q_.to - s.start;
            if (s.total == 0) continue;
            platform::ByteWriter w;
            w.i32(object).f64(s.total);
            r_.Add(w.str());
        }
    }

private:
    struct State {
        double start = 0, lastStop = 0, total = 0;
        bool stopSinceStart = false;
    };
    std::map<int32_t, State> state_;
};

// Modes 2 and 3.
class Extract : public ModeReport {
public:
    Extract(const ArchiveQuery& q, Report& r, int64_t maxBytes) : ModeReport(q, r), extract_(q, maxBytes) {}
    void Step(int64_t d, const DayArchive& day, const DayEntry& e) override { extract_.Step(d, day, e); }
    void Finish() override {
        // Forced in without a second size test, because ArchiveExtract was given the same byte
        // bound and reports its own cut.
        r_.Force(extract_.Finish());
        if (extract_.Cut()) r_.MarkCut();
    }
    bool Done() const override { return extract_.Full(); }

private:
    ArchiveExtract extract_;
};

// The builder keeps references to q and r, so both must outlive it. Any mode value without a
// builder gives nullptr, which ends the query without a result.
std::unique_ptr<ModeReport> MakeMode(const ArchiveQuery& q, Report& r, int64_t maxBytes) {
    switch (q.mode) {
        case ArchiveQueryMode::Extract:
        case ArchiveQueryMode::TypeExtract: return std::make_unique<Extract>(q, r, maxBytes);
        case ArchiveQueryMode::Maintenance: return std::make_unique<Maintenance>(q, r);
        case ArchiveQueryMode::Calls: return std::make_unique<Calls>(q, r);
        case ArchiveQueryMode::Type33Counts: return std::make_unique<Type33Counts>(q, r);
        case ArchiveQueryMode::Type12List:
        case ArchiveQueryMode::Type72List: return std::make_unique<TypeList>(q, r);
        case ArchiveQueryMode::TimeTotals: return std::make_unique<TimeTotals>(q, r);
        default: return nullptr;
    }
}

bool ReadsObjects(ArchiveQueryMode m) {
    return m != ArchiveQueryMode::Maintenance && m != ArchiveQueryMode::Calls;
}

// Must be called on the worker thread itself, since it acts on the calling thread's id. The 5 is
// an absolute nice value, not a step, and a failure is ignored, leaving the thread at its old
// priority.
void LowerPriority() {
    // Linux: the nice value is per thread.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 5);
}

}  // namespace

const ArchiveQueryCodes* CodesOf(ArchiveQueryMode mode) {
    for (size_t i = 0; i < std::size(kModes); ++i)
        if (kModes[i] == mode) return &kCodes[i];
    return nullptr;
}

bool ModeOfRequest(uint32_t code, ArchiveQueryMode& mode) {
    for (size_t i = 0; i < std::size(kModes); ++i) {
        if (kCodes[i].request == code) {
            mode = kModes[i];
            return true;
        }
    }
    return false;
}

ArchiveQueryLimits ArchiveQueryLimits::FromSettings(platform::IniFile& ini) {
    ArchiveQueryLimits l;
    auto read = [&ini](const char* key, auto def) {
        // Settings are read as 32-bit integers, so MaxReportBytes can be set to at most
        // 2,147,483,647 although its field is 64 bits wide.
        const int32_t v = ini.ReadInteger("ArchiveQuery", key, static_cast<int32_t>(def));
        return v >= 1 ? v : static_cast<int32_t>(def);
    };
    l.maxDays = read("MaxDays", l.maxDays);
    l.maxRunning = read("MaxRunning", l.maxRunning);
    l.maxWaiting = read("MaxWaiting", l.maxWaiting);
    l.maxReportBytes = read("MaxReportBytes", l.maxReportBytes);
    return l;
}

bool ArchiveQuery::Selected(int32_t object) const {
    if (!ValidObject(object)) return false;
    // Without a built index the list is searched, which works only because ParseArchiveQuery left
    // it sorted. An empty list also ends up here and selects nothing.
    if (bits_.empty()) return std::binary_search(objects.begin(), objects.end(), object);
    const uint32_t bit = static_cast<uint32_t>(object - firstBit_);  // below the first: wraps past the end
    // With firstBit_ 100, object 99 wraps to 4,294,967,295, whose word number is far past the end,
    // so one comparison rejects objects on both sides of the range.
    return bit / 64 < bits_.size() && (bits_[bit / 64] >> (bit % 64) & 1u);
}

void ArchiveQuery::IndexObjects() {
    bits_.clear();
    if (objects.empty()) return;
    const auto [low, high] = std::minmax_element(objects.begin(), objects.end());
    firstBit_ = *low;
    // Objects 100 and 300 span 200, so 200 / 64 + 1 = 4 words are set up, with bit 0 standing for
    // object 100.
    bits_.assign(static_cast<size_t>(*high - *low) / 64 + 1, 0);
    for (int32_t object : objects) {
        const uint32_t bit = static_cast<uint32_t>(object - firstBit_);
        bits_[bit / 64] |= uint64_t{1} << (bit % 64);
    }
}

// Fills in what the payload carries; slot, connection id, folder, texts for type 14 and event
// classes are left for the caller. After a false return out may be partly overwritten and must not
// be used.
bool ParseArchiveQuery(ArchiveQueryMode mode, std::string_view payload, const ArchiveQueryLimits& limits,
                       ArchiveQuery& out, std::string& why) {
    if (!CodesOf(mode)) {
        why = "mode not served";
        return false;
    }
    platform::ByteReader in(payload);
    out.mode = mode;
    out.options = mode == ArchiveQueryMode::Maintenance ? 0 : in.u8();
    out.from = in.f64();
    out.to = in.f64();
    int32_t n = 0;
    if (ReadsObjects(mode)) n = in.i32();
    if (!in.ok()) {
        why = "request too short";
        return false;
    }
    archive::ArchiveTime t;
    // This has to come before the length test: DayOf converts to int64_t, which is undefined for a
    // NaN or a huge double, and such values must be turned away first.
    if (!archive::SplitArchiveTime(out.from, t) || !archive::SplitArchiveTime(out.to, t)) {
        why = "period not a calendar date";
        return false;
    }
    // The difference is limited, not the number of days read: with 366, days 1000 to 1366 pass,
    // which are 367 daily archives.
    if (DayOf(out.to) - DayOf(out.from) > limits.maxDays) {
        why = "period longer than " + std::to_string(limits.maxDays) + " days";
        return false;
    }
    // A claimed count of 5 with 10 bytes left gives 2. Cutting it before reserve ties the memory
    // to the payload's real size, not to the number it states.
    const size_t count = static_cast<size_t>(std::clamp<int64_t>(n, 0, static_cast<int64_t>(in.remaining() / 4)));
    out.objects.clear();
    out.objects.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const int32_t object = in.i32();
        if (ValidObject(object)) out.objects.push_back(object);
    }
    // Sorting comes first because std::unique drops only neighbouring duplicates; Selected's
    // binary search relies on the order too.
    std::sort(out.objects.begin(), out.objects.end());
    out.objects.erase(std::unique(out.objects.begin(), out.objects.end()), out.objects.end());
    out.codes.clear();
    out.texts.clear();
    if (mode != ArchiveQueryMode::Extract && mode != ArchiveQueryMode::TypeExtract) return true;
    const size_t m = in.remaining() >= 2 ? in.u16() : 0;
    if (mode == ArchiveQueryMode::Extract) {
        // One flag for every uint16 value, so any code read below is a valid index.
        out.codes.assign(65536, false);
        const size_t codes = std::min(m, in.remaining() / 2);
        for (size_t i = 0; i < codes; ++i) out.codes[in.u16()] = true;
        return true;
    }
    constexpr size_t kTextBytes = 41, kTextMax = 40;
    const size_t texts = std::min(m, in.remaining() / kTextBytes);
    for (size_t i = 0; i < texts; ++i) {
        const std::string block = in.bytes(kTextBytes);
        // Texts sit in fixed 41-byte blocks: a length byte of 3 takes 3 characters and ignores the
        // rest, and one of 200 is cut to 40.
        const size_t len = std::min<size_t>(static_cast<uint8_t>(block[0]), kTextMax);
        out.texts.push_back(block.substr(1, len));
    }
    return true;
}

std::string_view PoolText(const DayArchive& day, int32_t offset) {
    if (offset < 0 || static_cast<size_t>(offset) >= day.pool.size()) return {};
    const size_t len = static_cast<uint8_t>(day.pool[static_cast<size_t>(offset)]);
    const size_t start = static_cast<size_t>(offset) + 1;
    // The length byte may claim more than the pool holds: in a pool of 10 bytes, offset 7 with
    // length 5 starts at 8 and yields 2 characters.
    return std::string_view(day.pool).substr(start, std::min(len, day.pool.size() - start));
}

void ScanDay(const DayArchive& day, const std::function<void(const DayEntry&)>& step) {
    const std::string& idx = day.index;
    const int64_t records = static_cast<int64_t>(day.records.size());
    size_t pos = kDayHeader;
    while (pos + 1 < idx.size()) {
        if (static_cast<uint8_t>(idx[pos]) != archive::kIndexLead) {
            ++pos;
            continue;
        }
        if (pos + archive::kIndexEntrySize > idx.size()) return;
        uint16_t type = 0;
        int32_t offset = 0;
        std::memcpy(&type, idx.data() + pos + archive::kIndexEntryType, 2);
        std::memcpy(&offset, idx.data() + pos + archive::kIndexEntryOffset, 4);
        // records is signed so that an empty record file gives -1 here and every offset is
        // refused; an unsigned length would wrap to a huge bound.
        if (offset < 0 || offset >= records - 1) {
            ++pos;
            continue;
        }
        // Moved on before the layout test, because the continue below would otherwise return to
        // the same entry for ever.
        pos += archive::kIndexEntrySize;
        const archive::RecordLayout* layout = archive::FindRecordLayout(type);
        const size_t at = static_cast<size_t>(offset);
        if (!layout || at + kTimeBytes + layout->size > day.records.size()) continue;
        // An out-of-range byte becomes 0, not the maximum: hour 24 reads as 0. SecondsOf therefore
        // stays within 0 to 86,399.
        auto clampTo = [](uint8_t v, int max) { return v > max ? 0 : static_cast<int>(v); };
        DayEntry e{type, clampTo(static_cast<uint8_t>(day.records[at]), 23),
                   clampTo(static_cast<uint8_t>(day.records[at + 1]), 59),
                   clampTo(static_cast<uint8_t>(day.records[at + 2]), 59),
                   std::string_view(day.records).substr(at + kTimeBytes, layout->size),
                   std::string_view(day.records).substr(at + kTimeBytes)};
        step(e);
    }
}

std::optional<std::string> BuildArchiveReport(const ArchiveQuery& query, const ArchiveQueryLimits& limits,
                                              const QueryLog& log, const std::function<bool()>& stopped) {
    // A copy of its own, since IndexObjects changes the query while the caller's is const.
    ArchiveQuery q = query;
    q.IndexObjects();
    const ArchiveQueryCodes* codes = CodesOf(q.mode);
    const std::string tag = codes ? codes->failTag : "s0002";
    Report report(limits.maxReportBytes);
    std::unique_ptr<ModeReport> mode = MakeMode(q, report, limits.maxReportBytes);
    if (!mode) return std::nullopt;
    if (!mode->Prepare()) {
        log(tag + " archive query: the period ends more than a day before it starts, no result");
        return std::nullopt;
    }
    DayArchive day;
    // Mode 3 also reads the days after the period: a record is filed on the
    // day it is written, which may be after its start.
    const int64_t last = DayOf(q.to) + (q.mode == ArchiveQueryMode::TypeExtract ? ArchiveExtract::kDaysAfter : 0);
    for (int64_t d = DayOf(q.from); d <= last; ++d) {
        // Asked once per day, so a stop request takes effect after the day in hand has been read
        // and scanned.
        if (stopped && stopped()) return std::nullopt;
        const DayRead read = ReadDay(q.folder, d, day);
        if (read == DayRead::Missing) continue;
        if (read == DayRead::Failed) {
            log(tag + " archive query: " + DayStem(d) + " cannot be read, no result");
            return std::nullopt;
        }
        if (!mode->Done()) ScanDay(day, [&](const DayEntry& e) { mode->Step(d, day, e); });
    }
    // Also reached when the period holds no days or no archives, so a mode with fixed parts still
    // writes them, such as a count of 0.
    mode->Finish();
    if (report.Cut())
        log(tag + " archive query: report cut at " + std::to_string(limits.maxReportBytes) + " bytes");
    return report.Take();
}

std::string ArchiveResultPacket(const ArchiveQuery& q, std::string&& report) {
    platform::ByteWriter w;
    const ArchiveQueryCodes* codes = CodesOf(q.mode);
    w.u16(codes ? codes->ringWord : 0).i32(q.slot).i32(q.connectionId);
    std::string packet = std::move(report);
    // The head is 2 + 4 + 4 = 10 bytes, well within the kHeadRoom that Take reserved, so the
    // report is shifted in place and not copied to a larger buffer.
    packet.insert(0, w.str());
    return packet;
}

// ---- runner --------------------------------------------------------------------

ArchiveQueryRunner::ArchiveQueryRunner(ArchiveQueryLimits limits, PostFn post, QueryLog log)
    : limits_(limits), post_(std::move(post)), log_(std::move(log)) {}

ArchiveQueryRunner::~ArchiveQueryRunner() { Stop(); }

bool ArchiveQueryRunner::Submit(ArchiveQuery q) {
    std::lock_guard<std::mutex> g(lock_);
    if (stopping_) return false;
    // The queued ones that a free worker place takes at once are not waiting.
    const int64_t free = limits_.maxRunning - running_;
    if (static_cast<int64_t>(waiting_.size()) >= limits_.maxWaiting + free) return false;
    waiting_.push_back(std::move(q));
    // A woken worker counts as idle, and its query as waiting, until it gets the lock. Comparing
    // the two counts therefore starts another thread when two queries arrive in quick succession
    // and one worker is idle.
    wake_.notify_one();
    // A worker of its own unless an idle one is left for it.
    if (static_cast<size_t>(idle_) < waiting_.size() && static_cast<int32_t>(workers_.size()) < limits_.maxRunning)
        workers_.emplace_back([this] { Work(); });
    return true;
}

// May be called repeatedly, as a later call finds no threads to join. It must not be called from
// the post or log callback, which run on a worker that would then join itself.
void ArchiveQueryRunner::Stop() {
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
        waiting_.clear();
        // The threads are taken out under the lock but joined without it, because each worker
        // needs lock_ again before it can end.
        workers.swap(workers_);
    }
    wake_.notify_all();
    for (std::thread& t : workers) t.join();
}

void ArchiveQueryRunner::Work() {
    LowerPriority();
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        ++idle_;
        wake_.wait(g, [this] { return stopping_ || !waiting_.empty(); });
        --idle_;
        // Tested before the queue is touched: Stop has emptied it, and front() on an empty deque
        // is undefined.
        if (stopping_) return;
        ArchiveQuery q = std::move(waiting_.front());
        waiting_.pop_front();
        // Raised under the same lock as the pop, so Submit does not see the query as neither
        // waiting nor running.
        ++running_;
        g.unlock();
        // Takes lock_ itself, so it may be called only while g is released; std::mutex is not
        // recursive and the worker would block on itself.
        auto stopped = [this] {
            std::lock_guard<std::mutex> s(lock_);
            return stopping_;
        };
        std::optional<std::string> report = BuildArchiveReport(q, limits_, log_, stopped);
        std::string packet;
        if (report) packet = ArchiveResultPacket(q, std::move(*report));
        report.reset();
        // A packet with a result has at least its 10-byte head, so an empty one means no result.
        // The stop flag is asked again because Stop may have come after the last day was checked.
        if (!packet.empty() && !stopped() && !post_(std::move(packet))) {
            const ArchiveQueryCodes* codes = CodesOf(q.mode);
            log_(std::string(codes ? codes->failTag : "s0002") + " archive query: main ring full, result lost");
        }
        g.lock();
        --running_;
    }
}

}  // namespace server
