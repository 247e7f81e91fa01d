/*
 * Turns the "mvd" table into grid rows and keeps one object selected across rebuilds.
 * FilterObjects reads the table under the table lock, makes a sort key for each record that passes
 * the filters and leaves record numbers in Rows; painting and selection then go from grid row to
 * record through RecordOf. The upper half of an object's 64-bit number names its server, which
 * ServerList resolves to an address, city and agency. Whatever changes the order or the filters
 * ends in FilterObjects again, while choosing a row only moves SelectedObject and sets the confirm
 * button.
 */
#include "desk/objects_list.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "desk/desk_main.h"
#include "platform/cp1251.h"
#include "tables/record_container.h"
#include "tables/type_codes.h"

namespace desk {

namespace ui = platform::ui;

namespace {

constexpr int kColumnWidths[kObjectsColumns] = {27, 19, 82, 183, 140, 130, 86};
constexpr int kTitleTextNumber = 15;  // "Наименование"
constexpr int kAllTextNumber = 0;     // "Все"
constexpr int kAlarmTextNumber = 3;   // "Тревожные"

// The upper 32 bits, shifted as unsigned so that no sign bits come in. 0x0000000D00000021 gives
// 13, which ServerList::Entry then lowers to 12.
uint32_t ServerOf(int64_t absolute) { return static_cast<uint32_t>(static_cast<uint64_t>(absolute) >> 32); }

}  // namespace

// ---- server list ----

bool ServerList::Rebuild(std::string_view message, std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    TGFDataS outer;
    if (!outer.LoadFromBytes(message)) return fail("server list is no container");
    const int32_t data = outer.GroupIndex("data");
    if (data < 0) return fail("server list without group \"data\"");
    const int32_t pred = outer.ParamIndex(data, "pred");
    std::string inner;
    if (pred < 0 || !outer.GetArrayByte(data, pred, 0, inner)) return fail("server list without \"pred\"");
    TGFDataS cards;
    if (!cards.LoadFromBytes(inner)) return fail("server list's \"pred\" is no container");
    // Filled aside and moved in at the end: the failures above return before entries_ or size_ has
    // changed, so the old list stays usable.
    std::map<uint32_t, stru_pred> entries;
    int64_t highest = 0;
    const int32_t clients = cards.GroupIndex("clients");
    // A container without "clients" is still a valid answer and empties the list. With the group
    // present the size is at least 1, even if no record in it is usable.
    if (clients >= 0) {
        for (int32_t r = 0; r < cards.RecordCount(clients); ++r) {
            const int32_t number = cards.GetInteger(clients, 1, r);
            if (number < 0) continue;  // names no server
            // Numbers 12 and 13 share entry 12, and the later record overwrites the earlier one.
            // Records 4 and 13 give entries 4 and 12 and a size of 13.
            const uint32_t n = static_cast<uint32_t>(number) & ~1u;
            highest = std::max<int64_t>(highest, n);
            stru_pred& e = entries[n];
            e.ip = cards.GetString(clients, 2, r);
            e.ip2 = cards.GetString(clients, 3, r);
            e.descorg = cards.GetString(clients, 4, r);
            e.city = cards.GetString(clients, 5, r);
        }
        size_ = highest + 1;
    } else {
        size_ = 0;
    }
    entries_ = std::move(entries);
    return true;
}

// With entries 4 and 12 and size 13, number 13 finds entry 12, number 6 gives the empty card and
// number 14 gives null. Callers treat the two differently: null draws "-" and stops a
// confirmation, an empty card does neither. The pointer leads into entries_, so it must not be
// used after the list is replaced; hold the table lock while using it.
const stru_pred* ServerList::Entry(uint32_t number) const {
    static const stru_pred kEmpty;
    const uint32_t n = number & ~1u;
    if (static_cast<int64_t>(n) >= size_) return nullptr;
    auto it = entries_.find(n);
    return it == entries_.end() ? &kEmpty : &it->second;
}

TGFDataS CommandContainer(std::string_view command, int64_t number, std::string_view ip) {
    TGFDataS data;
    const int32_t main = data.AddGroup("main");
    const int32_t c = data.AddParam(main, "command", tables::tc::VarString, 0);
    const int32_t n = data.AddParam(main, "number", tables::tc::Int64, 8);
    const int32_t i = data.AddParam(main, "ip", tables::tc::VarString, 0);
    data.SetString(main, c, -1, command);
    data.SetInt64(main, n, 0, number);
    data.SetString(main, i, 0, ip);
    return data;
}

void DrawStatusIcon(ui::Drawing& d, int left, int top, int size, int32_t st) {
    // At size 16 the side is 14 and the alarm's inset is 2.
    const int side = size - 2;
    switch (st) {
    case status::kNormal: d.Square(left, top, side, ui::kLime); break;
    case status::kAlarm: d.InsetSquare(left, top, side, size / 8, ui::kLime, ui::kRed); break;
    case status::kFire: d.Square(left, top, side, ui::kRed); break;
    case status::kConfirmed: d.CircleInSquare(left, top, side, 1, ui::kLime, ui::kRed); break;
    default: break;
    }
}

// ---- the list ----

ObjectsList::ObjectsList(DeskMain& main)
    : AdvOfficeRadioButton3("AdvOfficeRadioButton3", platform::W("И")),
      AdvOfficeRadioButton4("AdvOfficeRadioButton4", platform::W("ИЛИ")),
      AdvGlowButton23("AdvGlowButton23", platform::W("Тревожные")),
      AdvGlowButton20("AdvGlowButton20", platform::W("Все")),
      AdvGlowButton2("AdvGlowButton2", platform::W("Подтвердить")),
      main_(main) {
    ui::Grid& g = AdvStringGrid2;
    g.SetColCount(kObjectsColumns);
    g.SetRowCount(2);
    g.SetFixedRows(1);
    g.SetFixedCols(1);
    g.SetRowSelect(true);
    for (int c = 0; c < kObjectsColumns; ++c) g.SetColWidth(c, kColumnWidths[c]);
    g.OnDrawCell = [this](int col, int row, ui::CellView& v) { DrawCell(col, row, v); };
    // Runs for a selection made in the grid and may rebuild the events; FollowSelection takes this
    // handler out while it moves the row itself.
    g.OnSelectCell = [this](int, int row, bool&) { SelectRow(row, true); };
    g.OnMouseDown = [this](int x, int y) { TitlePress(x, y); };

    Edit1.SetHint(platform::W("Наложение фильтра на список объектов"));
    Edit2.SetHint(Edit1.Hint());
    Edit1.OnChange = [this] { FilterObjects(); };
    Edit2.OnChange = [this] { FilterObjects(); };
    Edit1.OnDblClick = [this] { Edit1.SetText({}); };
    Edit2.OnDblClick = [this] { Edit2.SetText({}); };

    JoinPanel.Add(AdvOfficeRadioButton3);
    JoinPanel.Add(AdvOfficeRadioButton4);
    // Set before the click handlers are attached, so the starting choice cannot run FilterObjects
    // from inside the constructor. The same goes for the "Все" button below.
    AdvOfficeRadioButton3.SetChecked(true);
    AdvOfficeRadioButton3.OnClick = [this] { FilterObjects(); };
    AdvOfficeRadioButton4.OnClick = [this] { FilterObjects(); };

    FilterButtons.Add(AdvGlowButton23);
    FilterButtons.Add(AdvGlowButton20);
    AdvGlowButton23.SetGroupIndex(1);
    AdvGlowButton20.SetGroupIndex(1);
    AdvGlowButton20.SetDown(true);
    AdvGlowButton20.OnClick = [this] {
        AlarmingOnly = false;
        FilterObjects();
    };
    AdvGlowButton23.OnClick = [this] {
        AlarmingOnly = true;
        FilterObjects();
    };
    AdvGlowButton2.SetCheckStyle(true);
    AdvGlowButton2.SetEnabled(false);
    AdvGlowButton2.OnClick = [this] { ConfirmClick(); };
}

bool ObjectsList::MvdTable() { return main_.Tables.Find("mvd") != nullptr; }

// The lock is held to the end, so the record numbers put in Rows still fit the table when
// FollowSelection reads it; SelectRow locks again, which only a recursive lock allows. Without the
// table nothing is touched, and the old rows and captions stay.
void ObjectsList::FilterObjects() {
    std::unique_lock<tables::TableLock> g(main_.TableLock());
    auto t = main_.Tables.Find("mvd");
    if (!t) return;
    const MvdFieldNumbers& f = main_.MvdFields;
    const int32_t count = t->Count();
    AdvGlowButton20.SetCaption(main_.Texts[kAllTextNumber] + "-" + std::to_string(count));

    const std::string t1 = platform::LowerCase1251(Edit1.Text());
    const std::string t2 = platform::LowerCase1251(Edit2.Text());
    const bool joinAnd = AdvOfficeRadioButton3.Checked();
    auto text = [&](int32_t number, int32_t rec) -> std::string {
        tables::FieldGFB* field = t->FieldByNumberRec(number, rec);
        return field ? field->GetString() : std::string();
    };
    struct Key {
        std::string key;
        int32_t rec;
    };
    std::vector<Key> keys;
    keys.reserve(static_cast<size_t>(std::max(count, 0)));
    int32_t alarming = 0;
    const int32_t searched[] = {f.name, f.tel, f.city, f.nameoa, f.address};
    for (int32_t i = 1; i <= count; ++i) {
        tables::FieldGFB* sf = t->FieldByNumberRec(f.status, i);
        // A missing status field reads as 0, which is not kNormal, so such a record counts as
        // alarming and passes the alarm filter. The count comes before the filters, so the
        // button's caption covers the whole table and not just the rows shown.
        const int32_t st = sf ? sf->GetInteger() : 0;
        if (st != status::kNormal) ++alarming;
        if (AlarmingOnly && st == status::kNormal) continue;
        if (!t1.empty() || !t2.empty()) {
            bool m1 = false, m2 = false;
            for (int32_t number : searched) {
                // Stops reading fields once nothing is left to find. With only the second text
                // filled m1 stays false, so all five fields are read, with the same result.
                if (m1 && (m2 || t2.empty())) break;
                const std::string s = text(number, i);
                if (!t1.empty() && !m1) m1 = platform::FindText1251(s, t1) != std::string::npos;
                if (!t2.empty() && !m2) m2 = platform::FindText1251(s, t2) != std::string::npos;
            }
            // The two texts may be found in different fields. If the first is found in the name
            // and the second nowhere, "И" drops the record and "ИЛИ" keeps it. An empty text never
            // sets its flag, so with one text filled both modes give the same rows.
            const bool drop = joinAnd ? (!t1.empty() && !m1) || (!t2.empty() && !m2) : !m1 && !m2;
            if (drop) continue;
        }
        std::string key;
        switch (SortColumn) {
        case 2: key = "0" + text(f.city, i); break;
        case 4: key = "0" + text(f.nameoa, i); break;
        case 5: key = "0" + text(f.tel, i); break;
        case 6: key = "0" + text(f.address, i); break;
        case 3: key = "0" + text(f.name, i); break;
        // The leading digit puts every record that is not kNormal ahead of the normal ones, each
        // part by name. The other columns use a constant "0", which leaves their order to the text
        // alone.
        default: key = (st == status::kNormal ? "1" : "0") + text(f.name, i); break;
        }
        keys.push_back({platform::CollationKey1251(key), i});
    }
    // Collation keys are made once per record, so sorting compares plain strings. Equal keys fall
    // back to the record number, because std::sort may otherwise swap them from one refresh to the
    // next: records 7 and 3 with the same name come out as 3, 7.
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        const int c = a.key.compare(b.key);
        return c != 0 ? c < 0 : a.rec < b.rec;
    });
    Rows.clear();
    Rows.reserve(keys.size());
    for (const Key& k : keys) Rows.push_back(k.rec);

    const std::string& alarmText = main_.Texts[kAlarmTextNumber];
    if (alarming > 0) {
        AdvGlowButton23.SetCaption(alarmText + "-" + std::to_string(alarming));
        AdvGlowButton23.SetBorderColor(ui::kRed);
        AdvGlowButton23.SetTextColor(ui::kRed);
    } else {
        AdvGlowButton23.SetCaption(alarmText);
        AdvGlowButton23.SetBorderColor(ui::kGray);
        AdvGlowButton23.SetTextColor(kQuietFont);
    }
    AdvStringGrid2.BeginUpdate();
    // The title row plus one row per record, but at least 2: three records give 4 rows, none gives
    // a filler row that RecordOf maps to 0 and DrawCell paints blank. Rows must be filled by now,
    // since FollowSelection looks rows up in it.
    AdvStringGrid2.SetRowCount(std::max<int>(2, static_cast<int>(Rows.size()) + 1));
    FollowSelection();
    AdvStringGrid2.Repaint();
    AdvStringGrid2.EndUpdate();
}

