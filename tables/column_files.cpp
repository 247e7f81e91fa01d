/*
 * Does positioned reads, writes and length changes on files named by path, keeping descriptors
 * open between calls. ReadAt, WriteAt and Truncate go through Acquire, which gives a kept entry
 * from open_ or, once the process-wide count in g_kept has reached KeptBudget, a temporary one
 * that Release closes. Size answers from the entry's cached size when there is one, so WriteAt and
 * Truncate have to keep that current.
 */
#include "tables/column_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/fd_io.h"
#include "platform/paths.h"

namespace tables {

namespace {

std::atomic<int> g_kept{0};

// Half of the process's descriptor limit, kept within reason, so that
// sockets and other files always find descriptors.
int KeptBudget() {
    static const int budget = [] {
        struct rlimit rl;
        long soft = 1024;
        if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
            soft = static_cast<long>(rl.rlim_cur);
        // A limit of 1024 allows 512 kept files; a limit of 20 would allow 10 and is raised to 16.
        long b = soft / 2;
        if (b < 16) b = 16;
        if (b > 16384) b = 16384;
        return static_cast<int>(b);
    }();
    return budget;
}

int OpenNative(const std::string& path, bool create) {
    int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
    return ::open(platform::NativePath(path).c_str(), flags, 0644);
}

int64_t FdSize(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    return st.st_size;
}

}  // namespace

ColumnFiles::~ColumnFiles() { CloseAll(); }

ColumnFiles::Entry* ColumnFiles::Acquire(const std::string& path, bool create, Entry& temp) {
    auto it = open_.find(path);
    if (it != open_.end()) return &it->second;
    int fd = OpenNative(path, create);
    if (fd < 0) return nullptr;
    Entry e;
    e.fd = fd;
    e.size = FdSize(fd);
    if (e.size < 0) {
        ::close(fd);
        return nullptr;
    }
    // Counting first and comparing the earlier value keeps tables on different threads from both
    // taking the last slot; the one that comes too late gives its count back. The returned pointer
    // lasts until the entry is erased, since unordered_map does not move its elements.
    if (g_kept.fetch_add(1) < KeptBudget()) {
        return &open_.emplace(path, e).first->second;
    }
    g_kept.fetch_sub(1);
    temp = e;
    return &temp;
}

void ColumnFiles::Release(Entry* e, Entry& temp) {
    if (e == &temp && temp.fd >= 0) {
        ::close(temp.fd);
        temp.fd = -1;
    }
}

bool ColumnFiles::WriteAt(const std::string& path, int64_t offset, std::string_view bytes, bool create) {
    Entry temp;
    Entry* e = Acquire(path, create, temp);
    if (!e) return false;
    size_t done = 0;
    bool ok = platform::PwriteFully(e->fd, bytes, offset, &done);
    // Goes by the bytes stored, not the bytes asked for: 3 of 8 bytes written at offset 100 give
    // an end of 103.
    int64_t end = offset + static_cast<int64_t>(done);
    if (end > e->size) e->size = end;
    Release(e, temp);
    return ok;
}

bool ColumnFiles::ReadAt(const std::string& path, int64_t offset, size_t n, std::string& out) {
    out.clear();
    Entry temp;
    Entry* e = Acquire(path, false, temp);
    if (!e) return false;
    bool ok = platform::PreadUpTo(e->fd, out, n, offset);
    Release(e, temp);
    return ok;
}

bool ColumnFiles::Truncate(const std::string& path, int64_t length) {
    Entry temp;
    Entry* e = Acquire(path, false, temp);
    if (!e) return false;
    bool ok = ::ftruncate(e->fd, static_cast<off_t>(length)) == 0;
    if (ok) e->size = length;
    Release(e, temp);
    return ok;
}

bool ColumnFiles::CreateZeroed(const std::string& path, int64_t length) {
    // A kept entry has to go first, because its cached size would not follow the new length.
    Forget(path);
    int fd = ::open(platform::NativePath(path).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::ftruncate(fd, static_cast<off_t>(length)) == 0;
    if (::close(fd) != 0) ok = false;
    return ok;
}

int64_t ColumnFiles::Size(const std::string& path) {
    auto it = open_.find(path);
    if (it != open_.end()) return it->second.size;
    return platform::FileSize(path);
}

bool ColumnFiles::Exists(const std::string& path) {
    // A kept file counts as existing without a look at the disk, so Forget must come before a
    // removal.
    return open_.count(path) != 0 || platform::FileExists(path);
}

void ColumnFiles::Forget(const std::string& path) {
    auto it = open_.find(path);
    if (it == open_.end()) return;
    ::close(it->second.fd);
    g_kept.fetch_sub(1);
    open_.erase(it);
}

void ColumnFiles::CloseAll() {
    for (auto& [path, e] : open_) {
        ::close(e.fd);
        g_kept.fetch_sub(1);
    }
    open_.clear();
}

}  // namespace tables
