/*
 * Stamps a text with the current time and appends it as one line to a file whose path can be
 * changed at run time under the same lock.
 */
#include "platform/log.h"

#include "platform/datetime.h"
#include "platform/paths.h"

namespace platform {

std::string FormatLogLine(double when, std::string_view text) {
    std::string line = FormatLogStamp(when);
    line += " - ";
    line += text;
    line += "\r\n";
    return line;
}

void LogFile::SetPath(std::string path) {
    std::lock_guard<std::mutex> g(lock_);
    path_ = std::move(path);
}

std::string LogFile::Path() const {
    std::lock_guard<std::mutex> g(lock_);
    return path_;
}

void LogFile::Write(std::string_view text) {
    // The line is built before locking, so the lock covers only the path and the append.
    std::string line = FormatLogLine(Now(), text);
    std::lock_guard<std::mutex> g(lock_);
    // With no path set, the text is dropped.
    if (!path_.empty()) AppendToFile(path_, line);
}

}  // namespace platform
