#include "server/main_window_view.h"

#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "server/main_window.h"

namespace server {

using platform::W;
namespace ui = platform::ui;

namespace {

constexpr const char* kPageNames[MainWindowView::kPages] = {"Default", "1", "2", "4", "3", "5", "6"};
constexpr int kLinksColumnWidths[] = {34, 29, 168, 56, 80, 119, 75};
constexpr int kClientsColumnWidths[] = {32, 194, 79, 90, 91, 29, 71};
constexpr int kGridRowHeight = 18;
constexpr int kLogRows = 1000;

void SetUpGrid(ui::Grid& g, int cols) {
    g.SetColCount(cols);
    g.SetRowCount(2);
    g.SetFixedRows(1);
    g.SetFixedCols(0);
    g.SetDefaultRowHeight(kGridRowHeight);
    g.SetRowSelect(true);
}

}  // namespace

MainWindowView::MainWindowView(TForm2& window)
    : Form2("Form2", W(TForm2::kCaption)),
      Pager("AdvToolBarPager1", W(TForm2::kCaption)),
      Notebook1("Notebook1"),
      // The notebook's pages in its own order.
      Pages{{ui::Panel("Default"), ui::Panel("1"), ui::Panel("2"), ui::Panel("3"), ui::Panel("4"),
             ui::Panel("5"), ui::Panel("6")}},
      AdvGlowButton3("AdvGlowButton3", W("Основные")),
      AdvGlowButton28("AdvGlowButton28", W("Клиенты")),
      AdvGlowButton2("AdvGlowButton2", W("Базы")),
      AdvGlowButton1("AdvGlowButton1", W("Процессы")),
      AdvGlowButton27("AdvGlowButton27", W("Лог")),
      AdvGlowButton4("AdvGlowButton4", W("Сервера")),
      AdvGlowButton5("AdvGlowButton5", W("Предприятие")),
      Label4("Label4", "0"),
      Label5("Label5", "0"),
      Label6("Label6", "0"),
      Label15("Label15", "0"),
      Label16("Label16", "0"),
      Label18("Label18", "0"),
      Label19("Label19", "0"),
      Label28("Label28", "0"),
      Label29("Label29", "0"),
      Label21("Label21", "00:00:00"),
      AdvStringGrid1("AdvStringGrid1"),
      AdvStringGrid2("AdvStringGrid2"),
      AdvStringGrid3("AdvStringGrid3"),
      AdvStringGrid4("AdvStringGrid4"),
      AdvPopupMenu2("AdvPopupMenu2"),
      pageButtons_{&AdvGlowButton3, &AdvGlowButton28, &AdvGlowButton2, &AdvGlowButton1,
                   &AdvGlowButton27, &AdvGlowButton4, &AdvGlowButton5},
      window_(window) {
    Form2.Add(Pager);
    for (int i = 0; i < kPages; ++i) {
        ui::Button& b = *pageButtons_[i];
        b.SetGroupIndex(-1);
        const char* page = kPageNames[i];
        b.OnClick = [this, &b, page] { ShowPage(b, page); };
        Form2.Add(b);
    }
    Form2.Add(Label21);
    Form2.Add(Notebook1);
    for (ui::Panel& page : Pages) Notebook1.Add(page);
    ui::Panel& main = Pages[0];
    for (ui::Label* l : {&Label4, &Label5, &Label6, &Label15, &Label16, &Label18, &Label19, &Label28,
                         &Label29})
        main.Add(*l);

    SetUpGrid(AdvStringGrid2, 7);
    for (int c = 0; c < 7; ++c) AdvStringGrid2.SetColWidth(c, kClientsColumnWidths[c]);
    AdvStringGrid2.SetStretchCol(1);
    Pages[1].Add(AdvStringGrid2);

    SetUpGrid(AdvStringGrid1, 6);
    AdvStringGrid1.OnDrawCell = [this](int c, int r, ui::CellView& v) { AdvStringGrid1DrawCell(c, r, v); };
    Pages[2].Add(AdvStringGrid1);

    SetUpGrid(AdvStringGrid3, 2);
    AdvStringGrid3.SetColWidth(0, 120);
    AdvStringGrid3.SetColWidth(1, 466);
    AdvStringGrid3.SetStretchCol(1);
    AdvStringGrid3.SetRowCount(kLogRows);
    AdvStringGrid3.OnDrawCell = [this](int c, int r, ui::CellView& v) { AdvStringGrid3DrawCell(c, r, v); };
    Pages[3].Add(AdvStringGrid3);

    for (size_t i = 0; i < ThreadNames.size(); ++i) {
        Pages[4].Add(ThreadNames[i]);
        Pages[4].Add(ThreadTimes[i]);
    }

    SetUpGrid(AdvStringGrid4, 7);
    for (int c = 0; c < 7; ++c) AdvStringGrid4.SetColWidth(c, kLinksColumnWidths[c]);
    AdvStringGrid4.OnDrawCell = [this](int c, int r, ui::CellView& v) { AdvStringGrid4DrawCell(c, r, v); };
    N2 = AdvPopupMenu2.Add(W("Добавить"), [this] { N2Click(); });
    N8 = AdvPopupMenu2.Add(W("Удалить"), [this] { N8Click(); });
    AdvPopupMenu2.AddSeparator();
    N1 = AdvPopupMenu2.Add(W("Обновить информацию"), [this] { N1Click(); });
    AdvStringGrid4.SetPopup(&AdvPopupMenu2);
    Pages[5].Add(AdvStringGrid4);
}

void MainWindowView::SetVersionCaption(const std::string& version) {
    Pager.SetCaption(W(TForm2::kCaption) + W(" (Версия:") + version + ")");
}

void MainWindowView::SetHeaders() {
    const DefaultTexts& t = window_.Texts();
    const std::string bases[] = {t[608], t[15], t[665], t[666], t[667], W("Время заг.(мсек)")};
    for (int c = 0; c < 6; ++c) AdvStringGrid1.SetCell(c, 0, bases[c]);
    const std::string clients[] = {t[608], t[15], t[663], t[664], t[94], "", W("Кол.сооб.")};
    for (int c = 0; c < 7; ++c) AdvStringGrid2.SetCell(c, 0, clients[c]);
    const std::string links[] = {t[608], W("И/В"), t[15], W("Тип"), t[663], W("Связь")};
    for (int c = 0; c < 6; ++c) AdvStringGrid4.SetCell(c, 0, links[c]);
    for (size_t i = 0; i < ThreadNames.size(); ++i) {
        ThreadNames[i].SetCaption(t[675 + static_cast<int>(i)]);
        ThreadTimes[i].SetCaption("0 00:00:00");
    }
}

void MainWindowView::ShowPage(ui::Button& button, const char* page) {
    for (ui::Button* b : pageButtons_)
        if (b != &button) b->SetDown(false);
    button.SetDown(true);
    Notebook1.SetActivePage(std::string_view(page));
}

// ---- links page ---------------------------------------------------------------

void MainWindowView::RefreshLinksGrid() {
    AdvStringGrid4.SetRowCount(window_.Links().GridRowCount());
    AdvStringGrid4.Repaint();
}

void MainWindowView::N2Click() {
    Form1.OnClose = [this](ui::CloseAction&) {
        if (Form1.ModalResult() != ui::kMrYes) return;
        window_.Links().AddNewLink(Form1.Values());
        RefreshLinksGrid();
    };
    Form1.ShowModal();
}

void MainWindowView::N8Click() {
    const int row = AdvStringGrid4.Row();
    if (window_.Links().LinkRowCount() == 0 || window_.Links().LinkAtRow(row) < 0) return;
    if (ui::ShowMessageBox(W("Вы действительно хотите удалить?"), {}, ui::MsgButtons::YesNo,
                           ui::MsgIcon::Question) != ui::kMrYes)
        return;
    window_.Links().DeleteLinkAtRow(row);
    RefreshLinksGrid();
}

void MainWindowView::N1Click() { window_.Links().ResendAllAtRow(AdvStringGrid4.Row()); }

void MainWindowView::AdvPopupMenu2Popup() {
    AdvPopupMenu2.SetItemEnabled(N1, window_.Links().ResendEnabledAtRow(AdvStringGrid4.Row()));
}

void MainWindowView::AdvStringGrid4DrawCell(int col, int row, ui::CellView& view) {
    if (row < 1 || window_.Links().LinkRowCount() == 0) return;
    ServerLinks::CellText cell = window_.Links().LinkCell(col, row, platform::Now());
    view.SetText(cell.text, cell.color == 0xFF000000 ? ui::kColorDefault : cell.color);
}

// ---- bases and log grids ------------------------------------------------------

void MainWindowView::RefreshBasesGrid() {
    const int rows = static_cast<int>(window_.BaseRows().size()) + 1;
    AdvStringGrid1.SetRowCount(rows < 2 ? 2 : rows);
    AdvStringGrid1.Repaint();
}

void MainWindowView::AdvStringGrid1DrawCell(int col, int row, ui::CellView& view) {
    if (row < 1) return;
    const auto& rows = window_.BaseRows();
    if (rows.empty() || static_cast<size_t>(row) > rows.size()) {
        view.SetText("");
        return;
    }
    const BaseEntry& e = window_.BaseList()[static_cast<size_t>(rows[static_cast<size_t>(row - 1)])];
    switch (col) {
        case 0: view.SetText(std::to_string(row)); break;
        case 1: view.SetText(e.Name); break;
        case 2: view.SetText(std::to_string(e.Records)); break;
        case 3: view.SetText(std::to_string(e.Size)); break;
        case 4: view.SetText(std::to_string(e.Clients)); break;
        case 5: view.SetText(std::to_string(e.LoadTime)); break;
        default: break;
    }
}

void MainWindowView::AdvStringGrid3DrawCell(int col, int row, ui::CellView& view) {
    if (row < 1) return;
    const EventLog& log = window_.Events();
    const int32_t entry = log.EntryOfRow(row);
    if (col == 0) {
        const double when = log.Time(entry);
        view.SetText(when == 0 ? std::string() : platform::FormatLogStamp(when));
    } else if (col == 1) {
        view.SetText(log.Text(entry));
    }
}

}  // namespace server
