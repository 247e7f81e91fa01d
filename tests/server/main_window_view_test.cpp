// The main window's pages through their models: page buttons, the first
// resize of the bases grid, the clients grid's painter, the tray, and the
// enterprise card's viewing, editing, saving and cancelling.
#include <gtest/gtest.h>

#include <filesystem>

#include "main_window_fixture.h"
#include "platform/cp1251.h"
#include "server/main_window_status.h"

namespace {

using platform::W;
namespace ui = platform::ui;

// Drives the main window's view models directly: a test clicks a button, resizes a form or asks a
// grid for one cell's view, then checks what the model and the server behind it hold. SetUp
// creates the window in its temporary folder and TearDown closes it, so each test starts from a
// fresh one. The card tests add a stored enterprise card on top and show it before the test body
// runs. They compare three places: the boxes on the page, the card in memory, and the file as a
// second container reads it.
struct MainWindowViewTest : ::testing::Test, servertest::MainWindowFixture {
    void SetUp() override { Create(); }
    void TearDown() override {
        // gtest runs TearDown even when SetUp threw, and the pointer is still null if the window's
        // constructor did.
        if (form) form->FormClose();
    }
    // Refreshes the client list first, so a slot filled since the last look is found, then
    // searches it for the slot. Rows count from 1, so index 0 of ClientRows is grid row 1; -1
    // means the slot is not listed.
    int RowOf(int32_t slot) {
        form->Status().RefreshClients();
        for (size_t i = 0; i < form->ClientRows.size(); ++i)
            if (form->ClientRows[i] == slot) return static_cast<int>(i) + 1;
        return -1;
    }
};

TEST_F(MainWindowViewTest, PageButtonsPressOneAtATime) {
    server::MainWindowView& v = View();
    struct Case {
        ui::Button* button;
        const char* page;
    } cases[] = {{&v.AdvGlowButton5, "6"},  {&v.AdvGlowButton3, "Default"}, {&v.AdvGlowButton1, "4"},
                 {&v.AdvGlowButton28, "1"}, {&v.AdvGlowButton27, "3"},      {&v.AdvGlowButton4, "5"},
                 {&v.AdvGlowButton2, "2"}};
    for (const Case& c : cases) {
        ASSERT_TRUE(c.button->Click());
        EXPECT_EQ(v.Notebook1.ActivePageControl()->Name(), c.page);
        // Compares the whole set after each click, because pressing one button must also release
        // the one pressed before it.
        for (const Case& other : cases) EXPECT_EQ(other.button->Down(), other.button == c.button) << c.page;
    }
}

TEST_F(MainWindowViewTest, CaptionsOfTheMainPageAndThePagesOfThreads) {
    server::MainWindowView& v = View();
    EXPECT_EQ(v.MainCaptions[0].Caption(), W("Количество баз данных"));
    EXPECT_EQ(v.MainCaptions[5].Caption(), W("Очереди сообщений - основная"));
    const char* boxes[] = {"Поток баз данных", "Сетевое обеспечение", "Временные интервалы", "Линейные базы"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(v.ThreadBoxes[i].Caption(), W(boxes[i]));
        EXPECT_EQ(v.ThreadBoxCaptions[i].Caption(), W("Время работы потока"));
    }
    for (ui::Label* l : {&v.Label9, &v.Label11, &v.Label13, &v.Label22}) EXPECT_EQ(l->Caption(), "00:00:00");
    for (ui::Label* l : {&v.Label26, &v.Label25, &v.Label24, &v.Label23}) EXPECT_EQ(l->Caption(), "0");
    EXPECT_TRUE(v.AdvCircularProgress1.Circular());
    EXPECT_FALSE(v.Label21.Enabled());
    EXPECT_EQ(v.Form2.Caption(), v.Pager.Caption());
    EXPECT_EQ(v.RxTrayIcon1.Hint(), W("Valdor 2008(8.0) - Сервер"));
    // The header of the bases grid's first column shades; the others not.
    const ui::CellView header = v.AdvStringGrid1.View(0, 0);
    EXPECT_EQ(header.background, 16572875u);
    EXPECT_EQ(header.backgroundTo, 14722429u);
    EXPECT_EQ(v.AdvStringGrid1.View(1, 0).backgroundTo, ui::kColorDefault);
}

TEST_F(MainWindowViewTest, FirstResizeUsesTheDesignWidths) {
    ui::Grid& g = View().AdvStringGrid1;
    View().Form2.Resize(800, 600);
    ASSERT_EQ(g.Width(), 800);
    EXPECT_EQ(g.ColWidth(0), 21);
    // The stretching column gets what the others leave, worked out from the widths in force before
    // this resize: 93 + 90 + 91 + 87 = 361, so 800 - 21 - 361 - 20 = 398. Only then do columns
    // such as 2 and 5 take their new widths, 80 and 120.
    EXPECT_EQ(g.ColWidth(1), 800 - 21 - (93 + 90 + 91 + 87) - 20);
    EXPECT_EQ(g.ColWidth(2), 80);
    EXPECT_EQ(g.ColWidth(5), 120);
    View().Form2.Activate();  // runs the resize again, now with 80, 80, 80, 120
    // The second run starts from the widths the first one set, 80 + 80 + 80 + 120 = 360, so the
    // column grows by one pixel to 399.
    EXPECT_EQ(g.ColWidth(1), 800 - 21 - 360 - 20);
    // The notebook fills what the tool bars and the status bar leave.
    EXPECT_EQ(View().Notebook1.Width(), 800);
    // The status bar's lower edge must meet the form's height of 600.
    EXPECT_EQ(View().AdvOfficeStatusBar1.Top() + View().AdvOfficeStatusBar1.Height(), 600);
}

TEST_F(MainWindowViewTest, ClientsGridCells) {
    ui::Grid& g = View().AdvStringGrid2;
    const int32_t unknown = AddClient(0);
    const int32_t op = AddClient(1, "Petrov");
    const int32_t noVersion = AddClient(12, "Adams");
    const int32_t dtrci = AddClient(19, "COM3", 7);
    const int32_t strange = AddClient(99);
    server::ClientRegistry& reg = form->Clients();
    for (int i = 0; i < 4; ++i) {
        reg.Slot(op).Version[i].store(static_cast<uint16_t>(i + 1));
        reg.Slot(noVersion).Version[i].store(server::kNoVersion);
        reg.Slot(unknown).Version[i].store(3);
    }
    // The first flag colours the name and the second the other port text, so setting them apart (1
    // gives green, 0 gives red) shows that neither is used for both.
    reg.Slot(dtrci).StatusFlag1.store(1);
    reg.Slot(dtrci).StatusFlag2.store(0);
    reg.SetStatusText2(dtrci, "COM4");
    reg.Slot(op).MessageCount.store(17);

    EXPECT_EQ(g.View(1, RowOf(op)).Text(), W("Дежурный оператор") + " 1.2.3.4");
    EXPECT_EQ(g.View(1, RowOf(noVersion)).Text(), W("Менеджер объектов"));
    EXPECT_EQ(g.View(1, RowOf(unknown)).Text(), W("Нераспознанный клиент"));
    EXPECT_EQ(g.View(1, RowOf(strange)).Text(), W("Неизвестный клиент-99") + " 0.0.0.0");
    EXPECT_EQ(g.View(3, RowOf(op)).Text(), "Petrov");
    EXPECT_EQ(g.View(6, RowOf(op)).Text(), "17");
    EXPECT_EQ(g.View(0, RowOf(op)).Text(), std::to_string(RowOf(op)));
    // Compares only the start of the text and leaves the last digit of the seconds open, so a slow
    // run still passes up to 0 0:00:09.
    EXPECT_EQ(g.View(4, RowOf(op)).Text().rfind("0 0:00:0", 0), 0u);

    // Kind 19: the number, the name 17 pixels in, then the second port text
    // 3 pixels after the name, each coloured by its own flag.
    const ui::CellView d = g.View(3, RowOf(dtrci));
    ASSERT_EQ(d.texts.size(), 3u);
    EXPECT_EQ(d.texts[0].text, "7");
    EXPECT_EQ(d.texts[1].text, "COM3");
    EXPECT_EQ(d.texts[1].x, 17);
    EXPECT_EQ(d.texts[1].color, ui::kGreen);
    EXPECT_EQ(d.texts[2].text, "COM4");
    EXPECT_TRUE(d.texts[2].afterPrevious);
    EXPECT_EQ(d.texts[2].x, 3);
    EXPECT_EQ(d.texts[2].color, ui::kRed);

    // A client gone since the refresh: its cells are cleared.
    const int row = RowOf(op);
    // The row was looked up before the slot is freed, and no refresh follows, so ClientRows still
    // lists the slot when the painter comes to it.
    reg.FreeSlot(op);
    EXPECT_EQ(g.View(1, row).Text(), "");
    // Beyond the rows: nothing.
    EXPECT_TRUE(g.View(1, 50).texts.empty());
}

TEST_F(MainWindowViewTest, MinimiseGoesToTheTrayOnlyWhenThereIsOne) {
    ui::Form& f = View().Form2;
    f.Show();
    // Without a tray the window must stay visible when minimised, or the user would have no way to
    // bring it back.
    View().RxTrayIcon1.SetSystemTrayAvailable(false);
    f.Minimize();
    EXPECT_TRUE(f.Visible());
    EXPECT_TRUE(f.Minimized());
    // Restored first, so that the second Minimize starts from a normal window and hides it by
    // itself.
    f.Restore();
    View().RxTrayIcon1.SetSystemTrayAvailable(true);
    f.Minimize();
    EXPECT_FALSE(f.Visible());
    const auto& items = View().PopupMenu1.Items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].caption, W("Восстановить"));
    EXPECT_EQ(items[1].caption, "-");
    EXPECT_EQ(items[2].caption, W("Закрыть"));
    EXPECT_TRUE(View().PopupMenu1.ClickItem(W("Восстановить")));
    EXPECT_TRUE(f.Visible());
    EXPECT_FALSE(f.Minimized());
    // "Закрыть" and the window's close shut the server down.
    bool closing = false;
    // Replaces the close request with a flag, so the test sees the request without anything being
    // shut down by it.
    View().OnCloseRequest = [&] { closing = true; };
    EXPECT_TRUE(View().PopupMenu1.ClickItem(W("Закрыть")));
    EXPECT_TRUE(closing);
    closing = false;
    // The form answers None and does not close by itself; the request goes to OnCloseRequest. The
    // flag was reset above so that the menu's request cannot count for this one.
    EXPECT_EQ(f.Close(), ui::CloseAction::None);
    EXPECT_TRUE(closing);
}

