// TimeThread: the server's clock and file-watch thread.  Each pass it
// discards what its ring holds, answers the statistics requests of its
// mailbox, runs the import step about once a second, and posts the database
// thread's service tick {0xF8, 0x07} about every second and slow tick
// {0xFF, 0x07} about every ten seconds (event ring kind 7); then it sleeps
// 1 ms.  Late ticks are never made up.
//
// Mailbox request: byte 14, one byte not read.  Answer 16 bytes: int64
// BusyMs, int64 WorkCount (the count includes the request answered).  Any
// other request is taken and never answered.
//
// Threads:
// - any thread: PostRequest, TakeReply, CancelRequest, PutMessage;
// - before Resume: SetWorkDir, SetDataBaseEventPoster, SetImportStep,
//   SetClock;
// - this thread only: StartUp, RunPass (tests call them directly).
// The mailbox and the ring have a lock each, held only while one entry is
// copied; both live as long as the object, so posting before the thread
// runs is safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/mailbox.h"
#include "platform/ring.h"
#include "platform/thread.h"
#include "server/threads/core_services.h"

namespace server {

class TimeThread : public platform::Thread {
public:
    static constexpr size_t kRingCapacity = 1000;
    static constexpr uint8_t kStatisticsRequest = 14;
    static constexpr size_t kStatisticsAnswerSize = 16;
    static constexpr int32_t kTickKind = 7;           // ring kind of the ticks
    static constexpr uint8_t kServiceTick = 0xF8;     // database event, about every second
    static constexpr uint8_t kSlowTick = 0xFF;        // database event, about every 10 s
    static constexpr uint8_t kTickChannel = 0x07;
    static constexpr int64_t kImportPeriodMs = 1000;
    static constexpr int64_t kServicePeriodMs = 1000;
    static constexpr int64_t kSlowPeriodMs = 10000;

    // Posts one event into the database thread's ring; false when full.
    using EventPoster = std::function<bool(int32_t kind, std::string_view bytes)>;
    // One step of the import folder (at most one file of each kind).
    using ImportStep = std::function<void()>;
    // Tick counter readings; platform::GetCpuTicks unless replaced.
    using Clock = std::function<int64_t()>;

    explicit TimeThread(CoreServices& core, std::string workDir = {});
    ~TimeThread() override;

    // The working directory, where the folder "import" is kept.
    void SetWorkDir(std::string workDir);
    std::string ImportFolder() const { return importFolder_; }
    void SetDataBaseEventPoster(EventPoster post);
    // The import folder's step, run from the pass once a second; without
    // one the pass skips that step.
    void SetImportStep(ImportStep step);
    // Ticks and ticks per millisecond (tests use a clock of their own).
    void SetClock(Clock clock, int64_t ticksPerMs);

    int64_t PostRequest(std::string_view bytes);
    int64_t PostRequest(const void* data, int32_t length);
    bool TakeReply(int64_t slot, std::string& answer);
    void CancelRequest(int64_t slot);
    // Nothing in the server posts here; what arrives is discarded.
    bool PutMessage(int32_t kind, std::string_view bytes);

    void StartUp();
    void RunPass();

    int64_t BusyMs() const { return busyMs_.load(); }
    int64_t WorkCount() const { return workCount_.load(); }

protected:
    void Execute() override;

private:
    bool ElapsedMoreThan(int64_t now, int64_t since, int64_t ms) const;
    void PostTick(uint8_t code);

    std::string workDir_;
    std::string importFolder_;
    platform::RequestMailbox requests_;
    platform::MessageRing messages_;
    EventPoster postEvent_;
    ImportStep importStep_;
    Clock clock_;
    int64_t ticksPerMs_;

    int64_t importTimer_ = 0;
    int64_t tickTimer_ = 0;
    int64_t slowTickTimer_ = 0;
    std::atomic<int64_t> busyMs_{0};
    std::atomic<int64_t> workCount_{0};
};

}  // namespace server
