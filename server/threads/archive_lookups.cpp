// The archive thread's mailbox lookups: the police desk's journal increment
// (113) and the heat-meter month-end (114) and day-end (117) readings.
// Each reads whole files into memory per request; every offset and length
// taken from a file is checked against the file, and an item that runs past
// its file is skipped with a log line.
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/bytes.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "server/threads/soob_packets.h"
#include "server/threads/soob_thread.h"

namespace server {

using namespace archive;

// Compares the three lengths the desk holds with the files and answers with the stem, an offset
// and length pair per file, then the new bytes in the same order. An unreadable request gets an
// empty reply, so the requester is still answered.
void SoobThread::ReadJournalIncrement(const Request& req) {
    std::string stem;
    int32_t held[3] = {0, 0, 0};  // .fm8, .fp8, .fz8
    {
        platform::ByteReader in(req.data);
        in.seek(soob::increment::kStem);
        stem = in.shortString(soob::kStemMax);
        // Reads pool, record and index lengths in that order; exts and tags below must keep it, as
        // all three are indexed by the same i.
        for (int32_t& h : held) h = in.i32();
        if (!in.ok()) {
            WriteLog("Error $00AD");
            requests_.PutReply(req, {});
            return;
        }
    }
    // The stem comes from the desk: only a police or fire-service day
    // archive may be read; anything else is answered as a missing day.
    const bool allowed = IsJournalStem(stem);
    const std::string folder = ArchiveFolder();
    const std::string_view exts[3] = {kPoolExt, kRecordExt, kIndexExt};
    const char* const tags[3] = {"Error $00AE", "Error $00AF", "Error $00B0"};

    platform::ByteWriter head;
    head.shortString(stem, soob::kStemMax);
    std::string pieces;
    for (int i = 0; i < 3; ++i) {
        int32_t offset = soob::increment::kMissing, length = soob::increment::kMissing;
        // Each file has its own try, so a failure marks only that file as missing and the other
        // two are still sent.
        try {
            std::string path = ArchiveFile(folder, stem, exts[i]);
            std::string bytes;
            if (allowed && platform::FileExists(path)) {
                // Offset and length travel as int32, so a larger file is reported like an
                // unreadable one instead of being cut by the casts.
                if (!platform::ReadWholeFile(path, bytes) ||
                    bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
                    WriteLog(tags[i]);
                } else {
                    const int64_t size = static_cast<int64_t>(bytes.size());
                    // A negative held length counts as nothing held, which sends the file from its
                    // start.
                    const int64_t have = held[i] < 0 ? 0 : held[i];
                    // With 100 bytes held and 160 in the file, the pair is offset 100, length 60,
                    // and bytes 100 to 159 are added.
                    if (have < size) {
                        offset = static_cast<int32_t>(have);
                        length = static_cast<int32_t>(size - have);
                        pieces.append(bytes, static_cast<size_t>(have), std::string::npos);
                    } else if (have > size) {
                        // The desk holds more than the file has, so its copy cannot be a beginning
                        // of this file. The whole file is sent from offset 0: 200 held against 160
                        // gives offset 0, length 160.
                        offset = 0;
                        length = static_cast<int32_t>(size);
                        pieces.append(bytes);
                    } else {
                        // Equal lengths count as unchanged without comparing contents; this
                        // includes an empty file with nothing held.
                        offset = length = soob::increment::kUnchanged;
                    }
                }
            }
        } catch (...) {
            WriteLog(tags[i]);
            // The pair may have been set before the append threw, so it is reset; otherwise it
            // would announce bytes that are not in the answer.
            offset = length = soob::increment::kMissing;
        }
        head.i32(offset).i32(length);
    }
    std::string answer = head.take();
    answer += pieces;
    requests_.PutReply(req, answer);
}

// Scans the day or month index in file order and returns the first reading of either type that has
// the wanted meter and passes the time test. The result is the uint16 type and the reading without
// its leading meter number; an empty string means nothing was found or the files could not be
// read.
std::string SoobThread::FindHeatReading(const std::string& stem, uint8_t granularity,
                                        uint16_t typeA, uint16_t typeB, int32_t key,
                                        const std::function<bool(const ArchiveTime&)>& matches) {
    const std::string folder = ArchiveFolder();
    const std::string fz8 = ArchiveFile(folder, stem, kIndexExt);
    const std::string fp8 = ArchiveFile(folder, stem, kRecordExt);
    if (!platform::FileExists(fz8) || !platform::FileExists(fp8)) return {};
    std::string index, records;
    if (!platform::ReadWholeFile(fz8, index) || !platform::ReadWholeFile(fp8, records)) {
        WriteLog("Error $00AB");
        return {};
    }
    const size_t timeBytes = TimeByteCount(granularity);
    const size_t recordSize = timeBytes + kHeatReadingSize;
    for (size_t p = HeaderSize(granularity); p < index.size(); p += kIndexEntrySize) {
        if (p + kIndexEntrySize > index.size()) {
            WriteLog("Archive " + stem + std::string(kIndexExt) + ": entry at " +
                     std::to_string(p) + " runs past the end, skipped");
            break;
        }
        platform::ByteReader entry(index.data() + p, kIndexEntrySize);
        uint8_t lead = entry.u8();
        uint16_t type = entry.u16();
        int32_t offset = entry.i32();
        if (lead != kIndexLead || (type != typeA && type != typeB)) continue;
        // The offset is tested against the size first, so the subtraction cannot wrap around and
        // let a bad offset through.
        if (offset < 0 || static_cast<size_t>(offset) > records.size() ||
            records.size() - static_cast<size_t>(offset) < recordSize) {
            WriteLog("Archive " + stem + std::string(kRecordExt) + ": record at " +
                     std::to_string(offset) + " runs past the end, skipped");
            continue;
        }
        platform::ByteReader rec(records.data() + offset, recordSize);
        ArchiveTime t;
        ReadTimeBytes(granularity, rec, t);
        std::string reading = rec.bytes(kHeatReadingSize);
        if (!rec.ok()) continue;
        int32_t meter = 0;
        std::memcpy(&meter, reading.data(), sizeof meter);
        // The time test is left to the caller, which lets one scan serve both the month-end and
        // the day-end lookup.
        if (meter != key || !matches(t)) continue;
        // The type is included because either of the two may have matched; the meter number is
        // dropped, as the requester supplied it.
        platform::ByteWriter w;
        w.u16(type).bytes(reading.data() + 4, kHeatReadingSize - 4);
        return w.take();
    }
    return {};
}

void SoobThread::LookupMonthEnd(const Request& req) {
    int32_t key = 0, month = 0, year = 0;
    {
        platform::ByteReader in(req.data);
        in.seek(soob::lookup::kKey);
        key = in.i32();
        month = in.i32();
        year = in.i32();
        if (!in.ok()) {
            WriteLog("Error $00AA");
            requests_.PutReply(req, {});
            return;
        }
    }
    std::string answer;
    // A request outside these ranges gets an empty answer. The year starts at 2 because a January
    // request steps back a year, and that must still leave year 1 or later.
    if (month >= 1 && month <= 12 && year >= 2 && year <= 9999) {
        try {
            // The month before the one asked, and its last day.
            int m = month - 1, y = year;
            // January 2024 becomes December 2023, whose last day is 31; March 2024 simply becomes
            // February 2024.
            if (m == 0) { m = 12; --y; }
            const int lastDay = platform::DaysInMonth(y, m);
            const std::string stem = "st_" + platform::FormatYm(platform::EncodeDate(y, m, 1));
            // The month archive holds readings of many days, so the predicate accepts only those
            // stamped with the last day of that month.
            answer = FindHeatReading(stem, kMonth, 0xA002, 0xA054, key,
                                     [lastDay](const ArchiveTime& t) { return t.day == lastDay; });
        } catch (...) {
            WriteLog("Error $00AB");
            answer.clear();
        }
    }
    // Kept apart from the lookup's try, so a failed search still sends its empty answer, and a
    // failed reply is logged without the exception leaving the method.
    try {
        requests_.PutReply(req, answer);
    } catch (...) {
        WriteLog("Error $00AC");
    }
}

void SoobThread::LookupDayEnd(const Request& req) {
    int32_t key = 0;
    double when = 0;
    {
        platform::ByteReader in(req.data);
        in.seek(soob::lookup::kKey);
        key = in.i32();
        when = in.f64();
        if (!in.ok()) {
            WriteLog("Error $00AA");
            requests_.PutReply(req, {});
            return;
        }
    }
    std::string answer;
    ArchiveTime asked;
    // Both the asked moment and the day before it must convert, since the stem is built from the
    // earlier one. The split results themselves are not used further.
    if (SplitArchiveTime(when, asked) && SplitArchiveTime(std::floor(when) - 1, asked)) {
        try {
            // The day before the one asked.
            const std::string stem = "st_" + platform::FormatYmd(std::floor(when) - 1);
            // For an asked time of 45000.75 the archive of day 44999 is searched, and the first
            // matching reading stamped with hour 23 is taken whatever its minute. If that hour has
            // none, the answer is empty; no earlier hour is tried.
            answer = FindHeatReading(stem, kDay, 0xA001, 0xA051, key,
                                     [](const ArchiveTime& t) { return t.hour == 23; });
        } catch (...) {
            WriteLog("Error $00AB");
            answer.clear();
        }
    }
    try {
        requests_.PutReply(req, answer);
    } catch (...) {
        WriteLog("Error $00AC");
    }
}

}  // namespace server
