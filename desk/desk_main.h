// The desk's main-thread side without widgets: the login form's loader and
// the main window's shared data (what the windows show and what the network
// thread `cl` fills).  The windows wrap this object; headless, its texts go
// to a DeskViews that writes them to standard error.
//
// Threads and locks:
//   - Every member function runs on the main thread (the event loop's),
//     except where its comment names another.  `cl` reaches them through
//     the loop's Synchronize and never holds TableLock while it waits.
//   - TableLock() (the lock of the table set, which every desk table shares)
//     guards the tables, Jobs, MvdIndex, MvdFields, the texts and their
//     flags, the hand-over buffers and flags, ClockOffset and BaseSoob.
//     `cl` holds it while it applies a message to them and while it reads
//     the open day for a poll; the main thread while it reads or changes
//     them.
//   - Inbound (the 10,000-entry ring) has its own lock: `cl` puts, the main
//     window's timer takes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_loop.h"
#include "platform/ring.h"
#include "platform/ui.h"
#include "tables/client/client_feed.h"
#include "tables/record_container.h"

namespace desk {

class cl;

constexpr int kTextCount = 701;  // interface texts 0..700
constexpr size_t kInboundRingSize = 10000;
constexpr int32_t kInboundAgencies = 1;     // first int32 of an inbound packet
constexpr int32_t kInboundDataMessage = 2;
constexpr int kLoaderIntervalMs = 10;
constexpr int kLoaderRetrySeconds = 10;
constexpr int32_t kLoaderMaxTries = 50;     // reaching it ends the program

// One table to load (the loader works them off one request at a time).
struct LoadJob {
    uint8_t Kind = 1;          // 1 = table, the only kind made
    std::string Name;          // table name
    uint8_t Requested = 0;     // due or requested
    double RequestTime = 0;    // calendar time of the last request
    uint8_t Done = 0;          // its columns (or whole table) arrived
    int32_t Tries = 0;         // requests sent
    std::string Caption;       // "Загрузка базы - " + name (code page 1251)
};

// The open day of the police link journal.
struct Stru_BaseSoob {
    uint8_t Open = 0;
    std::string Name;          // "mvd_" + yyyymmdd, at most 30 characters
    std::string Index;         // copy of ".fz8"
    std::string Records;       // copy of ".fp8"
    std::string Pool;          // copy of ".fm8"
    uint8_t HeaderSize = 0;
    int16_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
    uint8_t Rebuild = 0;
    uint8_t Granularity = 0;
    std::vector<int32_t> Rows;  // ".fz8" offsets of the listed entries
};

// Field numbers of the "mvd" table, noted each time its columns arrive.
struct MvdFieldNumbers {
    int32_t status = -1, city = -1, name = -1, nameoa = -1, tel = -1, address = -1;
};
// The numbers of those fields in that table (0 for a missing one).
MvdFieldNumbers MvdFieldsOf(const tables::TGFBaseC& mvd);

// What the forms show.  Texts in code page 1251.  Called on the main thread.
class DeskViews {
public:
    virtual ~DeskViews() = default;
    virtual void LoginStatus(const std::string& /*text*/) {}   // login form's status label
    virtual void SplashText(const std::string& /*text*/) {}
    virtual void SplashProgress(int /*max*/, int /*position*/) {}
    virtual void SplashShown(bool /*shown*/) {}
    virtual void LoginShown(bool /*shown*/) {}                 // login form shown or hidden
    virtual void MainShown(bool /*shown*/) {}                  // main window shown or hidden
    virtual void OkEnabled(bool /*enabled*/) {}
};

class DeskMain {
public:
    DeskMain(platform::EventLoop& loop, DeskViews& views, std::string workDir);
    ~DeskMain();
    DeskMain(const DeskMain&) = delete;
    DeskMain& operator=(const DeskMain&) = delete;

    // The network thread this window drives (set once, before it starts).
    void Attach(cl* net) { net_ = net; }
    cl* Net() const { return net_; }
    platform::EventLoop& Loop() { return loop_; }
    tables::TableLock& TableLock() { return Tables.Lock(); }

    // Calendar time (tests move it).
    std::function<double()> Now;
    // Ends the program with an exit code (the loader's stop, headless ends).
    std::function<void(int code)> Exit;

    // ---- login form ----
    // "Ок": Ok disabled, "Соединение", and `cl` connects at its next step.
    void OkClick();
    // The Enter key in the password edit does what "Ок" does.
    void PasswordKeyDown(int key);
    // "Отмена": automatic connection off, the program ends.
    void CancelClick();
    std::string Password;  // the password edit (code page 1251)
    bool LoginVisible = true;
    bool OkEnabled = true;
    std::string LoginLabel;