// ---- the enterprise card -----------------------------------------------------------

struct CardTest : MainWindowViewTest {
    void SetUp() override {
        MainWindowViewTest::SetUp();
        {
            // The lock covers both the edits and the save, as SaveLocked works on Data under it.
            // The block ends before the calls below, because a std::mutex must not be locked again
            // by the thread that holds it.
            std::lock_guard<std::mutex> g(form->Card().CardContainerLock);
            TGFDataS& d = form->Card().Data;
            const int32_t m = d.GroupIndex("main");
            d.SetString(m, d.ParamIndex(m, "descorg"), 0, "Org");
            d.SetString(m, d.ParamIndex(m, "city"), 0, "Town");
            d.SetString(m, d.ParamIndex(m, "region"), 0, "Region");
            d.SetString(m, d.ParamIndex(m, "ip2"), 0, "10.0.0.2");
            ASSERT_TRUE(form->Card().SaveLocked());
        }
        // The organisation's name and city are also kept outside the card, where OrgName and
        // OrgCity read them, so they are set to match the stored values.
        form->SetOrganisation("Org", "Town");
        View().ShowCard();
        // Taken after the save above, as the base for the tests: a cancelled or failed edit leaves
        // this number, a saved one gives one more.
        revision = form->Card().CardRevision();
    }
    // The card as the file holds it.
    std::string Stored(const char* param) {
        // A new container on the same folder reads the file afresh, so the result cannot come from
        // the window's card in memory. The two bracketed words keep an unreadable file and a
        // missing parameter apart from an empty value.
        server::CardContainer file(dir / "remote/");
        std::lock_guard<std::mutex> g(file.CardContainerLock);
        if (!file.ReloadLocked()) return "<unreadable>";
        const int32_t m = file.Data.GroupIndex("main");
        const int32_t p = file.Data.ParamIndex(m, param);
        // The parameter "count" is an integer and is turned into text here. Wrapping the word in
        // std::string compares the characters, not the two pointers.
        return p < 0 ? "<none>" : param == std::string("count") ? std::to_string(file.Data.GetInteger(m, p, 0))
                                                                : file.Data.GetString(m, p, 0);
    }
    int32_t revision = 0;
};

