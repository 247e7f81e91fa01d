// The first line of a pipe, read without blocking on the loop: a password
// piped to the windowed desk (standard input not a terminal) is typed into
// the login form and confirmed, as the operator would, which is how scripts
// and tests start a windowed desk logged in.  A last line without its end
// counts; an empty line, an empty input, or more than kMaxLine bytes
// without a line end give nothing.
//
// Threads: the loop's.
#pragma once

#include <functional>
#include <string>

#include "platform/event_loop.h"

namespace desk {

class PipedLine {
public:
    static constexpr size_t kMaxLine = 1024;
    static constexpr int kPollMs = 50;

    // Takes over fd (switched to non-blocking reads, never closed); onLine
    // gets the line without its line end, once.
    PipedLine(platform::EventLoop& loop, int fd, std::function<void(std::string& line)> onLine);
    ~PipedLine();
    PipedLine(const PipedLine&) = delete;
    PipedLine& operator=(const PipedLine&) = delete;

    bool Done() const { return done_; }

private:
    void Poll();
    void Deliver(std::string line);
    void Finish();

    int fd_;
    std::function<void(std::string&)> onLine_;
    std::string pending_;
    bool done_ = false;
    platform::Timer timer_;
};

}  // namespace desk
