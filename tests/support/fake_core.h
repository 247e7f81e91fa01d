// A recorder of what the worker threads ask of the main window.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "server/threads/core_services.h"

namespace testsupport {

// Worker threads call the service methods while the test reads the results, so the recorded lists
// are filled under one lock and the reading methods return copies taken under it. Ring packets,
// archive packets and log lines have lists of their own, while calls keeps the order of accepted
// ring puts and control requests. The flags let a test make the main ring or the archive refuse.
class FakeCore : public server::CoreServices {
public:
    struct Packet {
        int32_t kind;
        std::string bytes;
    };

    bool PutMainRing(int32_t kind, std::string_view bytes) override {
        std::lock_guard<std::mutex> g(lock);
        // Checked before mainFull, so throwing wins when both are set. Either way nothing is
        // recorded, and the guard releases the lock.
        if (mainThrows) throw std::runtime_error("main ring broken");
        if (mainFull) return false;
        ring.push_back({kind, std::string(bytes)});
        calls.emplace_back("ring");
        return true;
    }
    // Archive packets; refused while archiveFull is set.
    bool PutArchiveRecord(int32_t kind, std::string_view bytes) override {
        std::lock_guard<std::mutex> g(lock);
        if (archiveFull) return false;
        archive.push_back({kind, std::string(bytes)});
        return true;
    }
    std::vector<Packet> Archive() {
        std::lock_guard<std::mutex> g(lock);
        return archive;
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
    int64_t NextMesNumber() const override { return nextMes.load(); }
    int64_t NextMvdNumber() const override { return nextMvd.load(); }

    // Takes the lock itself, and std::mutex is not recursive, so a caller must not hold it;
    // PutMainRing therefore appends to calls directly.
    void Record(const char* what) {
        std::lock_guard<std::mutex> g(lock);
        calls.emplace_back(what);
    }
    std::vector<Packet> Ring() {
        std::lock_guard<std::mutex> g(lock);
        return ring;
    }
    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> g(lock);
        return log;
    }

    std::mutex lock;
    platform::SequenceCounter sequence;
    std::vector<Packet> ring;
    std::vector<Packet> archive;
    bool archiveFull = false;
    bool mainFull = false;
    bool mainThrows = false;
    std::vector<std::string> log;
    std::vector<std::string> calls;
    // Stays -1 until SetArchiveHourOffset is called.
    int32_t hourOffset = -1;
    // Atomic because the const getters read these without the lock.
    std::atomic<int64_t> nextMes{0};
    std::atomic<int64_t> nextMvd{0};
};

}  // namespace testsupport
