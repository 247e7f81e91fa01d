// The log-line writer: one line per entry, "dd.mm.yyyy H:mm:ss - text" and
// CR LF, appended to a named file (opened, written and closed per line).
// A failure to write loses the entry and is not reported, like the
// originals' log writers.  Each LogFile serialises its writers on its own
// lock, so a connection thread and the main thread never interleave lines.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace platform {

std::string FormatLogLine(double when, std::string_view text);

class LogFile {
public:
    explicit LogFile(std::string path = {}) : path_(std::move(path)) {}
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    void SetPath(std::string path);
    std::string Path() const;
    // Appends one line stamped with the current local time.
    void Write(std::string_view text);

private:
    mutable std::mutex lock_;
    std::string path_;
};

}  // namespace platform
