// The main window's status timer (Timer3, 500 ms, handler me) and what it
// pushes: on every tick the clock, the client list (TForm2.RefreshClients,
// with the driver table pushed to every duty operator) and the grid
// repaints; every 30 seconds the card push to the outgoing links and the
// program-version push to duty operators and object managers; the main
// ring's positions; the statistics of the three worker threads and of the
// network on the main page and page "4".
//
// me never waits: it posts each thread's statistics request (a thread whose
// request is still out gets no second one), takes what is already there,
// and leaves the rest to PollStep, a 1 ms timer on the main thread that
// polls each open request until its answer comes or its bound of polls
// (101 for the database thread, 100 for the others, the first poll made by
// me itself) has passed; the request is then cancelled.  Answers are shown
// as they come.  Stop (the window's close) switches both timers off and
// cancels what is still open, before any worker thread is freed.
//
// Threads: everything here runs on the main thread.  Shared data is read
// under its owner's lock: the card container under CardContainerLock
// (released before LinkListLock is taken), the links under LinkListLock,
// the client slots' texts under ClientQueueLock; queues are filled through
// TForm2.PutClientQueue and gcl.QueueMessage, which lock themselves.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_loop.h"
#include "platform/ui.h"
#include "server/settings.h"

namespace server {

class TForm2;

namespace status_codes {
constexpr uint32_t kDriverTable = 0x0220006D;     // into every duty operator's queue
constexpr uint32_t kProgramVersion = 0x02200067;  // the client program's version
constexpr uint32_t kCardPush = 3;                 // link code of the card push
constexpr size_t kVersionTextMax = 23;            // characters of the version text
constexpr size_t kVersionPayload = 24;            // length byte and 23 characters
constexpr uint16_t kStatisticsRequest = 0x000E;   // the request's operation word
}  // namespace status_codes

// How the status timer asks one worker thread for its statistics.
struct StatisticsSource {
    std::function<int64_t(std::string_view request)> post;  // slot, -1 when none free
    std::function<bool(int64_t slot, std::string& answer)> take;
    std::function<void(int64_t slot)> cancel;
};

class StatusTimer {
public:
    enum Worker { kDataBase = 0, kSoob = 1, kTime = 2, kWorkers = 3 };
    // Polls of one request, the one made by me included.
    static constexpr std::array<int, kWorkers> kPollBounds{101, 100, 100};
    // Bytes an answer needs for the fields read from it.
    static constexpr std::array<size_t, kWorkers> kAnswerSizes{32, 32, 16};
    static constexpr int64_t kPushPeriodMs = 30000;
    static constexpr int kPollIntervalMs = 1;

    explicit StatusTimer(TForm2& window);
    StatusTimer(const StatusTimer&) = delete;
    StatusTimer& operator=(const StatusTimer&) = delete;

    // The tick counter (platform ticks, 1,000,000 per ms); the 30-second
    // period starts again at the source's present reading.
    using TickSource = std::function<int64_t()>;
    void SetTickSource(TickSource ticks);
    void StartPushPeriod();
    void SetSource(Worker worker, StatisticsSource source);

    // Timer3's handler.
    void me();
    // The 1 ms poll step of the open statistics requests.
    void PollStep();
    // The window's close: both timers off, open requests cancelled.
    void Stop();
    bool Waiting(Worker worker) const { return pending_[worker].waiting; }
    bool AnyWaiting() const;

    // Step 1's client list: ClientRows, the driver table's matches, the
    // driver table message into each duty operator's queue, the grid's rows.
    void RefreshClients();
    // Step 2: the card push and the version push.
    void CardPush();
    void VersionPush();
    // The card push payload (a serialised container); takes the card
    // container's lock.  *revision gets the CardRevision it carries.
    std::string CardPushPayload(int32_t* revision = nullptr);

    // The 500 ms driver table message and the version push message.
    static std::string DriverTableMessage(const std::vector<DriverEntry>& table);
    static std::string VersionPushMessage(std::string_view version);
    // Moves a circle by a counter value (see the .cpp).
    static void ActivityCircle(platform::ui::ProgressBar& circle, int64_t value);

    platform::Timer PollTimer;

private:
    struct Pending {
        bool waiting = false;
        int64_t slot = -1;
        int polls = 0;
    };
    struct Shown {
        const char* postTag;
        const char* showTag;
        platform::ui::Label* count;
        platform::ui::ProgressBar* circle;
        platform::ui::Label* time;
        platform::ui::Label* queueSlots;  // null for the time thread
        platform::ui::Label* ring;
    };

    void Statistics(Worker worker);
    // One poll of an open request; true when it is closed now.
    void Poll(Worker worker);
    void ShowAnswer(Worker worker, const std::string& answer);
    void NetworkFigures();
    Shown ShownOf(Worker worker);

    TForm2& window_;
    TickSource ticks_;
    int64_t lastPush_ = 0;
    std::array<StatisticsSource, kWorkers> sources_;
    std::array<Pending, kWorkers> pending_;
    std::array<int64_t, kWorkers> previousCount_{};
    int64_t previousMessages_ = 0;
};

}  // namespace server
