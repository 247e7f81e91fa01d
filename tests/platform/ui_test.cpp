/*
 * Drives the UI models through the calls that stand for user input, such as Click, PressKey, Pick
 * or Drag, and through the setters that program code uses, then checks state, return values and
 * handler runs. The difference between the two paths is a recurring point: a setter may be silent,
 * or exempt from a limit, where the user's action is not. Handlers are lambdas over locals or over
 * the form itself, so what they capture has to live as long as the model may call them. Grids and
 * status bars are checked through View, which combines the stored content with what a painter
 * callback adds.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/cp1251.h"
#include "platform/ui.h"

using namespace platform;
using namespace platform::ui;

namespace {

// A form written the way the programs write theirs: models as members,
// handlers set in the constructor.
class LoginForm : public Form {
public:
    // The controls are members of the derived class, so they are destroyed before the Form base
    // that they were added to.
    Label status{"Label1"};
    Edit password{"MaskEdit1"};
    Button ok{"AdvGlowButton1", W("Ок")};
    Button cancel{"AdvGlowButton20", W("Отмена")};
    int connects = 0;

    // The handlers capture this, so a LoginForm has to stay at the address where it was built. A
    // copied or moved form would carry handlers that still act on the first one.
    LoginForm() : Form("TForm1", W("Введите пароль")) {
        Add(password);
        Add(status);
        Add(ok);
        Add(cancel);
        password.SetPasswordChar('*');
        // Disables the button before anything else, which is what stops a second press from
        // raising connects again until code enables the button.
        ok.OnClick = [this] {
            ok.SetEnabled(false);
            status.SetCaption(W("Соединение"));
            ++connects;
        };
        // Goes through ok.Click() rather than calling the handler directly, so Enter is subject to
        // the same enabled and visible checks as the button itself.
        password.OnKeyDown = [this](int key) {
            if (key == 13) ok.Click();
        };
        cancel.OnClick = [this] { SetModalResult(kMrCancel); };
    }
};

// Counts the notifications of one model.
struct Changes {
    int count = 0;
    // Takes over the model's OnChanged slot, replacing any handler already there. The lambda holds
    // the address of this object, so the model must not notify once the Changes is gone.
    explicit Changes(Model& m) {
        m.OnChanged = [this] { ++count; };
    }
};

}  // namespace

// Enter travels from PressKey to OnKeyDown to ok.Click() to the OnClick handler, and connects
// counts how often it gets to the end of that path.
TEST(UiForm, ButtonsAndKeysDriveTheHandlers) {
    LoginForm f;
    f.ShowModal();
    EXPECT_TRUE(f.password.PressKey(13));  // Enter does what "Ок" does
    EXPECT_EQ(f.connects, 1);
    EXPECT_EQ(f.status.Caption(), W("Соединение"));
    EXPECT_FALSE(f.ok.Enabled());
    EXPECT_FALSE(f.ok.Click());  // disabled: the handler does not run again
    f.password.PressKey(13);  // Enter reaches a disabled "Ок": nothing
    EXPECT_EQ(f.connects, 1);

    // Enabled again first, so that being hidden is the sole reason for the refusal below.
    f.ok.SetEnabled(true);
    f.ok.Hide();
    EXPECT_FALSE(f.ok.Click());  // hidden buttons cannot be pressed either
    EXPECT_EQ(f.connects, 1);

    // The cancel handler just sets a modal result. On a form opened with ShowModal that also hides
    // the form and ends its modal state.
    EXPECT_TRUE(f.cancel.Click());
    EXPECT_EQ(f.ModalResult(), kMrCancel);
    EXPECT_FALSE(f.Visible());
    EXPECT_FALSE(f.Modal());
    // Find returns the address of the member itself, so Add registers the control and does not
    // copy it.
    EXPECT_EQ(f.Find("MaskEdit1"), &f.password);
}

// Close offers an action by reference, lets OnClose change it, carries it out and returns it. None
// keeps the form on screen, Free takes it off.
TEST(UiForm, CloseHandlerChoosesTheAction) {
    Form f("TForm2");
    EXPECT_FALSE(f.Visible());  // windows start hidden
    f.Show();
    // Captured by reference, so one handler can give a different answer at each Close.
    CloseAction wanted = CloseAction::None;
    int closes = 0;
    f.OnClose = [&](CloseAction& a) {
        ++closes;
        EXPECT_EQ(a, CloseAction::Hide);  // the default offered
        a = wanted;
    };
    EXPECT_EQ(f.Close(), CloseAction::None);
    EXPECT_TRUE(f.Visible());
    wanted = CloseAction::Free;
    EXPECT_EQ(f.Close(), CloseAction::Free);
    // The form is a local variable, so Free must not delete it here: the test goes on to show and
    // use the same object.
    EXPECT_FALSE(f.Visible());
    EXPECT_EQ(closes, 2);

    // A modal result on a form that is not modal closes nothing.
    f.Show();
    f.SetModalResult(kMrOk);
    EXPECT_TRUE(f.Visible());
    // The count is still 2, so the close handler was not even asked.
    EXPECT_EQ(closes, 2);
}

TEST(UiForm, ResizeReachesTheHandlerWithTheNewSize) {
    Form f("TForm2");
    Grid bases("AdvStringGrid1");
    f.Add(bases);
    bases.SetColCount(6);
    // The handler reads f.Width(), so Resize must store the new size before it runs OnResize. With
    // the order reversed the grid would be laid out for the previous width.
    f.OnResize = [&] {
        bases.SetWidth(f.Width() - 20);
        // For a form 800 wide the grid gets 800 - 20 = 780, and column 1 gets what the fixed
        // amounts leave: 780 - 21 - 320 - 120 - 20 = 299.
        bases.SetColWidth(1, bases.Width() - 21 - 4 * 80 - 120 - 20);
    };
    f.Resize(800, 600);
    EXPECT_EQ(f.Width(), 800);
    EXPECT_EQ(bases.ColWidth(1), 780 - 21 - 320 - 120 - 20);
}

// A setter notifies when the value really differs, and BeginUpdate/EndUpdate pairs nest, so a
// batch gives one notification when the outermost pair ends.
TEST(UiModel, NotifiesRealChangesOnceAndCoalescesUpdates) {
    Edit e("Edit1");
    Changes c(e);
    int changeEvents = 0;
    e.OnChange = [&] { ++changeEvents; };
    e.SetText("lenin");
    e.SetText("lenin");
    EXPECT_EQ(c.count, 1);
    EXPECT_EQ(changeEvents, 1);  // from code too, as the class library does

    Grid g("AdvStringGrid2");
    Changes gc(g);
    g.BeginUpdate();
    g.SetRowCount(40);
    g.BeginUpdate();
    // Together with SetRowCount this makes 40 changes, rows 1 to 39 plus the resize, and they end
    // in a single notification.
    for (int r = 1; r < 40; ++r) g.SetCell(1, r, "x");
    g.EndUpdate();
    // The inner EndUpdate closes just its own level, so nothing has been reported yet.
    EXPECT_EQ(gc.count, 0);
    g.EndUpdate();
    EXPECT_EQ(gc.count, 1);
    g.EndUpdate();  // unbalanced: harmless
    g.Repaint();
    // The 2 covers both calls above: the surplus EndUpdate adds nothing, and Repaint adds one
    // although no data changed. It also shows that the surplus call did not upset the nesting for
    // later notifications.
    EXPECT_EQ(gc.count, 2);
    g.SetCell(1, 1, "x");  // unchanged
    EXPECT_EQ(gc.count, 2);
}

TEST(UiModel, SubscriberMayReplaceItself) {
    Label l("Label21");
    int calls = 0;
    // The handler clears the very slot it is being called from. The model has to get through that
    // call and then treat the empty slot as having no subscriber.
    l.OnChanged = [&] {
        ++calls;
        l.OnChanged = nullptr;
    };
    l.SetCaption("12:00:00");
    l.SetCaption("12:00:01");
    // The second caption is a real change too, so a count of 1 means the cleared handler was not
    // kept anywhere.
    EXPECT_EQ(calls, 1);
}

// Type stands for the user and obeys the read-only flag, reporting a refusal by its result.
// SetText is the program's path and ignores the flag.
TEST(UiEdit, ReadOnlyRefusesTypingButNotCode) {
    Edit e("Edit5");
    e.SetReadOnly(true);
    EXPECT_FALSE(e.Type("typed"));
    EXPECT_EQ(e.Text(), "");
    e.SetText(W("Предприятие"));
    EXPECT_EQ(e.Text(), W("Предприятие"));
    e.SetReadOnly(false);
    EXPECT_TRUE(e.Type("typed"));
    // Type replaces the whole text rather than adding to it: nothing of the earlier word is left.
    EXPECT_EQ(e.Text(), "typed");
}

TEST(UiButton, GroupedButtonsReleaseEachOther) {
    Panel p("panel");
    Button all("AdvGlowButton9", W("Все")), onObject("AdvGlowButton16", W("На объекте"));
    Button other("AdvGlowButton20");  // another group on the same panel
    Button page("AdvGlowButton3");    // stays down on its own (no group)
    // The four buttons share one panel, so the group index is the one thing that keeps them apart.
    for (Button* b : {&all, &onObject, &other, &page}) p.Add(*b);
    all.SetGroupIndex(1);
    onObject.SetGroupIndex(1);
    other.SetGroupIndex(2);
    // Three buttons are down at the same time here, one in group 1, one in group 2 and one without
    // a group. The click below may release just the first.
    all.SetDown(true);
    other.SetDown(true);
    page.SetDown(true);
    int clicks = 0;
    onObject.OnClick = [&] {
        ++clicks;
        // A handler that reads Down() must see the new state, so Click changes the buttons first
        // and calls OnClick afterwards.
        EXPECT_TRUE(onObject.Down());  // down before the handler runs
    };
    EXPECT_TRUE(onObject.Click());
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(all.Down());
    EXPECT_TRUE(other.Down());
    EXPECT_TRUE(page.Down());
    // A button without a group can be raised from code, as no group needs one of its members to
    // stay down.
    page.SetDown(false);
    EXPECT_FALSE(page.Down());
}

TEST(UiCheck, CheckBoxTogglesAndRadioButtonsExcludeEachOther) {
    CheckBox box("CheckBox1");
    int boxClicks = 0;
    box.OnClick = [&] { ++boxClicks; };
    EXPECT_TRUE(box.Click());
    EXPECT_TRUE(box.Checked());
    box.SetChecked(true);  // no change, no event
    box.SetChecked(false);
    // The two events are the click and SetChecked(false). Unlike a combo box index, a check state
    // changed from code does run OnClick.
    EXPECT_EQ(boxClicks, 2);

    Panel p("filters");
    RadioButton andJoin("AdvOfficeRadioButton3", W("И")), orJoin("AdvOfficeRadioButton4", W("ИЛИ"));
    p.Add(andJoin);
    p.Add(orJoin);
    // Checked before the handlers are attached, so this first change is not counted in andClicks.
    andJoin.SetChecked(true);
    int andClicks = 0, orClicks = 0;
    andJoin.OnClick = [&] { ++andClicks; };
    orJoin.OnClick = [&] { ++orClicks; };
    // Checking one radio button clears the other on the same panel. No group index is set, so
    // sharing the container is enough.
    EXPECT_TRUE(orJoin.Click());
    EXPECT_TRUE(orJoin.Checked());
    EXPECT_FALSE(andJoin.Checked());
    EXPECT_EQ(orClicks, 1);
    EXPECT_EQ(andClicks, 0);  // the one switched off hears nothing
    orJoin.Click();           // clicking a checked radio button keeps it checked
    EXPECT_TRUE(orJoin.Checked());
    EXPECT_EQ(orClicks, 1);
}

// SetItemIndex is the program's path and stays silent, while Select stands for the user and runs
// OnChange. An Edit differs: its OnChange also runs for SetText.
TEST(UiComboBox, OnlyTheUsersChoiceRunsOnChange) {
    ComboBox c("ComboBox1");
    int changes = 0;
    c.OnChange = [&] { ++changes; };
    c.SetItems({"a", "b", "c"});
    c.SetItemIndex(2);
    EXPECT_EQ(c.Text(), "c");
    EXPECT_EQ(changes, 0);
    c.SetItemIndex(7);  // ignored
    EXPECT_EQ(c.ItemIndex(), 2);
    // Three items have the indices 0 to 2, so 3 is the first one out of range. The refusal runs no
    // handler, which is why changes is 1 after the next pick.
    EXPECT_FALSE(c.Select(3));
    EXPECT_TRUE(c.Select(0));
    EXPECT_EQ(c.Text(), "a");
    EXPECT_EQ(changes, 1);
    c.SetItems({"x"});
    // A new list drops the old choice even though index 0 would exist in it. The index becomes -1
    // and the text is emptied with it.
    EXPECT_EQ(c.ItemIndex(), -1);
    EXPECT_EQ(c.Text(), "");
}

TEST(UiDatePicker, PickStaysWithinTheLimitsByWholeDays) {
    DatePicker d("PlannerDatePicker1");
    int picks = 0;
    d.OnChange = [&] { ++picks; };
    // The whole part of a date counts days and the fraction is the time of day: 0.75 of 24 hours
    // is 18:00.
    const double today = 45000.75;  // 18:00 of some day
    d.SetMaxDate(today);
    d.SetDate(45100);  // code is not limited and runs no handler
    EXPECT_EQ(picks, 0);
    EXPECT_FALSE(d.Pick(45001.0));
    // Limits compare the whole parts. 45000.9 is numerically above the limit 45000.75, but both
    // are day 45000, so it is accepted, while 45001.0 is the next day and is refused.
    EXPECT_TRUE(d.Pick(45000.9));  // later the same day
    EXPECT_TRUE(d.Pick(44999.0));
    EXPECT_EQ(d.Date(), 44999.0);
    // Just the two accepted picks ran the handler; the refused one did not.
    EXPECT_EQ(picks, 2);
    // The lower limit works the same way. 44999.5 becomes day 44999, so a pick of 44999.0 passes
    // although it is the smaller number, and 44998.0 fails.
    d.SetMinDate(44999.5);
    EXPECT_TRUE(d.Pick(44999.0));
    EXPECT_FALSE(d.Pick(44998.0));
}

TEST(UiGrid, SizesFixedRowsAndStoredCells) {
    Grid g("AdvStringGrid4");
    // These are the defaults of a new grid. Code that sets no sizes of its own depends on them.
    EXPECT_EQ(g.ColCount(), 5);
    EXPECT_EQ(g.FixedRows(), 1);
    EXPECT_EQ(g.ColWidth(3), 64);
    g.SetFixedCols(0);
    g.SetColCount(7);
    const int widths[] = {34, 122, 118, 149, 70, 141, 141};
    for (int c = 0; c < 7; ++c) g.SetColWidth(c, widths[c]);
    g.SetRowCount(10);
    // With 7 columns and 10 rows the last valid cell is column 6, row 9. The column comes first in
    // the cell calls.
    g.SetCell(6, 9, "last");
    g.SetCell(7, 0, "outside");  // ignored
    g.SetCell(0, -1, "outside");
    EXPECT_EQ(g.Cell(6, 9), "last");
    EXPECT_EQ(g.Cell(7, 0), "");
    // Shrinking discards the cells that fall outside, so growing back to 10 rows gives blank ones
    // and not the old text.
    g.SetRowCount(2);
    g.SetRowCount(10);
    EXPECT_EQ(g.Cell(6, 9), "");  // cut off, gone
    // Column widths are kept apart from the rows and survive the change of row count. A column
    // outside the grid has width 0.
    EXPECT_EQ(g.ColWidth(6), 141);
    EXPECT_EQ(g.ColWidth(7), 0);

    g.SetRowCount(1);  // the fixed row would fill the grid: it gives way
    EXPECT_EQ(g.FixedRows(), 0);
    g.SetRowCount(0);
    // Reading from a grid without rows gives empty text, and the current row reads as 0, so
    // callers need no special case.
    EXPECT_EQ(g.Cell(0, 0), "");
    EXPECT_EQ(g.Row(), 0);
}

// View starts from the stored cell and hands it to OnDrawCell, which may replace or extend it. If
// the painter throws, the result is the stored cell again.
TEST(UiGrid, PainterDecidesTheLookAndFailuresKeepTheStoredOne) {
    Grid g("AdvStringGrid2");
    g.SetFixedCols(0);
    g.SetColCount(7);
    g.SetRowCount(3);
    g.SetCell(0, 0, W("№"));
    g.SetCellColors(0, 0, kBlack, Rgb(203, 225, 252));
    // Stored text that the painter overrides for this cell. If SetText added to it instead of
    // replacing it, the view would begin with "stale".
    g.SetCell(3, 1, "stale");
    g.OnDrawCell = [](int col, int row, CellView& v) {
        if (row == 0) return;  // header cells are left to the grid
        if (row == 2) throw std::runtime_error("slot gone");
        if (col == 3) {
            v.SetText("7");
            v.AddText("COM1", kGreen, 17);
            v.AddText("COM2", kRed, 20 + 40);
        }
    };
    // The painter returns at once for row 0, so text and background come from SetCell and
    // SetCellColors.
    CellView header = g.View(0, 0);
    EXPECT_EQ(header.Text(), W("№"));
    EXPECT_EQ(header.background, Rgb(203, 225, 252));
    CellView driver = g.View(3, 1);
    // One piece from SetText and one from each AddText. Every piece keeps its own position and
    // colour, and Text() joins them in order.
    ASSERT_EQ(driver.texts.size(), 3u);
    EXPECT_EQ(driver.Text(), "7COM1COM2");
    EXPECT_EQ(driver.texts[1].x, 17);
    EXPECT_EQ(driver.texts[1].color, kGreen);
    EXPECT_EQ(driver.texts[2].color, kRed);
    EXPECT_EQ(g.View(3, 2).Text(), "");      // painter failed: stored (empty) cell
    EXPECT_TRUE(g.View(9, 9).texts.empty());  // outside: nothing, painter not asked
}

TEST(UiGrid, SelectionAndMouse) {
    Grid g("AdvStringGrid2");
    g.SetFixedCols(0);
    g.SetColCount(3);
    g.SetColWidth(0, 27);
    g.SetColWidth(1, 19);
    g.SetColWidth(2, 82);
    g.SetDefaultRowHeight(18);
    g.SetRowCount(4);
    // Row 0 is fixed by default, so the current row starts on the first row below it.
    EXPECT_EQ(g.Row(), 1);
    std::vector<int> selected;
    bool allow = true;
    // Records each request before answering it, so the list also holds moves that were then
    // refused through can.
    g.OnSelectCell = [&](int, int row, bool& can) {
        selected.push_back(row);
        can = allow;
    };
    EXPECT_TRUE(g.SetRow(3));
    EXPECT_TRUE(g.SetRow(3));  // already there: no event
    EXPECT_FALSE(g.SetRow(0));  // fixed
    EXPECT_FALSE(g.SetRow(4));  // outside
    allow = false;
    EXPECT_FALSE(g.SetRow(2));
    EXPECT_EQ(g.Row(), 3);
    // The 3 is the first move and the 2 is the refused one. Repeating row 3, the fixed row 0 and
    // the row 4 outside did not reach the handler.
    EXPECT_EQ(selected, (std::vector<int>{3, 2}));
    allow = true;

    // Two rows remain, 0 and 1, so the current row 3 has to become 1. The handler is not asked,
    // since it could not refuse a row that no longer exists.
    g.SetRowCount(2);  // current row moves inside without an event
    EXPECT_EQ(g.Row(), 1);
    EXPECT_EQ(selected.size(), 2u);

    int col = -1, row = -1;
    // Column 1 covers x from 27 to 45 and row 1 covers y from 18 to 35, so the point (32, 19) lies
    // in cell (1, 1).
    ASSERT_TRUE(g.CellAt(27 + 5, 18 + 1, col, row));
    EXPECT_EQ(col, 1);
    EXPECT_EQ(row, 1);
    // The last pixel of cell (0, 0): its far edges, 27 and 18, already belong to the neighbours.
    ASSERT_TRUE(g.CellAt(26, 17, col, row));
    EXPECT_EQ(col, 0);
    EXPECT_EQ(row, 0);
    // The widths add up to 27 + 19 + 82 = 128, the first x past the last column. Likewise 36 below
    // is the first y past two rows of 18.
    EXPECT_FALSE(g.CellAt(27 + 19 + 82, 0, col, row));
    EXPECT_FALSE(g.CellAt(0, 36, col, row));

    std::pair<int, int> pressed{-1, -1}, dbl{-1, -1};
    g.OnMouseDown = [&](int x, int y) { pressed = {x, y}; };
    g.OnDblClickCell = [&](int c, int r) { dbl = {c, r}; };
    EXPECT_TRUE(g.MouseDown(40, 10));
    EXPECT_EQ(pressed, (std::pair<int, int>{40, 10}));
    g.SetRowCount(4);
    EXPECT_TRUE(g.DblClickCell(2, 3));
    EXPECT_EQ(dbl, (std::pair<int, int>{2, 3}));
    EXPECT_EQ(g.Row(), 3);  // a double click selects first
    g.SetEnabled(false);
    EXPECT_FALSE(g.DblClickCell(2, 2));
}

TEST(UiMenu, OnlyUsableItemsClick) {
    PopupMenu m("PopupMenu1");
    int restores = 0, closes = 0;
    m.Add(W("Восстановить"), [&] { ++restores; });
    m.AddSeparator();
    // Add returns the item's index. The separator takes up index 1, so this one is 2, and a click
    // on the separator is refused.
    const int close = m.Add(W("Закрыть"), [&] {
        ++closes;
        // Adds to the item list while ClickItem is still running a handler from it, so ClickItem
        // must not depend on the list staying as it was.
        m.Add("added by the handler", {});  // the menu may change under its handler
    });
    EXPECT_FALSE(m.ClickItem(1));
    EXPECT_FALSE(m.ClickItem(9));
    EXPECT_TRUE(m.ClickItem(W("Восстановить")));
    EXPECT_TRUE(m.ClickItem(close));
    m.SetItemEnabled(0, false);
    EXPECT_FALSE(m.ClickItem(0));
    m.SetItemVisible(close, false);
    EXPECT_FALSE(m.ClickItem(close));
    EXPECT_EQ(restores, 1);
    EXPECT_EQ(closes, 1);
    // Three entries were added at the start and one by the single run of the close handler. Hidden
    // and disabled items still count.
    EXPECT_EQ(m.Items().size(), 4u);

    TrayIcon tray("RxTrayIcon1");
    tray.SetHint(W("Valdor 2008(8.0) - Сервер"));
    // The tray icon hands back the same pointer it was given, so the menu must outlive it. It does
    // here, being declared first.
    tray.SetPopup(&m);
    EXPECT_FALSE(tray.DblClick());  // not shown yet
    tray.SetVisible(true);
    // No OnDblClick is set, so the result says that the icon could be used, not that a handler
    // ran.
    EXPECT_TRUE(tray.DblClick());
    EXPECT_EQ(tray.Popup(), &m);
}

TEST(UiContainer, PagesAndLifetimes) {
    // Locals are destroyed in reverse order, so the label and the pages go before the notebook and
    // must leave parents that are still alive.
    Notebook book("Notebook1");
    Panel main("Default"), clients("1"), log("3");
    Label count("Label6", "0");
    main.Add(count);
    book.Add(main);
    book.Add(clients);
    book.Add(log);
    // The first page added becomes the active one without being asked for.
    EXPECT_EQ(book.ActivePageControl(), &main);
    // A string selects by page name and a number by position: the page named "3" is at index 2. An
    // unknown name returns false, and a position out of range leaves the page as it was.
    EXPECT_TRUE(book.SetActivePage("3"));
    EXPECT_EQ(book.ActivePage(), 2);
    EXPECT_FALSE(book.SetActivePage("7"));
    book.SetActivePage(5);
    EXPECT_EQ(book.ActivePage(), 2);
    // The label sits inside a page and not in the notebook itself, so Find has to search the
    // nested containers as well.
    EXPECT_EQ(book.Find("Label6"), &count);
    EXPECT_EQ(count.Parent(), &main);

    // A control that goes first leaves its parent; a parent that goes first
    // leaves its controls without one.
    auto label = std::make_unique<Label>("temp");
    main.Add(*label);
    label.reset();
    EXPECT_EQ(main.Controls().size(), 1u);
    auto panel = std::make_unique<Panel>("box");
    Label orphan("orphan");
    panel->Add(orphan);
    panel.reset();
    EXPECT_EQ(orphan.Parent(), nullptr);

    // Moving a control to another container takes it out of the first.
    clients.Add(count);
    EXPECT_TRUE(main.Controls().empty());
    EXPECT_EQ(count.Parent(), &clients);
}

TEST(UiProgress, PositionStaysInRange) {
    ProgressBar p("AdvCircularProgress1");
    p.SetCircular(true);
    p.SetPosition(140);
    // Cut to the upper end of the default range, which is 100.
    EXPECT_EQ(p.Position(), 100);
    p.SetRange(10, 50);
    // Changing the range applies it to the position already held, so 100 becomes 50 without
    // another SetPosition.
    EXPECT_EQ(p.Position(), 50);
    p.SetPosition(-3);
    EXPECT_EQ(p.Position(), 10);
}

TEST(UiMessageBox, HookAnswersAndDefaultsApplyWithoutOne) {
    std::vector<MessageRequest> asked;
    {
        // The hook answers in place of a real box for as long as this object lives, so the inner
        // block sets exactly which calls it sees.
        ScopedMessageBoxHook hook([&](const MessageRequest& r) {
            asked.push_back(r);
            return kMrNo;
        });
        EXPECT_EQ(ShowMessageBox(W("Удалить?"), "Q", MsgButtons::YesNo, MsgIcon::Question), kMrNo);
        // Any thread may ask.
        int fromThread = 0;
        std::thread t([&] { fromThread = ShowMessageBox("x"); });
        t.join();
        // The hook's No comes back although this box has just an Ok button: its answer is not
        // checked against the buttons. The join above also makes it fine to read asked without a
        // lock.
        EXPECT_EQ(fromThread, kMrNo);
    }
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].text, W("Удалить?"));
    // No default was named in the call, and for YesNo that means Yes. The last call with kMrNo
    // further down shows a named default taking its place.
    EXPECT_EQ(asked[0].defaultAnswer, kMrYes);
    EXPECT_EQ(asked[1].buttons, MsgButtons::Ok);

    // The hook is gone again: defaults answer.
    EXPECT_EQ(ShowMessageBox("a", "", MsgButtons::YesNoCancel), kMrYes);
    EXPECT_EQ(ShowMessageBox("b", "", MsgButtons::OkCancel), kMrOk);
    EXPECT_EQ(ShowMessageBox("c", "", MsgButtons::YesNo, MsgIcon::Warning, kMrNo), kMrNo);
    ShowMessage(W("Не удалось запросить данные с сервера. Программа остановлена"));
    // Still the two requests from the block: none of the calls made after it reached the old hook.
    EXPECT_EQ(asked.size(), 2u);
}

// ---- shapes, status bar, splitter, picture, check-style button, drop-down picker ----

TEST(UiDrawing, CellShapesCoverTheirPixels) {
    struct Case {
        const char* what;
        std::function<void(Drawing&)> draw;
        // Compared as a whole vector, so the order of the shapes counts too. A later shape covers
        // an earlier one, as the inner square does the outer.
        std::vector<Shape> expected;
    };
    // A shape lists its kind, left, top, right, bottom, colour and pen width. Fills exclude the
    // right and bottom edges: side 14 from x = 1 ends at 15. An inset of 2 turns 1..15 into 3..13,
    // while on a side of 4 it leaves nothing, so no inner square is drawn. Lines include their
    // end, so a height of 20 ends at 19.
    const std::vector<Case> cases = {
        {"filled square", [](Drawing& d) { d.Square(1, 0, 14, kLime); },
         {{ShapeKind::Fill, 1, 0, 15, 14, kLime, 1}}},
        {"inset square", [](Drawing& d) { d.InsetSquare(1, 0, 14, 2, kLime, kRed); },
         {{ShapeKind::Fill, 1, 0, 15, 14, kLime, 1}, {ShapeKind::Fill, 3, 2, 13, 12, kRed, 1}}},
        {"inset larger than half draws the outer square only",
         [](Drawing& d) { d.InsetSquare(0, 0, 4, 2, kLime, kRed); }, {{ShapeKind::Fill, 0, 0, 4, 4, kLime, 1}}},
        {"circle in square", [](Drawing& d) { d.CircleInSquare(1, 0, 14, 1, kLime, kRed); },
         {{ShapeKind::Fill, 1, 0, 15, 14, kLime, 1}, {ShapeKind::Ellipse, 2, 1, 14, 13, kRed, 1}}},
        {"row frame, middle cell: top and bottom only",
         [](Drawing& d) { d.RowFrame(50, 20, false, false, kBlack, 2); },
         {{ShapeKind::Fill, 0, 0, 50, 2, kBlack, 1}, {ShapeKind::Fill, 0, 18, 50, 20, kBlack, 1}}},
        {"row frame, only cell: all four edges", [](Drawing& d) { d.RowFrame(10, 8, true, true, kRed); },
         {{ShapeKind::Fill, 0, 0, 10, 1, kRed, 1},
          {ShapeKind::Fill, 0, 7, 10, 8, kRed, 1},
          {ShapeKind::Fill, 0, 0, 1, 8, kRed, 1},
          {ShapeKind::Fill, 9, 0, 10, 8, kRed, 1}}},
        {"column lines span the cell's height", [](Drawing& d) { d.ColumnLines({0, 5}, 20, kGray); },
         {{ShapeKind::Line, 0, 0, 0, 19, kGray, 1}, {ShapeKind::Line, 5, 0, 5, 19, kGray, 1}}},
        {"a zero pen still draws one pixel", [](Drawing& d) { d.FrameRect(0, 0, 5, 5, kRed, 0); },
         {{ShapeKind::Frame, 0, 0, 5, 5, kRed, 1}}},
    };
    for (const Case& c : cases) {
        Drawing d;
        c.draw(d);
        EXPECT_EQ(d.shapes, c.expected) << c.what;
    }
}

TEST(UiGrid, PainterShapesReachTheViewAndAFailureDropsThem) {
    Grid g;
    g.OnDrawCell = [](int col, int row, CellView& v) {
        // Drawn before the throw, so cell (2, 2) already holds a shape that the failure has to
        // take back.
        v.Square(1, 0, 14, kLime);
        if (col == 2 && row == 2) throw std::runtime_error("broken painter");
    };
    EXPECT_EQ(g.View(1, 1).shapes.size(), 1u);
    EXPECT_TRUE(g.View(2, 2).shapes.empty());
}

TEST(UiStatusBar, PanelsTextsPaintersAndTheLastPanelStretches) {
    StatusBar bar;
    Changes seen(bar);
    // The last argument marks a panel that the painter draws; the other panel just has text.
    // AddPanel returns the panel's index.
    const int lamp = bar.AddPanel(40, {}, true);
    const int day = bar.AddPanel(100, "Monday");
    EXPECT_EQ(lamp, 0);
    EXPECT_EQ(day, 1);
    EXPECT_EQ(bar.PanelLeft(1), 40);

    bool connected = false;
    // View calls the painter anew each time, so a change of connected shows in the next View
    // without any setter being called.
    bar.OnDrawPanel = [&](int index, PanelView& v) {
        EXPECT_EQ(index, 0);
        v.FrameRect(0, 0, v.width, v.height, connected ? kGreen : kRed, 2);
    };
    PanelView v = bar.View(0);
    ASSERT_EQ(v.shapes.size(), 1u);
    EXPECT_EQ(v.shapes[0].color, kRed);
    EXPECT_EQ(v.height, 19);  // before the renderer tells a height
    connected = true;
    EXPECT_EQ(bar.View(0).shapes[0].color, kGreen);

    // A text panel is not handed to the painter; the last takes the spare width.
    bar.SetBounds(0, 0, 300, 22);
    v = bar.View(1);
    EXPECT_TRUE(v.shapes.empty());
    EXPECT_EQ(v.text, "Monday");
    // The bar is 300 wide and the first panel takes 40, so the last one gets 260 in place of its
    // own 100.
    EXPECT_EQ(v.width, 260);
    EXPECT_EQ(v.height, 22);

    // Taken after SetBounds, so what follows counts changes of text alone. The repeated text and
    // the panel index 5 add nothing.
    const int before = seen.count;
    bar.SetPanelText(1, "Tuesday");
    bar.SetPanelText(1, "Tuesday");
    bar.SetPanelText(5, "nowhere");
    EXPECT_EQ(seen.count, before + 1);
    EXPECT_EQ(bar.PanelText(1), "Tuesday");
    EXPECT_EQ(bar.PanelText(5), "");
    EXPECT_TRUE(bar.View(7).shapes.empty());

    bar.OnDrawPanel = [](int, PanelView& v) {
        v.Line(0, 0, 1, 1, kRed);
        throw std::runtime_error("broken painter");
    };
    EXPECT_TRUE(bar.View(0).shapes.empty());
}

TEST(UiSplitter, DoubleClickAndDragReachTheFormWhileUsable) {
    Splitter s;
    int width = 248;
    std::vector<int> moves;
    // Toggles between 248 and 1, so two double clicks bring the width back and a refused one would
    // show as a changed width.
    s.OnDblClick = [&] { width = width == 248 ? 1 : 248; };
    s.OnMoved = [&](int d) { moves.push_back(d); };
    EXPECT_TRUE(s.DblClick());
    EXPECT_EQ(width, 1);
    EXPECT_TRUE(s.DblClick());
    EXPECT_EQ(width, 248);
    EXPECT_TRUE(s.Drag(-5));
    // The result says that the splitter is usable, not that the handler ran: moves still holds
    // just the -5.
    EXPECT_TRUE(s.Drag(0));  // no movement, no handler
    s.SetEnabled(false);
    EXPECT_FALSE(s.Drag(3));
    EXPECT_FALSE(s.DblClick());
    EXPECT_EQ(moves, std::vector<int>{-5});
    EXPECT_EQ(width, 248);
}

TEST(UiPicture, ImageMustMatchItsSizeAndReadsOutsideAreTransparent) {
    Picture p;
    // Four pixels are needed for 2 by 2 and three are given. The picture stays empty rather than
    // taking part of the data.
    EXPECT_FALSE(p.SetImage(2, 2, {1, 2, 3}));
    EXPECT_EQ(p.ImageWidth(), 0);
    ASSERT_TRUE(p.SetImage(3, 2, {1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(p.PixelAt(0, 0), 1u);
    // Pixels are stored row by row, so (2, 1) is element 1 * 3 + 2 = 5, which holds the value 6.
    EXPECT_EQ(p.PixelAt(2, 1), 6u);
    EXPECT_EQ(p.PixelAt(1, 1), 5u);
    // Each coordinate needs its own check. The point (3, 0) would give element 3, a valid one, and
    // so return the first pixel of the next row.
    for (auto [x, y] : {std::pair{-1, 0}, {3, 0}, {0, 2}, {0, -1}}) EXPECT_EQ(p.PixelAt(x, y), 0u) << x << "," << y;
    // Here -1 * 0 equals the zero pixels given, so comparing the count is not enough and the sign
    // has to be checked as well.
    EXPECT_FALSE(p.SetImage(-1, 0, {}));
    EXPECT_TRUE(p.SetImage(0, 0, {}));
}

TEST(UiButton, CheckStyleButtonTogglesOnEachClickAndIgnoresGroups) {
    Panel bar;
    Button confirm{"AdvGlowButton2"}, other{"Other"};
    bar.Add(confirm);
    bar.Add(other);
    confirm.SetCheckStyle(true);
    // Both buttons get the same group on purpose. An ordinary pair would release each other, but
    // the check style takes precedence for confirm, and its second click raises it again.
    confirm.SetGroupIndex(1);
    other.SetGroupIndex(1);
    int clicks = 0;
    confirm.OnClick = [&] { ++clicks; };
    other.Click();
    EXPECT_TRUE(confirm.Click());
    EXPECT_TRUE(confirm.Down());
    EXPECT_TRUE(confirm.Click());
    EXPECT_FALSE(confirm.Down());
    EXPECT_EQ(clicks, 2);
    confirm.SetEnabled(false);
    EXPECT_FALSE(confirm.Click());
    EXPECT_FALSE(confirm.Down());
    EXPECT_EQ(clicks, 2);
}

TEST(UiDatePicker, DropDownOpensAndAPickClosesItBeforeTheHandler) {
    DatePicker d;
    // Starts as true, so the false expected later proves that the handler ran and found the
    // calendar already closed.
    bool openInHandler = true;
    int drops = 0;
    d.OnDropDown = [&] { ++drops; };
    d.OnChange = [&] { openInHandler = d.DroppedDown(); };
    EXPECT_TRUE(d.DropDown());
    EXPECT_TRUE(d.DroppedDown());
    EXPECT_EQ(drops, 1);
    EXPECT_TRUE(d.Pick(46000));
    EXPECT_FALSE(d.DroppedDown());
    EXPECT_FALSE(openInHandler);

    // Leaving the calendar closes it without a pick; a refused pick keeps it open.
    d.SetMaxDate(46000);
    d.DropDown();
    EXPECT_FALSE(d.Pick(46001));
    EXPECT_TRUE(d.DroppedDown());
    d.CloseUp();
    EXPECT_FALSE(d.DroppedDown());
    d.SetEnabled(false);
    EXPECT_FALSE(d.DropDown());
    EXPECT_FALSE(d.DroppedDown());
}

// Three settings really change and each notifies once; the repeated SetCentred(true) is the fourth
// call and adds nothing.
TEST(UiForm, FrameSettingsNotifyTheRenderer) {
    Form f;
    Changes seen(f);
    EXPECT_EQ(f.GetBorderStyle(), BorderStyle::Sizeable);
    EXPECT_TRUE(f.BorderIcons());
    f.SetBorderStyle(BorderStyle::Single);
    f.SetBorderIcons(false);
    f.SetCentred(true);
    f.SetCentred(true);
    EXPECT_EQ(seen.count, 3);
}
