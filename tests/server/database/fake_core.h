// A recorder of what the database thread asks of the main window.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/threads/core_services.h"

namespace server::testing {

// Records each request of the database thread in memory and starts no real work. Ring posts keep
// their bytes and also enter "ring" in calls, so calls shows their order among the timer, offset
// and resume requests; log text goes only to log. PutMainRing returns true each time, so the
// thread never meets a refused post here.
class FakeCore : public CoreServices {
public:
    struct Packet {
        int32_t kind;
        std::string bytes;
    };

    bool PutMainRing(int32_t kind, std::string_view bytes) override {
        std::lock_guard<std::mutex> g(lock);
        ring.push_back({kind, std::string(bytes)});
        calls.push_back("ring");
        return true;
    }
    void WriteLog(std::string_view text) override {
        std::lock_guard<std::mutex> g(lock);
        log.emplace_back(text);
    }
    platform::SequenceCounter& Sequence() override { return sequence; }
    void EnableStatusTimer() override { Record("timer"); }
    void SetArchiveHourOffset(int32_t chPo) override {
        Record("chpo");
        hourOffset = chPo;
    }
    void ResumeArchiveThread() override { Record("soob"); }
    void ResumeTimeThread() override { Record("time"); }

    void Record(const char* what) {
        std::lock_guard<std::mutex> g(lock);
        calls.emplace_back(what);
    }

    std::mutex lock;
    platform::SequenceCounter sequence;
    std::vector<Packet> ring;
    std::vector<std::string> log;
    std::vector<std::string> calls;
    // Stays -1 until an offset has been set, which lets a test tell "not called" from an offset of
    // 0.
    int32_t hourOffset = -1;
};

}  // namespace server::testing