// With Rows holding {7, 3}, row 1 gives 7 and row 2 gives 3, while rows 0 and 3 give 0. Zero can
// mean "none" because record numbers start at 1.
int32_t ObjectsList::RecordOf(int row) const {
    if (row < 1 || static_cast<size_t>(row) > Rows.size()) return 0;
    return Rows[static_cast<size_t>(row) - 1];
}

// The current row follows the selected object; a selected object that is
// no longer listed gives way to the object of the current row.
void ObjectsList::FollowSelection() {
    auto t = main_.Tables.Find("mvd");
    // Zero means not found, as row 0 is the title; index 2 in Rows becomes grid row 3.
    int target = 0;
    if (t && main_.SelectedObject != -1) {
        for (size_t k = 0; k < Rows.size() && !target; ++k) {
            tables::FieldGFB* a = t->FieldByNameRec("abs_abs", Rows[k]);
            if (a && a->GetInt64() == main_.SelectedObject) target = static_cast<int>(k) + 1;
        }
    }
    const int64_t before = main_.SelectedObject;
    if (target) {
        if (AdvStringGrid2.Row() != target) {
            // The handler would call SelectRow with rebuildEvents set, and so rebuild the events
            // even when the object stayed the same. It has to go back afterwards, or the
            // operator's own selections would no longer be noticed.
            auto handler = std::move(AdvStringGrid2.OnSelectCell);
            AdvStringGrid2.SelectCell(AdvStringGrid2.Col(), target);
            AdvStringGrid2.OnSelectCell = std::move(handler);
        }
        // Called even when the row did not move, because the object's status may have changed and
        // the confirm button depends on it.
        SelectRow(target, false);
    } else {
        SelectRow(AdvStringGrid2.Row(), false);
    }
    // Both calls above pass false, so the events are rebuilt here, once, and only if another
    // object became selected.
    if (main_.SelectedObject != before && main_.OnObjectFilter && RebuildEvents) RebuildEvents();
}

