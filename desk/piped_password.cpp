/*
 * Polls a descriptor on a timer, gathers bytes up to the first newline, hands that line to a
 * callback and stops. Deliver and Finish are the two ways out of Poll: both leave done_ set, the
 * timer off and the gathered bytes overwritten.
 */
#include "desk/piped_password.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace desk {

PipedLine::PipedLine(platform::EventLoop& loop, int fd, std::function<void(std::string&)> onLine)
    : fd_(fd), onLine_(std::move(onLine)), timer_(loop, kPollMs, [this] { Poll(); }) {
    const int flags = ::fcntl(fd_, F_GETFL);
    // A blocking read would stall the loop, so without the switch no line is ever delivered.
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) < 0) {
        done_ = true;
        timer_.SetEnabled(false);
        return;
    }
    timer_.SetEnabled(true);
}

PipedLine::~PipedLine() {
    timer_.SetEnabled(false);
    pending_.assign(pending_.size(), '\0');
}

void PipedLine::Finish() {
    done_ = true;
    timer_.SetEnabled(false);
    pending_.assign(pending_.size(), '\0');
    pending_.clear();
}

void PipedLine::Deliver(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Comes before the callback, so a callback that runs the loop cannot cause a second delivery.
    Finish();
    if (!line.empty() && onLine_) onLine_(line);
    line.assign(line.size(), '\0');
}

void PipedLine::Poll() {
    if (done_) return;
    char buf[256];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            pending_.append(buf, static_cast<size_t>(n));
            std::fill(buf, buf + n, '\0');
            // A line of 1024 bytes passes and 1025 is dropped; a trailing carriage return counts
            // too.
            const size_t end = pending_.find('\n');
            if (end != std::string::npos)
                return end > kMaxLine ? Finish() : Deliver(pending_.substr(0, end));
            if (pending_.size() > kMaxLine) return Finish();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // more later
        // End of input (or a failed read): a last line without its end counts.
        return Deliver(pending_);
    }
}

}  // namespace desk
