// The main window's objects list: the records of the desk's "mvd" table
// (the guarded objects whose alarms the desk watches), filtered by two
// texts joined by "И" or "ИЛИ" and by the "Все" / "Тревожные" buttons,
// sorted by the column whose title was clicked, drawn with status icons and
// the city and agency of the owning server; the confirm button sends
// "Mvd_PodTr" for the selected object in alarm.  Also the server list those
// lookups and the confirmation use, rebuilt from "Mes_PutGlobalClients".
//
// Threads: everything runs on the main thread.  The "mvd" table and the
// server-list buffer are read under DeskMain's TableLock, which each entry
// point takes itself (the lock is recursive).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui.h"

class TGFDataS;

namespace desk {

class DeskMain;

// Status values the list tells apart.
namespace status {
constexpr int32_t kNormal = 1;
constexpr int32_t kAlarm = 2;       // passed on to the desk; confirmable
constexpr int32_t kFire = 3;        // fire report confirmed
constexpr int32_t kConfirmed = 5;   // receipt confirmed by a desk
}  // namespace status

constexpr int kObjectsColumns = 7;
constexpr int kObjectsTitleHeight = 16;   // a press this far from the top is on the titles
constexpr int kStatusIconSize = 16;
constexpr int kObjectsFieldAbs = 7;       // position of "abs_abs" in the server's "mvd" table
constexpr platform::ui::Color kQuietFont = 0x723708;

// One server's card as the server list holds it.
struct stru_pred {
    std::string ip, ip2, descorg, city;
};

// The server list, by server number with its lowest bit cleared (an odd
// number N uses entry N - 1).  It is as long as the highest number given
// plus one; entries no record fills are empty.  Only filled entries are
// stored, so a huge number in a card costs nothing.
class ServerList {
public:
    // Replaces the list from a "Mes_PutGlobalClients" container: group "data",
    // array "pred", itself a container whose group "clients" has one record
    // per server (parameters 1..5: "number", "ip", "ip2", "descorg", "city").
    // Records with a negative number are left out.  False (list unchanged)
    // when the bytes are no such container.
    bool Rebuild(std::string_view message, std::string* error = nullptr);
    void Clear() { entries_.clear(), size_ = 0; }
    // Entries: max(0, highest number) + 1, or 0 before the first list.
    int64_t Size() const { return size_; }
    // The entry of that server number (lowest bit cleared first); null when
    // the number is beyond the list.
    const stru_pred* Entry(uint32_t number) const;

private:
    std::map<uint32_t, stru_pred> entries_;
    int64_t size_ = 0;
};

// A container of group "main" with "command" (varstring), "number" (int64)
// and "ip" (varstring) and one record of those values: what the desk sends
// for a confirmation and for an enterprise-card request.
TGFDataS CommandContainer(std::string_view command, int64_t number, std::string_view ip);

// Draws the icon of a status at (left, top) with that size: 1 a lime
// square; 2 a lime square with a red square inset by size / 8; 3 a red
// square; 5 a lime square with a red circle inset 1 pixel; others nothing.
// The squares span size - 2 pixels.
void DrawStatusIcon(platform::ui::Drawing& d, int left, int top, int size, int32_t status);

class ObjectsList {
public:
    explicit ObjectsList(DeskMain& main);
    ObjectsList(const ObjectsList&) = delete;
    ObjectsList& operator=(const ObjectsList&) = delete;

    // ---- controls (the main window lays them out) ----
    platform::ui::Grid AdvStringGrid2{"AdvStringGrid2"};
    platform::ui::Edit Edit1{"Edit1"}, Edit2{"Edit2"};
    // "И" and "ИЛИ" share this panel, so checking one unchecks the other.
    platform::ui::Panel JoinPanel{"JoinPanel"};
    platform::ui::RadioButton AdvOfficeRadioButton3, AdvOfficeRadioButton4;
    platform::ui::Button AdvGlowButton23, AdvGlowButton20;  // "Тревожные", "Все"
    platform::ui::Panel FilterButtons{"FilterButtons"};     // holds those two (one group)
    platform::ui::Button AdvGlowButton2;                     // confirm

    // ---- state ----
    bool AlarmingOnly = false;
    int SortColumn = 1;
    std::vector<int32_t> Rows;     // "mvd" record numbers (1-based), in display order
    ServerList Servers;
    // Sends a data message (the main window gives `cl`'s QueueDataMessage).
    std::function<void(TGFDataS&)> SendData;
    // Rebuilds the events list (run when "На объекте" is on and a row is selected).
    std::function<void()> RebuildEvents;

    // Rebuilds the visible rows, both buttons' captions and the grid's rows;
    // then the current row follows the selected object while it is visible
    // (else the object of the current row is selected) and the confirm
    // button is enabled exactly when the selected object's status is 2.
    void FilterObjects();
    // The grid's painter.
    void DrawCell(int col, int row, platform::ui::CellView& view);
    // Rebuilds the server list from DeskMain's buffer, then repaints.
    void RebuildServerList();
    // The confirm button: "Mvd_PodTr" for the selected object, when its
    // server is within the list.
    void ConfirmClick();

    // The record of a visible row (1-based), 0 when none.
    int32_t RecordOf(int row) const;

private:
    void SelectRow(int row, bool rebuildEvents);
    void FollowSelection();
    void TitlePress(int x, int y);
    bool MvdTable();

    DeskMain& main_;
};

}  // namespace desk
