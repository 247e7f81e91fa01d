// TForm2: creation, the start-up sequence, the shutdown and the services
// the worker threads use of the main window.
#include "server/main_window.h"

#include <unistd.h>

#include <climits>

#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/pe_version.h"
#include "platform/ticks.h"
#include "server/client_port_wiring.h"
#include "server/database/database.h"
#include "server/link_addresses.h"
#include "server/main_window_status.h"
#include "server/main_window_view.h"
#include "server/threads/import_folder.h"
#include "server/relay.h"
#include "server/threads/link_client.h"
#include "server/threads/soob_thread.h"
#include "server/threads/time_thread.h"

namespace server {

namespace {

// The version shown when the program file carries no version resource (a
// Linux program file never does).
constexpr char kBuildVersion[] = "8.0.0.0";

std::string CurrentFolder() {
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

bool IsAbsolute(const std::string& path) {
    return !path.empty() && (path[0] == '/' || path[0] == '\\' || (path.size() >= 2 && path[1] == ':'));
}

std::string ProgramFileVersion() {
    std::string version;
    if (platform::GetFileVersionText("/proc/self/exe", version) && !version.empty()) return version;
    return kBuildVersion;
}

}  // namespace

TForm2::TForm2(platform::EventLoop& loop, std::string workDir)
    : Timer1(loop, kTimer1Ms),
      Timer2(loop, kTimer2Ms),
      Timer3(loop, kTimer3Ms),
      loop_(loop),
      workDir_(platform::WithSeparator(workDir.empty() ? CurrentFolder() : std::move(workDir))),
      log_(workDir_ + kLogFile),
      mainRing_(kMainRingEntries, &sequence_),
      registry_([this](std::string_view text) { WriteLog(text); }),
      card_(workDir_ + "remote\\", [this](std::string_view text) { WriteLog(text); }),
      links_(*this, card_, [this](std::string_view text) { WriteLog(text); }) {
    Timer1.SetOnTimer([this] { Timer1Timer(); });
    Timer1.SetEnabled(false);
    // The watchdog's period runs from the window's creation; the status
    // timer waits for the database thread.
    Timer2.SetEnabled(true);
    Timer3.SetEnabled(false);
    view_ = std::make_unique<MainWindowView>(*this);
    view_->OnCloseRequest = [this] { loop_.Post([this] { FormClose(); }); };
    status_ = std::make_unique<StatusTimer>(*this);
    InstallStatisticsSources();
    Timer3.SetOnTimer([this] { status_->me(); });
    InstallRingOperations();

    clientPort_.OnConnect = [this](const auto& c) { IdTCPServer1Connect(c); };
    clientPort_.OnDisconnect = [this](const auto& c) { IdTCPServer1Disconnect(c); };
    // Until the ports' wiring installs their events (start-up), every
    // connection of the link and one-shot ports is closed at once.
    linkPort_.OnConnect = [](const auto& c) { c->Disconnect(); };
    oneShotPort_.OnConnect = [](const auto& c) { c->Disconnect(); };
}

TForm2::~TForm2() {
    FormClose();
    FormDestroy();
}

std::string TForm2::Resolve(const std::string& path) const {
    return IsAbsolute(path) ? path : workDir_ + path;
}

// ---- services of the worker threads ------------------------------------------

namespace {
thread_local bool g_gatheringWakes = false;
}  // namespace

bool TForm2::PutMainRing(int32_t kind, std::string_view bytes) {
    return AfterMainRingPut(mainRing_.Put(kind, bytes), bytes.empty() ? -1 : static_cast<uint8_t>(bytes[0]));
}

bool TForm2::PutMainRingMoved(int32_t kind, std::string&& bytes) {
    const int first = bytes.empty() ? -1 : static_cast<uint8_t>(bytes[0]);
    const bool put = mainRing_.PutMoved(kind, std::move(bytes));
    // An archive query's result is queued for its client at once rather
    // than at the next 20 ms tick.
    if (put) WakeDrain();
    return AfterMainRingPut(put, first);
}

bool TForm2::AfterMainRingPut(bool put, int first) {
    // A broadcast to subscribers is drained at once rather than at the next
    // 20 ms tick, so that a record change reaches the clients' queues
    // without that wait.
    if (put && first >= 0 && IsSubscriberBroadcast(static_cast<uint8_t>(first))) {
        if (g_gatheringWakes) wakeWanted_.store(true);
        else WakeDrain();
    }
    // A full ring drains at once when gathered broadcasts wait in it.
    if (!put && wakeWanted_.exchange(false)) WakeDrain();
    return put;
}

// The drain takes the whole ring in its order, and one posted drain serves
// every packet put before it runs.
void TForm2::WakeDrain() {
    if (drainPosted_.exchange(true)) return;
    loop_.Post([this] {
        drainPosted_.store(false);
        if (Timer1.Enabled()) Timer1Timer();
    });
}

void TForm2::GatherBroadcastWakes(bool on) {
    g_gatheringWakes = on;
    if (!on && wakeWanted_.exchange(false)) WakeDrain();
}

bool TForm2::TakeMainRing(std::string& bytes) { return mainRing_.Take(bytes); }

void TForm2::WriteLog(std::string_view text) { log_.Write(text); }

void TForm2::EnableStatusTimer() {
    std::lock_guard<std::mutex> g(threadsLock_);
    if (!closing_) Timer3.SetEnabled(true);
}

// The archive thread is created before the database thread runs and freed
// after it has ended, so the database thread's posts always find it.
bool TForm2::PutArchiveRecord(int32_t kind, std::string_view bytes) {
    SoobThread* soob = soob_.get();
    return soob && soob->PutRecord(kind, bytes);
}

int64_t TForm2::NextMesNumber() const {
    const SoobThread* soob = soob_.get();
    return soob ? soob->NextMesNumber() : 0;
}

int64_t TForm2::NextMvdNumber() const {
    const SoobThread* soob = soob_.get();
    return soob ? soob->NextMvdNumber() : 0;
}

void TForm2::SetArchiveHourOffset(int32_t chPo) {
    std::lock_guard<std::mutex> g(threadsLock_);
    if (!closing_ && soob_) soob_->SetLocalTimeShift(static_cast<uint8_t>(chPo));
}

void TForm2::ResumeArchiveThread() {
    std::lock_guard<std::mutex> g(threadsLock_);
    if (!closing_ && soob_) soob_->Resume();
}

void TForm2::ResumeTimeThread() {
    std::lock_guard<std::mutex> g(threadsLock_);
    if (!closing_ && timeThread_) timeThread_->Resume();
}

// The status timer asks the three worker threads through their mailboxes
// (nothing while a thread does not exist).
void TForm2::InstallStatisticsSources() {
    status_->SetSource(StatusTimer::kDataBase,
                       {[this](std::string_view r) { return database_ ? database_->PostRequest(r) : -1; },
                        [this](int64_t slot, std::string& a) { return database_ && database_->TakeReply(a, slot); },
                        [this](int64_t slot) { if (database_) database_->CancelRequest(slot); }});
    status_->SetSource(StatusTimer::kSoob,
                       {[this](std::string_view r) { return soob_ ? soob_->PostRequest(r) : -1; },
                        [this](int64_t slot, std::string& a) { return soob_ && soob_->TakeReply(slot, a); },
                        [this](int64_t slot) { if (soob_) soob_->CancelRequest(slot); }});
    status_->SetSource(StatusTimer::kTime,
                       {[this](std::string_view r) { return timeThread_ ? timeThread_->PostRequest(r) : -1; },
                        [this](int64_t slot, std::string& a) { return timeThread_ && timeThread_->TakeReply(slot, a); },
                        [this](int64_t slot) { if (timeThread_) timeThread_->CancelRequest(slot); }});
}

// ---- the on-screen event log ---------------------------------------------------

void TForm2::AddLogLine(std::string_view text) {
    const double now = platform::Now();
    eventLog_.Add(text, now);
    if (echo_) {
        std::string line = platform::FormatLogStamp(now) + " - " + platform::Cp1251ToUtf8(text) + "\n";
        std::fwrite(line.data(), 1, line.size(), echo_);
        std::fflush(echo_);
    }
    view_->AdvStringGrid3.Repaint();
}

// ---- start-up --------------------------------------------------------------------

bool TForm2::FormCreate(std::string* why) {
    // 1. The tick counter counts nanoseconds: no calibration sleep.
    ticksPerMs_ = platform::kTicksPerMs;
    MessageTimeSum.store(0);
    MessageCount.store(0);
    // 2. The client slots start free with id 0 (the registry's own state).
    // 3. The status timer's period starts now.
    statusPeriodStart_ = platform::GetCpuTicks();
    status_->StartPushPeriod();
    // 5. The program's version in the caption.
    version_ = ProgramFileVersion();
    view_->SetVersionCaption(version_);
    // 8. The working directory and its "sound" folder.
    if (!platform::DirectoryExists(workDir_ + "sound")) platform::ForceDirectories(workDir_ + "sound");

    // 9. The driver table from the text of "setup.ini".
    const std::string setupPath = workDir_ + setup_keys::kFileName;
    std::string setupText;
    if (!platform::FileExists(setupPath) || !platform::ReadWholeFile(setupPath, setupText)) {
        std::string reason = "Start-up stopped: " + std::string(setup_keys::kFileName) +
                             " cannot be read in " + platform::NativePath(workDir_);
        WriteLog(reason);
        if (why) *why = reason;
        return false;
    }
    DriverTable = ReadDriverTable(setupText);

    // 10. The window's keys.
    platform::IniFile ini(setupPath);
    Settings = ReadServerSettings(ini);
    relayPort_ = LinkAddresses::RelayPortFromSettings(ini);

    // 11. The card container's folder.
    if (!platform::DirectoryExists(workDir_ + "remote")) platform::ForceDirectories(workDir_ + "remote");

    // 12. The language file over the default texts.
    Language.LoadLanguage(Resolve(platform::WithSeparator(Settings.PathData) + "files\\" + Settings.DefaultLang));

    // The data folder of the attached files, for the database thread.
    SetDataFolder(platform::WithSeparator(Resolve(Settings.PathData)));
    SetNoTestTrev(Settings.NoTestTrev);

    // 13. The map and archive folders.
    if (!platform::DirectoryExists(Resolve(Settings.PathMap))) platform::ForceDirectories(Resolve(Settings.PathMap));
    if (!platform::DirectoryExists(Resolve(Settings.PathSoob))) platform::ForceDirectories(Resolve(Settings.PathSoob));

    // The client port's sessions, the watchdog (Timer2) and the remaining
    // ring operations, before the database thread can open the listener.
    clientPortWiring_ = std::make_unique<ClientPortWiring>(*this, ini);

    // 14, 15. Thread status entries and grid headers.
    view_->SetHeaders();

    // 16. The worker threads, suspended.
    CreateWorkerThreads();

    // 17. The card container and the links with their threads.
    card_.LoadAtStart();
    view_->ShowCard();
    SetOrganisation(card_.CardValue(card::kDescOrg), card_.CardValue(card::kCity));
    links_.SetArchive(soob_.get());
    links_.SetOwnNumber(Settings.OwnNumber);
    links_.LoadLinks();
    view_->RefreshLinksGrid();

    // 18. The main page first.
    view_->AdvGlowButton3.Click();

    // 19. The database thread opens the bases; its report opens the ports.
    if (OnDatabaseCreated) OnDatabaseCreated(*database_);
    database_->Resume();
    // 20. The main-ring dispatcher.
    Timer1.SetEnabled(true);
    // 21. The relay thread.
    StartRelay();
    created_ = true;
    return true;
}

namespace {

// The import folder of TimeThread with the database thread's mailbox.
class DataBaseImport : public ImportMailbox {
public:
    DataBaseImport(DataBase& db, const std::string& workDir, ImportFolder::LogFn log)
        : db_(db), folder_(workDir, *this, std::move(log)) {}
    int64_t PostRequest(std::string_view packet) override { return db_.PostRequest(packet); }
    bool TakeReply(int64_t slot, std::string& answer) override { return db_.TakeReply(answer, slot); }
    void CancelRequest(int64_t slot) override { db_.CancelRequest(slot); }
    void Step() { folder_.ImportStep(); }

private:
    DataBase& db_;
    ImportFolder folder_;
};

}  // namespace

void TForm2::CreateWorkerThreads() {
    auto soob = std::make_unique<SoobThread>(*this, workDir_);
    soob->SetArchiveFolder(platform::WithSeparator(Resolve(Settings.PathSoob)));
    soob->SetDoNotWriteDoubleMemo(Settings.DoNotWriteDoubleMemo);
    soob->SetOwnNumber(Settings.OwnNumber);
    auto ticker = std::make_unique<TimeThread>(*this, workDir_);
    auto database = std::make_unique<DataBase>(*this, workDir_);
    database->SetOwnNumber(Settings.OwnNumber);
    database->SetLinkList(&links_.List());
    DataBase* db = database.get();
    ticker->SetDataBaseEventPoster(
        [db](int32_t kind, std::string_view bytes) { return db->PostEvent(kind, bytes); });
    auto import = std::make_shared<DataBaseImport>(*db, workDir_, [this](std::string_view text) { WriteLog(text); });
    ticker->SetImportStep([import] { import->Step(); });
    std::lock_guard<std::mutex> g(threadsLock_);
    soob_ = std::move(soob);
    timeThread_ = std::move(ticker);
    database_ = std::move(database);
}

void TForm2::StartRelay() {
    auto relay = std::make_unique<RelayThread>(*this, relayPort_);
    relay->Resume();
    relay_ = std::move(relay);
}

// ---- shutdown ---------------------------------------------------------------------

void TForm2::FormClose() {
    if (closed_) return;
    closed_ = true;
    // 1. The timers.
    Timer1.SetEnabled(false);
    Timer2.SetEnabled(false);
    Timer3.SetEnabled(false);
    // The status timer's poll step, and its open requests cancelled while
    // the threads still exist.
    status_->Stop();
    {
        // From here the database thread's calls into the window (resuming
        // the other threads, the status timer) do nothing.
        std::lock_guard<std::mutex> g(threadsLock_);
        closing_ = true;
    }
    // The link threads and the relay may wait on the network for seconds:
    // they are told to stop now and freed in their turn below.
    links_.RequestStopThreads();
    if (relay_) relay_->RequestStop();
    // 2. No further clients, then the three listeners with their
    // connection threads joined.
    StopListeners();
    // The archive queries post into the main ring: they end before it goes.
    if (clientPortWiring_) clientPortWiring_->StopQueries();
    // 3 - 6. TimeThread, DataBase, the link threads and the relay,
    // SoobThread last.
    StopThreads();
    // 7.
    DriverTable.clear();
    if (OnClosed) OnClosed();
}

void TForm2::StopListeners() {
    clientPort_.SetMaxConnections(0);
    clientPort_.Stop();
    linkPort_.Stop();
    oneShotPort_.Stop();
    listenersActive_.store(false);
}

void TForm2::StopThreads() {
    if (timeThread_) timeThread_->Stop();
    if (database_) database_->Stop();
    links_.FreeThreads();
    if (relay_) relay_->StopThread();
    if (soob_) soob_->Stop();
    std::lock_guard<std::mutex> g(threadsLock_);
    timeThread_.reset();
    database_.reset();
    relay_.reset();
    soob_.reset();
}

void TForm2::FormDestroy() {
    // The language copy and the locks go with their owners.
    Language.ReplaceLanguageCopy({});
}

}  // namespace server