TEST_F(CardTest, ViewingAndEditingStates) {
    server::MainWindowView& v = View();
    EXPECT_EQ(v.CardEdit(6).Text(), "Town");
    EXPECT_EQ(v.CardEdit(16).Text(), "10.0.0.2");
    EXPECT_FALSE(v.CardEdit(6).Type("x"));  // read-only while viewing
    EXPECT_EQ(v.AdvGlowButton6.Caption(), W("Редактировать"));
    EXPECT_FALSE(v.AdvGlowButton7.Visible());
    ASSERT_TRUE(v.AdvGlowButton6.Click());
    EXPECT_EQ(v.AdvGlowButton6.Caption(), W("Сохранить"));
    EXPECT_TRUE(v.AdvGlowButton7.Visible());
    // Boxes 4 to 15 open for typing; box 16 stays closed even while editing.
    for (int n = 4; n <= 15; ++n) EXPECT_FALSE(v.CardEdit(n).ReadOnly()) << n;
    EXPECT_FALSE(v.CardEdit(16).Type("10.9.9.9"));  // "ip2" is never typed into
}

TEST_F(CardTest, KeystrokesChangeNothingUntilSavedAndCancelShowsTheStoredCard) {
    struct Case {
        int box;
        const char* param;
    } cases[] = {{6, "city"}, {4, "region"}, {5, "descorg"}};
    server::MainWindowView& v = View();
    // Each pass runs a whole edit and cancel, and so ends in the viewing state in which the next
    // pass's first click means "edit" again.
    for (const Case& c : cases) {
        ASSERT_TRUE(v.AdvGlowButton6.Click());
        const std::string before = v.CardEdit(c.box).Text();
        ASSERT_TRUE(v.CardEdit(c.box).Type("typed"));
        // Neither the card in memory nor the file nor the database thread
        // sees the keystroke.
        EXPECT_EQ(form->Card().CardValue(c.param), before) << c.param;
        EXPECT_EQ(Stored(c.param), before) << c.param;
        EXPECT_EQ(form->OrgName(), "Org");
        EXPECT_EQ(form->OrgCity(), "Town");
        ASSERT_TRUE(v.AdvGlowButton7.Click());
        EXPECT_EQ(v.CardEdit(c.box).Text(), before) << c.param;
        EXPECT_EQ(Stored(c.param), before) << c.param;
        EXPECT_EQ(form->Card().CardRevision(), revision);
        EXPECT_EQ(Stored("count"), std::to_string(revision));
        EXPECT_EQ(form->OrgCity(), "Town");
        EXPECT_TRUE(v.CardEdit(c.box).ReadOnly());
        EXPECT_FALSE(v.AdvGlowButton7.Visible());
        EXPECT_EQ(v.AdvGlowButton6.Caption(), W("Редактировать"));
    }
}

