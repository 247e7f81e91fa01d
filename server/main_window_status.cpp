/*
 * Drives the periodic work of the window: it refreshes the client list, sends the timed pushes and
 * collects the workers' counters for display. Statistics posts a request and polls it once,
 * PollStep goes on polling while one is open, and ShowAnswer turns the answer into captions and a
 * circle position. Pending::waiting ties these together: it blocks a second post, keeps the poll
 * timer running and tells Stop what to cancel. Counts are shown as the difference from the
 * previous reading, so each stored reading changes only when a new one is shown. RefreshClients
 * also fills ClientRows, from which the client grid is drawn.
 */
#include "server/main_window_status.h"

#include <algorithm>
#include <exception>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "platform/pe_version.h"
#include "platform/ticks.h"
#include "protocol/message.h"
#include "server/card_container.h"
#include "server/main_window.h"
#include "server/main_window_view.h"
#include "server/threads/link_client.h"
#include "tables/field_types.h"

namespace server {

namespace ui = platform::ui;

namespace {

constexpr char kStatisticsPacket[2] = {0x0E, 0x00};

// The card push's groups and params.
constexpr char kGroupCo[] = "co";
// Used in two senses: in group "co" it carries the card revision, in the card groups the number of
// a card.
constexpr char kNumber[] = "number";
// The order must match the text arrays built in CardPushPayload, because addCard pairs param i
// with text i.
constexpr const char* kPushStrings[] = {"ip", "ip2", "descorg", "city"};

}  // namespace

// The poll timer stays off until me finds an open request. The push period starts here, so the
// first pushes come a full period after construction and not on the first tick. The timer's
// callback holds this, so the object must stay where it was built.
StatusTimer::StatusTimer(TForm2& window)
    : PollTimer(window.Loop(), kPollIntervalMs), window_(window), ticks_(platform::GetCpuTicks) {
    PollTimer.SetEnabled(false);
    PollTimer.SetOnTimer([this] { PollStep(); });
    lastPush_ = ticks_();
}

// The readings of two sources cannot be compared, so the period restarts on the new one; otherwise
// the next tick could push at once or wait very long. The source must be callable, since it is
// read immediately.
void StatusTimer::SetTickSource(TickSource ticks) {
    ticks_ = std::move(ticks);
    StartPushPeriod();
}

void StatusTimer::StartPushPeriod() { lastPush_ = ticks_(); }

// Call this while the worker has no open request: a slot is handed back to whichever source is
// stored at that moment. A worker whose source has no post function is skipped by Statistics.
void StatusTimer::SetSource(Worker worker, StatisticsSource source) { sources_[worker] = std::move(source); }

bool StatusTimer::AnyWaiting() const {
    return std::any_of(pending_.begin(), pending_.end(), [](const Pending& p) { return p.waiting; });
}

// ---- the tick ----------------------------------------------------------------------

void StatusTimer::me() {
    // Each numbered step has its own try block, so a failure in one does not keep the later ones
    // from running in the same tick.
    MainWindowView& view = window_.View();
    // 1. Clock, client list, two grids.
    try {
        view.Label21.SetCaption(platform::FormatTime(platform::Now()));
        RefreshClients();
        view.AdvStringGrid1.Repaint();
        view.AdvStringGrid4.Repaint();
    } catch (...) {
    }
    // 2. Every 30 seconds: the pushes.
    try {
        const int64_t now = ticks_();
        // The division drops fractions, so exactly 30,000 ms is not enough and 30,001 ms is. With
        // ticks exactly 500 ms apart the push goes out at 30,500 ms.
        if ((now - lastPush_) / platform::kTicksPerMs > kPushPeriodMs) {
            // Set before the pushes run: if one throws, the rest of the round is dropped and the
            // next attempt comes a period later, not on the following tick.
            lastPush_ = now;
            CardPush();
            VersionPush();
        }
    } catch (...) {
    }
    // 3. The main ring's positions.
    try {
        view.Label29.SetCaption(std::to_string(window_.MainRing().ReadIndex()) + "/" +
                                std::to_string(window_.MainRing().WriteIndex()));
    } catch (...) {
    }
    // 4. Statistics.
    for (int w = 0; w < kWorkers; ++w) Statistics(static_cast<Worker>(w));
    try {
        NetworkFigures();
    } catch (...) {
    }
    if (AnyWaiting()) PollTimer.SetEnabled(true);
}

void StatusTimer::RefreshClients() {
    try {
        MainWindowView& view = window_.View();
        ClientRegistry& reg = window_.Clients();
        std::vector<DriverEntry>& drivers = window_.DriverTable;
        // Only the Connected mark is reset. The time, count and id of a driver that has gone keep
        // their last values in the table and in the message built from it.
        for (DriverEntry& e : drivers) e.Connected = 0;
        std::vector<std::pair<std::string, int32_t>> rows;
        for (int32_t slot = 1; slot <= kClientSlots; ++slot) {
            const Stru_Client& s = reg.Slot(slot);
            if (!s.SlotInUse.load()) continue;
            const uint16_t kind = s.ClientKind.load();
            const uint8_t number = s.DeviceNumber.load();
            rows.emplace_back(ClientSortKey(kind, number, reg.NameText(slot)), slot);
            // The higher slot comes later and overwrites: it wins.
            for (DriverEntry& e : drivers) {
                if (e.DriverNumber != number || e.Kind != kind) continue;
                e.Connected = 1;
                e.ConnectTime = s.ConnectTime.load();
                e.MessageCount = s.MessageCount.load();
                e.ConnectionId = s.ConnectionId.load();
            }
        }
        // Many kinds share one fixed key, such as "06", so the sort has to be stable: equal keys
        // keep slot order and the rows do not jump between refreshes.
        std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return platform::CompareText1251(a.first, b.first) < 0;
        });
        window_.ClientRows.clear();
        for (const auto& r : rows) window_.ClientRows.push_back(r.second);

