/*
 * Buffers index, record and pool bytes for one open archive trio and appends them to its three
 * files. Open picks between continuing a trio and starting a new one, and Opened then takes the
 * file lengths from which later offsets are counted. An append returns or implies an offset that
 * already includes the waiting bytes, so callers can link entries before anything is on disk. A
 * failed flush closes the trio, after which appends fail until Open is called again.
 */
#include "server/threads/archive_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fd_io.h"
#include "platform/paths.h"

namespace server {

using namespace archive;

namespace {

// Gives -1 for a descriptor that never opened as well as for a failed fstat, so Opened can test
// all three files in one place.
int64_t SizeOf(int fd) {
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    return st.st_size;
}

// Without O_CREAT a file that has vanished since the existence check gives -1 rather than a new
// empty one. Read access is needed because AppendText reads the pool back through this descriptor.
int OpenAppend(const std::string& path) {
    return ::open(platform::NativePath(path).c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
}

// O_TRUNC drops whatever still bears the name, so KeepAside has to run before this.
int CreateEmpty(const std::string& path) {
    return ::open(platform::NativePath(path).c_str(), O_RDWR | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC,
                  0644);
}

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Moves the survivors of an incomplete trio aside, under the first free
// ".asideN" suffix shared by the three names.
std::string KeepAside(std::string_view folder, std::string_view stem) {
    // One number serves all three files, so the survivors of a trio stay recognisable as a set: if
    // only the pool has an ".aside1", all of them get ".aside2".
    const std::string_view exts[3] = {kIndexExt, kRecordExt, kPoolExt};
    int n = 1;
    for (;; ++n) {
        bool taken = false;
        for (auto ext : exts)
            taken |= platform::FileExists(ArchiveFile(folder, stem, ext) + ".aside" +
                                          std::to_string(n));
        if (!taken) break;
    }
    std::string kept;
    for (auto ext : exts) {
        std::string path = ArchiveFile(folder, stem, ext);
        int64_t size = platform::FileSize(path);
        // A negative size means the file is one of the missing ones.
        if (size < 0) continue;
        if (size == 0) {
            platform::DeleteFileAt(path);
            continue;
        }
        std::string aside = path + ".aside" + std::to_string(n);
        if (platform::RenameFileAt(path, aside)) {
            if (!kept.empty()) kept += ", ";
            kept += std::string(stem) + std::string(ext) + ".aside" + std::to_string(n);
        }
    }
    return kept;
}

}  // namespace


// The previous trio is flushed and closed first, so a false return also leaves that one closed.
bool SoobArchive::Open(std::string_view folder, std::string_view stem, uint8_t granularity,
                       const ArchiveTime& when, const LogFn& log) {
    Close();
    std::string fz8 = ArchiveFile(folder, stem, kIndexExt);
    std::string fp8 = ArchiveFile(folder, stem, kRecordExt);
    std::string fm8 = ArchiveFile(folder, stem, kPoolExt);
    bool hasIndex = platform::FileExists(fz8);
    bool hasRecords = platform::FileExists(fp8);
    bool hasPool = platform::FileExists(fm8);

    if (hasIndex && hasRecords && hasPool) {
        index_ = OpenAppend(fz8);
        records_ = OpenAppend(fp8);
        pool_ = OpenAppend(fm8);
        return Opened(folder, stem, granularity, log);
    }

    if (hasIndex || hasRecords || hasPool) {
        std::string missing;
        if (!hasIndex) missing += std::string(kIndexExt) + " ";
        if (!hasRecords) missing += std::string(kRecordExt) + " ";
        if (!hasPool) missing += std::string(kPoolExt) + " ";
        std::string kept = KeepAside(folder, stem);
        if (log)
            log("Archive " + std::string(stem) + " incomplete (missing " + missing +
                "); " + (kept.empty() ? std::string("nothing to keep") : "kept as " + kept) +
                "; new trio started");
    }

    records_ = CreateEmpty(fp8);
    pool_ = CreateEmpty(fm8);
    if (records_ < 0 || pool_ < 0) {
        Close();
        return false;
    }
    // The index comes last, so an interruption before this point leaves no index behind. Its
    // header is written at once instead of waiting in memory, so the length taken in Opened
    // already counts it.
    index_ = CreateEmpty(fz8);
    if (index_ < 0 || !platform::WriteFully(index_, IndexHeader(granularity, when))) {
        Close();
        return false;
    }
    return Opened(folder, stem, granularity, log);
}

// Lengths are read from the files only here; afterwards FlushOne advances them. That holds only
// while nobody else appends to the trio.
bool SoobArchive::Opened(std::string_view folder, std::string_view stem, uint8_t granularity,
                         const LogFn& log) {
    indexSize_ = SizeOf(index_);
    recordsSize_ = SizeOf(records_);
    poolSize_ = SizeOf(pool_);
    if (indexSize_ < 0 || recordsSize_ < 0 || poolSize_ < 0) {
        CloseFd(index_);
        CloseFd(records_);
        CloseFd(pool_);
        return false;
    }
    folder_ = folder;
    stem_ = stem;
    granularity_ = granularity;
    log_ = log;
    return true;
}

// The buffer is emptied on failure too, so bytes that may be partly written are not sent twice.
// The length advances only after a complete write.
bool SoobArchive::FlushOne(int fd, std::string& waiting, int64_t& size) {
    if (waiting.empty()) return true;
    const bool ok = fd >= 0 && platform::WriteFully(fd, waiting);
    if (ok) size += static_cast<int64_t>(waiting.size());
    waiting.clear();
    return ok;
}

bool SoobArchive::Flush() {
    if (!IsOpen()) return true;
    // Records and texts first: an index entry never points past them.
    bool ok = FlushOne(records_, recordsWaiting_, recordsSize_);
    ok = FlushOne(pool_, poolWaiting_, poolSize_) && ok;
    // Skipped when records or pool failed, since the entries could point at bytes that were not
    // stored.
    ok = ok && FlushOne(index_, indexWaiting_, indexSize_);
    if (!ok) {
        // Logged before CloseFds, which clears both the log function and the stem.
        if (log_) log_("Archive " + stem_ + ": write failed, the records of this pass are not all stored");
        indexWaiting_.clear();
        poolWaiting_.clear();
        CloseFds();
    }
    return ok;
}

// The limit applies to the three buffers together. True below it means only that the bytes are
// waiting, not that they are stored.
bool SoobArchive::FlushIfFull() {
    if (indexWaiting_.size() + recordsWaiting_.size() + poolWaiting_.size() < kMaxWaiting) return true;
    return Flush();
}

void SoobArchive::Close() {
    Flush();
    CloseFds();
}

void SoobArchive::CloseFds() {
    CloseFd(index_);
    CloseFd(records_);
    CloseFd(pool_);
    indexWaiting_.clear();
    recordsWaiting_.clear();
    poolWaiting_.clear();
    folder_.clear();
    stem_.clear();
    granularity_ = 0;
    log_ = nullptr;
}

// This is the offset the next AppendIndex will fill: 1,000 bytes on disk and 14 waiting give
// 1,014.
int64_t SoobArchive::IndexEnd() const {
    return IsOpen() ? indexSize_ + static_cast<int64_t>(indexWaiting_.size()) : -1;
}
int64_t SoobArchive::RecordEnd() const {
    return IsOpen() ? recordsSize_ + static_cast<int64_t>(recordsWaiting_.size()) : -1;
}

// Any append can trigger a flush, so a record and its texts must be appended before the index
// entry that points at them.
bool SoobArchive::AppendIndex(std::string_view bytes) {
    if (index_ < 0) return false;
    indexWaiting_.append(bytes);
    return FlushIfFull();
}

bool SoobArchive::AppendRecord(std::string_view bytes) {
    if (records_ < 0) return false;
    recordsWaiting_.append(bytes);
    return FlushIfFull();
}

int64_t SoobArchive::AppendText(std::string_view text, bool reuse, const LogFn& log) {
    if (pool_ < 0) return -1;
    if (text.size() > kMaxPoolText) text = text.substr(0, kMaxPoolText);
    // Reuse compares with the pool on disk: what waits goes there first.
    if (reuse && !FlushOne(pool_, poolWaiting_, poolSize_)) {
        Flush();
        CloseFds();
        return -1;
    }
    // Taken before the text is added, this is where its length byte will land: after "ab" and
    // "cde" (3 + 4 bytes) the next text starts at 7.
    int64_t end = poolSize_ + static_cast<int64_t>(poolWaiting_.size());
    if (reuse && end > 0) {
        std::string pool;
        if (!platform::PreadUpTo(pool_, pool, static_cast<size_t>(end), 0)) return -1;
        size_t p = 0;
        // Walks from length byte to length byte, so a match is found only at the start of a stored
        // text, never inside one. The first equal text wins.
        while (p < pool.size()) {
            size_t len = static_cast<uint8_t>(pool[p]);
            if (p + 1 + len > pool.size()) {
                if (log)
                    log("Archive " + stem_ + std::string(kPoolExt) + ": text at " +
                        std::to_string(p) + " runs past the end, not compared");
                break;
            }
            if (len == text.size() && std::memcmp(pool.data() + p + 1, text.data(), len) == 0)
                return static_cast<int64_t>(p);
            p += 1 + len;
        }
        end = static_cast<int64_t>(pool.size());
    }
    // An empty text is stored as a single zero length byte and has an offset like any other.
    poolWaiting_ += static_cast<char>(static_cast<uint8_t>(text.size()));
    poolWaiting_.append(text);
    if (!FlushIfFull()) return -1;
    return end;
}

// Opened without O_TRUNC, so the other entries in the file survive. Writing beyond the current end
// leaves zero bytes in between, which FetchMessages takes as a gap.
bool WriteAbsIndexEntry(std::string_view folder, AbsKind kind, int64_t n, int32_t indexOffset,
                        const ArchiveTime& day) {
    if (n < 0) return false;
    std::string path = std::string(folder) + AbsIndexFileName(kind, n);
    int fd = ::open(platform::NativePath(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = platform::PwriteFully(fd, AbsIndexEntry(indexOffset, day), AbsIndexPosition(n));
    if (::close(fd) != 0) ok = false;
    return ok;
}

}  // namespace server
