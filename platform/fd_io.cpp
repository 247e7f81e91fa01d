/*
 * Each function repeats a system call until the request is met, the file ends or an error comes,
 * counting the bytes already moved so that the next call starts behind them. The pread and pwrite
 * loops pass explicit offsets and leave the file position alone, while WriteFully advances it.
 */
#include "platform/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

bool WriteFully(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A zero return sets no errno of its own, so EIO gives the caller a reason.
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool PwriteFully(int fd, std::string_view bytes, int64_t at, size_t* written) {
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                             static_cast<off_t>(at + static_cast<int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (written) *written = done;
    return ok;
}

bool PreadUpTo(int fd, std::string& out, size_t n, int64_t at) {
    // pread fills the string directly, so it gets its full size first; both exits cut it to done:
    // 10 bytes asked with 4 left gives size 4.
    out.resize(n);
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd, out.data() + done, n - done,
                            static_cast<off_t>(at + static_cast<int64_t>(done)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            out.resize(done);
            return false;
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    out.resize(done);
    return true;
}

bool PreadAll(int fd, std::string& out) {
    out.clear();
    char buf[65536];
    int64_t at = 0;
    for (;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
        at += n;
    }
}

}  // namespace platform
