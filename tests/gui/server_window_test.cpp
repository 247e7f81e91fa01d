// The server's main window rendered offscreen with some clients, log lines,
// thread figures and a card; screenshots of pages "Default", "1", "4" and
// "6" are saved beside the test results and must not be blank.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "gui/renderer.h"
#include "gui_test_support.h"
#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "server/main_window_status.h"
#include "tests/server/main_window_fixture.h"

namespace {

using platform::W;
namespace ui = platform::ui;

// Builds a source from three callbacks: the first yields 1 for whatever it is asked, the second
// copies out the same canned answer and reports success, the third does nothing. The answer is
// captured by value, so it outlives the temporary passed in.
server::StatisticsSource Answering(std::string answer) {
    return {[](std::string_view) -> int64_t { return 1; },
            [answer](int64_t, std::string& a) {
                a = answer;
                return true;
            },
            [](int64_t) {}};
}

struct ServerWindow : ::testing::Test, servertest::MainWindowFixture {
    void SetUp() override {
        // Qt needs its application object before the first widget exists, so this comes ahead of
        // everything the renderer builds.
        guitest::App();
        Create();
        server::MainWindowView& v = View();
        {
            // The card's data is filled under its lock, and the inner block ends the lock before
            // ShowCard runs.
            std::lock_guard<std::mutex> g(form->Card().CardContainerLock);
            TGFDataS& d = form->Card().Data;
            const int32_t m = d.GroupIndex("main");
            d.SetString(m, d.ParamIndex(m, "descorg"), 0, W("ЧОП \"Щит\""));
            d.SetString(m, d.ParamIndex(m, "city"), 0, W("Самара"));
            d.SetString(m, d.ParamIndex(m, "region"), 0, W("Самарская"));
            d.SetString(m, d.ParamIndex(m, "ip"), 0, "192.0.2.10");
        }
        v.ShowCard();
        const int32_t op = AddClient(1, "Petrov");
        form->Clients().Slot(op).MessageCount.store(12);
        AddClient(12, "Adams");
        const int32_t d = AddClient(19, "COM3", 7);
        form->Clients().Slot(d).StatusFlag1.store(1);
        form->Clients().SetStatusText2(d, "COM4");
        AddClient(21, "COM1", 5);
        for (int i = 0; i < 5; ++i) form->AddLogLine(W("Строка журнала ") + std::to_string(i));
        form->Status().SetSource(server::StatusTimer::kDataBase, Answering(servertest::StatisticsAnswer(90'061'001, 4'321, 2, 998, 5, 7)));
        form->Status().SetSource(server::StatusTimer::kSoob, Answering(servertest::StatisticsAnswer(5'000, 8'700, 0, 1000, 3, 3)));
        // Cut to its first 16 bytes, unlike the two full answers above.
        form->Status().SetSource(server::StatusTimer::kTime, Answering(servertest::StatisticsAnswer(1'500, 310, 0, 0, 0, 0).substr(0, 16)));
        form->Status().me();
        // The widgets are built from a form that already holds its data. The width of 860 set
        // below is the one the screenshot test expects, and processEvents lets Qt handle the
        // pending show and resize events before a test clicks or grabs.
        window = renderer.Build(v.Form2);
        v.Form2.Show();
        window->resize(860, 600);
        QApplication::processEvents();
    }
    void TearDown() override {
        // Runs before the fixture's members are destroyed, so the form closes while the renderer
        // is still alive.
        form->FormClose();
    }
    // Shows a page by its button and saves the window's picture.
    QImage Page(ui::Button& button, const std::string& name) {
        // The cast is unchecked: the button passed in must have been rendered as a QPushButton.
        QTest::mouseClick(static_cast<QPushButton*>(renderer.WidgetOf(button)), Qt::LeftButton);
        QApplication::processEvents();
        QImage image = window->grab().toImage();
        image.save(QString::fromStdString(guitest::ScreenshotFolder() + "/server_page_" + name + ".png"));
        return image;
    }
    gui::Renderer renderer;
    QWidget* window = nullptr;
};

TEST_F(ServerWindow, ScreenshotsOfThePagesAreNotBlank) {
    server::MainWindowView& v = View();
    // Each name serves twice: in the picture's file name and as the page that must be active after
    // the click.
    struct Case {
        ui::Button* button;
        const char* name;
    } cases[] = {{&v.AdvGlowButton3, "Default"}, {&v.AdvGlowButton28, "1"}, {&v.AdvGlowButton1, "4"},
                 {&v.AdvGlowButton5, "6"}};
    for (const Case& c : cases) {
        const QImage image = Page(*c.button, c.name);
        EXPECT_EQ(image.width(), 860) << c.name;
        // A blank window would show very few colours.
        EXPECT_GT(guitest::ColourCount(image), 20u) << c.name;
        EXPECT_EQ(v.Notebook1.ActivePageControl()->Name(), c.name);
    }
}

// The same button both starts and ends editing: its first click unlocks the field, its second
// stores the text and locks the field again.
TEST_F(ServerWindow, TheCardIsEditedThroughItsWidgets) {
    server::MainWindowView& v = View();
    Page(v.AdvGlowButton5, "6");
    auto* city = static_cast<QLineEdit*>(renderer.WidgetOf(v.CardEdit(6)));
    EXPECT_EQ(city->text(), QString::fromUtf8("Самара"));
    EXPECT_TRUE(city->isReadOnly());
    QTest::mouseClick(static_cast<QPushButton*>(renderer.WidgetOf(v.AdvGlowButton6)), Qt::LeftButton);
    EXPECT_FALSE(city->isReadOnly());
    EXPECT_TRUE(renderer.WidgetOf(v.AdvGlowButton7)->isVisible());
    // With the old text selected, typing replaces it; otherwise the new city would be mixed with
    // the old one.
    city->selectAll();
    guitest::TypeText(city, QString::fromUtf8("Тольятти"));
    QTest::mouseClick(static_cast<QPushButton*>(renderer.WidgetOf(v.AdvGlowButton6)), Qt::LeftButton);
    EXPECT_EQ(form->Card().CardValue("city"), W("Тольятти"));
    EXPECT_EQ(form->OrgCity(), W("Тольятти"));
    EXPECT_TRUE(city->isReadOnly());
}

}  // namespace