void ObjectsList::SelectRow(int row, bool rebuildEvents) {
    std::lock_guard<tables::TableLock> g(main_.TableLock());
    auto t = main_.Tables.Find("mvd");
    const int32_t rec = RecordOf(row);
    if (!t || !rec) {
        // -1 stands for no selection; FollowSelection and ConfirmClick test for it.
        main_.SelectedObject = -1;
        AdvGlowButton2.SetEnabled(false);
    } else {
        tables::FieldGFB* a = t->FieldByNameRec("abs_abs", rec);
        main_.SelectedObject = a ? a->GetInt64() : 0;
        tables::FieldGFB* s = t->FieldByNumberRec(main_.MvdFields.status, rec);
        AdvGlowButton2.SetEnabled(s && s->GetInteger() == status::kAlarm);
    }
    if (rebuildEvents && main_.OnObjectFilter && RebuildEvents) RebuildEvents();
}

void ObjectsList::TitlePress(int x, int y) {
    if (y < 0 || y > kObjectsTitleHeight) return;
    int col = 0, row = 0;
    // The lookup uses y 0, so the column is found in the title row even for a press on the lower
    // edge of the title zone. Column 0 only numbers the rows and is no sort column. A second press
    // on the same title sorts the same way again; the direction never flips.
    if (!AdvStringGrid2.CellAt(x, 0, col, row) || col == 0) return;
    SortColumn = col;
    FilterObjects();
}

