/*
 * Keeps the desk's link to the server on one worker thread: it connects, logs in, sends queued
 * messages or a periodic poll, and hands well-formed answers to Dispatch. Execute repeats
 * ClientStep, which checks the link and then takes the connected or the disconnected step.
 * Requests such as ConnectNow, PollNow and SetLoaded only change flags and time stamps that the
 * loop reads on its next pass. Calls that update the main window go through Sync to the main loop,
 * while BuildPoll reads the day's base under the table lock.
 */
#include "desk/cl.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include "desk/desk_main.h"
#include "platform/bytes.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/ticks.h"
#include "tables/cipher.h"
#include "tables/cipher_settings.h"
#include "tables/record_container.h"

#ifndef DESK_FILE_VERSION
#define DESK_FILE_VERSION "8.0.0.0"
#endif

namespace desk {

namespace {

constexpr char kSection[] = "ServerHost";
// Far enough back to make a timer due at once, provided its interval is at most 100 seconds.
constexpr int64_t kLongAgoMs = 100000;

int64_t MsAgo(int64_t ms) { return platform::GetCpuTicks() - ms * platform::kTicksPerMs; }

// Overwrites a secret before its memory is let go.
void Wipe(std::string& s) {
    // The volatile pointer keeps the compiler from dropping these writes as dead stores ahead of
    // the clear.
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// Text that does not parse counts as 0.
int16_t VersionPart(std::string_view part) {
    int32_t v = 0;
    return platform::ParseIniInteger(part, v) ? static_cast<int16_t>(v) : 0;
}

}  // namespace

// Each key's default is the value ServerHost starts with, so a missing key leaves it unchanged.
// workDir is joined as it is and must end in a separator.
ServerHost ReadServerHost(const std::string& workDir) {
    platform::IniFile ini(workDir + "setup.ini");
    ServerHost h;
    h.Address = ini.ReadString(kSection, "Address", h.Address);
    h.Port = ini.ReadInteger(kSection, "Port", h.Port);
    h.PacketSize = ini.ReadInteger(kSection, "PacketSize", h.PacketSize);
    h.Compression = ini.ReadBool(kSection, "Compression", h.Compression);
    return h;
}

// Text without a dot gives four zeros. Otherwise three parts are cut off at the dots and the rest
// becomes the fourth: "8.2" gives 8, then 2, and the remaining two parts are parsed from empty
// text.
std::array<int16_t, 4> ParseVersion(std::string_view text) {
    std::array<int16_t, 4> v{0, 0, 0, 0};
    if (text.find('.') == std::string_view::npos) return v;
    for (int k = 0; k < 3; ++k) {
        const size_t dot = text.find('.');
        if (dot == std::string_view::npos) {
            v[k] = VersionPart(text);
            text = {};
            continue;
        }
        v[k] = VersionPart(text.substr(0, dot));
        text.remove_prefix(dot + 1);
    }
    v[3] = VersionPart(text);
    return v;
}

std::string_view FileVersion() { return DESK_FILE_VERSION; }

std::string JournalFolderName(const ServerHost& host) {
    return "temp\\" + host.Address + "-" + std::to_string(host.Port) + "\\";
}

// host_ is read through workDir_, and options_ is built from host_, so the class must declare
// these members in that order; the order written here does not decide it.
cl::cl(DeskMain& main, std::string workDir, ClTimings timings)
    : main_(main), workDir_(std::move(workDir)), timings_(timings), host_(ReadServerHost(workDir_)),
      options_(protocol::FramingOptions::Desk(host_.PacketSize, host_.Compression)) {
    options_.firstHeaderTimeoutMs = timings_.readTimeoutMs;
    options_.readTimeoutMs = timings_.readTimeoutMs;
    options_.writeTimeoutMs = timings_.readTimeoutMs;
    options_.log = [this](std::string_view line) { Log(std::string(line)); };
    // Marks the start of an arriving message for Watchdog; StepConnected sets it back to 0 once
    // the receive returns.
    options_.onMessageStart = [this] { arrivingSince_ = platform::GetCpuTicks(); };
    options_.onChunk = [this](int32_t index, int32_t count) {
        // Posted, not waited for: the splash's bar must not hold up the
        // echo of every chunk.
        DeskMain* m = &main_;
        // Captures the main window pointer rather than this, so a call still waiting in the loop
        // does not use a cl that is gone. The index counts from 0, hence the + 1.
        if (!loaded_) m->Loop().Post([m, index, count] { m->ShowProgress(count, index + 1); });
    };
    lastPoll_ = platform::GetCpuTicks();
    platform::ForceDirectories(workDir_ + JournalFolderName(host_));
}

cl::~cl() {
    // The flag must be set before Join, or the loop would not end. The password is wiped last,
    // when the thread can no longer write it.
    stop_ = true;
    Join();
    Wipe(password_);
}

void cl::Start() {
    stop_ = false;
    // Assigning over a thread that is still joinable terminates the program, so a second Start
    // needs a Join first.
    thread_ = std::thread([this] { Execute(); });
}

void cl::Join() {
    if (thread_.joinable()) thread_.join();
}

// Makes the retry wait look expired; StepDisconnected still connects only if autoConnect_ is set.
void cl::ConnectNow() { lastAttempt_ = MsAgo(kLongAgoMs); }

void cl::SetLoaded() {
    polling_ = true;
    loaded_ = true;
    PollNow(kLongAgoMs);
}

void cl::PollNow(int64_t msBack) { lastPoll_ = MsAgo(msBack); }

int64_t cl::MsSincePoll() const { return platform::ElapsedMs(lastPoll_); }

// A message that began arriving less than kWatchdogArrivingMs ago protects the link. One that has
// taken longer does not, and then idle time alone decides. An arrivingMs of -1 means nothing is
// arriving.
bool WatchdogDrops(const WatchdogView& v) {
    if (!v.autoConnect || !v.connected || v.sending) return false;
    if (v.arrivingMs >= 0 && v.arrivingMs < kWatchdogArrivingMs) return false;
    return v.idleMs >= kWatchdogIdleMs;
}

WatchdogView cl::Watchdog() const {
    WatchdogView v;
    v.autoConnect = autoConnect_;
    v.connected = connected_;
    v.sending = transport_.Sending;
    // Read once into a local: the network thread may zero the field between the test and the
    // subtraction.
    const int64_t since = arrivingSince_;
    v.arrivingMs = since ? platform::ElapsedMs(since) : -1;
    v.idleMs = platform::ElapsedMs(lastActivity_);
    return v;
}

bool cl::QueueMessage(uint32_t code, std::string_view payload) {
    return queue_.PutQueue(protocol::BuildMessage(protocol::MessageHeader::Fresh(code, 0, counter_++), payload));
}

bool cl::QueueDataMessage(TGFDataS& container) { return QueueMessage(code::kDataMessage, container.SaveToBytes()); }

void cl::Log(const std::string& line) { std::fprintf(stderr, "patroldesk: %s\n", line.c_str()); }

bool cl::Sync(std::function<void()> fn) {
    try {
        return main_.Loop().Synchronize(std::move(fn));
    } catch (const std::exception& e) {
        Log(std::string("main-thread step failed: ") + e.what());
        return false;
    }
}

void cl::Execute() {
    connected_ = false;
    while (!stop_) {
        try {
            ClientStep();
        } catch (const std::exception& e) {
            // An exception costs only the current step; the loop carries on with the next one.
            Log(std::string("network step failed: ") + e.what());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (conn_) conn_->Disconnect();
    conn_.reset();
    client_.reset();
}

void cl::ClientStep() {
    // LoseConnection clears connected_, so the test on the next line sends this same pass into the
    // disconnected step.
    if (connected_ && conn_ && !conn_->Connected()) LoseConnection();
    if (connected_) StepConnected();
    else StepDisconnected();
}

// Closes the link but keeps the conn_ object, which StepDisconnected replaces later. loaded_ also
// stays set, and that is how the next disconnected step knows to return to the login form.
void cl::LoseConnection() {
    if (conn_) conn_->Disconnect();
    connected_ = false;
    // Nothing queued for the lost connection follows the next login.
    queue_.Clear();
    receiveExpected_ = false;
    pollDue_ = false;
    Sync([this] { main_.StepActivity(); });
}

void cl::WriteUnframed(std::string_view header) {
    if (!conn_) return;
    transport_.Sending = true;
    conn_->WriteExact(header, timings_.readTimeoutMs);  // errors ignored
    transport_.Sending = false;
}

// May end in LoseConnection, so a caller has to test connected_ again before it uses the link.
void cl::Send(std::string_view message) {
    if (!conn_) return;
    transport_.Sending = true;
    protocol::FrameResult r = protocol::SendFramed(*conn_, transport_, options_, message);
    transport_.Sending = false;
    if (r.disconnected) LoseConnection();
}

std::string cl::BuildPoll() {
    std::string payload;
    // Held until the message is built, so the name and the three counts describe the same state of
    // the base. With no base open the payload is empty.
    std::lock_guard<tables::TableLock> g(main_.TableLock());
    const Stru_BaseSoob& d = main_.BaseSoob;
    if (d.Open) {
        platform::ByteWriter w(payload);
        w.i32(1);
        w.shortString(d.Name, kDayStemMax);
        w.i32(static_cast<int32_t>(d.Pool.size()));
        w.i32(static_cast<int32_t>(d.Records.size()));
        w.i32(static_cast<int32_t>(d.Index.size()));
    }
    return protocol::BuildFresh(code::kPoll, payload, 0);
}

// One pass sends at most one queued message, or a poll when the queue is empty and the interval
// has run out, and then waits for one answer. Goodbye and drop requests come first.
void cl::StepConnected() {
    if (goodbyeRequested_) {
        WriteUnframed(protocol::MessageHeader::Fresh(code::kGoodbye, 0, 0).Encode());
        stop_ = true;
        return;
    }
    // The exchange consumes the request, so it cannot also drop the next connection.
    if (dropRequested_.exchange(false)) {
        LoseConnection();
        return;
    }
    sentFromQueue_ = false;
    std::string message;
    if (queue_.TakeQueue(message)) {
        auto h = protocol::MessageHeader::Decode(message);
        if (h && h->PayloadLength > 0) pollDue_ = false;
        sentFromQueue_ = true;
        Send(message);
    } else if (polling_ && platform::ElapsedMs(lastPoll_) >= timings_.pollMs) {
        pollDue_ = true;
        lastPoll_ = platform::GetCpuTicks();
    }
    // Reading happens only after something was sent or when an answer is expected; otherwise the
    // pass would block in the receive until its timeout.
    if (!connected_ || !(pollDue_ || receiveExpected_ || sentFromQueue_)) return;
    if (pollDue_) {
        pollDue_ = false;
        Send(BuildPoll());
        if (!connected_) return;
    }
    receiveExpected_ = false;
    std::string in;
    transport_.Receiving = true;
    protocol::FrameResult r = protocol::ReceiveFramed(*conn_, transport_, options_, in);
    transport_.Receiving = false;
    arrivingSince_ = 0;
    // There is no return here: a message that came in whole before the link broke is still handled
    // below.
    if (r.disconnected) LoseConnection();
    if (in.size() < protocol::kMessageHeaderSize) return;
    auto h = protocol::MessageHeader::Decode(in);
    if (!h || h->StartByte != protocol::kStartByte || h->EndByte != protocol::kEndByte) {
        Log("a received message with a bad header; dropped");
        return;
    }
    // Only a message with a valid header restarts the watchdog's idle time.
    lastActivity_ = platform::GetCpuTicks();
    Sync([this] { main_.StepActivity(); });
    if (main_.DayChangePending) Sync([this] { main_.EnableDayButtons(); });
    Dispatch(*h, protocol::MessagePayload(in));
}

void cl::StepDisconnected() {
    if (goodbyeRequested_) {
        stop_ = true;  // nobody to say goodbye to
        return;
    }
    // The exchange makes the return to the login form happen once per lost session, not on each
    // pass.
    if (loaded_.exchange(false)) Sync([this] { main_.ReturnToLogin(); });
    if (!autoConnect_ || platform::ElapsedMs(lastAttempt_) < timings_.retryMs) return;
    // Stamped before the attempt, so retryMs counts from its start, whether or not it succeeds.
    lastAttempt_ = platform::GetCpuTicks();
    lastActivity_ = platform::GetCpuTicks();
    polling_ = false;
    // Address and port are read afresh, so an edited setup.ini takes effect on the next attempt.
    // Packet size and compression keep their old values because options_ was built from them in
    // the constructor.
    host_ = [&] {
        ServerHost fresh = ReadServerHost(workDir_);
        fresh.PacketSize = host_.PacketSize;
        fresh.Compression = host_.Compression;
        return fresh;
    }();
    conn_.reset();
    if (connector_) {
        conn_ = connector_(host_.Address, static_cast<uint16_t>(host_.Port), timings_.connectTimeoutMs);
    } else {
        client_ = std::make_unique<platform::TcpClient>(host_.Address, static_cast<uint16_t>(host_.Port));
        client_->SetConnectTimeout(timings_.connectTimeoutMs);
        client_->SetReadTimeout(timings_.readTimeoutMs);
        if (client_->Connect() == platform::NetError::None) conn_ = client_->Connection();
    }
    if (conn_ && conn_->Connected()) {
        // Must come before OnConnectedLogin, which puts the login in this queue as its first
        // message.
        queue_.Clear();
        receiveExpected_ = false;
        connected_ = true;
        OnConnectedLogin();
        Sync([this] { main_.StepActivity(); });
    } else {
        conn_.reset();
        Sync([this] { main_.ShowNoConnection(); });
    }
}

// The kind and the four version parts take 10 bytes; an empty password adds nothing after them.
std::string cl::LoginPayload(const std::array<int16_t, 4>& version, std::string_view hexPassword) {
    std::string p;
    platform::ByteWriter w(p);
    w.i16(kDeskClientKind);
    for (int16_t v : version) w.i16(v);
    if (!hexPassword.empty()) w.lengthString(hexPassword);
    return p;
}

void cl::OnConnectedLogin() {
    const std::array<int16_t, 4> version = ParseVersion(FileVersion());
    // The password is copied on the main thread. For " ab " the first and last kept positions are
    // 1 and 2, giving a length of 2; text of blanks only becomes empty.
    Sync([this] {
        std::string trimmed = main_.Password;
        const size_t b = trimmed.find_first_not_of(" \t\r\n");
        const size_t e = trimmed.find_last_not_of(" \t\r\n");
        password_ = b == std::string::npos ? std::string() : trimmed.substr(b, e - b + 1);
        Wipe(trimmed);
    });
    if (password_.size() > kMaxPasswordChars) {
        // Its hex text would not fit its length byte: nothing is sent, and
        // the login form answers as for a refused login.
        Wipe(password_);
        Log("the password is longer than 127 characters; no login sent");
        OnAccessDenied();
        LoseConnection();
        return;
    }
    std::string hex;
    if (!password_.empty()) {
        TCryptLib crypt(ReadCipherSettings(workDir_ + "setup.ini"));
        crypt.Compression = true;
        hex = crypt.EncryptString(password_);
    }
    std::string payload = LoginPayload(version, hex);
    Wipe(password_);
    Wipe(hex);
    Sync([this] { main_.ShowRequestingAccess(); });
    QueueMessage(code::kLogin, payload);
    // The queue holds the built message, so this local copy is no longer needed.
    Wipe(payload);
    receiveExpected_ = true;
    // Queued behind the login, and StepConnected takes one message per pass, so these go out after
    // it in this order.
    QueueMessage(code::kAsk512, {});
    QueueMessage(code::kAskAgencies, {});
}

}  // namespace desk