    // ---- loader ----
    void LoaderTick();
    void StartLoader();
    void RunLoaderNow();
    platform::Timer LoaderTimer;
    int LoaderStep = 0;
    bool TextsLoaded = false;        // under TableLock
    bool TableListReceived = false;  // under TableLock
    std::string SplashLabel;
    bool SplashVisible = false;

    // ---- hand-overs from `cl` ----
    void ShowRequestingAccess();
    void ShowNoConnection();
    void ShowAccessDenied();
    void ReturnToLogin();
    void StepActivity();
    void RefreshStatus() {}
    void ShowProgress(int max, int position);
    void EnableDayButtons() {
        DayChangePending = false;
        if (DayButtonsOn) DayButtonsOn();
    }
    // Applies one journal increment (the sub-message's body).
    void ApplyJournalIncrement(std::string_view body);

    // ---- main window ----
    // The main window's hooks: the loader finished (its timers start), the
    // connection was lost after loading (its 50 ms timer stops), the first
    // message after a day change came (the day buttons come back).
    std::function<void()> MainWindowLoaded, MainWindowHidden, DayButtonsOn;
    bool MainVisible = false;
    bool CloseOnlyHides = false;
    int Activity = 0;              // activity indicator, 1..16
    std::atomic<bool> DayChangePending{false};  // read by `cl` after every answer

    // Tables, load jobs, "mvd" (under TableLock).
    tables::ClientTableSet Tables;
    std::vector<LoadJob> Jobs;
    int32_t MvdIndex = -1;
    MvdFieldNumbers MvdFields;
    int32_t FindTable(std::string_view name) const;
    // Queues 0x0220000A when automatic connection is on and the connection up.
    void SubscribeTable(std::string_view name);
    // A table's OnNetDataSend: the command goes out through `cl`.
    void SendTableCommand(int32_t command, const void* data, int32_t size);

    // Texts and hand-over buffers (under TableLock).
    std::array<std::string, kTextCount> Texts;
    double ClockOffset = 0;
    std::string ServerList;
    bool ServerListWaiting = false;
    TGFDataS Card;
    bool CardWaiting = false;
    bool MapWaiting = false;
    std::string Answer512;
    bool Answer512Waiting = false;
    std::string AccessBytes;       // the 21 kept bytes of the login answer
    platform::MessageRing Inbound{kInboundRingSize};
    bool PutInboundRing(int32_t kind, std::string_view bytes) { return Inbound.Put(kind, bytes); }
    bool TakeInboundRing(std::string& bytes) { return Inbound.Take(bytes); }

    // ---- day journal (desk/day_journal.cpp) ----
    Stru_BaseSoob BaseSoob;        // under TableLock
    std::string JournalFolder;     // "temp\" + host + "-" + port + "\" under the working folder
    std::string WorkDir;
    std::string StatusPanel1;      // "0" after opening a day without index
    std::string StatusPanel2;      // weekday's name
    std::string DateLabel;
    bool OnObjectFilter = false;   // "На объекте"
    int64_t SelectedObject = -1;   // absolute number of the object selected in the objects grid (-1: none)
    int32_t EventRowCount = 2;     // rows of the events grid (title row included)
    int32_t EventSelectedRow = 1;
    void LoadDay(double day);
    void RebuildEvents();
    // The time bytes of the record at that offset of Records (empty beyond it).
    std::string ReadTimeBytes(uint8_t granularity, int64_t offset) const;
    // The pool text at that offset (empty when negative or beyond; a length
    // past the pool's end gives the text up to it).
    std::string ReadShortString(int64_t offset) const;
    // The events grid's painter: column col, row (0 = titles).
    void DrawEventCell(int col, int row, platform::ui::CellView& view) const;

private:
    void LoaderRequest(LoadJob& job);
    void ReadIndexHeader();
    bool WritePiece(std::string_view ext, int64_t offset, std::string_view bytes, bool cut);

    platform::EventLoop& loop_;
    DeskViews& views_;
    cl* net_ = nullptr;
};

// Reads the texts-file lines "res<number>=<text>" into texts 0..700 after
// resetting them to the defaults (code page 1251 payload).
void ReadInterfaceTexts(std::string_view payload, std::array<std::string, kTextCount>& texts);

}  // namespace desk
