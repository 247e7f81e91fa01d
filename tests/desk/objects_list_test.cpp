// The objects list of the desk's main window: filters, "Тревожные", sort
// columns, cells and icons, the server list, the confirmation container and
// the selection that follows the selected object across refilters.
#include <gtest/gtest.h>

#include <set>

#include "desk/objects_list.h"
#include "platform/cp1251.h"
#include "tables/default_texts.h"
#include "tests/desk/mvd_fixture.h"

namespace {

using mvd_test::Object;
using platform::W;
namespace ui = platform::ui;

int64_t Abs(uint32_t server, uint32_t object) { return static_cast<int64_t>((uint64_t{server} << 32) | object); }

struct ObjectsRig {
    ObjectsRig() {
        desk::ReadInterfaceTexts({}, main.Texts);
        list.SendData = [this](TGFDataS& d) { sent.push_back(d.SaveToBytes()); };
        list.RebuildEvents = [this] { ++eventRebuilds; };
    }
    void Load(const std::vector<Object>& objects) {
        ASSERT_TRUE(mvd_test::LoadMvd(main, objects));
        list.FilterObjects();
    }
    // The visible rows' names (UTF-8), in display order.
    std::vector<std::string> Names() {
        std::vector<std::string> out;
        for (size_t r = 1; r <= list.Rows.size(); ++r) out.push_back(Cell(3, static_cast<int>(r)));
        return out;
    }
    std::string Cell(int col, int row) { return platform::Cp1251ToUtf8(list.AdvStringGrid2.View(col, row).Text()); }

    platform::EventLoop loop;
    desk::DeskViews views;
    desk::DeskMain main{loop, views, "/nonexistent/"};
    desk::ObjectsList list{main};
    std::vector<std::string> sent;
    int eventRebuilds = 0;
};

std::vector<Object> Town() {
    return {
        {1, "Жук", "Омск", "Охрана-1", "111", "ул. Ленина 5", Abs(4, 1)},
        {2, "Ёлка", "Тара", "Щит", "222", "пр. Мира 1", Abs(5, 2)},
        {1, "Арбат", "Омск", "Щит", "333", "Садовая 2", Abs(6, 3)},
        {5, "Ель", "Тара", "Охрана-1", "444", "ЛЕНИНА 7", Abs(4, 4)},
        {3, "Бор", "Исиль", "Щит", "555", "Лесная 9", Abs(4, 5)},
    };
}

TEST(ObjectsList, SortColumnOnePutsAlarmsFirstEachGroupInRussianOrder) {
    ObjectsRig rig;
    rig.Load(Town());
    // Statuses 2, 5, 3 before the two of status 1; Ё after Е, before Ж.
    EXPECT_EQ(rig.Names(), (std::vector<std::string>{"Бор", "Ель", "Ёлка", "Арбат", "Жук"}));
    EXPECT_EQ(rig.list.AdvStringGrid2.RowCount(), 6);
}

TEST(ObjectsList, OtherSortColumnsOrderByTheirTextAloneAndTitleShowsIt) {
    struct Case {
        int col;
        std::vector<std::string> want;
    } cases[] = {
        {2, {"Бор", "Жук", "Арбат", "Ёлка", "Ель"}},   // city, ties by record
        {3, {"Арбат", "Бор", "Ель", "Ёлка", "Жук"}},
        {4, {"Жук", "Ель", "Ёлка", "Арбат", "Бор"}},   // agency
        {5, {"Жук", "Ёлка", "Арбат", "Ель", "Бор"}},   // phone
        {6, {"Ель", "Бор", "Ёлка", "Арбат", "Жук"}},   // address: ЛЕНИНА, Лесная, пр., Садовая, ул.
    };
    for (const Case& c : cases) {
        ObjectsRig rig;
        rig.Load(Town());
        int x = 0;
        for (int k = 0; k < c.col; ++k) x += rig.list.AdvStringGrid2.ColWidth(k);
        rig.list.AdvStringGrid2.MouseDown(x + 2, 5);
        EXPECT_EQ(rig.list.SortColumn, c.col);
        EXPECT_EQ(rig.Names(), c.want) << "column " << c.col;
        EXPECT_EQ(rig.list.AdvStringGrid2.View(c.col, 0).texts.at(0).color, ui::kYellow);
        EXPECT_EQ(rig.list.AdvStringGrid2.View(1, 0).texts.at(0).color, ui::kBlack);
    }
}

TEST(ObjectsList, PressOnColumnZeroTitleOrBelowTheTitlesChangesNothing) {
    ObjectsRig rig;
    rig.Load(Town());
    const auto before = rig.Names();
    rig.list.AdvStringGrid2.MouseDown(5, 5);  // column 0's title
    EXPECT_EQ(rig.list.SortColumn, 1);
    const int col3 = 27 + 19 + 82 + 10;
    rig.list.AdvStringGrid2.MouseDown(col3, 17);  // below the 16-pixel title row
    EXPECT_EQ(rig.list.SortColumn, 1);
    EXPECT_EQ(rig.Names(), before);
    rig.list.AdvStringGrid2.MouseDown(col3, 16);
    EXPECT_EQ(rig.list.SortColumn, 3);
}

TEST(ObjectsList, TextFiltersJoinedByAndOrOr) {
    struct Case {
        const char* t1;
        const char* t2;
        bool joinAnd;
        std::set<std::string> want;
    } cases[] = {
        {"lenin", "", true, {}},
        {"ленина", "", true, {"Жук", "Ель"}},            // in any case, in the address
        {"ЩИТ", "", true, {"Ёлка", "Арбат", "Бор"}},     // agency
        {"омск", "333", true, {"Арбат"}},                // both must match
        {"омск", "333", false, {"Жук", "Арбат"}},        // either
        {"", "", false, {"Жук", "Ёлка", "Арбат", "Ель", "Бор"}},
        {"", "тара", true, {"Ёлка", "Ель"}},             // t2 alone
        {"нет", "555", false, {"Бор"}},
        {"нет", "нигде", false, {}},
        {"ёлка", "", true, {"Ёлка"}},                    // Ё is not Е when searching
    };
    for (const Case& c : cases) {
        ObjectsRig rig;
        rig.Load(Town());
        (c.joinAnd ? rig.list.AdvOfficeRadioButton3 : rig.list.AdvOfficeRadioButton4).Click();
        EXPECT_EQ(rig.list.AdvOfficeRadioButton3.Checked(), c.joinAnd);
        rig.list.Edit1.Type(W(c.t1));
        rig.list.Edit2.Type(W(c.t2));
        const auto names = rig.Names();
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), c.want)
            << c.t1 << (c.joinAnd ? " И " : " ИЛИ ") << c.t2;
        // A double click clears an edit, which refilters.
        rig.list.Edit1.DblClick();
        rig.list.Edit2.DblClick();
        EXPECT_EQ(rig.list.Rows.size(), 5u);
    }
}

