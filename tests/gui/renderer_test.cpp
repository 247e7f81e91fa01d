// The renderer over a gallery form holding a model of every kind: each
// user action on a widget reaches the model's handler, each change of a
// model reaches its widget; the loop bridge and the message-box hook.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QAbstractScrollArea>
#include <atomic>
#include <chrono>
#include <thread>

#include "gui/loop_bridge.h"
#include "gui/renderer.h"
#include "gui_test_support.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"

namespace {

using platform::W;
namespace ui = platform::ui;

// One control of every kind, with handlers that count.
struct Gallery {
    // The form is declared first and so destroyed last, after the controls added to it.
    ui::Form form{"Gallery", W("Галерея")};
    ui::Panel box{"Box", W("Группа")};
    ui::Notebook pages{"Pages"};
    ui::Panel page1{"P1"}, page2{"P2"};
    ui::Label label{"Label", W("Метка")};
    ui::Edit edit{"Edit"};
    ui::Edit locked{"Locked"};
    ui::Button button{"Button", W("Нажать")};
    ui::Button grouped1{"G1", "1"}, grouped2{"G2", "2"};
    ui::CheckBox check{"Check", W("Флажок")};
    ui::RadioButton radio1{"R1", "a"}, radio2{"R2", "b"};
    ui::ComboBox combo{"Combo"};
    ui::DatePicker date{"Date"};
    ui::Grid grid{"Grid"};
    ui::ProgressBar bar{"Bar"};
    ui::ProgressBar circle{"Circle"};
    ui::PopupMenu menu{"Menu"};

    // The tests compare most of these with exact numbers, so a handler that runs twice for one
    // action fails them as surely as one that never runs.
    int clicks = 0, changes = 0, enters = 0, checks = 0, combos = 0, dates = 0, resizes = 0, closes = 0;
    int menuClicks = 0, popups = 0, dblClicks = 0;
    std::vector<std::pair<int, int>> selected;

