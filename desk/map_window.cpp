/*
 * Runs the map window, the enterprise card and a two-button dialog, and builds the requests the
 * map window depends on. A list of maps fills the grid and at once requests the map of the current
 * row; the answer arrives as a file in the working folder, which MapReceived loads into slot 1 and
 * draws. The object's address for a request is looked up in the "mvd" table under TableLock. The
 * card is filled from one table of rows whose index also selects its labels and edits.
 */
#include "desk/map_window.h"

#include <mutex>

#include "desk/desk_main.h"
#include "desk/map/picture_readers.h"
#include "platform/cp1251.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "tables/field_types.h"

namespace desk {

namespace {

using platform::W;

constexpr char kMapFileName[] = "temp.gif";
constexpr uint8_t kVarString = FieldTypeCode(FieldType::VarString);
constexpr uint8_t kInt64 = FieldTypeCode(FieldType::Int64);

// One "01" for each view, so the string's length follows kViewCount.
std::string OneView() {
    std::string s;
    for (int i = 0; i < deskmap::kViewCount; ++i) s += "01";
    return s;
}

// A text parameter of group "main", record 0; empty when missing or not a text.
std::string MainText(TGFDataS& c, std::string_view name) {
    const int32_t g = c.GroupIndex("main");
    if (g < 0) return {};
    const int32_t p = c.ParamIndex(g, name);
    if (p < 0 || c.Groups[static_cast<size_t>(g)].Params[static_cast<size_t>(p)].ParamType != kVarString) return {};
    return c.GetString(g, p, 0);
}

}  // namespace

TGFDataS MapRequest(std::string_view command, int64_t number, std::string_view ip, const std::string* file) {
    TGFDataS c;
    const int32_t g = c.AddGroup("main");
    const int32_t pc = c.AddParam(g, "command", kVarString, 0);
    const int32_t pn = c.AddParam(g, "number", kInt64, 8);
    const int32_t pi = c.AddParam(g, "ip", kVarString, 0);
    // Without a file the parameter is not added at all, and pf stays -1, unused because the write
    // below has the same condition.
    const int32_t pf = file ? c.AddParam(g, "file", kVarString, 0) : -1;
    // The command is written with record -1 and the other values with record 0; together they form
    // the request's single record, so keep this call first.
    c.SetString(g, pc, -1, command);
    c.SetInt64(g, pn, 0, number);
    c.SetString(g, pi, 0, ip);
    if (file) c.SetString(g, pf, 0, *file);
    return c;
}

TGFDataS MapListRequest(int64_t number, std::string_view ip) { return MapRequest("Mes_GetListMaps", number, ip, nullptr); }

// A linear search that stops at the first matching number, even if that record has no "ip" field.
// The text is returned as a string of its own, built while the lock is still held.
std::string MvdIp(DeskMain& main, int64_t number) {
    std::lock_guard<tables::TableLock> g(main.TableLock());
    const auto mvd = main.Tables.Find("mvd");
    if (!mvd) return {};
    for (int32_t rec = 1; rec <= mvd->Count(); ++rec) {  // records are numbered from 1
        tables::FieldGFB* abs = mvd->FieldByNameRec("abs_abs", rec);
        if (!abs || abs->GetInt64() != number) continue;
        tables::FieldGFB* ip = mvd->FieldByNameRec("ip", rec);
        return ip ? ip->GetString() : std::string();
    }
    return {};
}

// Row 1 of the grid is rows[0], as row 0 is the title. The record number found there is checked
// against the table's present count, since rows is only a list handed in by the caller. On false,
// out is left as it was.
bool ObjectRowMapListRequest(DeskMain& main, const std::vector<int32_t>& rows, int row, TGFDataS& out) {
    int64_t number = 0;
    {
        std::lock_guard<tables::TableLock> g(main.TableLock());
        const auto mvd = main.Tables.Find("mvd");
        if (!mvd || row < 1 || static_cast<size_t>(row) > rows.size()) return false;
        const int32_t rec = rows[static_cast<size_t>(row) - 1];
        if (rec < 1 || rec > mvd->Count()) return false;
        tables::FieldGFB* abs = mvd->FieldByNameRec("abs_abs", rec);
        if (!abs) return false;
        number = abs->GetInt64();
    }
    // The block above has released the lock by now, because MvdIp takes it again. Only the copied
    // number is carried across, not a field pointer; if the record has gone in between, the
    // address is simply empty.
    out = MapListRequest(number, MvdIp(main, number));
    return true;
}

// Members are built in the order the class declares them, so Display exists before DrawMap1
// receives it. Keep that order in the class.
TForm4::TForm4(DeskMain& main, Send send, platform::EventLoop* loop, deskmap::CanvasFactory canvas)
    : DrawMap1(Display, loop, std::move(canvas)), main_(main), send_(std::move(send)) {
    Form.SetBounds(0, 0, 732, 567);
    Form.Hide();
    AdvStringGrid1.SetBounds(0, 0, 732, 113);
    AdvStringGrid1.SetColCount(3);
    AdvStringGrid1.SetRowCount(2);
    AdvStringGrid1.SetColWidth(0, 27);
    AdvStringGrid1.SetColWidth(1, 290);
    AdvStringGrid1.SetColWidth(2, 391);
    AdvStringGrid1.SetStretchCol(1);
    AdvStringGrid1.SetRowSelect(true);
    // The handlers capture this, so the window object has to stay at the same address for as long
    // as the grid and form can call them.
    AdvStringGrid1.OnDblClickCell = [this](int col, int row) { AdvStringGrid1DblClickCell(col, row); };
    Form.Add(AdvStringGrid1);
    Form.OnActivate = [this] { FormActivate(); };
    // The map takes the height the grid leaves: 567 - 113 = 454. Change the grid's 113 and this
    // one together.
    Display.Resize(732, 567 - 113);
    platform::IniFile setup(main_.WorkDir + "setup.ini");
    // The pixel limit is set here, before any map can arrive to be loaded.
    DrawMap1.MaxPicturePixels = deskmap::ReadMaxPicturePixels(setup);
    FormCreate();
}

// WorkDir is joined without a separator, so it must already end with one.
std::string TForm4::MapFile() const { return main_.WorkDir + kMapFileName; }

void TForm4::FormCreate() {
    DrawMap1.FramesVisible = 1;
    DrawMap1.SetViewLayout(OneView());
    DrawMap1.ResetViews();
    DrawMap1.InitializeDisplay();
    DrawMap1.LayoutViews();
    DrawMap1.ComposeView(1, 1);
}

void TForm4::FormActivate() {
    DrawMap1.RenderViews();
    Form.Repaint();
}

// Also called directly by MapListReceived, not just by the grid. The column does not matter: the
// file name is always read from column 1, and an empty cell sends nothing. The picture is not
// awaited here; it comes later through MapReceived.
void TForm4::AdvStringGrid1DblClickCell(int, int row) {
    const std::string file = AdvStringGrid1.Cell(1, row);
    if (file.empty()) return;
    Form.SetCaption(W("Запрос данных..."));
    const int64_t number = main_.SelectedObject;
    TGFDataS request = MapRequest("Mes_GetMap", number, MvdIp(main_, number), &file);
    // Send may be an empty function, and calling one would throw.
    if (send_) send_(request);
}

// Emptying the slot alone does not change the picture, so the view is composed, refreshed and
// rendered again, the same steps MapReceived takes after loading.
void TForm4::ShowEmptyMap() {
    DrawMap1.ReleaseMapSlot(1);
    DrawMap1.ComposeView(1, 1);
    DrawMap1.RefreshView(1);
    DrawMap1.RenderViews();
}

void TForm4::MapListReceived(TGFDataS& list) {
    // The maps are the records of group 1. With fewer than two groups, the count is 0 and both
    // columns are -1, so the loop is skipped and the group is not touched.
    const int32_t records = list.GroupCount() > 1 ? list.RecordCount(1) : 0;
    const int32_t pFile = list.GroupCount() > 1 ? list.ParamIndex(1, "file") : -1;
    const int32_t pDesc = list.GroupCount() > 1 ? list.ParamIndex(1, "desc") : -1;
    AdvStringGrid1.BeginUpdate();
    AdvStringGrid1.ClearCells();
    // One row more than the records, for the title, and at least two: 3 maps give 4 rows, 0 maps
    // give 2. In the latter case row 1 is blank, and the request further down finds no file name
    // and sends nothing.
    AdvStringGrid1.SetRowCount(std::max(2, records + 1));
    for (int32_t k = 0; k < records; ++k) {
        AdvStringGrid1.SetCell(0, k + 1, std::to_string(k + 1));
        AdvStringGrid1.SetCell(1, k + 1, pFile >= 0 ? list.GetString(1, pFile, k) : std::string());
        AdvStringGrid1.SetCell(2, k + 1, pDesc >= 0 ? list.GetString(1, pDesc, k) : std::string());
    }
    AdvStringGrid1.EndUpdate();
    // The old picture goes before the new request is made. MapReceived judges by the file's
    // presence alone and could otherwise show the previous object's map; deleting after the
    // request could remove the new answer.
    platform::DeleteFileAt(MapFile());
    ShowEmptyMap();
    // The maximum keeps the title row from being taken as a map when it is the current row.
    AdvStringGrid1DblClickCell(AdvStringGrid1.Col(), std::max(1, AdvStringGrid1.Row()));
    Form.SetCaption(W("Запрос карт"));
    // The model's modal show never blocks: a list arriving while the window
    // is open refills it and asks for its first map.
    if (!Form.Modal()) Form.ShowModal();
}

// Nothing is passed in to tell success from failure: whether the file exists decides between
// drawing it and showing an empty map.
void TForm4::MapReceived() {
    if (platform::FileExists(MapFile())) {
        Form.SetCaption("");
        DrawMap1.ReleaseMapSlot(1);
        std::string why;
        DrawMap1.LoadMapFile(1, MapFile(), &why);
        DrawMap1.ComposeView(1, 1);
        DrawMap1.RefreshView(1);
        DrawMap1.RenderViews();
    } else {
        Form.SetCaption(W("Карта не найдена"));
        ShowEmptyMap();
    }
}

namespace {

struct CardRow {
    const char* label;
    const char* edit;
    const char* parameter;
};
// The order here is shared by index with Labels, Edits and the place table in TForm5's
// constructor. Moving a row means moving it in all of them. Edit5 comes before Edit4, so an edit's
// number does not give its index.
constexpr CardRow kCardRows[12] = {
    {"Наименование предприятия", "Edit5", "descorg"}, {"Область", "Edit4", "region"},
    {"Город", "Edit6", "city"},                       {"Адрес", "Edit7", "address"},
    {"Телефоны", "Edit8", "tel"},                     {"ФИО руководителя", "Edit9", "r_fio"},
    {"Телефон руководителя", "Edit10", "r_tel"},      {"ФИО отв. лица", "Edit11", "o_fio"},
    {"Телефон отв. лица", "Edit12", "o_tel"},         {"Адрес дежурной части", "Edit13", "addr_d"},
    {"Телефоны дежурной части", "Edit14", "tel_d"},   {"Внешний IP адрес сервера", "Edit15", "ip"},
};

}  // namespace

TForm5::TForm5()
    : Form("Form5", W("Предприятие")),
      Labels{platform::ui::Label{"L5"},  platform::ui::Label{"L4"},  platform::ui::Label{"L6"},
             platform::ui::Label{"L7"},  platform::ui::Label{"L8"},  platform::ui::Label{"L9"},
             platform::ui::Label{"L10"}, platform::ui::Label{"L11"}, platform::ui::Label{"L12"},
             platform::ui::Label{"L13"}, platform::ui::Label{"L14"}, platform::ui::Label{"L15"}},
      Edits{platform::ui::Edit{"Edit5"},  platform::ui::Edit{"Edit4"},  platform::ui::Edit{"Edit6"},
            platform::ui::Edit{"Edit7"},  platform::ui::Edit{"Edit8"},  platform::ui::Edit{"Edit9"},
            platform::ui::Edit{"Edit10"}, platform::ui::Edit{"Edit11"}, platform::ui::Edit{"Edit12"},
            platform::ui::Edit{"Edit13"}, platform::ui::Edit{"Edit14"}, platform::ui::Edit{"Edit15"}} {
    Form.Hide();
    Form.SetBounds(0, 0, 620, 330);
    // Rows top to bottom: the name; region, city and address; the
    // telephones; each name with its telephone; the duty part's address,
    // its telephones; the server's address.
    const struct {
        int row, column, width;
    } place[12] = {{0, 0, 600}, {1, 0, 180}, {1, 1, 180}, {1, 2, 230}, {2, 0, 600}, {3, 0, 368},
                   {3, 2, 222}, {4, 0, 368}, {4, 2, 222}, {5, 0, 600}, {6, 0, 600}, {7, 0, 600}};
    const int columnLeft[3] = {8, 196, 384};
    for (size_t i = 0; i < 12; ++i) {
        // Rows are 40 apart: row 3 has its label at 128 and its edit from 143 to 164, clear of the
        // next label at 168. The last, row 7, ends at 324 within the form's 330.
        const int top = 8 + place[i].row * 40;
        Labels[i].SetCaption(W(kCardRows[i].label));
        Labels[i].SetBounds(columnLeft[place[i].column], top, 0, 0);
        Edits[i].SetBounds(columnLeft[place[i].column], top + 15, place[i].width, 21);
        Edits[i].SetReadOnly(true);
        Form.Add(Labels[i]);
        Form.Add(Edits[i]);
    }
}

// The pointer leads into Edits, so it is valid only while this form exists.
platform::ui::Edit* TForm5::EditOf(std::string_view parameter) {
    for (size_t i = 0; i < 12; ++i)
        if (parameter == kCardRows[i].parameter) return &Edits[i];
    return nullptr;
}

void TForm5::CardReceived(TGFDataS& card) {
    // Each edit is written on every card, so a missing parameter clears what the previous card
    // left there.
    for (size_t i = 0; i < 12; ++i) Edits[i].SetText(MainText(card, kCardRows[i].parameter));
    Form.Show();
}

TForm9::TForm9() {
    Form.Hide();
    Form.SetBounds(0, 0, 378, 65);
    Label1.SetBounds(0, 8, 378, 0);
    AdvGlowButton1.SetCaption(W("Ок"));
    // The two 80-wide buttons run from 100 to 180 and from 198 to 278, leaving 100 free on both
    // sides of the 378-wide form.
    AdvGlowButton1.SetBounds(100, 32, 80, 25);
    AdvGlowButton1.OnClick = [this] { AdvGlowButton1Click(); };
    AdvGlowButton2.SetCaption(W("Отменить"));
    AdvGlowButton2.SetBounds(198, 32, 80, 25);
    AdvGlowButton2.OnClick = [this] { AdvGlowButton2Click(); };
    Form.Add(Label1);
    Form.Add(AdvGlowButton1);
    Form.Add(AdvGlowButton2);
}

}  // namespace desk