TEST(ObjectsList, AlarmingButtonHidesNormalRecordsAndCountsEveryAlarm) {
    ObjectsRig rig;
    rig.Load(Town());
    EXPECT_EQ(platform::Cp1251ToUtf8(rig.list.AdvGlowButton20.Caption()), "Все-5");
    EXPECT_EQ(platform::Cp1251ToUtf8(rig.list.AdvGlowButton23.Caption()), "Тревожные-3");
    EXPECT_EQ(rig.list.AdvGlowButton23.BorderColor(), ui::kRed);
    EXPECT_EQ(rig.list.AdvGlowButton23.TextColor(), ui::kRed);
    rig.list.AdvGlowButton23.Click();
    EXPECT_TRUE(rig.list.AdvGlowButton23.Down());
    EXPECT_FALSE(rig.list.AdvGlowButton20.Down());
    EXPECT_EQ(rig.Names(), (std::vector<std::string>{"Бор", "Ель", "Ёлка"}));
    // The count takes the records the text filter drops as well.
    rig.list.Edit1.Type(W("Бор"));
    EXPECT_EQ(rig.Names(), (std::vector<std::string>{"Бор"}));
    EXPECT_EQ(platform::Cp1251ToUtf8(rig.list.AdvGlowButton23.Caption()), "Тревожные-3");
    rig.list.AdvGlowButton20.Click();
    rig.list.Edit1.SetText({});
    EXPECT_EQ(rig.list.Rows.size(), 5u);

    // No alarms: the plain caption in grey and the quiet blue.
    ObjectsRig quiet;
    quiet.Load({{1, "А"}, {1, "Б"}});
    EXPECT_EQ(platform::Cp1251ToUtf8(quiet.list.AdvGlowButton23.Caption()), "Тревожные");
    EXPECT_EQ(quiet.list.AdvGlowButton23.BorderColor(), ui::kGray);
    EXPECT_EQ(quiet.list.AdvGlowButton23.TextColor(), 0x723708u);
    quiet.list.AdvGlowButton23.Click();
    EXPECT_TRUE(quiet.list.Rows.empty());
    EXPECT_EQ(quiet.list.AdvStringGrid2.RowCount(), 2);
    EXPECT_EQ(quiet.list.AdvStringGrid2.View(3, 1).background, ui::kWhite);
    EXPECT_EQ(quiet.list.AdvStringGrid2.View(3, 1).Text(), "");
    EXPECT_EQ(quiet.main.SelectedObject, -1);
}

