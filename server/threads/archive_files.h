// SoobArchive: one archive trio opened for appending (layouts in
// archive_format.h), and the absolute index file writer.  Used only on the
// archive thread, which is the only writer of these files; readers on other
// threads open the files themselves and never lock.
//
// Opening for writing:
// - all three files exist: each is opened and appended to at its end;
// - none exists: ".fp8" and ".fm8" are created empty, then ".fz8" with its
//   header, so a trio never has an index without its record and pool files;
// - some exist and some are missing: the trio is incomplete.  The non-empty
//   survivors are kept aside under the name plus ".asideN" (the first N that
//   is free), a line is logged, and a fresh trio is started.  Nothing else
//   ever moves a trio: damage met while reading is skipped, because index
//   files and desks point into the trio.
//
// Appends are gathered in memory and written by Flush (and Close, and when
// a quarter of a megabyte waits): one write per file for a burst of records
// instead of one per record and file.  The record and pool bytes go out
// before the index entries that point at them, so a reader never meets an
// entry past the end of its records.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tables/archive_format.h"

namespace server {

class SoobArchive {
public:
    using LogFn = std::function<void(std::string_view)>;

    SoobArchive() = default;
    SoobArchive(const SoobArchive&) = delete;
    SoobArchive& operator=(const SoobArchive&) = delete;
    ~SoobArchive() { Close(); }

    // Opens or creates folder + stem's trio; a new ".fz8" gets the header of
    // the granularity and the time.  False when a file cannot be opened or
    // created (nothing stays open).
    bool Open(std::string_view folder, std::string_view stem, uint8_t granularity,
              const archive::ArchiveTime& when, const LogFn& log);
    // Writes what waits; false when a write fails (the trio is closed then,
    // and what waited is lost).
    bool Flush();
    // Flushes (a failure is logged) and closes.
    void Close();
    bool IsOpen() const { return index_ >= 0; }
    // Open on that folder's trio of that stem and granularity.
    bool IsOpenOn(std::string_view folder, std::string_view stem, uint8_t granularity) const {
        return IsOpen() && folder_ == folder && stem_ == stem && granularity_ == granularity;
    }

    // Current lengths, with what waits to be written; -1 when not open.
    int64_t IndexEnd() const;
    int64_t RecordEnd() const;

    bool AppendIndex(std::string_view bytes);
    bool AppendRecord(std::string_view bytes);
    // Puts a text (cut to 255 characters) into the pool and gives the offset
    // of its length byte; with reuse, an equal text already in the pool gives
    // that one's offset.  -1 when the pool cannot be read or written.
    int64_t AppendText(std::string_view text, bool reuse, const LogFn& log);

private:
    static constexpr size_t kMaxWaiting = 256 * 1024;
    bool Opened(std::string_view folder, std::string_view stem, uint8_t granularity, const LogFn& log);
    bool FlushOne(int fd, std::string& waiting, int64_t& size);
    void CloseFds();
    bool FlushIfFull();

    int index_ = -1;
    int records_ = -1;
    int pool_ = -1;
    // What waits for each file, and each file's length on disk.
    std::string indexWaiting_, recordsWaiting_, poolWaiting_;
    int64_t indexSize_ = 0, recordsSize_ = 0, poolSize_ = 0;
    LogFn log_;
    std::string folder_;
    std::string stem_;
    uint8_t granularity_ = 0;
};

// Writes the 8-byte entry of absolute number n (n >= 0) into its index file
// in the folder (created when missing).
bool WriteAbsIndexEntry(std::string_view folder, archive::AbsKind kind, int64_t n,
                        int32_t indexOffset, const archive::ArchiveTime& day);

}  // namespace server