void ObjectsList::DrawCell(int col, int row, ui::CellView& v) {
    std::lock_guard<tables::TableLock> g(main_.TableLock());
    auto t = main_.Tables.Find("mvd");
    if (!t) return;
    if (row == 0) {
        static const char* const kTitles[kObjectsColumns] = {"№", "С", "Город", nullptr, "ОА", "Телефон", "Адрес"};
        if (col < 0 || col >= kObjectsColumns) return;
        // A null title, here column 3, is taken from the loaded texts instead.
        const std::string title = kTitles[col] ? platform::W(kTitles[col]) : main_.Texts[kTitleTextNumber];
        v.SetText(title, col == SortColumn ? ui::kYellow : ui::kBlack, 3, 1);
        return;
    }
    const int32_t rec = RecordOf(row);
    if (!rec) {
        v.texts.clear();
        v.background = ui::kWhite;
        return;
    }
    const MvdFieldNumbers& f = main_.MvdFields;
    auto text = [&](int32_t number) -> std::string {
        tables::FieldGFB* field = t->FieldByNumberRec(number, rec);
        return field ? field->GetString() : std::string();
    };
    auto server = [&]() -> const stru_pred* {
        tables::FieldGFB* a = t->FieldByNumberRec(kObjectsFieldAbs, rec);
        return a ? Servers.Entry(ServerOf(a->GetInt64())) : nullptr;
    };
    std::string s;
    switch (col) {
    case 0: s = std::to_string(row); break;
    case 1: {
        v.texts.clear();
        tables::FieldGFB* st = t->FieldByNumberRec(f.status, rec);
        DrawStatusIcon(v, 1, 0, kStatusIconSize, st ? st->GetInteger() : 0);
        // Returns here because the SetText at the end is meant for text cells only.
        return;
    }
    case 2: {
        const stru_pred* e = server();
        s = e ? e->city : "-";
        break;
    }
    case 3: s = text(f.name); break;
    case 4: {
        const stru_pred* e = server();
        s = e ? e->descorg : "-";
        break;
    }
    case 5: s = text(f.tel); break;
    case 6: s = text(f.address); break;
    default: return;
    }
    v.SetText(std::move(s), ui::kColorDefault, 3, 2);
}

void ObjectsList::RebuildServerList() {
    {
        std::lock_guard<tables::TableLock> g(main_.TableLock());
        std::string error;
        if (!Servers.Rebuild(main_.ServerList, &error))
            std::fprintf(stderr, "patroldesk: %s; the server list is kept\n", error.c_str());
    }
    // Outside the block above, so this function's lock is released before the repaint; DrawCell
    // takes its own.
    AdvStringGrid2.Repaint();
}

void ObjectsList::ConfirmClick() {
    std::unique_lock<tables::TableLock> g(main_.TableLock());
    if (!MvdTable() || main_.SelectedObject == -1) return;
    const int64_t object = main_.SelectedObject;
    const stru_pred* e = Servers.Entry(ServerOf(object));
    if (!e) return;
    // The address is read while the lock still protects the entry behind e. The lock is released
    // before SendData, so sending does not hold up users of the table.
    TGFDataS data = CommandContainer("Mvd_PodTr", object, e->ip);
    g.unlock();
    if (SendData) SendData(data);
}

}  // namespace desk