TEST(ObjectsList, CityAndAgencyComeFromTheEvenServerEntry) {
    ObjectsRig rig;
    rig.Load({{2, "Пять", "", "", "", "", Abs(5, 1)},
              {2, "Четыре", "", "", "", "", Abs(4, 2)},
              {2, "Шесть", "", "", "", "", Abs(6, 3)},
              {2, "Девять", "", "", "", "", Abs(9, 4)}});
    {
        std::lock_guard<tables::TableLock> g(rig.main.TableLock());
        rig.main.ServerList = mvd_test::GlobalClients({{4, "10.0.0.4", "", "ОВО Центр", "Омск"}, {7, "10.0.0.6"}});
    }
    rig.list.RebuildServerList();
    EXPECT_EQ(rig.list.Servers.Size(), 7);
    struct Row {
        const char* name;
        const char* city;
        const char* agency;
    } want[] = {
        {"Девять", "-", "-"},      // entry 8 is past the list
        {"Пять", "Омск", "ОВО Центр"},  // high half 5 uses entry 4
        {"Четыре", "Омск", "ОВО Центр"},
        {"Шесть", "", ""},         // entry 6, filled by number 7, has no city
    };
    ASSERT_EQ(rig.Names().size(), 4u);
    for (int r = 1; r <= 4; ++r) {
        const Row& w = want[r - 1];
        EXPECT_EQ(rig.Cell(3, r), w.name);
        EXPECT_EQ(rig.Cell(2, r), w.city) << w.name;
        EXPECT_EQ(rig.Cell(4, r), w.agency) << w.name;
        EXPECT_EQ(rig.Cell(0, r), std::to_string(r));
        EXPECT_EQ(rig.list.AdvStringGrid2.View(3, r).texts.at(0).x, 3);
        EXPECT_EQ(rig.list.AdvStringGrid2.View(3, r).texts.at(0).y, 2);
    }
    EXPECT_EQ(rig.Cell(3, 0), "Наименование");
    EXPECT_EQ(rig.list.AdvStringGrid2.View(3, 0).texts.at(0).y, 1);
}

