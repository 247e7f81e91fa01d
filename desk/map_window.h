// The desk's map window, enterprise card and small dialog as models:
//   TForm4  the list of maps a server offers for an object (AdvStringGrid1)
//           over DrawMap1, a map view with one view over the whole control;
//           a double click on a row (and every list that arrives) asks for
//           that map ("Mes_GetMap"); the answer, "temp.gif" in the working
//           folder, is shown in slot 1, view 1;
//   TForm5  "Предприятие", the enterprise card's twelve read-only edits;
//   TForm9  a label with "Ок" and "Отменить".
// The main window's 50 ms timer calls MapListReceived, MapReceived and
// CardReceived with what the network thread handed over.
//
// The list itself is asked for from the objects grid: a double click on a
// data row sends "Mes_GetListMaps" for that row's object (MapListRequest).
//
// Threads: main thread only.  The "mvd" lookup takes TableLock itself.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "desk/map/draw_map.h"
#include "platform/ui.h"
#include "platform/ui_display.h"
#include "tables/record_container.h"

namespace desk {

class DeskMain;

// The map request: group "main" with "command", "number", "ip" and, unless
// file is null, "file", and one record holding them.
TGFDataS MapRequest(std::string_view command, int64_t number, std::string_view ip, const std::string* file);
// "Mes_GetListMaps" for an object: the map request without "file".
TGFDataS MapListRequest(int64_t number, std::string_view ip);
// The list request for a data row (1-based) of the objects grid, whose
// rows show the "mvd" records numbered in rows; false for the title row
// or a row past them (takes TableLock).
bool ObjectRowMapListRequest(DeskMain& main, const std::vector<int32_t>& rows, int row, TGFDataS& out);
// The "ip" of the first "mvd" record whose "abs_abs" is number; empty when
// none (takes TableLock).
std::string MvdIp(DeskMain& main, int64_t number);

class TForm4 {
public:
    using Send = std::function<bool(TGFDataS&)>;  // cl.QueueDataMessage
    TForm4(DeskMain& main, Send send, platform::EventLoop* loop = nullptr,
           deskmap::CanvasFactory canvas = deskmap::SoftCanvasFactory());

    platform::ui::Form Form{"Form4"};
    platform::ui::Grid AdvStringGrid1{"AdvStringGrid1"};
    platform::ui::Display Display{"DrawMap1"};
    deskmap::TDrawMap DrawMap1;

    void FormCreate();
    void FormActivate();
    void AdvStringGrid1DblClickCell(int col, int row);
    // A "Mes_PutListMaps" container.
    void MapListReceived(TGFDataS& list);
    // The map flag: "temp.gif" is there ("Mes_PutMap") or not ("Mes_PutMapNotFind").
    void MapReceived();
    std::string MapFile() const;

private:
    void ShowEmptyMap();
    DeskMain& main_;
    Send send_;
};

class TForm5 {
public:
    TForm5();
    platform::ui::Form Form{"Form5"};
    std::array<platform::ui::Label, 12> Labels;
    std::array<platform::ui::Edit, 12> Edits;  // Edit4 .. Edit15, in the table's order below
    // The edit of a card parameter ("descorg", "region", ...), or null.
    platform::ui::Edit* EditOf(std::string_view parameter);
    // The card: each edit gets its parameter's text of group "main",
    // record 0 (empty when missing); then the card is shown, not modally.
    void CardReceived(TGFDataS& card);
};

class TForm9 {
public:
    TForm9();
    platform::ui::Form Form{"Form9"};
    platform::ui::Label Label1{"Label1"};
    platform::ui::Button AdvGlowButton1{"AdvGlowButton1"};
    platform::ui::Button AdvGlowButton2{"AdvGlowButton2"};
    void AdvGlowButton1Click() { Form.SetModalResult(platform::ui::kMrOk); }
    void AdvGlowButton2Click() { Form.SetModalResult(platform::ui::kMrCancel); }
};

}  // namespace desk
