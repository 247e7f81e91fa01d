// TForm2, the desk's main window: the agencies grid, the objects list
// (desk/objects_list.h), the events of the selected day, the filter panel
// with the day buttons and the date picker, the confirm button, the clock
// of the server's time and the status bar with the connection lamp.  Its
// 1 s timer runs the connection watchdog, the alarm sound and the change of
// day; its 50 ms timer takes what `cl` handed over.
//
// The controls are platform/ui models; gui/ renders them, tests drive them.
// The window's data that `cl` shares lives in DeskMain; the map window's
// steps (enterprise card, maps) are hooks here.
//
// Threads: everything runs on the main thread (the loop's).  TableLock is
// taken around every read or change of the tables and the hand-overs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "desk/objects_list.h"
#include "platform/event_loop.h"
#include "platform/sound.h"
#include "platform/ui.h"

namespace desk {

class DeskMain;

// One security agency of the agencies grid.
struct stru_oa {
    uint8_t connected = 0;
    int32_t key = 0;
    double lasttimeconnect = 0;
    std::string name;
};

constexpr int kMainWidth = 905;
constexpr int kMainHeight = 765;
constexpr int kClockRightGap = 160;      // the clock's left edge from the window's right
constexpr int kAgenciesWide = 248;
constexpr int kEventsTall = 155;
constexpr int kFolded = 1;               // a splitter's double click folds to this
constexpr int kAlarmScanSeconds = 10;
constexpr char kAlarmSound[] = "att.wav";

class TForm2 {
public:
    TForm2(DeskMain& main, platform::SoundPlayer& player);
    ~TForm2();
    TForm2(const TForm2&) = delete;
    TForm2& operator=(const TForm2&) = delete;

    // ---- controls, in layout order ----
    platform::ui::Form Form;
    platform::ui::Panel AdvToolBarPager1{"AdvToolBarPager1"};
    platform::ui::Panel AdvToolBar1;                    // "Подтверждение": the confirm button
    platform::ui::Label Label44{"Label44", "00:00:00"};  // the server's clock
    platform::ui::Panel Panel1{"Panel1"};               // filters and days
    platform::ui::Label Label1;                         // "Выборка"
    platform::ui::Button AdvGlowButton70{"AdvGlowButton70", "<"}, AdvGlowButton71{"AdvGlowButton71", ">"};
    platform::ui::DatePicker PlannerDatePicker1{"PlannerDatePicker1"};
    platform::ui::Label Label11{"Label11"};             // the selected day
    platform::ui::Grid AdvStringGrid1{"AdvStringGrid1"};  // agencies
    platform::ui::PopupMenu PopupMenu1{"PopupMenu1"};
    platform::ui::Splitter AdvSplitter1{"AdvSplitter1"};
    ObjectsList Objects;                                // grid, buttons, confirm
    platform::ui::Splitter AdvSplitter2{"AdvSplitter2"};
    platform::ui::Panel Panel3{"Panel3"};               // the events
    platform::ui::Grid AdvStringGrid4{"AdvStringGrid4"};
    platform::ui::Panel EventButtons{"EventButtons"};
    platform::ui::Button AdvGlowButton9, AdvGlowButton16;  // "Все", "На объекте"
    // Panel 0: the connection lamp (painted); panel 1: the selected day's weekday.
    platform::ui::StatusBar AdvOfficeStatusBar1{"AdvOfficeStatusBar1"};

    platform::Timer Timer1;  // 1 s
    platform::Timer Timer2;  // 50 ms

    // ---- state ----
    double SelectedDay = 0;
    double LastDayTest = 0;
    double NextAlarmScan = 0;
    std::vector<stru_oa> Agencies;

    // ---- hooks of the map window (enterprise card, maps) ----
    std::function<void()> ShowCard;                        // a card arrived (DeskMain::Card)
    std::function<void()> ShowMap;                         // a map or its absence arrived
    std::function<void(std::string_view container)> ListMaps;  // "Mes_PutListMaps"
    // Starts the network thread (FormCreate's step; the program gives it).
    std::function<void()> StartNetwork;

    // ---- handlers ----
    void FormCreate();
    // The operator closes the window: hidden only after a lost connection;
    // else the goodbye is written, `cl` stopped and joined, the tables freed
    // and the program ended (DeskMain::Exit).
    void FormClose(platform::ui::CloseAction& action);
    void FormActivate();
    void FormResize();
    // Places the controls in the client area by its size, the agencies
    // grid's width and the events panel's height (the splitters' switches).
    void Layout();
    void Timer1Timer();
    void Timer2Timer();
    void AdvGlowButton70Click();  // day back
    void AdvGlowButton71Click();  // day forward (not past the server's today)
    void PlannerDatePicker1DaySelect();
    void N2Click();               // enterprise-card request of the agency of the current row
    void LoadDay();               // opens SelectedDay and shows it
    void RebuildEvents();         // the events list and its grid
    // Packet kind 1 of the inbound ring: the agency list after its kind.
    void RebuildAgencies(std::string_view entries);
    void AdvStringGrid1DrawCell(int col, int row, platform::ui::CellView& view);

    // The connection lamp: its frame colour and the offsets of its five bars.
    platform::ui::Color LampColor() const;
    std::vector<int> LampBars() const;
    void AdvOfficeStatusBar1DrawPanel(int index, platform::ui::PanelView& view);
    // Now by the server's clock (local now - ClockOffset).
    double ServerNow() const;

private:
    void DaySelected();
    bool AnyAlarm();

    DeskMain& main_;
    platform::SoundPlayer& player_;
};

}  // namespace desk