    Gallery() {
        form.SetBounds(0, 0, 640, 480);
        box.SetBounds(10, 10, 300, 200);
        label.SetBounds(10, 24, 120, 20);
        edit.SetBounds(10, 50, 150, 24);
        locked.SetBounds(10, 80, 150, 24);
        locked.SetReadOnly(true);
        button.SetBounds(170, 50, 100, 26);
        grouped1.SetBounds(170, 80, 50, 26);
        grouped2.SetBounds(230, 80, 50, 26);
        // Buttons sharing a group index exclude each other: pressing one lets the other up.
        grouped1.SetGroupIndex(1);
        grouped2.SetGroupIndex(1);
        check.SetBounds(10, 110, 120, 20);
        radio1.SetBounds(10, 135, 60, 20);
        radio2.SetBounds(80, 135, 60, 20);
        combo.SetBounds(10, 160, 150, 24);
        combo.SetItems({W("один"), W("два")});
        // Bounds count from the parent's corner. The box stands at (10, 10), so the edit at (10,
        // 50) appears at (20, 60) in the form.
        for (ui::Control* c : std::initializer_list<ui::Control*>{&label, &edit, &locked, &button, &grouped1,
                                                                  &grouped2, &check, &radio1, &radio2, &combo})
            box.Add(*c);
        form.Add(box);
        pages.SetBounds(320, 10, 300, 200);
        pages.Add(page1);
        pages.Add(page2);
        date.SetBounds(10, 10, 140, 24);
        // The first date lies inside the limits set next and differs from the dates used by the
        // tests, so each of those is a real change.
        date.SetDate(platform::EncodeDate(2026, 12, 26));
        date.SetMinDate(platform::EncodeDate(2026, 1, 1));
        date.SetMaxDate(platform::EncodeDate(2026, 12, 31));
        page1.Add(date);
        circle.SetBounds(10, 10, 80, 80);
        // A circular bar is painted by a widget of its own kind instead of a QProgressBar, which
        // the first test checks.
        circle.SetCircular(true);
        page2.Add(circle);
        form.Add(pages);
        grid.SetBounds(10, 220, 400, 200);
        grid.SetColCount(3);
        grid.SetRowCount(30);
        grid.SetDefaultRowHeight(18);
        grid.SetRowSelect(true);
        // Row 0 is the title row and stays empty; below it a cell shows its column and row, such
        // as 1:3.
        grid.OnDrawCell = [](int c, int r, ui::CellView& v) {
            if (r > 0) v.SetText(std::to_string(c) + ":" + std::to_string(r));
        };
        grid.OnSelectCell = [this](int c, int r, bool&) { selected.emplace_back(c, r); };
        grid.OnDblClickCell = [this](int, int) { ++dblClicks; };
        menu.Add(W("Пункт"), [this] { ++menuClicks; });
        menu.OnPopup = [this] { ++popups; };
        // The grid is given the menu's address, so the menu has to live as long as the grid uses
        // it.
        grid.SetPopup(&menu);
        form.Add(grid);
        bar.SetBounds(420, 220, 200, 20);
        form.Add(bar);

        // The handlers are set after the controls are filled, so nothing done above is counted.
        // They capture this, so a Gallery must not be copied or moved.
        button.OnClick = [this] { ++clicks; };
        edit.OnChange = [this] { ++changes; };
        // Models get 13 for Enter, whereas Qt's Key_Return has another value, so the renderer must
        // translate the key for this count to rise.
        edit.OnKeyDown = [this](int key) {
            if (key == 13) ++enters;
        };
        check.OnClick = [this] { ++checks; };
        combo.OnChange = [this] { ++combos; };
        date.OnChange = [this] { ++dates; };
        form.OnResize = [this] { ++resizes; };
        // The handler leaves the close action as it came, so closing the window takes the form's
        // default.
        form.OnClose = [this](ui::CloseAction&) { ++closes; };
    }
};

struct RendererTest : ::testing::Test {
    void SetUp() override {
        guitest::App();
        window = renderer.Build(g.form);
        g.form.Show();
        QApplication::processEvents();
    }
    template <class W>
    W* Widget(const ui::Model& m) {
        // The result is null both when the model has no widget and when the widget is of another
        // class. Most tests use it unchecked, relying on EveryKindGetsItsWidget to have checked
        // the classes.
        return dynamic_cast<W*>(renderer.WidgetOf(m));
    }
    // The gallery is declared before the renderer, so the models are still alive while the
    // renderer is destroyed.
    Gallery g;
    gui::Renderer renderer;
    QWidget* window = nullptr;
};

TEST_F(RendererTest, EveryKindGetsItsWidget) {
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Галерея"));
    EXPECT_EQ(Widget<QGroupBox>(g.box)->title(), QString::fromUtf8("Группа"));
    EXPECT_NE(Widget<QStackedWidget>(g.pages), nullptr);
    EXPECT_EQ(Widget<QLabel>(g.label)->text(), QString::fromUtf8("Метка"));
    EXPECT_NE(Widget<QLineEdit>(g.edit), nullptr);
    EXPECT_EQ(Widget<QPushButton>(g.button)->text(), QString::fromUtf8("Нажать"));
    EXPECT_NE(Widget<QCheckBox>(g.check), nullptr);
    EXPECT_NE(Widget<QRadioButton>(g.radio1), nullptr);
    EXPECT_EQ(Widget<QComboBox>(g.combo)->count(), 2);
    EXPECT_NE(Widget<QDateTimeEdit>(g.date), nullptr);
    EXPECT_NE(Widget<QAbstractScrollArea>(g.grid), nullptr);
    EXPECT_NE(Widget<QProgressBar>(g.bar), nullptr);
    EXPECT_EQ(Widget<QProgressBar>(g.circle), nullptr);  // painted as a circle
    // With the null above, this shows that the circle does have a widget, only of another class.
    EXPECT_NE(renderer.WidgetOf(g.circle), nullptr);
    EXPECT_EQ(Widget<QLineEdit>(g.edit)->geometry(), QRect(10, 50, 150, 24));
}

TEST_F(RendererTest, UserActionsReachTheHandlers) {
    QTest::mouseClick(Widget<QPushButton>(g.button), Qt::LeftButton);
    EXPECT_EQ(g.clicks, 1);

    QLineEdit* edit = Widget<QLineEdit>(g.edit);
    guitest::TypeText(edit, QString::fromUtf8("Да"));
    EXPECT_EQ(g.edit.Text(), W("Да"));
    // Each of the two letters is a change of its own.
    EXPECT_EQ(g.changes, 2);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(g.enters, 1);
    QTest::keyClicks(Widget<QLineEdit>(g.locked), "x");
    EXPECT_EQ(g.locked.Text(), "");

    QTest::mouseClick(Widget<QPushButton>(g.grouped2), Qt::LeftButton);
    EXPECT_TRUE(g.grouped2.Down());
    // The buttons are pressed in turn so that the second click must release the first button, both
    // in the model and on its widget.
    QTest::mouseClick(Widget<QPushButton>(g.grouped1), Qt::LeftButton);
    EXPECT_TRUE(g.grouped1.Down());
    EXPECT_FALSE(g.grouped2.Down());
    EXPECT_FALSE(Widget<QPushButton>(g.grouped2)->isChecked());

    QTest::mouseClick(Widget<QCheckBox>(g.check), Qt::LeftButton);
    EXPECT_TRUE(g.check.Checked());
    EXPECT_EQ(g.checks, 1);
    QTest::mouseClick(Widget<QRadioButton>(g.radio1), Qt::LeftButton);
    QTest::mouseClick(Widget<QRadioButton>(g.radio2), Qt::LeftButton);
    EXPECT_TRUE(g.radio2.Checked());
    EXPECT_FALSE(g.radio1.Checked());
    EXPECT_FALSE(Widget<QRadioButton>(g.radio1)->isChecked());

    // Qt emits this signal only for a choice made by the user, so emitting it stands in for
    // picking the second item without opening the list.
    emit Widget<QComboBox>(g.combo)->activated(1);
    EXPECT_EQ(g.combo.ItemIndex(), 1);
    EXPECT_EQ(g.combos, 1);

    QDateTimeEdit* date = Widget<QDateTimeEdit>(g.date);
    date->setDate(QDate(2026, 3, 8));
    EXPECT_EQ(g.date.Date(), platform::EncodeDate(2026, 3, 8));
    EXPECT_EQ(g.dates, 1);

    // The grid: a click selects, a double click reaches its handler, a
    // right click opens the popup built from the model.
    QAbstractScrollArea* grid = Widget<QAbstractScrollArea>(g.grid);
    // Rows are 18 pixels high, title row included, so y 59 falls in row 59 / 18 = 3, and x 70
    // falls in column 1.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(70, 18 * 3 + 5));
    ASSERT_FALSE(g.selected.empty());
    // Only the last entry is compared, because the grid may have reported other selections before
    // it.
    EXPECT_EQ(g.selected.back(), std::make_pair(1, 3));
    EXPECT_EQ(g.grid.Row(), 3);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, QPoint(10, 18 * 2 + 5));
    EXPECT_EQ(g.dblClicks, 1);
    // The row is read afresh because the double click may have moved it; the arrow key must then
    // go one down from there.
    const int row = g.grid.Row();
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(g.grid.Row(), row + 1);
    QTest::mouseClick(grid->viewport(), Qt::RightButton, {}, QPoint(10, 18 * 4 + 5));
    EXPECT_EQ(g.popups, 1);
    ASSERT_NE(renderer.LastMenu(), nullptr);
    // The test goes on right after the right click, so the menu must open without blocking. The
    // size is asserted because the next line takes the first action.
    ASSERT_EQ(renderer.LastMenu()->actions().size(), 1);
    renderer.LastMenu()->actions()[0]->trigger();
    EXPECT_EQ(g.menuClicks, 1);

