/*
 * Keeps numbered counters in small files of fixed-size records, reading the file afresh at each
 * call instead of caching it. The public operations take the lock and then use Find, which reports
 * a key's value and place, and Store, which writes to that place. Both steps must happen under one
 * hold of the lock, or the place and the value could be out of date by the time of the write.
 */
#include "server/threads/abs_number_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/bytes.h"
#include "platform/fd_io.h"
#include "platform/paths.h"

namespace server {

using archive::AbsKind;
using archive::kStoreRecordSize;

namespace {

// O_CREAT applies to lookups too, so asking for a key in a missing file leaves an empty file
// behind.
int OpenStore(const std::string& path) {
    return ::open(platform::NativePath(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
}

}  // namespace

void AbsNumberStores::SetFolder(std::string folder) {
    std::lock_guard<std::mutex> g(lock_);
    folder_ = std::move(folder);
}

std::string AbsNumberStores::Folder() const {
    std::lock_guard<std::mutex> g(lock_);
    return folder_;
}

void AbsNumberStores::SetLog(LogFn log) {
    std::lock_guard<std::mutex> g(lock_);
    log_ = std::move(log);
}

// Takes no lock, because Find and Store call it with lock_ held and the mutex is not recursive.
// The parts are joined without a separator, so the folder must end with one.
std::string AbsNumberStores::FilePath(AbsKind kind) const {
    return folder_ + std::string(archive::StoreName(kind));
}

void AbsNumberStores::Log(std::string_view text) {
    if (log_) log_(text);
}

// Three outcomes: file unreadable (readable false), key absent (readable, keyAt -1, appendAt set),
// key found (keyAt and value set). The value is -1 in the first two, so callers that must tell
// them apart test readable or keyAt.
AbsNumberStores::Lookup AbsNumberStores::Find(AbsKind kind, int32_t key) {
    Lookup r;
    std::string path = FilePath(kind);
    int fd = OpenStore(path);
    if (fd < 0) {
        Log("Counter store " + std::string(archive::StoreName(kind)) + " cannot be opened");
        return r;
    }
    std::string bytes;
    bool ok = platform::PreadAll(fd, bytes);
    ::close(fd);
    if (!ok) {
        Log("Counter store " + std::string(archive::StoreName(kind)) + " cannot be read");
        return r;
    }
    r.readable = true;
    // Rounds down to whole records: a file of 30 bytes gives 24, so two records are searched, 6
    // bytes are ignored and appendAt is 24.
    size_t whole = bytes.size() / kStoreRecordSize * kStoreRecordSize;
    if (whole != bytes.size())
        Log("Counter store " + std::string(archive::StoreName(kind)) + ": " +
            std::to_string(bytes.size() - whole) + " trailing bytes ignored");
    r.appendAt = static_cast<int64_t>(whole);
    platform::ByteReader in(bytes.data(), whole);
    while (in.remaining() >= kStoreRecordSize) {
        size_t at = in.pos();
        int32_t k = in.i32();
        int64_t v = in.i64();
        if (k == key) {
            r.keyAt = static_cast<int64_t>(at);
            r.value = v;
            break;
        }
    }
    return r;
}

bool AbsNumberStores::Store(AbsKind kind, int32_t key, int64_t value, const Lookup& at) {
    int fd = OpenStore(FilePath(kind));
    if (fd < 0) {
        Log("Counter store " + std::string(archive::StoreName(kind)) + " cannot be opened");
        return false;
    }
    bool ok;
    // A known key has just its value rewritten in place; a new one gets a full record at appendAt,
    // over any partial tail.
    if (at.keyAt >= 0) {
        ok = platform::PwriteFully(
            fd, std::string_view(reinterpret_cast<const char*>(&value), sizeof value),
            at.keyAt + static_cast<int64_t>(archive::kStoreValueOffset));
    } else {
        platform::ByteWriter w;
        w.i32(key).i64(value);
        ok = platform::PwriteFully(fd, w.str(), at.appendAt);
    }
    // close can report a write error that the write itself did not, so it counts as a failure.
    if (::close(fd) != 0) ok = false;
    if (!ok) Log("Counter store " + std::string(archive::StoreName(kind)) + " cannot be written");
    return ok;
}

int64_t AbsNumberStores::Get(AbsKind kind, int32_t key) {
    std::lock_guard<std::mutex> g(lock_);
    return Find(kind, key).value;
}

bool AbsNumberStores::Has(AbsKind kind, int32_t key) {
    std::lock_guard<std::mutex> g(lock_);
    return Find(kind, key).keyAt >= 0;
}

bool AbsNumberStores::Set(AbsKind kind, int32_t key, int64_t value) {
    std::lock_guard<std::mutex> g(lock_);
    Lookup at = Find(kind, key);
    // After a failed read appendAt is still 0, and storing then would overwrite the file's first
    // record.
    if (!at.readable) return false;
    return Store(kind, key, value, at);
}

// A stored 41 returns 41 and leaves 42; an absent key returns 0 and leaves 1.
int64_t AbsNumberStores::TakeNext(AbsKind kind, int32_t key) {
    std::lock_guard<std::mutex> g(lock_);
    Lookup at = Find(kind, key);
    if (!at.readable) return -1;
    int64_t v = at.value < 0 ? 0 : at.value;
    // Adding 1 here would overflow, so the counter stops giving out numbers.
    if (v == INT64_MAX) return -1;
    // The number is handed out after its successor has been written; a failed write gives none.
    if (!Store(kind, key, v + 1, at)) return -1;
    return v;
}

bool AbsNumberStores::EnsureFiles() {
    std::lock_guard<std::mutex> g(lock_);
    bool ok = true;
    for (AbsKind kind : {AbsKind::Mes, AbsKind::Mvd}) {
        // A failure with the first file does not keep the second from being created.
        int fd = OpenStore(FilePath(kind));
        if (fd < 0) {
            ok = false;
            continue;
        }
        ::close(fd);
    }
    return ok;
}

}  // namespace server
