// `cl`: the desk's network thread, the only code that touches the TCP
// connection to the server.  It reads "ServerHost" from "setup.ini",
// connects when the login form confirmed the password, logs in (kind 36),
// sends what other threads queue (SendQueue), polls every 500 ms once the
// tables are loaded, receives one answer per exchange and dispatches it
// (desk/cl_inbound.cpp, desk/cl_tables.cpp), and reconnects or returns to
// the login form when the connection is lost.  Every message travels
// through protocol/framing with the desk's profile.
//
// Threads: the thread body runs ClientStep every millisecond.  QueueMessage,
// QueueDataMessage and the request setters may be called from any thread;
// they only set atomics or put into the queue's own lock.  The hand-overs
// to the main thread (DeskMain) go through the event loop's Synchronize,
// never while `cl` holds TableLock.  A loop that quits makes every
// hand-over return at once, so the thread can always be joined.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "desk/send_queue.h"
#include "platform/tcp.h"
#include "protocol/framing.h"
#include "protocol/message.h"

class TGFDataS;
namespace tables {
class TGFBaseC;
}

namespace desk {

class DeskMain;

// Codes the desk sends and receives.
namespace code {
constexpr uint32_t kBatch = 0x02000000;
constexpr uint32_t kAccessGranted = 0x02000003;
constexpr uint32_t kAccessDenied = 0x02000004;
constexpr uint32_t kAccessInactive = 0x02000005;
constexpr uint32_t kTextsRequest = 0x02000008;
constexpr uint32_t kTexts = 0x02000009;
constexpr uint32_t kTableRequest = 0x02200002;
constexpr uint32_t kTableColumns = 0x02200003;
constexpr uint32_t kSubscribe = 0x0220000A;
constexpr uint32_t kSubscribed = 0x0220000B;
constexpr uint32_t kRecordChanged = 0x0220000C;
constexpr uint32_t kRecordPosted = 0x0220000D;
constexpr uint32_t kRecordRemoved = 0x0220000E;
constexpr uint32_t kJournalIncrement = 0x0220000F;
constexpr uint32_t kLoadJobName = 0x02200016;
constexpr uint32_t kWholeTable = 0x0220001A;
constexpr uint32_t kWholeTables = 0x02200026;
constexpr uint32_t kLogin = 0x0220003A;
constexpr uint32_t kPoll = 0x0220003F;
constexpr uint32_t kTableListRequest = 0x02200044;
constexpr uint32_t kTableList = 0x02200045;
constexpr uint32_t kWord4 = 0x02200086;
constexpr uint32_t kAsk512 = 0x0220008A;
constexpr uint32_t kAnswer512 = 0x0220008B;
constexpr uint32_t kDataMessage = 0x02200099;
constexpr uint32_t kAskAgencies = 0x0220009A;
constexpr uint32_t kAgencies = 0x0220009B;
constexpr uint32_t kServerClose = 0x02FFFFFD;
constexpr uint32_t kServerGoodbye = 0x02FFFFFE;
constexpr uint32_t kGoodbye = 0x02FFFFFF;
constexpr uint32_t kDetach = 0x02FFFFFC;
}  // namespace code

constexpr int16_t kDeskClientKind = 36;
constexpr size_t kLoginHeadSize = 10;        // kind and four version numbers
constexpr size_t kMaxPasswordChars = 127;    // hex text of at most 255 characters
constexpr size_t kAccessBytes = 21;
constexpr size_t kAnswer512Size = 512;
constexpr size_t kDayStemMax = 30;           // String[30] of the poll and increment
constexpr size_t kPollDaySize = 47;          // int32 1 + 43-byte day record

// "setup.ini" section "ServerHost".
struct ServerHost {
    std::string Address = "127.0.0.1";
    int32_t Port = 12543;
    int32_t PacketSize = protocol::kDeskChunkSize;
    bool Compression = false;
};
// Reads the section from setup.ini in that folder (Windows-style, with its
// trailing "\").
ServerHost ReadServerHost(const std::string& workDir);
// The four numbers of a version text ("8.0.1.15": 8, 0, 1, 15; no "." gives
// four zeros; a part that is no number gives 0).
std::array<int16_t, 4> ParseVersion(std::string_view text);
// The version this build reports.
std::string_view FileVersion();
// "temp\" + host + "-" + port + "\" (relative to the working folder).
std::string JournalFolderName(const ServerHost& host);

// The main window's watchdog drops a connection that has delivered nothing
// for this long while no exchange is under way.
constexpr int64_t kWatchdogIdleMs = 5000;
// A message that has begun to arrive spares the connection this long at most.
constexpr int64_t kWatchdogArrivingMs = 120000;

// What the watchdog looks at.
struct WatchdogView {
    bool autoConnect = false;
    bool connected = false;
    bool sending = false;
    int64_t arrivingMs = -1;  // since the message being received began to arrive; -1: none
    int64_t idleMs = 0;       // since the last message (or connection)
};
// True when the watchdog drops the connection.  Waiting for an answer is not
// receiving: only a message whose first chunk arrived counts, and only for
// kWatchdogArrivingMs.
bool WatchdogDrops(const WatchdogView& v);

// Waits of the thread, in milliseconds (tests shorten them).
struct ClTimings {
    int pollMs = 500;
    int retryMs = 5000;
    int connectTimeoutMs = 3000;
    int readTimeoutMs = 2000;
};

class cl {
public:
    // Opens a connection (tests give socket pairs); null when it failed.
    using Connector = std::function<std::shared_ptr<platform::TcpConnection>(const std::string& host,
                                                                              uint16_t port, int timeoutMs)>;