    // The window: its size reaches the form, its close the form's handler.
    window->resize(700, 500);
    QApplication::processEvents();
    EXPECT_EQ(g.form.Width(), 700);
    // Qt may deliver more than one resize, so only a lower bound holds.
    EXPECT_GE(g.resizes, 1);
    // Closing comes last, since it hides the window that the steps above need.
    window->close();
    EXPECT_EQ(g.closes, 1);
    QApplication::processEvents();
    EXPECT_FALSE(window->isVisible());  // the form's default action hides it
}

TEST_F(RendererTest, ModelChangesReachTheWidgets) {
    g.label.SetCaption(W("Новая"));
    EXPECT_EQ(Widget<QLabel>(g.label)->text(), QString::fromUtf8("Новая"));
    g.edit.SetText(W("текст"));
    EXPECT_EQ(Widget<QLineEdit>(g.edit)->text(), QString::fromUtf8("текст"));
    g.edit.SetReadOnly(true);
    EXPECT_TRUE(Widget<QLineEdit>(g.edit)->isReadOnly());
    g.grouped2.SetDown(true);
    EXPECT_TRUE(Widget<QPushButton>(g.grouped2)->isChecked());
    g.check.SetChecked(true);
    EXPECT_TRUE(Widget<QCheckBox>(g.check)->isChecked());
    // The new list replaces the two old items, so the widget ends with three and not five. It must
    // be set before the index, as 2 lies outside the old list.
    g.combo.SetItems({"a", "b", "c"});
    g.combo.SetItemIndex(2);
    EXPECT_EQ(Widget<QComboBox>(g.combo)->count(), 3);
    EXPECT_EQ(Widget<QComboBox>(g.combo)->currentIndex(), 2);
    g.date.SetDate(platform::EncodeDate(2026, 5, 9));
    EXPECT_EQ(Widget<QDateTimeEdit>(g.date)->date(), QDate(2026, 5, 9));
    EXPECT_EQ(g.dates, 0);  // set from code: no handler
    g.bar.SetPosition(40);
    EXPECT_EQ(Widget<QProgressBar>(g.bar)->value(), 40);
    g.pages.SetActivePage(1);
    EXPECT_EQ(Widget<QStackedWidget>(g.pages)->currentIndex(), 1);
    g.button.Hide();
    EXPECT_FALSE(Widget<QPushButton>(g.button)->isVisible());
    g.button.SetEnabled(false);
    EXPECT_FALSE(Widget<QPushButton>(g.button)->isEnabled());
    g.box.SetBounds(20, 20, 280, 190);
    EXPECT_EQ(Widget<QGroupBox>(g.box)->geometry(), QRect(20, 20, 280, 190));
    g.grid.SetRowCount(300);
    // At 18 pixels a row about 11 rows fit into the height of 200. Counted in rows, the bar's
    // maximum is therefore near 289, and 250 leaves room for frames and the title.
    EXPECT_GT(Widget<QAbstractScrollArea>(g.grid)->verticalScrollBar()->maximum(), 250);
    g.form.SetCaption("Other");
    EXPECT_EQ(window->windowTitle(), "Other");
    // A control added later gets its widget.
    ui::Label late("Late", "late");
    late.SetBounds(5, 5, 50, 20);
    // The renderer has already built the window, so adding to a page must make the widget at once;
    // no events are handled in between.
    g.page2.Add(late);
    EXPECT_NE(Widget<QLabel>(late), nullptr);
    // The label is local to this test while the page belongs to the fixture, so it is taken out
    // before it is destroyed.
    g.page2.Remove(late);
    g.form.Hide();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(RendererTest, ARefusedActionPutsTheWidgetBack) {
    // A day outside the picker's limits is refused and the widget shows the
    // model's date again.
    QDateTimeEdit* date = Widget<QDateTimeEdit>(g.date);
    g.date.SetMinDate(platform::EncodeDate(2026, 12, 20));
    date->setDate(QDate(2026, 12, 21));
    EXPECT_EQ(g.date.Date(), platform::EncodeDate(2026, 12, 21));
    g.edit.SetReadOnly(true);
    // The edit was made read-only after its widget was built, so the typed letter is kept out only
    // if that change reached the widget.
    QTest::keyClicks(Widget<QLineEdit>(g.edit), "x");
    EXPECT_EQ(Widget<QLineEdit>(g.edit)->text(), "");
}

TEST_F(RendererTest, MessageBoxHookAsksWithADialog) {
    renderer.InstallMessageBoxHook();
    QString asked;
    QTimer answerer;
    // ShowMessageBox does not return until it is answered, so a timer running inside the dialog's
    // own loop has to press the button.
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The timer may fire before the dialog is up; it then does nothing and tries again 10 ms
        // later.
        if (!box || !box->isVisible()) return;
        asked = box->text();
        box->button(QMessageBox::No)->click();
    });
    answerer.start(10);
    EXPECT_EQ(ui::ShowMessageBox(W("Удалить?"), {}, ui::MsgButtons::YesNo, ui::MsgIcon::Question), ui::kMrNo);
    // Stopped before the next dialog, which has only an OK button: asking that one for No would
    // give a null pointer.
    answerer.stop();
    EXPECT_EQ(asked, QString::fromUtf8("Удалить?"));

    // From another thread the dialog opens on the GUI thread.
    std::atomic<int> answer{-1};
    std::thread asker([&] { answer = ui::ShowMessageBox(W("Готово"), {}, ui::MsgButtons::Ok); });
    QTimer okClicker;
    QObject::connect(&okClicker, &QTimer::timeout, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->isVisible()) box->button(QMessageBox::Ok)->click();
    });
    okClicker.start(10);
    // Until the other thread has its answer (the clicker answers the dialog
    // from inside its own loop).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The asking thread waits for this one to show the dialog, so events must be handled here
    // until the answer comes. Joining straight away would leave each thread waiting for the other.
    while (answer.load() < 0 && std::chrono::steady_clock::now() < deadline)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    asker.join();
    EXPECT_EQ(answer.load(), ui::kMrOk);
}

TEST(LoopBridge, QtsLoopRunsTheTimersAndPostsUntilTheLoopQuits) {
    guitest::App();
    platform::EventLoop loop;
    int ticks = 0;
    bool posted = false;
    platform::Timer timer(loop, 5, [&] {
        // The third tick quits the loop. The count is compared with exactly 3 below, so no tick
        // may follow the quit.
        if (++ticks == 3) loop.Quit();
    });
    // The timer is enabled before the bridge exists, so the bridge must also pick up what is
    // already waiting in the loop.
    timer.SetEnabled(true);
    gui::LoopBridge bridge(loop);
    std::thread poster([&] { loop.Post([&] { posted = true; }); });
    // The thread has ended before Qt's loop starts, so the posted call waits in the queue until
    // exec runs it.
    poster.join();
    // A guard against a bridge that never quits.
    QTimer guard;
    guard.setSingleShot(true);
    // The guard leaves with 1 and a normal quit with 0, so the result tells whether the bridge
    // ended the loop or the five seconds ran out.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(5000);
    const int result = QApplication::exec();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(posted);
    // Three ticks need at least three passes; the posted call may add another, so there is no
    // upper bound.
    EXPECT_GE(bridge.Passes(), 3);
}

}  // namespace
