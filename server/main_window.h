// TForm2, the server's main window: it owns everything that lives for the
// whole run: the settings, the text table and the language copy, the main
// ring and the client registry, the card container and the server links,
// the three TCP listeners, the worker threads (DataBase, SoobThread,
// TimeThread), the link threads and the relay thread, the three timers of
// the main thread and the window's visible parts (MainWindowView).
//
// The class is split over files by role: main_window.cpp (creation,
// start-up, shutdown, the services the worker threads use), main_ring.cpp
// (the 20 ms dispatcher and its operations), listeners.cpp (the three
// ports), with the registry, links, card and settings in their own units.
//
// Threads:
//   - FormCreate, FormClose, the timer handlers, the ring operations and
//     the view run on the main thread (the event loop's thread).
//   - PutMainRing, WriteLog, Sequence, EnableStatusTimer, PutClientQueue
//     and TakeClientQueue may be called from any thread.
//   - The listeners' events run on their connection threads.
// Locks: the main ring and the client registry have their own
// (MainRingLock, ClientQueueLock); LogLock is the log file's own; the
// language copy has LanguageLock; the links LinkListLock and the card
// container CardContainerLock (taken first when both are needed).
// threadsLock_ guards the worker-thread objects against the database
// thread's calls (resume, status timer) while they are being freed.
//
// Shutdown (FormClose): the timers, with the status timer's open
// statistics requests cancelled; the three listeners, their connection
// threads joined; TimeThread; DataBase; the link threads and the relay;
// SoobThread last, since the link threads write its counter stores.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_loop.h"
#include "platform/log.h"
#include "platform/ring.h"
#include "platform/sequence.h"
#include "platform/tcp.h"
#include "server/card_container.h"
#include "server/client_registry.h"
#include "server/event_log.h"
#include "server/language.h"
#include "server/links.h"
#include "server/settings.h"
#include "server/threads/core_services.h"

namespace server {

class DataBase;
class SoobThread;
class TimeThread;
class gcl;
class RelayThread;
class MainWindowView;
class ClientPortWiring;
class StatusTimer;

// Main-ring operations (byte 0 of a main-ring packet).
constexpr int kMainRingOperations = 27;      // 0 .. 26
constexpr size_t kMainRingEntries = 10000;
constexpr uint8_t kRingChannel = 3;          // byte 1 of every packet posted
constexpr int kRelayPort = 22575;
constexpr char kRelayHost[] = "127.0.0.1";

// One base the database thread reported (25 bytes as the window keeps it).
struct BaseEntry {
    std::string Name;  // String[8]; empty marks a free entry
    int32_t Records = 0;
    int32_t Size = 0;
    int32_t Clients = 0;
    int32_t LoadTime = 0;
};

class TForm2 : public CoreServices {
public:
    static constexpr char kCaption[] = "Valdor 2008(8.0) - Сервер";  // UTF-8
    static constexpr char kApplicationTitle[] = "Сервер Valdor 2008";  // UTF-8
    static constexpr char kLogFile[] = "data.log";
    static constexpr int kTimer1Ms = 20;
    static constexpr int kTimer2Ms = 300;
    static constexpr int kTimer3Ms = 500;

    // workDir: the working directory (empty: the current one).  The loop
    // must outlive the window.
    TForm2(platform::EventLoop& loop, std::string workDir = {});
    ~TForm2() override;  // FormClose when it has not run, then FormDestroy
    TForm2(const TForm2&) = delete;
    TForm2& operator=(const TForm2&) = delete;

    // ---- life cycle (main thread) ----
    // The start-up in its order.  False, with the reason in "data.log" and
    // in *why, when "setup.ini" cannot be read: nothing after that runs.
    bool FormCreate(std::string* why = nullptr);
    // The shutdown in its order; runs once.
    void FormClose();
    bool Created() const { return created_; }
    bool Closed() const { return closed_; }
    // Called at the end of FormClose (the program quits its loop there).
    std::function<void()> OnClosed;
    // Called by FormCreate with the database thread created and not yet
    // running (tests and benchmarks install request handlers of their own).
    std::function<void(DataBase&)> OnDatabaseCreated;