        const std::string message = DriverTableMessage(drivers);
        for (int32_t slot = 1; slot <= kClientSlots; ++slot) {
            const Stru_Client& s = reg.Slot(slot);
            if (s.SlotInUse.load() && s.ClientKind.load() == 1) window_.PutClientQueue(slot, message);
        }

        ui::Grid& grid = view.AdvStringGrid2;
        grid.BeginUpdate();
        // One header row plus one row for each client; with no clients a single blank row remains,
        // which the draw handler clears.
        grid.SetRowCount(rows.empty() ? 2 : static_cast<int>(rows.size()) + 1);
        grid.Repaint();
        grid.EndUpdate();
    } catch (...) {
        window_.WriteLog("Error $0089");
    }
}

// ---- the 30-second pushes ------------------------------------------------------------

std::string StatusTimer::CardPushPayload(int32_t* revision) {
    constexpr uint8_t kVarString = FieldTypeCode(FieldType::VarString);
    constexpr uint8_t kInteger = FieldTypeCode(FieldType::Integer);
    CardContainer& card = window_.Card();
    std::lock_guard<std::mutex> lock(card.CardContainerLock);
    TGFDataS& d = card.Data;
    const int32_t main = d.GroupIndex(card::kGroupMain);
    // Reads one text and gives an empty string when the group, the param or the record is missing,
    // so an incomplete card can still be pushed.
    auto value = [&d](int32_t g, const char* param, int32_t rec) {
        const int32_t p = g < 0 ? -1 : d.ParamIndex(g, param);
        return p < 0 || rec >= d.RecordCount(g) ? std::string() : d.GetString(g, p, rec);
    };
    const int32_t countParam = main < 0 ? -1 : d.ParamIndex(main, card::kCount);
    // Revision 0 stands for a card without a stored count. It is read under the same lock as the
    // texts, so the number always belongs to the content sent with it.
    const int32_t rev = countParam < 0 || d.RecordCount(main) == 0 ? 0 : d.GetInteger(main, countParam, 0);
    if (revision) *revision = rev;

    TGFDataS push;
    const int32_t co = push.AddGroup(kGroupCo);
    const int32_t coNumber = push.AddParam(co, kNumber, kInteger, 4);
    push.SetInteger(co, coNumber, -1, rev);
    const int32_t cards = push.AddGroup(card::kGroupMain);
    const int32_t number = push.AddParam(cards, kNumber, kInteger, 4);
    int32_t strings[4];
    for (int i = 0; i < 4; ++i) strings[i] = push.AddParam(cards, kPushStrings[i], kVarString, 0);
    auto addCard = [&](int32_t num, const std::string (&texts)[4]) {
        push.SetInteger(cards, number, -1, num);
        // The SetInteger call with record -1 has added the record, so the texts must go into the
        // last one. Passing -1 again for each text would not keep them together.
        const int32_t rec = push.RecordCount(cards) - 1;
        for (int i = 0; i < 4; ++i) push.SetString(cards, strings[i], rec, texts[i]);
    };
    const std::string own[4] = {value(main, "ip", 0), value(main, "ip2", 0), value(main, card::kDescOrg, 0),
                                value(main, card::kCity, 0)};
    addCard(window_.Settings.OwnNumber, own);
    const int32_t clients = d.GroupIndex(card::kGroupClients);
    if (clients >= 0) {
        const int32_t clientNumber = d.ParamIndex(clients, kNumber);
        for (int32_t rec = 0; rec < d.RecordCount(clients); ++rec) {
            const std::string texts[4] = {value(clients, "ip", rec), value(clients, "ip2", rec),
                                          value(clients, card::kDescOrg, rec), value(clients, card::kCity, rec)};
            addCard(clientNumber < 0 ? 0 : d.GetInteger(clients, clientNumber, rec), texts);
        }
    }
    return push.SaveToBytes();
}

