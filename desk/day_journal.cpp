// The day journal: opening a day from its files, applying the server's
// increments to the copy and the files, listing the day's messages and
// drawing the events grid.  Layouts: tables/archive_format.h.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <mutex>

#include "desk/cl.h"
#include "desk/desk_main.h"
#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "platform/fd_io.h"
#include "platform/paths.h"
#include "tables/archive_format.h"

namespace desk {

namespace {

// The stem takes 1 length byte and 30 characters, the pairs 3 * 8 bytes: 31 + 24 = 55. The bytes
// of the pieces start right after this head.
constexpr size_t kIncrementHeadSize = 55;  // String[30] stem, then three (offset, length) pairs
// This is a length value in an increment, not a byte count. In the third pair it changes no bytes
// and only asks for a rebuild when rows are listed.
constexpr int32_t kNoSuchFile = -2;
constexpr int kWeekdayText = 107;          // texts 107..113: Sunday..Saturday

// A positive length says how many bytes follow for this file, 0 says the server's file is empty,
// and a negative length leaves the copy and the file as they are.
struct Piece {
    int32_t offset = 0;
    int32_t length = 0;
};

// Sunday 1 .. Saturday 7 of a calendar time.
int WeekdayOf(double t) {
    const int64_t d = static_cast<int64_t>(std::floor(t));
    // Adding 7 keeps the remainder non-negative for days before day 0, and adding 6 lines up the
    // week. Day 0, a Saturday, gives 13 % 7 + 1 = 7; day 1 gives 14 % 7 + 1 = 1, Sunday; day -1
    // gives 6, Friday.
    return static_cast<int>(((d % 7) + 7 + 6) % 7) + 1;
}

}  // namespace

void DeskMain::ReadIndexHeader() {
    Stru_BaseSoob& b = BaseSoob;
    // On an empty, unknown or truncated header the method returns before it sets anything, so the
    // fields keep the values of the last good header.
    if (b.Index.empty()) return;
    platform::ByteReader r(b.Index);
    const uint8_t g = r.u8();
    if (g < archive::kYear || g > archive::kMinute) return;
    if (b.Index.size() < archive::HeaderSize(g)) return;
    b.Granularity = g;
    b.year = static_cast<int16_t>(r.u16());
    b.HeaderSize = static_cast<uint8_t>(archive::HeaderSize(g));
    // Only the parts that the granularity covers are stored. An index by day sets year, month and
    // day, while hour and minute keep their earlier values.
    if (g >= archive::kMonth) b.month = r.u8();
    if (g >= archive::kDay) b.day = r.u8();
    if (g >= archive::kHour) b.hour = r.u8();
    if (g >= archive::kMinute) b.minute = r.u8();
}

void DeskMain::LoadDay(double day) {
    std::lock_guard<tables::TableLock> g(TableLock());
    Stru_BaseSoob& b = BaseSoob;
    b.Open = 0;
    b.Name = "mvd_" + platform::FormatYmd(day);
    DateLabel = platform::FormatDate(day);
    // WeekdayOf counts from 1, hence the - 1: Sunday takes text 107 and Saturday text 113.
    StatusPanel2 = Texts[kWeekdayText + WeekdayOf(day) - 1];
    const std::string stem = WorkDir + JournalFolder + b.Name;
    // Both arrays run in the order pool, records, index, the same order in which an increment
    // lists its pieces.
    std::string* copies[] = {&b.Pool, &b.Records, &b.Index};
    const std::string_view exts[] = {archive::kPoolExt, archive::kRecordExt, archive::kIndexExt};
    for (int k = 0; k < 3; ++k) {
        // Clearing before the existence check keeps the previous day's bytes from staying under
        // the new day's name when a file is missing.
        copies[k]->clear();
        const std::string file = stem + std::string(exts[k]);
        if (platform::FileExists(file)) platform::ReadWholeFile(file, *copies[k]);
    }
    ReadIndexHeader();
    if (b.Index.empty()) StatusPanel1 = "0";
    b.Open = 1;
    b.Rebuild = 1;
}

// Writes a piece into the day's file at its offset (created when missing);
// cut: the file ends after the piece.
bool DeskMain::WritePiece(std::string_view ext, int64_t offset, std::string_view bytes, bool cut) {
    const std::string file = platform::NativePath(WorkDir + JournalFolder + BaseSoob.Name + std::string(ext));
    // The file is opened without truncation, so bytes outside the piece survive unless `cut` asks
    // for their removal.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = bytes.empty() || platform::PwriteFully(fd, bytes, offset);
    // With empty bytes at offset 0 this cuts the file to nothing, which is how a piece of length 0
    // empties it.
    if (ok && cut) ok = ::ftruncate(fd, static_cast<off_t>(offset + static_cast<int64_t>(bytes.size()))) == 0;
    ::close(fd);
    return ok;
}

void DeskMain::ApplyJournalIncrement(std::string_view body) {
    std::lock_guard<tables::TableLock> g(TableLock());
    Stru_BaseSoob& b = BaseSoob;
    platform::ByteReader r(body);
    const std::string stem = r.shortString(kDayStemMax);
    Piece pieces[3];  // ".fm8", ".fp8", ".fz8"
    for (Piece& p : pieces) {
        p.offset = r.i32();
        p.length = r.i32();
    }
    if (!r.ok()) return;
    // An increment counts only for the day now loaded. One that arrives after the user has
    // switched days names another stem and is ignored.
    if (Tables.All().empty() || stem != b.Name) return;
    std::string* copies[] = {&b.Pool, &b.Records, &b.Index};
    const std::string_view exts[] = {archive::kPoolExt, archive::kRecordExt, archive::kIndexExt};
    // Every piece is checked before any is applied: an offset outside the
    // copy or bytes past the body skip the whole increment.
    size_t need = kIncrementHeadSize;
    for (int k = 0; k < 3; ++k) {
        const Piece& p = pieces[k];
        if (p.length <= 0) continue;
        // An offset equal to the copy's size is an append and is allowed; a larger one would leave
        // a gap. With a copy of 100 bytes, offset 100 passes and 101 drops the increment.
        if (p.offset < 0 || static_cast<size_t>(p.offset) > copies[k]->size()) return;
        need += static_cast<size_t>(p.length);
    }
    if (need > body.size()) return;
    // The bytes of the pieces lie back to back after the head, and only a piece with a positive
    // length takes up room, so `at` moves in that branch alone.
    size_t at = kIncrementHeadSize;
    for (int k = 0; k < 3; ++k) {
        const Piece& p = pieces[k];
        std::string& copy = *copies[k];
        if (p.length > 0) {
            std::string_view bytes = body.substr(at, static_cast<size_t>(p.length));
            at += bytes.size();
            // A piece at offset 0 that is at least as long as the copy needs no cut, because the
            // overlay below then replaces every old byte. A copy of 700 bytes and a piece of 300
            // take this branch and end at 300.
            if (p.offset == 0 && bytes.size() < copy.size()) {
                // The server's file is shorter than the copy: it came whole.
                copy.assign(bytes);
                WritePiece(exts[k], 0, bytes, true);
                b.Rebuild = 1;
                continue;
            }
            // Growing first makes the replacement one for one. A copy of 100 bytes with 20 new
            // ones at offset 90 grows to 110, and bytes 90 to 109 are overwritten.
            if (copy.size() < static_cast<size_t>(p.offset) + bytes.size())
                copy.resize(static_cast<size_t>(p.offset) + bytes.size());
            copy.replace(static_cast<size_t>(p.offset), bytes.size(), bytes);
            WritePiece(exts[k], p.offset, bytes, false);
            // New bytes bring new entries (or the records and texts of
            // listed ones): the events list is rebuilt at once, else what
            // arrives while the day is open would wait for the next day
            // change or selection.
            b.Rebuild = 1;
        } else if (p.length == 0) {
            // The server's file is empty: so are the copy and the file.
            const bool had = !copy.empty();
            copy.clear();
            // The file is touched only when the copy held something, so repeated reports of an
            // empty file cause no repeated writes.
            if (had) WritePiece(exts[k], 0, {}, true);
            b.Rebuild = 1;
        }
    }
    if (pieces[2].length == kNoSuchFile && !b.Rows.empty()) b.Rebuild = 1;
    // The increment may have brought or changed the index header, and the step below needs the
    // current HeaderSize.
    ReadIndexHeader();
    const Piece& z = pieces[2];
    if (z.offset != 0 && pieces[1].offset != 0 && z.length > 0 && b.HeaderSize > 0) {
        // Lead bytes only on the entry grid (header, then 7-byte entries).
        const int64_t h = b.HeaderSize;
        // This rounds up to the next entry start. With a header of 5, entries start at 5, 12 and
        // 19; a piece at offset 14 gives 5 + (15 / 7) * 7 = 19, and one at 12 stays at 12.
        int64_t p = z.offset <= h ? h : h + ((z.offset - h + 6) / 7) * 7;
        const int64_t end = std::min<int64_t>(int64_t{z.offset} + z.length, static_cast<int64_t>(b.Index.size()));
        for (; p < end; p += static_cast<int64_t>(archive::kIndexEntrySize))
            b.Index[static_cast<size_t>(p)] = static_cast<char>(archive::kIndexLead);
    }
}

std::string DeskMain::ReadTimeBytes(uint8_t granularity, int64_t offset) const {
    const size_t n = archive::TimeByteCount(granularity);
    const std::string& rec = BaseSoob.Records;
    // The sign is tested before the cast, which would make a negative offset huge. An empty result
    // means the offset was unusable, and DrawEventCell relies on that.
    if (offset < 0 || static_cast<size_t>(offset) + n > rec.size()) return {};
    return rec.substr(static_cast<size_t>(offset), n);
}

std::string DeskMain::ReadShortString(int64_t offset) const {
    const std::string& pool = BaseSoob.Pool;
    if (offset < 0 || static_cast<size_t>(offset) >= pool.size()) return {};
    const size_t len = static_cast<uint8_t>(pool[static_cast<size_t>(offset)]);
    // The offset is at most size - 1 here, so the start is at most the pool's size, which substr
    // accepts and answers with an empty string.
    return pool.substr(static_cast<size_t>(offset) + 1, len);  // up to the pool's end
}

void DeskMain::RebuildEvents() {
    std::lock_guard<tables::TableLock> g(TableLock());
    Stru_BaseSoob& b = BaseSoob;
    // The flag is cleared under the same lock that an increment takes, so one applied after this
    // rebuild raises it again and is not lost.
    b.Rebuild = 0;
    const std::string& idx = b.Index;
    const size_t h = b.HeaderSize;
    std::vector<int32_t> rows;
    if (idx.size() + 1 > h) rows.reserve((idx.size() + 1 - h) / archive::kIndexEntrySize);
    size_t pos = h;
    // A HeaderSize of 0 means that no valid index header has been read yet, so there is no known
    // place to start and the list stays empty.
    while (h > 0 && pos + 1 < idx.size()) {
        // When no lead byte stands where an entry should begin, the scan jumps to the next one, so
        // a damaged stretch costs its own entries and not the rest of the day.
        if (static_cast<uint8_t>(idx[pos]) != archive::kIndexLead) {
            const size_t next = idx.find(static_cast<char>(archive::kIndexLead), pos);
            if (next == std::string::npos) break;
            pos = next;
        }
        if (pos + archive::kIndexEntrySize > idx.size()) break;  // whole entries only
        const size_t entry = pos;
        // The position moves on before the filter runs, since its `continue` would otherwise meet
        // the same entry forever.
        pos += archive::kIndexEntrySize;
        platform::ByteReader r(std::string_view(idx).substr(entry + 1));
        const uint16_t type = r.u16();
        const int32_t offset = r.i32();
        // The filter judges only numbered entries. Entries of other types stay in the list, and
        // DrawEventCell leaves their rows blank.
        if (type == archive::numbered::kType && OnObjectFilter) {
            const size_t block = static_cast<size_t>(offset) + archive::TimeByteCount(b.Granularity);
            if (offset < 0 || block + archive::numbered::kSize > b.Records.size()) continue;
            platform::ByteReader br(std::string_view(b.Records).substr(block));
            br.seek(archive::numbered::kLow);
            const uint32_t low = br.u32();
            const uint32_t high = br.u32();
            // The object number is stored as two 32-bit halves, low one first: low 5 and high 1
            // give 4294967301.
            const int64_t object = static_cast<int64_t>((uint64_t{high} << 32) | low);
            if (object != SelectedObject) continue;
        }
        // A row keeps the byte position of its entry in the index, not the entry's data, so
        // drawing reads the current copies.
        rows.push_back(static_cast<int32_t>(entry));
    }
    b.Rows = std::move(rows);
    // The grid has a title row and at least one more. Three events give 4 rows with row 3
    // selected; none give 2 rows with the blank row 1 selected.
    EventRowCount = std::max<int32_t>(2, static_cast<int32_t>(b.Rows.size()) + 1);
    EventSelectedRow = EventRowCount - 1;
}

void DeskMain::DrawEventCell(int col, int row, platform::ui::CellView& view) const {
    static const char* const kTitles[] = {"№", "Время источника", "Время локальное", "Наименование объекта",
                                          "Описание", "Охранное агенство", "Город"};
    if (col < 0 || col > 6) return;
    if (row == 0) {
        view.SetText(platform::W(kTitles[col]), platform::ui::kColorDefault, 2, 1);
        return;
    }
    std::lock_guard<tables::TableLock> g(const_cast<DeskMain*>(this)->TableLock());
    const Stru_BaseSoob& b = BaseSoob;
    if (row < 1 || static_cast<size_t>(row) > b.Rows.size()) return;
    const size_t entry = static_cast<size_t>(b.Rows[static_cast<size_t>(row - 1)]);
    // The rows can be older than the index: an increment may have shortened it while the rebuild
    // is still pending, so the stored position is checked again.
    if (entry + archive::kIndexEntrySize > b.Index.size()) return;
    platform::ByteReader r(std::string_view(b.Index).substr(entry + 1));
    const uint16_t type = r.u16();
    const int32_t offset = r.i32();
    if (type != archive::numbered::kType) return;
    const std::string times = ReadTimeBytes(b.Granularity, offset);
    const size_t block = static_cast<size_t>(offset) + times.size();
    // A negative offset yields empty times, and that test comes first, so the block position
    // computed from it is never used.
    if (times.empty() || block + archive::numbered::kSize > b.Records.size()) return;
    std::string_view blk = std::string_view(b.Records).substr(block, archive::numbered::kSize);
    const uint8_t kind = static_cast<uint8_t>(blk[archive::numbered::kKind]);
    view.background = kind == 1 ? platform::ui::kRed : platform::ui::kWhite;
    const platform::ui::Color ink = kind == 1 ? platform::ui::kWhite : platform::ui::kBlack;
    auto text = [&](size_t at) {
        platform::ByteReader tr(blk.substr(at));
        // The block holds a position in the text pool, not the text itself. A position outside the
        // pool shows as an empty cell.
        return ReadShortString(tr.i32());
    };
    auto when = [&](size_t shiftAt) -> std::string {
        const size_t n = times.size();
        // The time bytes end with the second, preceded by minute and hour as far as they are
        // stored; the rest comes from the index header. Two bytes 30 and 15 under a header hour of
        // 14 give 14:30:15.
        const int hour = n >= 3 ? static_cast<uint8_t>(times[n - 3]) : b.hour;
        const int minute = n >= 2 ? static_cast<uint8_t>(times[n - 2]) : b.minute;
        const int second = static_cast<uint8_t>(times[n - 1]);
        double date = 0;
        if (!platform::TryEncodeDate(b.year, b.month, b.day, date) || hour > 23 || minute > 59 || second > 59)
            return {};
        const int shift = static_cast<int8_t>(blk[shiftAt]);
        // The shift is a signed number of hours and may cross midnight: byte 0xFD is -3, which
        // turns 01:00 into 22:00 of the day before.
        return platform::FormatDateTime(date + platform::EncodeTime(hour, minute, second, 0) + shift / 24.0);
    };
    switch (col) {
    // This is the position in the list as shown, so the numbers change when the object filter
    // does.
    case 0: view.SetText(std::to_string(row), ink); break;
    case 1: view.SetText(when(archive::numbered::kPosterShift), ink); break;
    case 2: view.SetText(when(archive::numbered::kOwnShift), ink); break;
    case 3: view.SetText(text(archive::numbered::kName), ink); break;
    case 4: view.SetText(text(archive::numbered::kText), ink); break;
    case 5: view.SetText(text(archive::numbered::kAgency), ink); break;
    case 6: view.SetText(text(archive::numbered::kCity), ink); break;
    default: break;
    }
}

}  // namespace desk