    // ---- CoreServices (any thread) ----
    bool PutMainRing(int32_t kind, std::string_view bytes) override;
    // The same, taking the bytes over (a large archive report), and the
    // ring drained at once.
    bool PutMainRingMoved(int32_t kind, std::string&& bytes);
    bool PutArchiveRecord(int32_t kind, std::string_view bytes) override;
    void WriteLog(std::string_view text) override;
    platform::SequenceCounter& Sequence() override { return sequence_; }
    void EnableStatusTimer() override;
    void GatherBroadcastWakes(bool on) override;
    void SetArchiveHourOffset(int32_t chPo) override;
    void ResumeArchiveThread() override;
    void ResumeTimeThread() override;
    int64_t NextMesNumber() const override;
    int64_t NextMvdNumber() const override;

    // ---- main ring (main thread takes, any thread puts) ----
    // Removes the oldest packet; false when the ring is empty or the packet
    // had no bytes (it is consumed all the same).  Main thread.
    bool TakeMainRing(std::string& bytes);
    platform::MessageRing& MainRing() { return mainRing_; }

    // ---- client queues (any thread) ----
    bool PutClientQueue(int32_t slot, std::string_view bytes) {
        return registry_.PutClientQueue(slot, bytes);
    }
    bool TakeClientQueue(int32_t slot, std::string& bytes) {
        return registry_.TakeClientQueue(slot, bytes);
    }
    ClientRegistry& Clients() { return registry_; }

    // ---- the main-ring dispatcher (main thread) ----
    // One operation of the 20 ms timer: the packet is the whole main-ring
    // packet (operation word first).  The tag is logged after "Error " when
    // the operation fails; an operation without a tag fails silently and
    // ends the tick's drain.
    using RingOperation = std::function<void(std::string_view packet)>;
    // takeOver, when given, is run instead of handler and may take the
    // packet's bytes over (a large archive report queued without a copy).
    using RingTakeOver = std::function<void(std::string& packet)>;
    void SetRingOperation(uint8_t op, std::string failureTag, RingOperation handler, RingTakeOver takeOver = {});
    bool HasRingOperation(uint8_t op) const;
    // The handler of Timer1: drains the main ring.
    void Timer1Timer();

    // Bases list of the dispatcher (operations 1 and 7) and its rows.
    const std::vector<BaseEntry>& BaseList() const { return baseList_; }
    const std::vector<int32_t>& BaseRows() const { return baseRows_; }
    int32_t BaseListChanges() const { return baseListChanges_; }
    int32_t DeclaredBases() const { return declaredBases_; }
    int32_t OpenedBases() const { return openedBases_; }

    // ---- listeners ----
    // Activates the client, link and one-shot listeners on their ports
    // (main-ring operation 0); a port that cannot be opened is logged.
    void ActivateListeners();
    bool ListenersActive() const { return listenersActive_.load(); }
    platform::TcpServer& ClientPort() { return clientPort_; }
    platform::TcpServer& LinkPort() { return linkPort_; }
    platform::TcpServer& OneShotPort() { return oneShotPort_; }
    // Client port events (on the connection's thread).
    void IdTCPServer1Connect(const std::shared_ptr<platform::TcpConnection>& conn);
    void IdTCPServer1Disconnect(const std::shared_ptr<platform::TcpConnection>& conn);

    // ---- the on-screen event log (main thread) ----
    void AddLogLine(std::string_view text);
    const EventLog& Events() const { return eventLog_; }
    // Headless: every event-log line is also written to this stream as
    // UTF-8 (null: nowhere).
    void SetEchoLog(std::FILE* stream) { echo_ = stream; }

    // ---- parts ----
    const std::string& WorkDir() const { return workDir_; }
    // WorkDir + a relative folder of the settings; absolute ones as they are.
    std::string Resolve(const std::string& path) const;
    ServerSettings Settings;
    std::vector<DriverEntry> DriverTable;
    LanguageTexts Language;
    const DefaultTexts& Texts() const { return Language.Texts; }
    CardContainer& Card() { return card_; }
    ServerLinks& Links() { return links_; }
    int64_t TicksPerMs() const { return ticksPerMs_; }
    int64_t StatusPeriodStart() const { return statusPeriodStart_; }
    std::string ProgramVersion() const { return version_; }

