// The archive thread's fetches that answer through the main window's ring:
// the GPS track of one tracker over a span of days ('t', answer 0x0308) and
// the numbered link messages a linked server has not confirmed ('v' fire
// service, 'w' police, answer 0x0317).
//
// Every offset and length read from a file is checked against that file.
// A message whose index entry is missing or zero-filled (a gap) or whose
// entry, record or texts do not fit their files (damage, logged) is
// skipped; a fetch that skipped any still answers, with the last number it
// examined, so that the link moves past numbers that can never be sent.
// Messages about the peer's own objects are left out the same way.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "platform/bytes.h"
#include "platform/datetime.h"
#include "platform/fd_io.h"
#include "platform/paths.h"
#include "server/threads/soob_packets.h"
#include "server/threads/soob_thread.h"

namespace server {

using namespace archive;

namespace {

constexpr uint16_t kOpTrack = 0x0308;
constexpr uint16_t kOpMessages = 0x0317;
constexpr int32_t kRingKind = 3;
constexpr int32_t kMessagesPerFetch = 10;
constexpr uint16_t kTrackType = 0x1000;
constexpr size_t kTrackRecordSize = 15;
// The longest track asked at once, in days.
constexpr double kMaxTrackDays = 366;

// Up to n bytes at offset `at` of a file; false when it cannot be opened or read.
bool ReadAt(const std::string& path, int64_t at, size_t n, std::string& out) {
    out.clear();
    const int fd = ::open(platform::NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = platform::PreadUpTo(fd, out, n, at);
    ::close(fd);
    return ok;
}

std::string DayStem(std::string_view prefix, const ArchiveTime& d) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d%02d%02d", d.year, d.month, d.day);
    return std::string(prefix) + digits;
}

// The texts of a message: four offsets into the pool, each a length byte
// and its characters.  False when one does not fit the pool.
bool AppendTexts(const std::string& pool, platform::ByteReader& record, platform::ByteWriter& out) {
    for (int k = 0; k < 4; ++k) {
        const int32_t at = record.i32();
        if (!record.ok() || at < 0 || static_cast<size_t>(at) >= pool.size()) return false;
        const size_t length = static_cast<uint8_t>(pool[static_cast<size_t>(at)]);
        if (static_cast<size_t>(at) + 1 + length > pool.size()) return false;
        out.bytes(pool.data() + at, length + 1);
    }
    return true;
}

}  // namespace

void SoobThread::QueryGpsTrack(std::string_view packet) {
    platform::ByteReader in(packet);
    in.skip(2);
    const int32_t connection = in.i32();
    const int32_t tracker = in.i32();
    const double from = in.f64();
    const double to = in.f64();
    if (!in.ok()) {
        WriteLog("GPS track request of " + std::to_string(packet.size()) + " bytes is too short, dropped");
        return;
    }
    platform::ByteWriter answer;
    answer.u16(kOpTrack).i32(connection).i32(tracker);
    if (!std::isfinite(from) || !std::isfinite(to) || !platform::InCalendar(from) || !platform::InCalendar(to) ||
        to - from > kMaxTrackDays) {
        WriteLog("GPS track request for tracker " + std::to_string(tracker) +
                 " has no calendar span of at most 366 days, answered empty");
        core_.PutMainRing(kRingKind, answer.str());
        return;
    }
    const std::string folder = ArchiveFolder();
    const size_t header = HeaderSize(kDay);
    const size_t timeBytes = TimeByteCount(kDay);
    for (double d = std::floor(from); d <= std::floor(to); d += 1) {
        ArchiveTime day;
        if (!SplitArchiveTime(d, day)) continue;
        const std::string stem = DayStem("gps_", day);
        std::string index, records;
        const std::string indexPath = ArchiveFile(folder, stem, kIndexExt);
        const std::string recordPath = ArchiveFile(folder, stem, kRecordExt);
        if (!platform::FileExists(indexPath) || !platform::FileExists(recordPath)) continue;
        if (!platform::ReadWholeFile(indexPath, index) || !platform::ReadWholeFile(recordPath, records)) {
            WriteLog("GPS track: archive " + stem + " could not be read");
            continue;
        }
        for (size_t at = header; at + kIndexEntrySize <= index.size(); at += kIndexEntrySize) {
            platform::ByteReader e(std::string_view(index).substr(at, kIndexEntrySize));
            if (e.u8() != kIndexLead || e.u16() != kTrackType) continue;
            const int32_t offset = e.i32();
            if (offset < 0 || static_cast<size_t>(offset) + timeBytes + kTrackRecordSize > records.size()) {
                WriteLog("GPS track: a record of " + stem + " lies outside its file, skipped");
                continue;
            }
            platform::ByteReader r(std::string_view(records).substr(static_cast<size_t>(offset)));
            ArchiveTime t = day;
            if (!ReadTimeBytes(kDay, r, t)) continue;
            const std::string record = r.bytes(kTrackRecordSize);
            platform::ByteReader number(record);
            if (number.i32() != tracker) continue;
            const double when = d + platform::EncodeTime(t.hour % 24, t.minute % 60, t.second % 60, 0);
            if (when < from || when > to) continue;
            answer.f64(when).bytes(record.data() + 4, kTrackRecordSize - 4);
        }
    }
    core_.PutMainRing(kRingKind, answer.str());
}

void SoobThread::FetchMessages(std::string_view packet, AbsKind kind) {
    platform::ByteReader in(packet);
    in.skip(2);
    const int32_t link = in.i32();
    const int64_t first = in.i64();
    in.skip(8);
    const int32_t peer = in.i32();
    if (!in.ok()) {
        WriteLog("Message fetch of " + std::to_string(packet.size()) + " bytes is too short, dropped");
        return;
    }
    const std::string folder = ArchiveFolder();
    const std::string_view prefix = kind == AbsKind::Mes ? "mes_" : "mvd_";
    const int64_t bound = kind == AbsKind::Mes ? NextMesNumber() : NextMvdNumber();
    const size_t timeBytes = TimeByteCount(kDay);
    platform::ByteWriter messages;
    int32_t found = 0;
    int64_t lastIncluded = -1, lastExamined = -1;
    bool skipped = false;
    auto damaged = [&](int64_t i, const std::string& stem, const char* what) {
        WriteLog("Message " + std::to_string(i) + " of " + stem + ": " + what + ", skipped");
        skipped = true;
    };
    for (int64_t i = first < 0 ? 0 : first; i < bound && found < kMessagesPerFetch; ++i) {
        lastExamined = i;
        std::string entry;
        const std::string indexFile = folder + AbsIndexFileName(kind, i);
        if (!ReadAt(indexFile, AbsIndexPosition(i), kAbsIndexEntrySize, entry) || entry.size() < kAbsIndexEntrySize) {
            skipped = true;  // a gap
            continue;
        }
        platform::ByteReader e(entry);
        const int32_t indexOffset = e.i32();
        ArchiveTime day;
        day.year = e.u16();
        day.month = e.u8();
        day.day = e.u8();
        double date = 0;
        if (!platform::TryEncodeDate(day.year, day.month, day.day, date)) {
            skipped = true;  // a zero-filled gap
            continue;
        }
        const std::string stem = DayStem(prefix, day);
        std::string indexEntry;
        if (indexOffset < 0 ||
            !ReadAt(ArchiveFile(folder, stem, kIndexExt), indexOffset, kIndexEntrySize, indexEntry) ||
            indexEntry.size() < kIndexEntrySize) {
            damaged(i, stem, "no index entry");
            continue;
        }
        platform::ByteReader ie(indexEntry);
        if (ie.u8() != kIndexLead || ie.u16() != numbered::kType) {
            damaged(i, stem, "index entry of another record");
            continue;
        }
        const int32_t recordOffset = ie.i32();
        std::string record;
        if (recordOffset < 0 ||
            !ReadAt(ArchiveFile(folder, stem, kRecordExt), recordOffset, timeBytes + numbered::kSize, record) ||
            record.size() < timeBytes + numbered::kSize) {
            WriteLog("Error $0096");
            damaged(i, stem, "record outside its file");
            continue;
        }
        platform::ByteReader r(record);
        ArchiveTime t = day;
        ReadTimeBytes(kDay, r, t);
        const std::string block = r.bytes(numbered::kSize);
        // A message about the peer's own objects came from that peer (or is
        // about to reach it through its own desk): sending it back would make
        // the two servers pass it to each other for ever.
        if (platform::ByteReader(std::string_view(block).substr(numbered::kHigh, 4)).i32() == peer) {
            skipped = true;
            continue;
        }
        platform::ByteWriter message;
        message.u8(0xFF).u16(numbered::kType).u16(static_cast<uint16_t>(day.year)).u8(static_cast<uint8_t>(day.month))
            .u8(static_cast<uint8_t>(day.day)).u8(static_cast<uint8_t>(t.hour)).u8(static_cast<uint8_t>(t.minute))
            .u8(static_cast<uint8_t>(t.second)).bytes(block.data(), numbered::kName);
        const std::string poolPath = ArchiveFile(folder, stem, kPoolExt);
        if (!platform::FileExists(poolPath)) {
            message.zeros(4);
        } else {
            std::string pool;
            platform::ByteReader texts(std::string_view(block).substr(numbered::kName));
            if (!platform::ReadWholeFile(poolPath, pool) || !AppendTexts(pool, texts, message)) {
                damaged(i, stem, "texts outside the pool");
                continue;
            }
        }
        messages.bytes(message.str());
        ++found;
        lastIncluded = i;
    }
    if (found == 0 && !skipped) return;
    platform::ByteWriter answer;
    answer.u16(kOpMessages).i32(link).i32(found).i32(peer).i64(skipped ? lastExamined : lastIncluded)
        .bytes(messages.str());
    core_.PutMainRing(kRingKind, answer.str());
}

}  // namespace server