    cl(DeskMain& main, std::string workDir, ClTimings timings = {});
    ~cl();  // stops and joins
    cl(const cl&) = delete;
    cl& operator=(const cl&) = delete;

    void SetConnector(Connector c) { connector_ = std::move(c); }
    void Start();
    // The main window closes: the goodbye is written when connected, then
    // the thread ends.  Join waits for it.
    void RequestGoodbye() { goodbyeRequested_ = true; }
    void Join();
    // The watchdog: drop the connection at the next step.
    void RequestDrop() { dropRequested_ = true; }

    // Login form and loader requests (any thread).
    void SetAutoConnect(bool on) { autoConnect_ = on; }
    bool AutoConnect() const { return autoConnect_; }
    void ConnectNow();                 // last attempt 100,000 ms back
    void SetLoaded();                  // polling and loaded on, the first poll at once
    void PollNow(int64_t msBack);      // last poll that far back
    int64_t MsSincePoll() const;       // since the last poll (or PollNow's moment)
    void ExpectReceive() { receiveExpected_ = true; }
    bool Connected() const { return connected_; }
    // The watchdog's view of the connection (any thread).
    WatchdogView Watchdog() const;
    bool Loaded() const { return loaded_; }
    bool Polling() const { return polling_; }
    const ServerHost& Host() const { return host_; }
    protocol::TransportState& Transport() { return transport_; }

    // Builds 0xFF, code, length, counter (then incremented), 0xFE, payload
    // and queues it; false when the queue is full (dropped).
    bool QueueMessage(uint32_t code, std::string_view payload);
    bool QueueDataMessage(TGFDataS& container);

    // One step of the thread loop (the thread calls it; tests may too,
    // when the thread is not started).
    void ClientStep();

    // The login payload for a password already hashed ("" for none).
    static std::string LoginPayload(const std::array<int16_t, 4>& version, std::string_view hexPassword);

private:
    void Execute();
    void StepConnected();
    void StepDisconnected();
    void OnConnectedLogin();
    void LoseConnection();
    bool Sync(std::function<void()> fn);
    void Send(std::string_view message);
    std::string BuildPoll();
    void WriteUnframed(std::string_view header);

    // Dispatcher (desk/cl_inbound.cpp).
    void Dispatch(const protocol::MessageHeader& h, std::string_view payload);
    void HandleSubMessages(std::string_view container, size_t pos, bool inPoll);
    void OnTexts(std::string_view payload);
    void OnPollReply(std::string_view payload);
    void OnDataMessage(std::string_view bytes);
    void OnAgencies(std::string_view payload);
    void OnAccessGranted(std::string_view payload);
    void OnAccessDenied();
    void OnServerGoodbye();
    void OnServerClose(const protocol::MessageHeader& h);
    void OnAnswer512(std::string_view payload);
    // Table synchronisation (desk/cl_tables.cpp).
    void OnTableList(std::string_view payload);
    void OnTableColumns(std::string_view payload);
    void OnWholeTable(std::string_view body);
    void OnWholeTables(std::string_view payload);
    void OnTableSubscribed(std::string_view payload);
    void OnRecordChanged(std::string_view payload);
    void OnRecordPosted(std::string_view payload);
    void OnRecordRemoved(std::string_view payload);
    void JobDone(std::string_view name);
    void NoteMvdFields(tables::TGFBaseC& t);
    std::shared_ptr<tables::TGFBaseC> TableOf(std::string_view payload, const char* what, std::string& name);
    void Log(const std::string& line);

    DeskMain& main_;
    std::string workDir_;
    ClTimings timings_;
    ServerHost host_;
    protocol::FramingOptions options_;
    protocol::TransportState transport_;
    Connector connector_;
    std::unique_ptr<platform::TcpClient> client_;
    std::shared_ptr<platform::TcpConnection> conn_;
    SendQueue queue_;
    std::thread thread_;

    std::atomic<bool> connected_{false};
    std::atomic<bool> autoConnect_{false};
    std::atomic<bool> polling_{false};
    std::atomic<bool> loaded_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> goodbyeRequested_{false};
    std::atomic<bool> dropRequested_{false};
    std::atomic<bool> receiveExpected_{false};
    bool pollDue_ = false;
    bool sentFromQueue_ = false;
    std::atomic<int64_t> counter_{0};
    std::atomic<int64_t> lastPoll_{0};
    std::atomic<int64_t> lastAttempt_{0};
    std::atomic<int64_t> lastActivity_{0};
    std::atomic<int64_t> arrivingSince_{0};  // ticks when the message being received began; 0: none
    std::string password_;
};

}  // namespace desk