TEST_F(CardTest, SaveWritesTheValuesRaisesTheRevisionAndTellsTheDatabase) {
    server::MainWindowView& v = View();
    ASSERT_TRUE(v.AdvGlowButton6.Click());
    ASSERT_TRUE(v.CardEdit(6).Type(W("Город")));
    ASSERT_TRUE(v.CardEdit(5).Type("New Org"));
    ASSERT_TRUE(v.CardEdit(15).Type("192.0.2.1"));
    // The same button that began the edit now saves it, as its caption changes with the state.
    ASSERT_TRUE(v.AdvGlowButton6.Click());
    EXPECT_EQ(form->Card().CardRevision(), revision + 1);
    EXPECT_EQ(Stored("count"), std::to_string(revision + 1));
    EXPECT_EQ(Stored("city"), W("Город"));
    EXPECT_EQ(Stored("descorg"), "New Org");
    // Box 15 holds "ip" and box 16 "ip2": saving the first must leave the second as it was.
    EXPECT_EQ(Stored("ip"), "192.0.2.1");
    EXPECT_EQ(Stored("ip2"), "10.0.0.2");
    // The save also passes the name and city on to the copies outside the card.
    EXPECT_EQ(form->OrgName(), "New Org");
    EXPECT_EQ(form->OrgCity(), W("Город"));
    EXPECT_FALSE(v.CardEditing());
    EXPECT_TRUE(v.CardEdit(6).ReadOnly());
}

TEST_F(CardTest, AFailedSaveShowsTheErrorChangesNothingAndStaysEditing) {
    server::MainWindowView& v = View();
    std::vector<ui::MessageRequest> shown;
    // Collects the message boxes and answers them with OK, so the test does not wait for a user.
    // The list is declared before the hook and so outlives it.
    ui::ScopedMessageBoxHook hook([&](const ui::MessageRequest& r) {
        shown.push_back(r);
        return ui::kMrOk;
    });
    // The folder is gone and a file of its name stands in its way (root
    // writes into read-only folders, so permissions would not do).
    std::filesystem::remove_all(dir / "remote");
    platform::WriteFileAtomic(dir / "remote", "not a folder");
    ASSERT_TRUE(v.AdvGlowButton6.Click());
    ASSERT_TRUE(v.CardEdit(6).Type("Elsewhere"));
    ASSERT_TRUE(v.AdvGlowButton6.Click());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, ui::MsgIcon::Error);
    EXPECT_FALSE(shown[0].text.empty());
    // The revision and the city must still be the old ones in memory too, or the window would show
    // a card that the file does not hold.
    EXPECT_EQ(form->Card().CardRevision(), revision);
    EXPECT_EQ(form->Card().CardValue("city"), "Town");
    EXPECT_EQ(form->OrgCity(), "Town");
    EXPECT_TRUE(v.CardEditing());
    // The typed text stays in the box and the box stays open, so the user can save again without
    // typing it anew.
    EXPECT_EQ(v.CardEdit(6).Text(), "Elsewhere");
    EXPECT_FALSE(v.CardEdit(6).ReadOnly());
    EXPECT_TRUE(v.AdvGlowButton7.Visible());
}

}  // namespace