    DataBase* Database() { return database_.get(); }
    SoobThread* Archive() { return soob_.get(); }
    TimeThread* Ticker() { return timeThread_.get(); }
    RelayThread* Relay() { return relay_.get(); }

    platform::EventLoop& Loop() { return loop_; }
    platform::Timer Timer1;  // 20 ms: the main-ring dispatcher
    platform::Timer Timer2;  // 300 ms: the connection watchdog's period
    platform::Timer Timer3;  // 500 ms: the status timer's period
    MainWindowView& View() { return *view_; }
    // Timer3's handler and its poll step (server/main_window_status.h).
    StatusTimer& Status() { return *status_; }
    // The slots of the clients grid's data rows in display order (rebuilt
    // by the status timer).
    std::vector<int32_t> ClientRows;

    // Per-message time statistics of the three ports: sum of milliseconds
    // and message count (connection threads add, the status timer reads).
    std::atomic<int64_t> MessageTimeSum{0};
    std::atomic<int64_t> MessageCount{0};

private:
    // The wake-ups after a main-ring put; first: the packet's first byte,
    // -1 for an empty one.  Returns put.
    bool AfterMainRingPut(bool put, int first);
    // The client port's sessions, the watchdog and the ring operations
    // beyond 0, 1 and 7 (server/client_port_wiring.h); it updates the bases
    // list for operations 3, 4 and 17.
    friend class ClientPortWiring;

    struct RingEntryHandler {
        std::string tag;
        RingOperation handler;
        RingTakeOver takeOver;
    };

    void InstallRingOperations();
    void OperationAllLoaded(std::string_view packet);  // 0
    void OperationBaseOpened(std::string_view packet); // 1
    void OperationBaseClosed(std::string_view packet); // 7
    void RebuildBaseRows();
    void CreateWorkerThreads();
    void StartRelay();
    void StopListeners();
    void StopThreads();
    void FormDestroy();
    void InstallStatisticsSources();

    platform::EventLoop& loop_;
    std::string workDir_;
    platform::LogFile log_;  // its lock is LogLock
    platform::SequenceCounter sequence_;
    platform::MessageRing mainRing_;  // its lock is MainRingLock
    ClientRegistry registry_;
    CardContainer card_;
    ServerLinks links_;
    EventLog eventLog_;
    std::FILE* echo_ = nullptr;

    std::array<RingEntryHandler, kMainRingOperations> ringOps_;
    std::vector<BaseEntry> baseList_;
    std::vector<int32_t> baseRows_;
    int32_t baseListChanges_ = 0;
    int32_t declaredBases_ = 0;
    int32_t openedBases_ = 0;

    // Declared before the listeners, so that it outlives their threads.
    std::unique_ptr<ClientPortWiring> clientPortWiring_;
    platform::TcpServer clientPort_;
    platform::TcpServer linkPort_;
    platform::TcpServer oneShotPort_;
    std::atomic<bool> listenersActive_{false};
    // A drain of the main ring is posted to the loop and has not run yet.
    std::atomic<bool> drainPosted_{false};
    // A gathering thread put a broadcast that has not woken the drain yet.
    std::atomic<bool> wakeWanted_{false};
    void WakeDrain();

    std::mutex threadsLock_;
    bool closing_ = false;  // threadsLock_
    std::unique_ptr<SoobThread> soob_;
    std::unique_ptr<TimeThread> timeThread_;
    std::unique_ptr<DataBase> database_;
    std::unique_ptr<RelayThread> relay_;
    int32_t relayPort_ = kRelayPort;  // [Links] "RelayPort"

    std::unique_ptr<MainWindowView> view_;
    std::unique_ptr<StatusTimer> status_;
    int64_t ticksPerMs_ = 0;
    int64_t statusPeriodStart_ = 0;
    std::string version_;
    bool created_ = false;
    bool closed_ = false;
};

}  // namespace server