void StatusTimer::CardPush() {
    // Built once, under the card container's lock alone.
    int32_t revision = 0;
    const std::string payload = CardPushPayload(&revision);
    std::vector<std::pair<std::shared_ptr<gcl>, bool>> targets;  // thread, full payload
    {
        LinkList& list = window_.Links().List();
        std::lock_guard<std::mutex> lock(list.LinkListLock);
        for (const stru_GlobalClient& link : list.Links) {
            // A link whose thread still has something pending is left out of this round, so pushes
            // do not pile up behind a slow connection.
            if (!link.Thread || link.Thread->HasPending()) continue;
            // A link that has acknowledged this very revision gets an empty payload under the same
            // code; any other value, higher or lower, brings the full card. The shared pointer
            // keeps the thread alive after the list lock is released, so queueing needs no list
            // lock.
            targets.emplace_back(link.Thread, link.AckedPushCount != revision);
        }
    }
    for (auto& [thread, full] : targets)
        thread->QueueMessage(status_codes::kCardPush, full ? std::string_view(payload) : std::string_view());
}

void StatusTimer::VersionPush() {
    // File names are appended to this path without a separator, so it must already end with one.
    const std::string& dir = window_.WorkDir();
    if (!platform::DirectoryExists(dir + "exe")) return;
    ClientRegistry& reg = window_.Clients();
    for (int32_t slot = 1; slot <= kClientSlots; ++slot) {
        const Stru_Client& s = reg.Slot(slot);
        if (!s.SlotInUse.load()) continue;
        const uint16_t kind = s.ClientKind.load();
        const char* program = kind == 1 ? "exe\\oper.exe" : kind == 12 ? "exe\\objects.exe" : nullptr;
        if (!program || !platform::FileExists(dir + program)) continue;
        // Read again for every slot: the file may be replaced meanwhile.
        std::string version;
        if (!platform::GetFileVersionText(dir + program, version)) continue;  // no version to tell
        window_.PutClientQueue(slot, VersionPushMessage(version));
    }
}

std::string StatusTimer::DriverTableMessage(const std::vector<DriverEntry>& table) {
    std::string payload;
    for (const DriverEntry& e : table) e.AppendTo(payload);
    return protocol::BuildFresh(status_codes::kDriverTable, payload);
}

std::string StatusTimer::VersionPushMessage(std::string_view version) {
    std::string payload;
    // Longer texts are cut to their first 23 characters, so the length always fits the field.
    platform::ByteWriter(payload).shortString(version.substr(0, status_codes::kVersionTextMax),
                                              status_codes::kVersionTextMax);
    return protocol::BuildFresh(status_codes::kProgramVersion, payload);
}

// ---- statistics ------------------------------------------------------------------------

StatusTimer::Shown StatusTimer::ShownOf(Worker worker) {
    // Pairs each worker with its controls. The time worker has no queue labels, and ShowAnswer
    // uses that null to decide whether the four queue numbers are read.
    MainWindowView& v = window_.View();
    switch (worker) {
        case kDataBase:
            return {"Error $008A", "Error $008B", &v.Label26, &v.AdvCircularProgress1, &v.Label9, &v.Label15,
                    &v.Label16};
        case kSoob:
            return {"Error $008E", "Error $008F", &v.Label23, &v.AdvCircularProgress4, &v.Label22, &v.Label18,
                    &v.Label19};
        default:
            return {"Error $0090", "Error $0091", &v.Label24, &v.AdvCircularProgress3, &v.Label13, nullptr,
                    nullptr};
    }
}

void StatusTimer::Statistics(Worker worker) {
    Pending& p = pending_[worker];
    if (p.waiting) return;  // one request out at a time
    try {
        const StatisticsSource& src = sources_[worker];
        if (!src.post) return;
        const int64_t slot = src.post(std::string_view(kStatisticsPacket, sizeof kStatisticsPacket));
        if (slot < 0) return;  // no free mailbox slot: skipped this tick
        p.waiting = true;
        p.slot = slot;
        p.polls = 0;
    } catch (...) {
        window_.WriteLog(ShownOf(worker).postTag);
        return;
    }
    // The first poll follows the post at once, so a quick answer is shown in the same tick without
    // starting the poll timer.
    Poll(worker);
}

