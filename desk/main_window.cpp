/*
 * Builds the desk's main window, wires its controls to handlers and drives the display from two
 * timers. The slower timer watches the connection, repeats the alarm sound and notices a new day;
 * the faster one collects flags and packets left by the network side and turns them into grid
 * rebuilds and hook calls. The handlers share SelectedDay and the state in DeskMain, which is read
 * or changed under TableLock where the network thread also uses it, usually by copying values out
 * and releasing the lock before a control is touched. FormCreate must run before the window is of
 * use, since it prepares folders and flags, starts the network and opens the first day. Both
 * timers stay off until the MainWindowLoaded hook fires.
 */
#include "desk/main_window.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "desk/cl.h"
#include "desk/desk_main.h"
#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "tables/record_container.h"

namespace desk {

namespace ui = platform::ui;

namespace {

// Pixel widths by column index. The constructor loops over exactly 2 agency and 7 event columns,
// so a change in the number of columns must be made in both places.
constexpr int kAgencyWidths[] = {27, 192};
constexpr int kEventWidths[] = {34, 122, 118, 149, 70, 141, 141};
// Index into main_.Texts of the heading drawn over the agency names.
constexpr int kNameTextNumber = 15;
constexpr int64_t kPollAtOnceMs = 100000;  // "the last poll" that long ago
constexpr int kLampBars = 5;
// The activity value runs from 1 to this number and then starts again, see LampBars.
constexpr int kActivitySteps = 16;
constexpr int kLampWidth = 30;
constexpr int kWeekdayWidth = 120;
constexpr int kLampPen = 2;
// Layout (pixels).
constexpr int kToolBarHeight = 56;
constexpr int kFilterHeight = 36;
constexpr int kStatusHeight = 20;
constexpr int kSplitterSize = 4;
// Width kept free at the right edge for buttons, beside the objects grid and again beside the
// events grid.
constexpr int kButtonColumn = 112;
constexpr int kButtonHeight = 28;

// Times are doubles counted in days, with the time of day as the fraction, so 45000.75 (18:00)
// gives 45000. Comparing two results compares calendar days.
double WholeDay(double t) { return std::floor(t); }

}  // namespace

// The initialisers use the parameter `main`, not `main_`: the reference member is declared after
// the controls and timers and is therefore initialised after them. The timer callbacks may use
// `main_` because they run later, from the loop.
TForm2::TForm2(DeskMain& main, platform::SoundPlayer& player)
    : Form("Form2", platform::W("Valdor 8.0 - patroldesk")),
      AdvToolBar1("AdvToolBar1", platform::W("Подтверждение")),
      Label1("Label1", platform::W("Выборка")),
      Objects(main),
      AdvGlowButton9("AdvGlowButton9", platform::W("Все")),
      AdvGlowButton16("AdvGlowButton16", platform::W("На объекте")),
      Timer1(main.Loop(), 1000, [this] { Timer1Timer(); }),
      Timer2(main.Loop(), 50, [this] { Timer2Timer(); }),
      main_(main),
      player_(player) {
    // The timers stay off until MainWindowLoaded, so no tick meets a half-built window.
    Timer1.SetEnabled(false);
    Timer2.SetEnabled(false);
    Form.SetBounds(0, 0, kMainWidth, kMainHeight);
    Form.SetBorderIcons(false);
    Form.SetCentred(true);
    Form.OnClose = [this](ui::CloseAction& a) { FormClose(a); };
    Form.OnActivate = [this] { FormActivate(); };
    Form.OnResize = [this] { FormResize(); };

    // Tool bar with the confirm button, and the clock.
    AdvToolBar1.Add(Objects.AdvGlowButton2);
    AdvToolBarPager1.Add(AdvToolBar1);
    AdvToolBarPager1.Add(Label44);
    Form.Add(AdvToolBarPager1);

    // Filters and days.
    Label1.SetBounds(8, 8, 0, 0);
    Panel1.Add(Label1);
    Panel1.Add(Objects.Edit1);
    Panel1.Add(Objects.Edit2);
    Panel1.Add(Objects.JoinPanel);
    AdvGlowButton70.SetHint(platform::W("События - день назад"));
    AdvGlowButton71.SetHint(platform::W("События - день вперед"));
    AdvGlowButton70.OnClick = [this] { AdvGlowButton70Click(); };
    AdvGlowButton71.OnClick = [this] { AdvGlowButton71Click(); };
    Panel1.Add(AdvGlowButton70);
    Panel1.Add(AdvGlowButton71);
    PlannerDatePicker1.OnChange = [this] { PlannerDatePicker1DaySelect(); };
    Panel1.Add(PlannerDatePicker1);
    Label11.SetBold(true);
    Panel1.Add(Label11);
    Form.Add(Panel1);

    // Agencies.
    AdvStringGrid1.SetColCount(2);
    // One heading row and one data row; the second row exists even while there are no agencies,
    // and AdvStringGrid1DrawCell paints it blank.
    AdvStringGrid1.SetRowCount(2);
    AdvStringGrid1.SetFixedCols(1);
    AdvStringGrid1.SetRowSelect(true);
    for (int c = 0; c < 2; ++c) AdvStringGrid1.SetColWidth(c, kAgencyWidths[c]);
    AdvStringGrid1.SetWidth(kAgenciesWide);
    AdvStringGrid1.OnDrawCell = [this](int c, int r, ui::CellView& v) { AdvStringGrid1DrawCell(c, r, v); };
    PopupMenu1.Add(platform::W("Запросить данные по предприятию"), [this] { N2Click(); });
    AdvStringGrid1.SetPopup(&PopupMenu1);
    Form.Add(AdvStringGrid1);
    // Any width other than kFolded folds to it, and a second double click restores the full
    // default width. Layout takes the grid's width as its input, so it has to run after the
    // change.
    AdvSplitter1.OnDblClick = [this] {
        AdvStringGrid1.SetWidth(AdvStringGrid1.Width() == kFolded ? kAgenciesWide : kFolded);
        Layout();
    };
    Form.Add(AdvSplitter1);

    // Objects.
    Form.Add(Objects.AdvStringGrid2);
    Form.Add(Objects.FilterButtons);
    // The objects list and N2Click both send through this hook. Without a network object the
    // message is not queued and nothing is reported.
    Objects.SendData = [this](TGFDataS& d) {
        if (main_.Net()) main_.Net()->QueueDataMessage(d);
    };
    Objects.RebuildEvents = [this] { RebuildEvents(); };

    // Events.
    AdvSplitter2.SetVertical(false);
    // Works like the other splitter, but switches the height of the events panel, which Layout
    // reads in the same way.
    AdvSplitter2.OnDblClick = [this] {
        Panel3.SetHeight(Panel3.Height() == kFolded ? kEventsTall : kFolded);
        Layout();
    };
    Form.Add(AdvSplitter2);
    AdvStringGrid4.SetColCount(7);
    AdvStringGrid4.SetRowCount(2);
    AdvStringGrid4.SetFixedCols(0);
    AdvStringGrid4.SetRowSelect(true);
    for (int c = 0; c < 7; ++c) AdvStringGrid4.SetColWidth(c, kEventWidths[c]);
    AdvStringGrid4.OnDrawCell = [this](int c, int r, ui::CellView& v) { main_.DrawEventCell(c, r, v); };
    Panel3.SetHeight(kEventsTall);
    Panel3.Add(AdvStringGrid4);
    AdvGlowButton9.SetGroupIndex(2);
    AdvGlowButton16.SetGroupIndex(2);
    AdvGlowButton9.SetDown(true);
    // The two buttons differ only in the flag they set; main_.RebuildEvents works from DeskMain's
    // state, so the flag must be set before the call.
    AdvGlowButton9.OnClick = [this] {
        main_.OnObjectFilter = false;
        RebuildEvents();
    };
    AdvGlowButton16.OnClick = [this] {
        main_.OnObjectFilter = true;
        RebuildEvents();
    };
    EventButtons.Add(AdvGlowButton9);
    EventButtons.Add(AdvGlowButton16);
    Panel3.Add(EventButtons);
    Form.Add(Panel3);

    AdvOfficeStatusBar1.AddPanel(kLampWidth, {}, true);
    AdvOfficeStatusBar1.AddPanel(kWeekdayWidth);
    AdvOfficeStatusBar1.OnDrawPanel = [this](int i, ui::PanelView& v) { AdvOfficeStatusBar1DrawPanel(i, v); };
    Form.Add(AdvOfficeStatusBar1);

    // Needs the grid width and the panel height set above, because it derives the other positions
    // from them.
    Layout();

    // The loader shows the window and starts its timers; a lost connection
    // stops the 50 ms one; the first message after a day change enables
    // the day buttons.
    main_.MainWindowLoaded = [this] {
        Timer1.SetEnabled(true);
        Timer2.SetEnabled(true);
    };
    main_.MainWindowHidden = [this] { Timer2.SetEnabled(false); };
    main_.DayButtonsOn = [this] {
        AdvGlowButton70.SetEnabled(true);
        AdvGlowButton71.SetEnabled(true);
    };
}

// The hooks in DeskMain capture this window, so they are emptied here; otherwise a later call from
// DeskMain would reach a destroyed object.
TForm2::~TForm2() {
    Timer1.SetEnabled(false);
    Timer2.SetEnabled(false);
    main_.MainWindowLoaded = nullptr;
    main_.MainWindowHidden = nullptr;
    main_.DayButtonsOn = nullptr;
}

// The order matters: the journal folder and the flags are set before StartNetwork, so the network
// thread finds them ready and this method can't overwrite what that thread sets later. LoadDay
// comes last and uses SelectedDay.
void TForm2::FormCreate() {
    const double now = main_.Now();
    LastDayTest = now;
    platform::ForceDirectories(main_.WorkDir + "temp");
    main_.JournalFolder = JournalFolderName(ReadServerHost(main_.WorkDir));
    {
        std::lock_guard<tables::TableLock> g(main_.TableLock());
        main_.CloseOnlyHides = false;
        main_.TableListReceived = false;
    }
    SelectedDay = now;
    if (StartNetwork) StartNetwork();
    Objects.SortColumn = 1;
    LoadDay();
}

void TForm2::FormClose(ui::CloseAction& action) {
    // The flag serves one close only. It is cleared on use, so the next close ends the program
    // unless the flag has been set again.
    if (main_.CloseOnlyHides) {
        main_.CloseOnlyHides = false;
        action = ui::CloseAction::Hide;
        return;
    }
    Timer1.SetEnabled(false);
    Timer2.SetEnabled(false);
    // The goodbye goes out (when connected) and `cl` ends before the tables
    // it feeds are freed.  Its hand-overs to this thread return at once once
    // the loop quits, so the join cannot wait on this thread.
    if (cl* net = main_.Net()) {
        net->SetAutoConnect(false);
        net->RequestGoodbye();
        main_.Loop().Quit();
        net->Join();
    }
    {
        // The network thread has been joined by now if there was one. The table index is reset
        // along with the tables, as it would otherwise point at a table that is gone.
        std::lock_guard<tables::TableLock> g(main_.TableLock());
        main_.Tables.DropAll();
        main_.Jobs.clear();
        main_.MvdIndex = -1;
    }
    action = ui::CloseAction::Free;
    if (main_.Exit) main_.Exit(0);
}

void TForm2::FormActivate() {
    Label44.SetBounds(Form.Width() - kClockRightGap, Label44.Top(), Label44.Width(), Label44.Height());
}

// FormActivate repeats the clock's placement from the form's width, so both ways of placing it
// must use kClockRightGap.
void TForm2::FormResize() {
    Layout();
    FormActivate();
}

// Works from the edges inwards: fixed bars at top and bottom, then the events panel, and the upper
// grids get what remains. At 905 by 765 with the default sizes, `top` is 92, `bottom` is 765 - 20
// - 155 - 4 = 586 and the upper grids are 494 high; the objects grid starts at 252 and is 905 -
// 252 - 112 = 541 wide.
void TForm2::Layout() {
    const int w = Form.Width(), h = Form.Height();
    AdvToolBarPager1.SetBounds(0, 0, w, kToolBarHeight);
    AdvToolBar1.SetBounds(4, 2, 180, kToolBarHeight - 4);
    Objects.AdvGlowButton2.SetBounds(6, 18, 130, kToolBarHeight - 26);
    Label44.SetBounds(w - kClockRightGap, 18, 150, 20);

    const int filterTop = kToolBarHeight;
    Panel1.SetBounds(0, filterTop, w, kFilterHeight);
    Label1.SetBounds(8, 10, 56, 18);
    Objects.Edit1.SetBounds(66, 7, 150, 22);
    Objects.Edit2.SetBounds(222, 7, 150, 22);
    Objects.JoinPanel.SetBounds(378, 4, 112, 28);
    Objects.AdvOfficeRadioButton3.SetBounds(4, 4, 44, 20);
    Objects.AdvOfficeRadioButton4.SetBounds(52, 4, 56, 20);
    AdvGlowButton70.SetBounds(500, 4, 28, kButtonHeight);
    AdvGlowButton71.SetBounds(532, 4, 28, kButtonHeight);
    PlannerDatePicker1.SetBounds(566, 7, 110, 22);
    Label11.SetBounds(686, 9, 100, 20);

    const int top = filterTop + kFilterHeight;
    // Only a height of zero or less falls back to the default. A folded panel has height 1 and so
    // stays folded through a resize.
    const int events = Panel3.Height() > 0 ? Panel3.Height() : kEventsTall;
    const int bottom = h - kStatusHeight - events - kSplitterSize;  // end of the upper grids
    // Held at 1 or more, so a very small window doesn't give the grids a zero or negative height.
    const int upper = std::max(bottom - top, 1);
    const int agencies = AdvStringGrid1.Width() > 0 ? AdvStringGrid1.Width() : kAgenciesWide;
    AdvStringGrid1.SetBounds(0, top, agencies, upper);
    AdvSplitter1.SetBounds(agencies, top, kSplitterSize, upper);
    const int objectsLeft = agencies + kSplitterSize;
    Objects.AdvStringGrid2.SetBounds(objectsLeft, top, std::max(w - objectsLeft - kButtonColumn, 1), upper);
    Objects.FilterButtons.SetBounds(w - kButtonColumn, top, kButtonColumn, upper);
    Objects.AdvGlowButton23.SetBounds(6, 4, kButtonColumn - 12, kButtonHeight);
    Objects.AdvGlowButton20.SetBounds(6, 8 + kButtonHeight, kButtonColumn - 12, kButtonHeight);

    AdvSplitter2.SetBounds(0, bottom, w, kSplitterSize);
    Panel3.SetBounds(0, bottom + kSplitterSize, w, events);
    AdvStringGrid4.SetBounds(0, 0, w - kButtonColumn, events);
    EventButtons.SetBounds(w - kButtonColumn, 0, kButtonColumn, events);
    AdvGlowButton9.SetBounds(6, 4, kButtonColumn - 12, kButtonHeight);
    AdvGlowButton16.SetBounds(6, 8 + kButtonHeight, kButtonColumn - 12, kButtonHeight);
    AdvOfficeStatusBar1.SetBounds(0, h - kStatusHeight, w, kStatusHeight);
}

// ClockOffset is in days, like the times, and is positive when the local clock is ahead: local
// 12:00:10 with an offset of ten seconds gives 12:00:00. The lock is taken here, and the callers
// in this class call it without holding the lock.
double TForm2::ServerNow() const {
    std::lock_guard<tables::TableLock> g(main_.TableLock());
    return main_.Now() - main_.ClockOffset;
}

ui::Color TForm2::LampColor() const {
    return main_.Net() && main_.Net()->Connected() ? ui::kGreen : ui::kRed;
}

// Five consecutive values from the 1 to 16 cycle, starting at the current activity. With Activity
// 15 the result is 15, 16, 1, 2, 3. The clamp covers values outside the cycle, so 0 is treated as
// 1.
std::vector<int> TForm2::LampBars() const {
    std::vector<int> bars;
    const int a = std::clamp(main_.Activity, 1, kActivitySteps);
    for (int i = 0; i < kLampBars; ++i) bars.push_back((a - 1 + i) % kActivitySteps + 1);
    return bars;
}

// Panel 0 only: a frame green while connected, red otherwise, and inside
// it the activity bar of five lines.
void TForm2::AdvOfficeStatusBar1DrawPanel(int index, ui::PanelView& v) {
    if (index != 0) return;
    v.FrameRect(0, 0, v.width, v.height, LampColor(), kLampPen);
    v.ColumnLines(LampBars(), v.height - kLampPen, LampColor(), 1);
}

// Records are numbered from 1, and the scan stops at the first one in alarm. A missing table or
// status field counts as no alarm. The lock is held for the whole scan so that the records can't
// change under it.
bool TForm2::AnyAlarm() {
    std::lock_guard<tables::TableLock> g(main_.TableLock());
    auto t = main_.Tables.Find("mvd");
    if (!t) return false;
    for (int32_t i = 1; i <= t->Count(); ++i) {
        tables::FieldGFB* s = t->FieldByNumberRec(main_.MvdFields.status, i);
        if (s && s->GetInteger() == status::kAlarm) return true;
    }
    return false;
}

void TForm2::Timer1Timer() {
    cl* net = main_.Net();
    // Watchdog.
    if (net && WatchdogDrops(net->Watchdog())) {
        net->RequestDrop();
        AdvOfficeStatusBar1.Repaint();
    }
    // Alarm sound.
    const double now = main_.Now();
    bool haveMvd;
    {
        std::lock_guard<tables::TableLock> g(main_.TableLock());
        haveMvd = main_.Tables.Find("mvd") != nullptr;
    }
    // NextAlarmScan starts at 0, so the first tick that finds the table scans at once. After that
    // there are at least ten seconds between scans, written as 10 / 86400 of a day. While an alarm
    // lasts, the sound is started again at each scan.
    if (haveMvd && now > NextAlarmScan) {
        NextAlarmScan = now + kAlarmScanSeconds / 86400.0;
        const std::string sound = main_.WorkDir + kAlarmSound;
        // The disk is asked for the sound file only when there is an alarm, and a missing file
        // just means silence.
        if (AnyAlarm() && platform::FileExists(sound)) player_.Play(sound);
    }
    // Change of day.
    if (WholeDay(now) != WholeDay(LastDayTest)) {
        LastDayTest = now;
        SelectedDay = now;
        PlannerDatePicker1.SetMaxDate(WholeDay(now));
        DaySelected();
    }
}

void TForm2::Timer2Timer() {
    Label44.SetCaption(platform::FormatTime(ServerNow()));
    bool serverList = false, card = false, map = false, refresh = false, events = false;
    {
        std::lock_guard<tables::TableLock> g(main_.TableLock());
        // With no tables loaded, nothing is taken: the flags stay set and the packets stay in the
        // ring for a later tick. Only the clock has been updated by then.
        if (main_.Tables.All().empty()) return;
        // Each flag is read and cleared under one lock, so a request that arrives after this block
        // stays set for the next tick. The work itself is done after the lock is released, because
        // the rebuilds and hooks can take time or need the lock themselves.
        serverList = std::exchange(main_.ServerListWaiting, false);
        card = std::exchange(main_.CardWaiting, false);
        map = std::exchange(main_.MapWaiting, false);
        main_.Answer512Waiting = false;
        if (auto t = main_.Tables.Find("mvd"); t && t->FlagRefresh()) {
            t->SetFlagRefresh(false);
            refresh = true;
        }
        events = main_.BaseSoob.Rebuild != 0;
    }
    if (serverList) Objects.RebuildServerList();
    if (card && ShowCard) ShowCard();
    if (map && ShowMap) ShowMap();
    if (refresh) Objects.FilterObjects();
    if (events) RebuildEvents();
    std::string packet;
    // Empties the ring in one tick. A packet starts with a 32-bit kind, followed by its content;
    // one too short to hold the kind is skipped, and so is a data message that fails to load,
    // without stopping the loop.
    while (main_.TakeInboundRing(packet)) {
        platform::ByteReader r(packet);
        const int32_t kind = r.i32();
        if (!r.ok()) continue;
        const std::string_view rest = std::string_view(packet).substr(sizeof(int32_t));
        if (kind == kInboundAgencies) {
            RebuildAgencies(rest);
        } else if (kind == kInboundDataMessage) {
            TGFDataS data;
            if (!data.LoadFromBytes(rest)) continue;
            if (data.GetString(0, 1, 0) == "Mes_PutListMaps" && ListMaps) ListMaps(rest);
        }
    }
}

// ---- days ----

void TForm2::LoadDay() {
    // DeskMain opens the day and leaves the texts behind; they are copied out under the lock and
    // shown after it is released.
    main_.LoadDay(SelectedDay);
    std::string date, weekday, panel1;
    {
        std::lock_guard<tables::TableLock> g(main_.TableLock());
        date = main_.DateLabel;
        weekday = main_.StatusPanel2;
        panel1 = main_.StatusPanel1;
    }
    Label11.SetCaption(date);
    AdvOfficeStatusBar1.SetPanelText(0, panel1);
    AdvOfficeStatusBar1.SetPanelText(1, weekday);
    PlannerDatePicker1.SetDate(WholeDay(SelectedDay));
}

// Common end of every day change, by button, picker or midnight. The day opens at once from what
// is held locally, then a poll is asked for. The day buttons stay disabled until DeskMain calls
// DayButtonsOn, which keeps quick clicks from piling up changes.
void TForm2::DaySelected() {
    LoadDay();
    if (main_.Net()) main_.Net()->PollNow(kPollAtOnceMs);
    main_.DayChangePending = true;
    AdvGlowButton70.SetEnabled(false);
    AdvGlowButton71.SetEnabled(false);
}

void TForm2::AdvGlowButton70Click() {
    SelectedDay -= 1;
    DaySelected();
}

void TForm2::AdvGlowButton71Click() {
    // Whole days are compared, so the time carried in SelectedDay doesn't matter: 45000.9 against
    // a server time of 45000.2 is the same day, and the step forward is refused.
    if (WholeDay(SelectedDay) >= WholeDay(ServerNow())) return;
    SelectedDay += 1;
    DaySelected();
}

void TForm2::PlannerDatePicker1DaySelect() {
    const double today = WholeDay(ServerNow());
    SelectedDay = PlannerDatePicker1.Date();
    // A date after the server's today is replaced by today, and the day is loaded all the same.
    if (WholeDay(SelectedDay) > today) SelectedDay = today;
    DaySelected();
}

// DeskMain rebuilds the list first and leaves the row count and the row to select; the grid is
// then fitted to them.
void TForm2::RebuildEvents() {
    main_.RebuildEvents();
    int32_t rows, selected;
    {
        std::lock_guard<tables::TableLock> g(main_.TableLock());
        rows = main_.EventRowCount;
        selected = main_.EventSelectedRow;
    }
    AdvStringGrid4.BeginUpdate();
    AdvStringGrid4.SetRowCount(rows);
    // The select handler is moved out while the row is set from code, so this selection isn't
    // handled as one made by the operator, and is put back straight after.
    auto handler = std::move(AdvStringGrid4.OnSelectCell);
    AdvStringGrid4.SelectCell(AdvStringGrid4.Col(), selected);
    AdvStringGrid4.OnSelectCell = std::move(handler);
    AdvStringGrid4.Repaint();
    AdvStringGrid4.EndUpdate();
}

// ---- agencies ----

void TForm2::RebuildAgencies(std::string_view entries) {
    // The new list replaces the old one completely. Each entry is a byte, a 32-bit key, a double
    // and a length-prefixed name, read in that order; the entries before a cut one are kept.
    Agencies.clear();
    platform::ByteReader r(entries);
    while (!r.atEnd()) {
        stru_oa a;
        a.connected = r.u8();
        a.key = r.i32();
        a.lasttimeconnect = r.f64();
        a.name = r.lengthString();
        if (!r.ok()) break;  // a cut entry ends the list
        Agencies.push_back(std::move(a));
    }
    // One row more than the agencies, for the heading, and never fewer than two: 5 agencies give 6
    // rows, none give 2.
    AdvStringGrid1.SetRowCount(std::max<int>(2, static_cast<int>(Agencies.size()) + 1));
    AdvStringGrid1.Repaint();
}

void TForm2::AdvStringGrid1DrawCell(int col, int row, ui::CellView& v) {
    if (row == 0) {
        v.SetText(col == 0 ? platform::W("№") : main_.Texts[kNameTextNumber], ui::kColorDefault, 3, 1);
        return;
    }
    // Grid row 1 shows Agencies[0]. Rows beyond the list, such as the spare row of an empty one,
    // are cleared so that no old text stays.
    if (Agencies.empty() || row > static_cast<int>(Agencies.size())) {
        v.texts.clear();
        v.background = ui::kWhite;
        return;
    }
    v.SetText(col == 0 ? std::to_string(row) : Agencies[static_cast<size_t>(row) - 1].name, ui::kColorDefault, 3, 2);
}

void TForm2::N2Click() {
    const int row = AdvStringGrid1.Row();
    if (Agencies.empty() || row < 1 || row > static_cast<int>(Agencies.size())) return;
    const int32_t key = Agencies[static_cast<size_t>(row) - 1].key;
    std::string ip;
    {
        std::lock_guard<tables::TableLock> g(main_.TableLock());
        // The sign is tested before the cast, since a negative key would turn into a very large
        // unsigned number.
        if (key < 0) return;
        const stru_pred* e = Objects.Servers.Entry(static_cast<uint32_t>(key));
        if (!e) return;
        // The address is copied while the lock is held, because the entry belongs to the shared
        // server list and the pointer isn't used after the lock ends.
        ip = e->ip;
    }
    Form.SetCaption(platform::W("Запрос данных..."));
    TGFDataS data = CommandContainer("Mes_GetDataPred", key, ip);
    if (Objects.SendData) Objects.SendData(data);
}

}  // namespace desk
