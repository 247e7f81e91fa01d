/*
 * Builds the main window, places its controls and paints its grids. The constructor creates every
 * control once, wires the handlers to this object and ends with a first layout; LayOutPages then
 * recomputes all positions from the form's size on each resize. The grids for bases, clients,
 * links and log store no row data: their draw handlers fetch each cell from the window's current
 * tables, so a refresh only sets the row count and repaints. Row 0 is the header throughout, which
 * makes grid row n entry n - 1 of a row list. Closing the form and the tray's close item take the
 * same path through OnCloseRequest.
 */
#include "server/main_window_view.h"

#include <algorithm>

#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "server/main_window.h"

namespace server {

using platform::W;
namespace ui = platform::ui;

namespace {

// Indexed like pageButtons_, so "4" comes before "3", while Pages holds the pages in numeric
// order. That is why buttons switch by name and not by index: the fourth button opens "4", which
// is Pages[4].
constexpr const char* kPageNames[MainWindowView::kPages] = {"Default", "1", "2", "4", "3", "5", "6"};
// In button order too; entry i captions the tool bar that holds button i.
constexpr const char* kToolBarNames[MainWindowView::kPages] = {
    "Основные", "Клиенты", "Базы", "Процессы", "Лог", "Сервера", "Предприятие"};
constexpr int kLinksColumnWidths[] = {34, 29, 168, 56, 80, 119, 75};
constexpr int kClientsColumnWidths[] = {32, 194, 79, 90, 91, 29, 71};
// Design widths of the bases grid; columns 2 to 5 count in the first resize.
constexpr int kBasesColumnWidths[] = {21, 200, 93, 90, 91, 87};
constexpr int kGridRowHeight = 18;
// Includes the header row, so 999 log entries can be seen.
constexpr int kLogRows = 1000;
// The header of the bases grid's first column shades between these.
constexpr ui::Color kBasesHeaderFrom = 16572875;
constexpr ui::Color kBasesHeaderTo = 14722429;

constexpr const char* kMainCaptions[] = {
    "Количество баз данных",
    "Количество загруженных баз данных",
    "Количество клиентов",
    "Очереди сообщений - базы данных",
    "Очереди сообщений - линейные базы",
    "Очереди сообщений - основная",
};
// The order must match the times, counts and circles arrays in the constructor and in LayOutPages.
// It differs from StatusTimer's worker order: its worker 1 is shown in the last box, and the
// second box belongs to the network figures.
constexpr const char* kThreadBoxes[] = {"Поток баз данных", "Сетевое обеспечение", "Временные интервалы",
                                        "Линейные базы"};
// Twelve captions for thirteen boxes: the last box has none and shares the row of the one before
// it.
constexpr const char* kCardCaptions[] = {
    "Область", "Наименование предприятия", "Город", "Адрес", "Телефоны", "ФИО руководителя",
    "Телефон руководителя", "ФИО отв. лица", "Телефон отв. лица", "Адрес дежурной части",
    "Телефоны дежурной части", "Внешний IP адрес сервера"};

// Layout, in pixels.
constexpr int kPagerCaptionHeight = 22;
constexpr int kToolBarTop = 42;
constexpr int kToolBarWidth = 100;
constexpr int kToolBarHeight = 56;
constexpr int kToolBarGap = 4;
// 42 + 56 + 6 gives 104, the height taken above the pages.
constexpr int kNotebookTop = kToolBarTop + kToolBarHeight + 6;
constexpr int kStatusBarHeight = 22;

// Starts each grid with a header and one row. Callers that know their size, such as the log grid,
// set the row count afterwards.
void SetUpGrid(ui::Grid& g, int cols) {
    g.SetColCount(cols);
    g.SetRowCount(2);
    g.SetFixedRows(1);
    g.SetFixedCols(0);
    g.SetDefaultRowHeight(kGridRowHeight);
    g.SetRowSelect(true);
}

}  // namespace

// Kinds 2 and 9 share a caption, and so do 12 and 13. Kinds without a case, such as 8 or 26, show
// their number after the fallback text, so a new kind is still recognisable in the list.
std::string ClientKindCaption(const DefaultTexts& t, uint16_t kind) {
    switch (kind) {
        case 0: return t[670];
        case 1: return t[115];
        case 2: return t[314];
        case 3: return t[668];
        case 4: return t[669];
        case 5: return t[671];
        case 6: return t[672];
        case 7: return t[673];
        case 9: return t[314];
        case 10: return t[681];
        case 11: return W("Управление проектами");
        case 12: return t[194];
        case 13: return t[194];
        case 14: return t[683];
        case 15: return W("АРМ вызова");
        case 16: return W("Учет заявок");
        case 17: return t[686];
        case 18: return t[685];
        case 19: return t[689];
        case 20: return t[690];
        case 21: return t[691];
        case 22: return t[692];
        case 23: return t[693];
        case 24: return t[694];
        case 25: return W("Valdor - Менеджер отчетов");
        case 27: return t[700];
        case 28: return t[701];
        case 29: return t[702];
        case 30: return t[703];
        case 32: return W("Драйвер Болид");
        case 33: return W("Драйвер Радиус");
        case 34: return W("АРМ МЧС");
        case 36: return "patroldesk";
        case 37: return W("Драйвер NetRec1000");
        case 38: return W("Драйвер RRT");
        case 39: return W("Драйвер Дельта(интернет)");
        case 41: return W("Драйвер Ademco 685");
        case 42: return W("Драйвер Navigard");
        case 43: return W("Драйвер Стрелец");
        case 44: return W("Драйвер RS200RD");
        default: return W("Неизвестный клиент-") + std::to_string(kind);
    }
}

// The first two characters set the group and the rest the order inside it. Driver numbers below 10
// get a leading zero because the keys are compared as text: 5 gives "0105" and stays ahead of 12
// with "0112". Groups without a name or number in the key keep slot order through the stable sort
// in RefreshClients. Kind 16 shares group "08" with 11, 14 and 15 but adds its name, so a named
// one follows them.
std::string ClientSortKey(uint16_t kind, uint8_t driverNumber, const std::string& name) {
    switch (kind) {
        case 3: case 17: case 18: case 19: case 20: case 21: case 22: case 23: case 24: case 27:
        case 32: case 37: case 38: case 41: case 42: case 43: case 44: {
            std::string n = std::to_string(driverNumber);
            return "01" + (n.size() == 1 ? "0" + n : n);
        }
        case 1: return "02" + name;
        case 12: return "03" + name;
        case 10: return "04" + name;
        case 9: return "05" + name;
        case 6: return "06";
        case 7: return "07";
        case 11: case 14: case 15: return "08";
        case 16: return "08" + name;
        case 13: return "09";
        case 2: return "10";
        case 4: return "11";
        case 5: return "12" + name;
        default: return "99";
    }
}

// Decides whether the client grid shows a device number and a coloured name. The list is wider
// than the driver group of ClientSortKey: 28, 29, 30, 33 and 39 are painted this way but sort
// under "99", so a new kind has to be considered in both places.
bool PaintedAsDriver(uint16_t kind) {
    switch (kind) {
        case 3: case 17: case 18: case 19: case 20: case 21: case 22: case 23: case 24: case 27:
        case 28: case 29: case 30: case 32: case 33: case 37: case 38: case 39: case 41: case 42:
        case 43: case 44:
            return true;
        default:
            return false;
    }
}

std::string FormatAge(double days) { return platform::FormatDuration(days); }

// The handlers capture this, and pageButtons_ holds addresses of members, so the object must not
// be moved once built. The window reference is only stored in the initialiser list; texts that
// depend on its tables come later, through SetHeaders.
MainWindowView::MainWindowView(TForm2& window)
    : Form2("Form2", W(TForm2::kCaption)),
      Pager("AdvToolBarPager1", W(TForm2::kCaption)),
      PagerTab("AdvPage1", W("Вид")),
      ToolBars{{ui::Panel("AdvToolBar1", W(kToolBarNames[0])), ui::Panel("AdvToolBar2", W(kToolBarNames[1])),
                ui::Panel("AdvToolBar3", W(kToolBarNames[2])), ui::Panel("AdvToolBar4", W(kToolBarNames[3])),
                ui::Panel("AdvToolBar5", W(kToolBarNames[4])), ui::Panel("AdvToolBar6", W(kToolBarNames[5])),
                ui::Panel("AdvToolBar7", W(kToolBarNames[6]))}},
      Notebook1("Notebook1"),
      AdvOfficeStatusBar1("AdvOfficeStatusBar1"),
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
      ThreadBoxes{{ui::Panel("AdvGroupBox1", W(kThreadBoxes[0])), ui::Panel("AdvGroupBox2", W(kThreadBoxes[1])),
                   ui::Panel("AdvGroupBox3", W(kThreadBoxes[2])), ui::Panel("AdvGroupBox4", W(kThreadBoxes[3]))}},
      Label9("Label9", "00:00:00"),
      Label11("Label11", "00:00:00"),
      Label13("Label13", "00:00:00"),
      Label22("Label22", "00:00:00"),
      Label26("Label26", "0"),
      Label25("Label25", "0"),
      Label24("Label24", "0"),
      Label23("Label23", "0"),
      AdvCircularProgress1("AdvCircularProgress1"),
      AdvCircularProgress2("AdvCircularProgress2"),
      AdvCircularProgress3("AdvCircularProgress3"),
      AdvCircularProgress4("AdvCircularProgress4"),
      CardEdits{{ui::Edit("Edit4"), ui::Edit("Edit5"), ui::Edit("Edit6"), ui::Edit("Edit7"), ui::Edit("Edit8"),
                 ui::Edit("Edit9"), ui::Edit("Edit10"), ui::Edit("Edit11"), ui::Edit("Edit12"),
                 ui::Edit("Edit13"), ui::Edit("Edit14"), ui::Edit("Edit15"), ui::Edit("Edit16")}},
      AdvGlowButton6("AdvGlowButton6", W("Редактировать")),
      AdvGlowButton7("AdvGlowButton7", W("Отменить")),
      RxTrayIcon1("RxTrayIcon1"),
      PopupMenu1("PopupMenu1"),
      AdvStringGrid1("AdvStringGrid1"),
      AdvStringGrid2("AdvStringGrid2"),
      AdvStringGrid3("AdvStringGrid3"),
      AdvStringGrid4("AdvStringGrid4"),
      AdvPopupMenu2("AdvPopupMenu2"),
      pageButtons_{&AdvGlowButton3, &AdvGlowButton28, &AdvGlowButton2, &AdvGlowButton1,
                   &AdvGlowButton27, &AdvGlowButton4, &AdvGlowButton5},
      window_(window) {
    Form2.SetBounds(0, 0, 860, 600);
    Form2.Add(Pager);
    Form2.Add(PagerTab);
    for (int i = 0; i < kPages; ++i) {
        ui::Button& b = *pageButtons_[i];
        b.SetGroupIndex(-1);
        const char* page = kPageNames[i];
        // The captures outlive the loop: b refers to the member button and not to a loop variable,
        // and page points to a string constant.
        b.OnClick = [this, &b, page] { ShowPage(b, page); };
        ToolBars[static_cast<size_t>(i)].Add(b);
        Form2.Add(ToolBars[static_cast<size_t>(i)]);
    }
    Label21.SetEnabled(false);
    Form2.Add(Label21);
    Form2.Add(Notebook1);
    Form2.Add(AdvOfficeStatusBar1);
    for (ui::Panel& page : Pages) Notebook1.Add(page);

    // Page "Default": captions and their value labels.
    ui::Panel& main = Pages[0];
    for (size_t i = 0; i < MainCaptions.size(); ++i) {
        MainCaptions[i].SetCaption(W(kMainCaptions[i]));
        main.Add(MainCaptions[i]);
    }
    for (ui::Label* l : {&Label4, &Label5, &Label6, &Label15, &Label16, &Label18, &Label19, &Label28,
                         &Label29})
        main.Add(*l);

    SetUpGrid(AdvStringGrid2, 7);
    // Column 1 is the stretch column, so its width here is only a starting value.
    for (int c = 0; c < 7; ++c) AdvStringGrid2.SetColWidth(c, kClientsColumnWidths[c]);
    AdvStringGrid2.SetStretchCol(1);
    AdvStringGrid2.OnDrawCell = [this](int c, int r, ui::CellView& v) { AdvStringGrid2DrawCell(c, r, v); };
    Pages[1].Add(AdvStringGrid2);

    SetUpGrid(AdvStringGrid1, 6);
    for (int c = 0; c < 6; ++c) AdvStringGrid1.SetColWidth(c, kBasesColumnWidths[c]);
    AdvStringGrid1.OnDrawCell = [this](int c, int r, ui::CellView& v) { AdvStringGrid1DrawCell(c, r, v); };
    Pages[2].Add(AdvStringGrid1);

    SetUpGrid(AdvStringGrid3, 2);
    AdvStringGrid3.SetColWidth(0, 120);
    AdvStringGrid3.SetColWidth(1, 466);
    AdvStringGrid3.SetStretchCol(1);
    // The row count is fixed, so new events need a repaint only; EntryOfRow decides which entry a
    // row shows.
    AdvStringGrid3.SetRowCount(kLogRows);
    AdvStringGrid3.OnDrawCell = [this](int c, int r, ui::CellView& v) { AdvStringGrid3DrawCell(c, r, v); };
    Pages[3].Add(AdvStringGrid3);

    // Page "4": the four group boxes.
    ui::Label* times[] = {&Label9, &Label11, &Label13, &Label22};
    ui::Label* counts[] = {&Label26, &Label25, &Label24, &Label23};
    ui::ProgressBar* circles[] = {&AdvCircularProgress1, &AdvCircularProgress2, &AdvCircularProgress3,
                                  &AdvCircularProgress4};
    // Index i picks the parts of one box from all three arrays. The range of 0 to 100 is what
    // StatusTimer::ActivityCircle counts on when it sets 100 for full.
    for (size_t i = 0; i < ThreadBoxes.size(); ++i) {
        ThreadBoxCaptions[i].SetCaption(W("Время работы потока"));
        circles[i]->SetCircular(true);
        circles[i]->SetRange(0, 100);
        for (ui::Control* c : std::initializer_list<ui::Control*>{&ThreadBoxCaptions[i], times[i], circles[i],
                                                                  counts[i]})
            ThreadBoxes[i].Add(*c);
        Pages[4].Add(ThreadBoxes[i]);
    }

    SetUpGrid(AdvStringGrid4, 7);
    for (int c = 0; c < 7; ++c) AdvStringGrid4.SetColWidth(c, kLinksColumnWidths[c]);
    AdvStringGrid4.OnDrawCell = [this](int c, int r, ui::CellView& v) { AdvStringGrid4DrawCell(c, r, v); };
    N2 = AdvPopupMenu2.Add(W("Добавить"), [this] { N2Click(); });
    N8 = AdvPopupMenu2.Add(W("Удалить"), [this] { N8Click(); });
    AdvPopupMenu2.AddSeparator();
    N1 = AdvPopupMenu2.Add(W("Обновить информацию"), [this] { N1Click(); });
    // Whether N1 can be used depends on the selected row, so it is decided each time the menu
    // opens.
    AdvPopupMenu2.OnPopup = [this] { AdvPopupMenu2Popup(); };
    AdvStringGrid4.SetPopup(&AdvPopupMenu2);
    Pages[5].Add(AdvStringGrid4);

    // Page "6": the card's boxes, read-only at first, and its buttons.
    ui::Panel& card = Pages[6];
    for (size_t i = 0; i < CardEdits.size(); ++i) {
        if (i < CardCaptions.size()) {
            CardCaptions[i].SetCaption(W(kCardCaptions[i]));
            card.Add(CardCaptions[i]);
        }
        // Every box starts read-only, including the thirteenth, which SetCardWritable never opens
        // for typing.
        CardEdits[i].SetReadOnly(true);
        card.Add(CardEdits[i]);
    }
    AdvGlowButton6.OnClick = [this] { AdvGlowButton6Click(); };
    AdvGlowButton7.OnClick = [this] { AdvGlowButton7Click(); };
    AdvGlowButton7.Hide();
    card.Add(AdvGlowButton6);
    card.Add(AdvGlowButton7);

    // Tray.
    RxTrayIcon1.SetHint(W(TForm2::kCaption));
    N4 = PopupMenu1.Add(W("Восстановить"), [this] { N4Click(); });
    PopupMenu1.AddSeparator();
    N6 = PopupMenu1.Add(W("Закрыть"), [this] { N6Click(); });
    RxTrayIcon1.SetPopup(&PopupMenu1);
    RxTrayIcon1.SetVisible(true);

    Form2.OnResize = [this] { FormResize(); };
    Form2.OnActivate = [this] { FormActivate(); };
    Form2.OnMinimize = [this] { ApplicationEvents1Minimize(); };
    Form2.OnClose = [this](ui::CloseAction& action) {
        // The window closes only by shutting the server down.
        action = ui::CloseAction::None;
        N6Click();
    };
    // Comes last because it places every control, and all of them must have been added by then.
    // The column widths of the bases grid are fitted later, by FormResize.
    LayOutPages();
}

// The form takes over the finished caption of the pager, so the two cannot differ.
void MainWindowView::SetVersionCaption(const std::string& version) {
    Pager.SetCaption(W(TForm2::kCaption) + W(" (Версия:") + version + ")");
    Form2.SetCaption(Pager.Caption());
}

void MainWindowView::SetHeaders() {
    const DefaultTexts& t = window_.Texts();
    const std::string bases[] = {t[608], t[15], t[665], t[666], t[667], W("Время заг.(мсек)")};
    for (int c = 0; c < 6; ++c) AdvStringGrid1.SetCell(c, 0, bases[c]);
    const std::string clients[] = {t[608], t[15], t[663], t[664], t[94], "", W("Кол.сооб.")};
    for (int c = 0; c < 7; ++c) AdvStringGrid2.SetCell(c, 0, clients[c]);
    // Six texts for seven columns: the last column of the links grid keeps an empty header. In the
    // client grid the empty text belongs to column 5, the queue count.
    const std::string links[] = {t[608], W("И/В"), t[15], W("Тип"), t[663], W("Связь")};
    for (int c = 0; c < 6; ++c) AdvStringGrid4.SetCell(c, 0, links[c]);
    // While the card is being edited the button carries its save caption, and writing the normal
    // one would misstate what a click does.
    if (!cardEditing_) AdvGlowButton6.SetCaption(t[106]);
}

void MainWindowView::ShowPage(ui::Button& button, const char* page) {
    try {
        // The other buttons are released before the chosen one is pressed, so at most one is down.
        // The page text must be the name of a panel in Pages.
        for (ui::Button* b : pageButtons_)
            if (b != &button) b->SetDown(false);
        button.SetDown(true);
        Notebook1.SetActivePage(std::string_view(page));
    } catch (...) {
        // A failed page switch leaves the page as it was.
    }
}

// ---- layout and tray ------------------------------------------------------------

void MainWindowView::FormResize() {
    try {
        // Has to come first, because the width read below is the one the layout has just given the
        // grid.
        LayOutPages();
        ui::Grid& g = AdvStringGrid1;
        g.SetColWidth(0, 21);
        // Column 1 gets what the others leave, less 20 pixels. At a width of 860 the first run
        // still sees the design widths and gives 860 - 21 - 361 - 20 = 458; later runs see 80, 80,
        // 80 and 120 and give 459.
        g.SetColWidth(1, g.Width() - g.ColWidth(0) - g.ColWidth(2) - g.ColWidth(3) - g.ColWidth(4) -
                             g.ColWidth(5) - 20);
        for (int c = 2; c <= 4; ++c) g.SetColWidth(c, 80);
        g.SetColWidth(5, 120);
    } catch (...) {
    }
}

void MainWindowView::FormActivate() { FormResize(); }

void MainWindowView::LayOutPages() {
    // Below 400 by 300 the layout stops shrinking and the form cuts it off. This keeps the page
    // height positive: 300 - 104 - 22 leaves 174.
    const int w = std::max(Form2.Width(), 400);
    const int h = std::max(Form2.Height(), 300);
    Pager.SetBounds(6, 2, w - 12, kPagerCaptionHeight);
    PagerTab.SetBounds(8, kPagerCaptionHeight + 2, 60, 16);
    for (int i = 0; i < kPages; ++i) {
        ToolBars[static_cast<size_t>(i)].SetBounds(6 + i * (kToolBarWidth + kToolBarGap), kToolBarTop,
                                                   kToolBarWidth, kToolBarHeight);
        pageButtons_[i]->SetBounds(6, 22, kToolBarWidth - 12, 26);
    }
    Label21.SetBounds(6 + kPages * (kToolBarWidth + kToolBarGap) + 8, kToolBarTop + 26, 80, 18);
    const int nbHeight = h - kNotebookTop - kStatusBarHeight;
    Notebook1.SetBounds(0, kNotebookTop, w, nbHeight);
    AdvOfficeStatusBar1.SetBounds(0, h - kStatusBarHeight, w, kStatusBarHeight);
    // All pages lie on top of each other at full size; the notebook shows the active one.
    for (ui::Panel& page : Pages) page.SetBounds(0, 0, w, nbHeight);
    for (ui::Grid* g : {&AdvStringGrid1, &AdvStringGrid2, &AdvStringGrid3, &AdvStringGrid4})
        g->SetBounds(0, 0, w, nbHeight);

    // Page "Default".
    ui::Label* values[][2] = {{&Label4, nullptr}, {&Label5, nullptr}, {&Label6, nullptr},
                              {&Label15, &Label16}, {&Label18, &Label19}, {&Label28, &Label29}};
    for (size_t i = 0; i < MainCaptions.size(); ++i) {
        // Rows are 30 pixels apart, so the fourth caption sits at 16 + 3 * 30 = 106. The first
        // three rows have one value and the others two, hence the null check below.
        const int y = 16 + static_cast<int>(i) * 30;
        MainCaptions[i].SetBounds(16, y, 300, 18);
        values[i][0]->SetBounds(330, y, 90, 18);
        if (values[i][1]) values[i][1]->SetBounds(430, y, 90, 18);
    }

    // Page "4".
    ui::Label* times[] = {&Label9, &Label11, &Label13, &Label22};
    ui::Label* counts[] = {&Label26, &Label25, &Label24, &Label23};
    ui::ProgressBar* circles[] = {&AdvCircularProgress1, &AdvCircularProgress2, &AdvCircularProgress3,
                                  &AdvCircularProgress4};
    for (size_t i = 0; i < ThreadBoxes.size(); ++i) {
        // Fills a grid of two columns row by row: box 2 gets column 0 and row 1, so it lands at 12
        // and 12 + 144 = 156.
        const int col = static_cast<int>(i % 2), row = static_cast<int>(i / 2);
        ThreadBoxes[i].SetBounds(12 + col * 324, 12 + row * 144, 312, 132);
        ThreadBoxCaptions[i].SetBounds(12, 26, 180, 18);
        times[i]->SetBounds(12, 50, 180, 18);
        counts[i]->SetBounds(12, 86, 120, 18);
        circles[i]->SetBounds(210, 28, 84, 84);
    }

    // Page "6".
    for (size_t i = 0; i < CardEdits.size(); ++i) {
        // The row stops at the last caption, so indexes 11 and 12 both get row 11 at y = 12 + 308
        // = 320.
        const int row = static_cast<int>(std::min<size_t>(i, CardCaptions.size() - 1));
        const int y = 12 + row * 28;
        if (i < CardCaptions.size()) CardCaptions[i].SetBounds(16, y + 3, 220, 18);
        // Adding 4 turns the index into the number in the control's name. The two boxes on the
        // shared row are 186 wide with a gap of 8 and end at 620, the same right edge as the 380
        // wide boxes.
        if (i + 4 == 15) CardEdits[i].SetBounds(240, y, 186, 22);
        else if (i + 4 == 16) CardEdits[i].SetBounds(434, y, 186, 22);
        else CardEdits[i].SetBounds(240, y, 380, 22);
    }
    const int by = 12 + static_cast<int>(CardCaptions.size()) * 28 + 8;
    AdvGlowButton6.SetBounds(240, by, 130, 28);
    AdvGlowButton7.SetBounds(380, by, 130, 28);
}

void MainWindowView::ApplicationEvents1Minimize() {
    // Without a tray the window could never come back: it stays minimised.
    if (RxTrayIcon1.SystemTrayAvailable()) Form2.Hide();
}

void MainWindowView::N4Click() { Form2.Restore(); }

void MainWindowView::N6Click() {
    // Without a handler nothing happens and the window stays open, since the form's close event
    // has already refused to close by itself.
    if (OnCloseRequest) OnCloseRequest();
}

// ---- links page ---------------------------------------------------------------

void MainWindowView::RefreshLinksGrid() {
    // The links object decides the row count, and it is set before the repaint so that new rows
    // are drawn and removed ones vanish.
    AdvStringGrid4.SetRowCount(window_.Links().GridRowCount());
    AdvStringGrid4.Repaint();
}

void MainWindowView::N2Click() {
    // The link is added from the dialog's close event, while the typed values can still be read.
    // Any result other than Yes leaves the list unchanged. The handler is assigned anew on every
    // call and replaces the previous one.
    Form1.OnClose = [this](ui::CloseAction&) {
        if (Form1.ModalResult() != ui::kMrYes) return;
        window_.Links().AddNewLink(Form1.Values());
        RefreshLinksGrid();
    };
    Form1.ShowModal();
}

void MainWindowView::N8Click() {
    // The row is read once, before the question, so a selection that moves while the box is open
    // does not change which row is deleted. The check also comes first, so nobody is asked about
    // an empty or header row.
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
    // The value 0xFF000000 from LinkCell means that the cell has no colour of its own and is
    // mapped to the grid's default; every other value is used as it is.
    view.SetText(cell.text, cell.color == 0xFF000000 ? ui::kColorDefault : cell.color);
}

// ---- bases, clients and log grids ------------------------------------------------

void MainWindowView::RefreshBasesGrid() {
    const int rows = static_cast<int>(window_.BaseRows().size()) + 1;
    // At least two rows, so an empty list still shows the header and one blank row.
    AdvStringGrid1.SetRowCount(rows < 2 ? 2 : rows);
    AdvStringGrid1.Repaint();
}

void MainWindowView::AdvStringGrid1DrawCell(int col, int row, ui::CellView& view) {
    if (row < 1) {
        if (col == 0) {
            view.background = kBasesHeaderFrom;
            view.backgroundTo = kBasesHeaderTo;
        }
        return;
    }
    const auto& rows = window_.BaseRows();
    // Row numbers start at 1, so with three bases row 3 is the last valid one and reads index 2. A
    // row left over from a longer list is blanked.
    if (rows.empty() || static_cast<size_t>(row) > rows.size()) {
        view.SetText("");
        return;
    }
    // Two steps: the row list holds positions in BaseList, which lets the grid's order differ from
    // the order of the list.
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

void MainWindowView::AdvStringGrid2DrawCell(int col, int row, ui::CellView& view) {
    if (row < 1) return;
    const std::vector<int32_t>& rows = window_.ClientRows;
    if (rows.empty()) {
        view.SetText("");
        return;
    }
    // Texts are cleared before the checks below, so each early return leaves an empty cell and not
    // the previous client's data.
    view.texts.clear();
    if (static_cast<size_t>(row) > rows.size()) return;
    // RefreshClients stored this slot at its last run, and the client may have left since, so the
    // slot is checked again before its fields are shown.
    const int32_t slot = rows[static_cast<size_t>(row - 1)];
    ClientRegistry& reg = window_.Clients();
    if (!ClientRegistry::ValidSlot(slot)) return;
    const Stru_Client& s = reg.Slot(slot);
    if (!s.SlotInUse.load()) return;  // gone since the last refresh: the cell is cleared
    const uint16_t kind = s.ClientKind.load();
    switch (col) {
        case 0: view.SetText(std::to_string(row)); break;
        case 1: {
            const DefaultTexts& t = window_.Texts();
            std::string text = ClientKindCaption(t, kind);
            bool noVersion = true;
            std::string version;
            for (size_t i = 0; i < s.Version.size(); ++i) {
                const uint16_t v = s.Version[i].load();
                // One real part is enough for the whole version to be shown; only when every part
                // equals kNoVersion is it left out. Parts are joined by dots, so 1, 2, 0 and 5
                // would read 1.2.0.5.
                if (v != kNoVersion) noVersion = false;
                version += (i ? "." : "") + std::to_string(v);
            }
            if (text != t[670] && !noVersion) text += " " + version;
            view.SetText(text);
            break;
        }
        case 2: view.SetText(reg.ClientIp(slot)); break;
        case 3:
            if (PaintedAsDriver(kind)) {
                view.SetText(std::to_string(s.DeviceNumber.load()));
                // The colour of the name comes from the first status flag. Kind 19 has a second
                // text with a flag of its own, placed after the name.
                view.AddText(reg.NameText(slot), s.StatusFlag1.load() ? ui::kGreen : ui::kRed, 17);
                if (kind == 19)
                    view.AddTextAfter(reg.StatusText2(slot), s.StatusFlag2.load() ? ui::kGreen : ui::kRed, 3);
            } else {
                view.SetText(reg.NameText(slot), ui::kBlack);
            }
            break;
        // Worked out at each repaint from the connect time, so it advances without anything being
        // stored.
        case 4: view.SetText(FormatAge(platform::Now() - s.ConnectTime.load())); break;
        case 5: view.SetText(std::to_string(reg.QueueCount(slot))); break;
        case 6: view.SetText(std::to_string(s.MessageCount.load())); break;
        default: break;
    }
}

void MainWindowView::AdvStringGrid3DrawCell(int col, int row, ui::CellView& view) {
    if (row < 1) return;
    const EventLog& log = window_.Events();
    const int32_t entry = log.EntryOfRow(row);
    if (col == 0) {
        // A time of 0 marks an entry without a stamp; its cell stays empty instead of showing a
        // meaningless date.
        const double when = log.Time(entry);
        view.SetText(when == 0 ? std::string() : platform::FormatLogStamp(when));
    } else if (col == 1) {
        view.SetText(log.Text(entry));
    }
}

}  // namespace server
