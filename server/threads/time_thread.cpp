/*
 * Runs a background loop that measures elapsed time with a replaceable tick counter and turns it
 * into periodic work. StartUp sets the three timers to one common reading; RunPass then drains the
 * ring and the mailbox before it compares the timers with the clock. Other threads meet the loop
 * through the mailbox, the ring and two atomic counters. The timers and callbacks have no lock.
 */
#include "server/threads/time_thread.h"

#include <chrono>
#include <thread>

#include "platform/bytes.h"
#include "platform/paths.h"
#include "platform/ticks.h"

namespace server {

TimeThread::TimeThread(CoreServices& core, std::string workDir)
    : platform::Thread("TimeThread"),
      requests_(&core.Sequence()),
      messages_(kRingCapacity, &core.Sequence()),
      clock_(platform::GetCpuTicks),
      ticksPerMs_(platform::kTicksPerMs) {
    // Goes through the setter so that importFolder_ is derived here as well.
    SetWorkDir(std::move(workDir));
}

// Stop belongs here because the members that Execute uses are gone by the time the base destructor
// runs.
TimeThread::~TimeThread() { Stop(); }

void TimeThread::SetWorkDir(std::string workDir) {
    // An empty path stays empty, which makes the import folder the relative "import".
    if (!workDir.empty() && workDir.back() != '\\' && workDir.back() != '/') workDir += '\\';
    workDir_ = std::move(workDir);
    importFolder_ = workDir_ + "import";
}

void TimeThread::SetDataBaseEventPoster(EventPoster post) { postEvent_ = std::move(post); }
void TimeThread::SetImportStep(ImportStep step) { importStep_ = std::move(step); }
void TimeThread::SetClock(Clock clock, int64_t ticksPerMs) {
    clock_ = std::move(clock);
    // Both users divide by this value, so it must stay above zero.
    ticksPerMs_ = ticksPerMs > 0 ? ticksPerMs : 1;
}

int64_t TimeThread::PostRequest(std::string_view bytes) { return requests_.PostRequest(bytes); }
int64_t TimeThread::PostRequest(const void* data, int32_t length) {
    return requests_.PostRequest(data, length);
}
bool TimeThread::TakeReply(int64_t slot, std::string& answer) {
    return requests_.TakeReply(slot, answer);
}
void TimeThread::CancelRequest(int64_t slot) { requests_.CancelRequest(slot); }
bool TimeThread::PutMessage(int32_t kind, std::string_view bytes) {
    return messages_.Put(kind, bytes);
}

void TimeThread::StartUp() {
    const int64_t now = clock_();
    importTimer_ = tickTimer_ = slowTickTimer_ = now;
    platform::ForceDirectories(importFolder_);
}

bool TimeThread::ElapsedMoreThan(int64_t now, int64_t since, int64_t ms) const {
    // Division in floating point keeps the fraction: with 1,000 ticks per ms, 1,000,500 ticks are
    // 1000.5 ms and exceed a limit of 1000.
    return static_cast<double>(now - since) / static_cast<double>(ticksPerMs_) >
           static_cast<double>(ms);
}

void TimeThread::PostTick(uint8_t code) {
    const char tick[2] = {static_cast<char>(code), static_cast<char>(kTickChannel)};
    if (postEvent_) postEvent_(kTickKind, std::string_view(tick, 2));  // a full ring loses it
}

void TimeThread::RunPass() {
    const int64_t start = clock_();

    platform::RingEntry entry;
    while (messages_.TakeEntry(entry)) ++workCount_;

    platform::RequestMailbox::Request req;
    while (requests_.TakeRequest(req)) {
        ++workCount_;
        if (!req.data.empty() && static_cast<uint8_t>(req.data[0]) == kStatisticsRequest) {
            platform::ByteWriter w;
            // The busy time covers finished passes; the current one is added at the end.
            w.i64(busyMs_.load()).i64(workCount_.load());
            requests_.PutReply(req, w.str());
        }
    }

    int64_t now = clock_();
    if (ElapsedMoreThan(now, importTimer_, kImportPeriodMs)) {
        // Restarting from now means a 5,000 ms stall gives one step, not five.
        importTimer_ = now;
        // The import folder's step: one ".kof" and one ".kim" file at most.
        if (importStep_) importStep_();
    }
    // Read again because the import step may have taken long.
    now = clock_();
    if (ElapsedMoreThan(now, tickTimer_, kServicePeriodMs)) {
        tickTimer_ = now;
        PostTick(kServiceTick);
    }
    if (ElapsedMoreThan(now, slowTickTimer_, kSlowPeriodMs)) {
        slowTickTimer_ = now;
        PostTick(kSlowTick);
    }

    // Whole milliseconds: 2.9 ms adds 2.
    busyMs_ += (clock_() - start) / ticksPerMs_;
    ++workCount_;
}

void TimeThread::Execute() {
    StartUp();
    while (!Terminated()) {
        RunPass();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace server