TEST(ServerList, KeepsEntriesByNumberAndRefusesDamagedLists) {
    desk::ServerList list;
    EXPECT_EQ(list.Size(), 0);
    EXPECT_EQ(list.Entry(0), nullptr);
    ASSERT_TRUE(list.Rebuild(mvd_test::GlobalClients({{-4, "neg"}, {3, "three", "alt", "org", "city"}, {0, "zero"}})));
    EXPECT_EQ(list.Size(), 3);  // the negative number names no entry
    EXPECT_EQ(list.Entry(2)->ip, "three");
    EXPECT_EQ(list.Entry(3)->ip2, "alt");
    EXPECT_EQ(list.Entry(1)->ip, "zero");
    EXPECT_EQ(list.Entry(4), nullptr);
    // A record without the later parameters leaves them empty.
    ASSERT_TRUE(list.Rebuild(mvd_test::GlobalClients({{2, "only-ip"}}, 2)));
    EXPECT_EQ(list.Entry(2)->ip, "only-ip");
    EXPECT_EQ(list.Entry(2)->city, "");
    EXPECT_EQ(list.Entry(0)->ip, "");
    // A huge number costs one entry, not a list of that many.
    ASSERT_TRUE(list.Rebuild(mvd_test::GlobalClients({{0x7FFFFFFF, "far"}})));
    EXPECT_EQ(list.Size(), 0x7FFFFFFEll + 1);
    EXPECT_EQ(list.Entry(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(list.Entry(0x7FFFFFFF)->ip, "far");
    // Damaged bytes leave the list as it was.
    std::string bytes = mvd_test::GlobalClients({{8, "x"}});
    std::string error;
    EXPECT_FALSE(list.Rebuild(bytes.substr(0, bytes.size() - 3), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(list.Rebuild("junk"));
    EXPECT_EQ(list.Entry(0x7FFFFFFF)->ip, "far");
}

TEST(ObjectsList, ConfirmEnabledOnlyForStatusTwo) {
    const int32_t statuses[] = {1, 2, 3, 5, 0, 7};
    for (int32_t st : statuses) {
        ObjectsRig rig;
        rig.Load({{st, "Объект", "", "", "", "", Abs(4, 1)}});
        rig.list.AdvStringGrid2.SetRow(1);
        EXPECT_EQ(rig.list.AdvGlowButton2.Enabled(), st == 2) << "status " << st;
        EXPECT_EQ(rig.main.SelectedObject, Abs(4, 1));
    }
}

TEST(ObjectsList, StatusIcons) {
    const ui::Shape lime{ui::ShapeKind::Fill, 1, 0, 15, 14, ui::kLime, 1};
    const ui::Shape red{ui::ShapeKind::Fill, 1, 0, 15, 14, ui::kRed, 1};
    struct Case {
        int32_t status;
        std::vector<ui::Shape> want;
    } cases[] = {
        {1, {lime}},
        {2, {lime, {ui::ShapeKind::Fill, 3, 2, 13, 12, ui::kRed, 1}}},
        {3, {red}},
        {5, {lime, {ui::ShapeKind::Ellipse, 2, 1, 14, 13, ui::kRed, 1}}},
        {4, {}},
        {0, {}},
    };
    for (const Case& c : cases) {
        ui::Drawing d;
        desk::DrawStatusIcon(d, 1, 0, 16, c.status);
        EXPECT_EQ(d.shapes, c.want) << c.status;
    }
    // The grid's column 1 draws the row's icon; a row past the list none.
    ObjectsRig rig;
    rig.Load({{3, "Пожар"}});
    EXPECT_EQ(rig.list.AdvStringGrid2.View(1, 1).shapes, cases[2].want);
    EXPECT_TRUE(rig.list.AdvStringGrid2.View(1, 1).texts.empty());
    rig.list.AdvGlowButton23.Click();
    rig.list.Edit1.Type(W("нет"));
    EXPECT_TRUE(rig.list.AdvStringGrid2.View(1, 1).shapes.empty());
}

// The container's groups, parameters (name and type) and the one record's
// values, read back from the bytes sent.
void ExpectCommand(const std::string& bytes, const char* command, int64_t number, const std::string& ip) {
    TGFDataS d;
    ASSERT_TRUE(d.LoadFromBytes(bytes));
    ASSERT_EQ(d.GroupCount(), 1);
    EXPECT_EQ(d.Groups[0].Name, "main");
    const auto& params = d.Groups[0].Params;
    ASSERT_EQ(params.size(), 4u);
    const std::pair<const char*, int> want[] = {{"dn_abs", 1}, {"command", 24}, {"number", 13}, {"ip", 24}};
    for (size_t p = 0; p < 4; ++p) {
        EXPECT_EQ(params[p].NameText(), want[p].first);
        EXPECT_EQ(params[p].ParamType, want[p].second) << want[p].first;
    }
    ASSERT_EQ(d.RecordCount(0), 1);
    EXPECT_EQ(d.GetString(0, 1, 0), command);
    EXPECT_EQ(d.GetInt64(0, 2, 0), number);
    EXPECT_EQ(d.GetString(0, 3, 0), ip);
}

TEST(ObjectsList, ConfirmationSendsMvdPodTrWithTheEvenEntrysAddress) {
    ObjectsRig rig;
    rig.Load({{2, "Объект", "", "", "", "", Abs(5, 77)}, {2, "Дальний", "", "", "", "", Abs(11, 3)}});
    rig.list.AdvStringGrid2.SetRow(2);  // "Объект" (sorted by name)
    ASSERT_EQ(rig.main.SelectedObject, Abs(5, 77));
    rig.list.AdvGlowButton2.Click();
    EXPECT_TRUE(rig.sent.empty());  // no server list yet
    {
        std::lock_guard<tables::TableLock> g(rig.main.TableLock());
        rig.main.ServerList = mvd_test::GlobalClients({{4, "192.168.1.4"}, {5, "odd"}, {8, "192.168.1.8"}});
    }
    rig.list.RebuildServerList();
    rig.list.AdvGlowButton2.Click();
    ASSERT_EQ(rig.sent.size(), 1u);
    ExpectCommand(rig.sent[0], "Mvd_PodTr", Abs(5, 77), "odd");  // number 5 fills entry 4 last
    // Server 11 (entry 10) is beyond the list of 9: nothing goes out.
    rig.list.AdvStringGrid2.SetRow(1);
    ASSERT_EQ(rig.main.SelectedObject, Abs(11, 3));
    rig.list.AdvGlowButton2.Click();
    EXPECT_EQ(rig.sent.size(), 1u);
}

TEST(ObjectsList, CommandContainerLayout) {
    TGFDataS d = desk::CommandContainer("Mes_GetDataPred", 7, "10.1.1.1");
    ExpectCommand(d.SaveToBytes(), "Mes_GetDataPred", 7, "10.1.1.1");
}

TEST(ObjectsList, CurrentRowFollowsTheSelectedObjectAcrossRefilters) {
    ObjectsRig rig;
    rig.Load(Town());
    // Select "Ёлка" (status 2): row 3 by status and name.
    ASSERT_TRUE(rig.list.AdvStringGrid2.SetRow(3));
    ASSERT_EQ(rig.main.SelectedObject, Abs(5, 2));
    EXPECT_TRUE(rig.list.AdvGlowButton2.Enabled());
    // Sorting by phone moves it to row 2: the current row goes with it.
    rig.list.SortColumn = 5;
    rig.list.FilterObjects();
    EXPECT_EQ(rig.list.AdvStringGrid2.Row(), 2);
    EXPECT_EQ(rig.Cell(3, rig.list.AdvStringGrid2.Row()), "Ёлка");
    EXPECT_EQ(rig.main.SelectedObject, Abs(5, 2));
    // The server confirms it (status 5): the button goes off at the refresh.
    auto town = Town();
    town[1].status = 5;
    rig.Load(town);
    EXPECT_EQ(rig.main.SelectedObject, Abs(5, 2));
    EXPECT_FALSE(rig.list.AdvGlowButton2.Enabled());
    town[1].status = 2;
    rig.Load(town);
    EXPECT_TRUE(rig.list.AdvGlowButton2.Enabled());
    // Filtered out: the object of the row now current is selected instead.
    rig.main.OnObjectFilter = true;
    const int before = rig.eventRebuilds;
    rig.list.Edit1.Type(W("Омск"));
    ASSERT_EQ(rig.Names(), (std::vector<std::string>{"Жук", "Арбат"}));
    const int row = rig.list.AdvStringGrid2.Row();
    EXPECT_EQ(rig.Cell(3, row), "Арбат");
    EXPECT_EQ(rig.main.SelectedObject, Abs(6, 3));
    EXPECT_FALSE(rig.list.AdvGlowButton2.Enabled());
    EXPECT_EQ(rig.eventRebuilds, before + 1);  // "На объекте" shows the new object's events
    // Nothing left: no object, no confirmation.
    rig.list.Edit2.Type(W("нигде"));
    EXPECT_TRUE(rig.list.Rows.empty());
    EXPECT_EQ(rig.main.SelectedObject, -1);
    EXPECT_FALSE(rig.list.AdvGlowButton2.Enabled());
}

TEST(ObjectsList, WithoutMvdNothingHappens) {
    ObjectsRig rig;
    rig.list.FilterObjects();
    rig.list.AdvGlowButton2.SetEnabled(true);
    rig.list.AdvGlowButton2.Click();
    EXPECT_TRUE(rig.sent.empty());
    EXPECT_EQ(platform::Cp1251ToUtf8(rig.list.AdvGlowButton20.Caption()), "Все");
    EXPECT_TRUE(rig.list.AdvGlowButton20.Down());
    EXPECT_FALSE(rig.list.AdvGlowButton23.Down());
}

}  // namespace
