// The visible parts of the main window as control models: the form and its
// caption, the seven tool bars with their page buttons and the clock, the
// notebook's pages (main figures, clients, bases, log, worker threads,
// links, enterprise card), the grids' painters, the links page's popup
// menu, the tray icon with its menu, the layout on resize, and the link
// dialog TForm1.
//
// The models and their handlers belong to the main thread.  The grids'
// painters read the window's bases list, event log, client rows and slots
// (the slot texts under ClientQueueLock) and link records (under
// LinkListLock).  The card page reads and writes the card container under
// CardContainerLock (main_window_card.cpp).
//
// Layout: the renderer reports the window's size through Form2.Resize;
// FormResize places the tool bars, the notebook, the status bar and every
// page's controls with SetBounds.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <functional>

#include "platform/ui.h"
#include "server/link_dialog.h"

class DefaultTexts;

namespace server {

class TForm2;

// The caption of a client kind on the clients page: the window's text or a
// fixed text; "Неизвестный клиент-" and the number for a kind without one.
std::string ClientKindCaption(const DefaultTexts& texts, uint16_t kind);
// The sort key of a client in the clients grid (by its kind, driver number
// and name text).
std::string ClientSortKey(uint16_t kind, uint8_t driverNumber, const std::string& nameText);
// Driver kinds whose column 3 shows the number and the port texts.
bool PaintedAsDriver(uint16_t kind);
// Whole days, a blank and the rest as H:mm:ss (the connection's age).
std::string FormatAge(double days);

class MainWindowView {
public:
    // The page buttons in their tool bars' order and the page each shows.
    static constexpr int kPages = 7;

    explicit MainWindowView(TForm2& window);
    MainWindowView(const MainWindowView&) = delete;
    MainWindowView& operator=(const MainWindowView&) = delete;

    // Start-up: the pager's caption with the program's version.
    void SetVersionCaption(const std::string& version);
    // Start-up: the column headers from the window's texts, the card
    // page's button caption.
    void SetHeaders();
    // Shows a page: releases the other page buttons and presses this one.
    void ShowPage(platform::ui::Button& button, const char* page);

    // The layout for the form's current size, then the bases grid's
    // columns (also run on activation).
    void FormResize();
    void FormActivate();
    // Tray: minimising hides the window when the desktop has a tray (else
    // it could never come back, and it stays minimised); "Восстановить"
    // shows it again, "Закрыть" closes it, which shuts the server down.
    void ApplicationEvents1Minimize();
    void N4Click();
    void N6Click();
    // What "Закрыть" (and the window's close button) runs.
    std::function<void()> OnCloseRequest;

    // Clients grid.
    void AdvStringGrid2DrawCell(int col, int row, platform::ui::CellView& view);

    // Enterprise card (main_window_card.cpp).  Viewing: boxes read-only,
    // "Редактировать".  Editing: Edit4 to Edit15 writable, "Сохранить" and
    // "Отменить"; the boxes hold what is typed until it is saved.
    platform::ui::Edit& CardEdit(int n) { return CardEdits[static_cast<size_t>(n - 4)]; }
    bool CardEditing() const { return cardEditing_; }
    // Shows the stored card (record 0 of group "main") in the boxes.
    void ShowCard();
    void AdvGlowButton6Click();  // "Редактировать" / "Сохранить"
    void AdvGlowButton7Click();  // "Отменить"

    // Links page.
    void N2Click();  // "Добавить"
    void N8Click();  // "Удалить"
    void N1Click();  // "Обновить информацию"
    void AdvPopupMenu2Popup();
    void AdvStringGrid4DrawCell(int col, int row, platform::ui::CellView& view);
    void RefreshLinksGrid();

    // Bases and log grids.
    void AdvStringGrid1DrawCell(int col, int row, platform::ui::CellView& view);
    void AdvStringGrid3DrawCell(int col, int row, platform::ui::CellView& view);
    void RefreshBasesGrid();

    platform::ui::Form Form2;
    platform::ui::Label Pager;  // the tool-bar pager's caption line
    platform::ui::Label PagerTab;  // its single page "Вид"
    std::array<platform::ui::Panel, kPages> ToolBars;
    platform::ui::Notebook Notebook1;
    platform::ui::Panel AdvOfficeStatusBar1;
    std::array<platform::ui::Panel, kPages> Pages;
    platform::ui::Button AdvGlowButton3;   // "Основные"    -> "Default"
    platform::ui::Button AdvGlowButton28;  // "Клиенты"     -> "1"
    platform::ui::Button AdvGlowButton2;   // "Базы"        -> "2"
    platform::ui::Button AdvGlowButton1;   // "Процессы"    -> "4"
    platform::ui::Button AdvGlowButton27;  // "Лог"         -> "3"
    platform::ui::Button AdvGlowButton4;   // "Сервера"     -> "5"
    platform::ui::Button AdvGlowButton5;   // "Предприятие" -> "6"

    // Main page figures and their captions.
    std::array<platform::ui::Label, 6> MainCaptions;
    platform::ui::Label Label4;   // bases declared
    platform::ui::Label Label5;   // bases opened
    platform::ui::Label Label6;   // clients
    platform::ui::Label Label15, Label16, Label18, Label19, Label28, Label29;
    platform::ui::Label Label21;  // the clock of the tool-bar area

    // Page "4": one group box per worker thread and the network, each with
    // the caption "Время работы потока", a time label, a circle and a count.
    std::array<platform::ui::Panel, 4> ThreadBoxes;
    std::array<platform::ui::Label, 4> ThreadBoxCaptions;
    platform::ui::Label Label9, Label11, Label13, Label22;   // times
    platform::ui::Label Label26, Label25, Label24, Label23;  // counts
    platform::ui::ProgressBar AdvCircularProgress1, AdvCircularProgress2, AdvCircularProgress3,
        AdvCircularProgress4;

    // Page "6": Edit4 to Edit16 with their captions and the two buttons.
    std::array<platform::ui::Edit, 13> CardEdits;
    std::array<platform::ui::Label, 12> CardCaptions;
    platform::ui::Button AdvGlowButton6;
    platform::ui::Button AdvGlowButton7;

    // The tray icon and its menu.
    platform::ui::TrayIcon RxTrayIcon1;
    platform::ui::PopupMenu PopupMenu1;
    int N4 = -1, N6 = -1;  // item indexes of PopupMenu1

    platform::ui::Grid AdvStringGrid1;  // bases
    platform::ui::Grid AdvStringGrid2;  // clients
    platform::ui::Grid AdvStringGrid3;  // log
    platform::ui::Grid AdvStringGrid4;  // links
    platform::ui::PopupMenu AdvPopupMenu2;
    int N2 = -1, N8 = -1, N1 = -1;  // item indexes of AdvPopupMenu2

    TForm1 Form1;

private:
    void LayOutPages();
    void SetCardWritable(bool writable);
    // Record 0 of group "main" into Edit4 to Edit16 (caller holds the lock).
    void ShowCardLocked();

    platform::ui::Button* pageButtons_[kPages];
    TForm2& window_;
    bool cardEditing_ = false;
};

}  // namespace server