void StatusTimer::Poll(Worker worker) {
    Pending& p = pending_[worker];
    if (!p.waiting) return;
    const StatisticsSource& src = sources_[worker];
    std::string answer;
    bool answered = false;
    try {
        ++p.polls;
        answered = src.take && src.take(p.slot, answer);
        // The bound is tested after the take, so an answer that arrives on the very last permitted
        // poll is still shown. A source without a take function runs to the bound and is then
        // cancelled.
        if (!answered && p.polls >= kPollBounds[worker]) {
            p.waiting = false;
            if (src.cancel) src.cancel(p.slot);
            return;
        }
    } catch (...) {
        p.waiting = false;
        window_.WriteLog(ShownOf(worker).postTag);
        try {
            if (src.cancel) src.cancel(p.slot);
        } catch (...) {
        }
        return;
    }
    if (!answered) return;
    // Closed before the answer is shown, so a short or unreadable answer cannot block the next
    // request.
    p.waiting = false;
    ShowAnswer(worker, answer);
}

void StatusTimer::PollStep() {
    for (int w = 0; w < kWorkers; ++w) Poll(static_cast<Worker>(w));
    if (!AnyWaiting()) PollTimer.SetEnabled(false);
}

void StatusTimer::ShowAnswer(Worker worker, const std::string& answer) {
    const Shown shown = ShownOf(worker);
    try {
        // Two 64-bit values make 16 bytes and four 32-bit values another 16, hence 32 for the
        // workers with queues and 16 for the time worker. A short answer leaves the captions and
        // the previous count untouched.
        if (answer.size() < kAnswerSizes[worker]) {
            window_.WriteLog(std::string(shown.showTag) + " - statistics answer of " + std::to_string(answer.size()) +
                             " bytes, " + std::to_string(kAnswerSizes[worker]) + " needed");
            return;
        }
        platform::ByteReader in(answer);
        const int64_t busy = in.i64();
        const int64_t count = in.i64();
        // The previous count starts at zero, so the first answer shows the whole total; after that
        // 1,250 following 1,200 shows 50.
        shown.count->SetCaption(std::to_string(count - previousCount_[worker]));
        previousCount_[worker] = count;
        ActivityCircle(*shown.circle, count);
        if (shown.queueSlots) {
            const int32_t inUse = in.i32();
            const int32_t free = in.i32();
            const int32_t read = in.i32();
            const int32_t write = in.i32();
            shown.queueSlots->SetCaption(std::to_string(inUse) + "/" + std::to_string(free));
            shown.ring->SetCaption(std::to_string(read) + "/" + std::to_string(write));
        }
        shown.time->SetCaption(platform::FormatWorkingTime(busy));
    } catch (...) {
        window_.WriteLog(shown.showTag);
    }
}

void StatusTimer::NetworkFigures() {
    MainWindowView& v = window_.View();
    const int64_t count = window_.MessageCount.load();
    const int64_t sum = window_.MessageTimeSum.load();
    v.Label25.SetCaption(std::to_string(count - previousMessages_));
    previousMessages_ = count;
    // The circle follows the summed time here, while the workers' circles follow their running
    // message count.
    ActivityCircle(v.AdvCircularProgress2, sum);
    v.Label11.SetCaption(platform::FormatWorkingTime(sum));
}

// P = (V mod 10,000) div 100 + 11, between 11 and 110.  Above 95 the circle
// goes full; otherwise it moves to P only when P is in another twelfth than
// the position, so that small changes do not make it flicker.
void StatusTimer::ActivityCircle(ui::ProgressBar& circle, int64_t value) {
    if (value < 0) value = 0;
    const int64_t m = value % 10000;
    // For example 1,234,567 leaves 4,567, which gives 45 + 11 = 56. A circle at 50 stays, as both
    // lie in twelfth 4; one at 40 moves to 56. From a remainder of 8,500 on, P is at least 96 and
    // the circle goes full. It always leaves full again, because 100 / 12 is 8 and no P up to 95
    // gives more than 7.
    const int p = static_cast<int>(m / 100) + 11;
    if (p > 95) {
        if (circle.Position() != 100) circle.SetPosition(100);
    } else if (circle.Position() / 12 != p / 12) {
        circle.SetPosition(p);
    }
}

void StatusTimer::Stop() {
    PollTimer.SetEnabled(false);
    for (int w = 0; w < kWorkers; ++w) {
        Pending& p = pending_[w];
        if (!p.waiting) continue;
        // Cleared before the cancel, and each cancel has its own try block, so one that throws
        // neither leaves its request open nor keeps the others from being cancelled.
        p.waiting = false;
        try {
            if (sources_[w].cancel) sources_[w].cancel(p.slot);
        } catch (...) {
        }
    }
}

}  // namespace server
