// The visible parts of the main window as control models: the form and its
// caption, the page buttons and the notebook's pages, the figures of the
// main page, the grids of bases, clients, log and links with their column
// headers, the links page's popup menu, and the link dialog TForm1.
//
// The models and their handlers belong to the main thread.  The grids'
// painters read the window's bases list, event log and link records (the
// latter under LinkListLock).
#pragma once

#include <array>
#include <string>

#include "platform/ui.h"
#include "server/link_dialog.h"

namespace server {

class TForm2;

class MainWindowView {
public:
    // The page buttons in their tool bars' order and the page each shows.
    static constexpr int kPages = 7;

    explicit MainWindowView(TForm2& window);
    MainWindowView(const MainWindowView&) = delete;
    MainWindowView& operator=(const MainWindowView&) = delete;

    // Start-up: the pager's caption with the program's version.
    void SetVersionCaption(const std::string& version);
    // Start-up: the column headers from the window's texts, the six thread
    // status entries.
    void SetHeaders();
    // Shows a page: releases the other page buttons and presses this one.
    void ShowPage(platform::ui::Button& button, const char* page);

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
    platform::ui::Notebook Notebook1;
    std::array<platform::ui::Panel, kPages> Pages;
    platform::ui::Button AdvGlowButton3;   // "Основные"    -> "Default"
    platform::ui::Button AdvGlowButton28;  // "Клиенты"     -> "1"
    platform::ui::Button AdvGlowButton2;   // "Базы"        -> "2"
    platform::ui::Button AdvGlowButton1;   // "Процессы"    -> "4"
    platform::ui::Button AdvGlowButton27;  // "Лог"         -> "3"
    platform::ui::Button AdvGlowButton4;   // "Сервера"     -> "5"
    platform::ui::Button AdvGlowButton5;   // "Предприятие" -> "6"

    // Main page figures.
    platform::ui::Label Label4;   // bases declared
    platform::ui::Label Label5;   // bases opened
    platform::ui::Label Label6;   // clients
    platform::ui::Label Label15, Label16, Label18, Label19, Label28, Label29;
    platform::ui::Label Label21;  // the clock of the tool-bar area

    // The worker threads' status entries: name and running time.
    std::array<platform::ui::Label, 6> ThreadNames;
    std::array<platform::ui::Label, 6> ThreadTimes;

    platform::ui::Grid AdvStringGrid1;  // bases
    platform::ui::Grid AdvStringGrid2;  // clients
    platform::ui::Grid AdvStringGrid3;  // log
    platform::ui::Grid AdvStringGrid4;  // links
    platform::ui::PopupMenu AdvPopupMenu2;
    int N2 = -1, N8 = -1, N1 = -1;  // item indexes of AdvPopupMenu2

    TForm1 Form1;

private:
    platform::ui::Button* pageButtons_[kPages];
    TForm2& window_;
};

}  // namespace server
