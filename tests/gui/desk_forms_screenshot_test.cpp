// Screenshots of the desk's login form and of its splash while loading, on
// the offscreen platform: sizes, and pixels where the models put the edit's
// masked password, the status text, the picture, the white step text and
// the progress.  The pictures are saved beside the test results.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <fstream>

#include "desk/desk_program.h"
#include "gui/renderer.h"
#include "gui_test_support.h"
#include "platform/cp1251.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::W;

// Pixels of a rectangle darker than the given lightness (text, masks).
int DarkPixels(const QImage& image, const QRect& r, int below = 110) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (QColor(image.pixel(x, y)).lightness() < below) ++n;
    return n;
}

int WhitePixels(const QImage& image, const QRect& r) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (QColor(image.pixel(x, y)).lightness() > 220) ++n;
    return n;
}

struct DeskForms : ::testing::Test {
    void SetUp() override {
        guitest::App();
        std::ofstream(dir / "setup.ini", std::ios::binary) << "[ServerHost]\r\nAddress=127.0.0.1\r\nPort=1\r\n";
        program.Main.Exit = [](int) {};
        renderer.Build(program.Form1);
        renderer.Build(program.Form3);
        program.Create(false);
        QApplication::processEvents();
    }
    QImage Shot(platform::ui::Form& form, const char* name) {
        QImage image = renderer.WidgetOf(form)->grab().toImage();
        image.save(QString::fromStdString(guitest::ScreenshotFolder() + "/" + name + ".png"));
        return image;
    }
    testsupport::TempDir dir;
    platform::EventLoop loop;
    platform::SilentPlayer player;
    desk::DeskProgram program{loop, dir.path() + "/", player};
    gui::Renderer renderer;
};

TEST_F(DeskForms, TheLoginFormShowsTheMaskedPasswordAndTheStatus) {
    QWidget* window = renderer.WidgetOf(program.Form1);
    ASSERT_TRUE(window->isVisible());
    auto* edit = dynamic_cast<QLineEdit*>(renderer.WidgetOf(program.Form1.MaskEdit1));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit->maxLength(), 127);
    const QRect editRect = edit->geometry().adjusted(4, 4, -4, -4);
    const QRect status = renderer.WidgetOf(program.Form1.Label1)->geometry();
    const QImage empty = Shot(program.Form1, "desk_login_empty");
    EXPECT_EQ(empty.size(), QSize(227, 106));
    EXPECT_EQ(DarkPixels(empty, editRect), 0);
    EXPECT_EQ(DarkPixels(empty, status), 0);

    guitest::TypeText(edit, QString::fromUtf8("секрет"));
    QTest::keyClick(edit, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(program.Main.Password, W("секрет"));
    EXPECT_FALSE(renderer.WidgetOf(program.Form1.AdvGlowButton1)->isEnabled());
    const QImage typed = Shot(program.Form1, "desk_login");
    EXPECT_GT(DarkPixels(typed, editRect), 10);   // the mask characters
    EXPECT_GT(DarkPixels(typed, status), 10);     // "Соединение"
    // The status is centred: as much of it left of the middle as right.
    const int middle = status.center().x();
    const int left = DarkPixels(typed, QRect(status.left(), status.top(), middle - status.left(), status.height()));
    const int right = DarkPixels(typed, QRect(middle, status.top(), status.right() - middle, status.height()));
    EXPECT_GT(left, 0);
    EXPECT_GT(right, 0);
}

TEST_F(DeskForms, TheSplashShowsThePictureTheStepAndTheProgress) {
    program.Main.StartLoader();
    program.Main.LoaderTick();  // asks for the texts
    program.SplashText(W("Загрузка базы - mvd"));
    program.Main.ShowProgress(8, 4);
    QApplication::processEvents();
    QWidget* window = renderer.WidgetOf(program.Form3);
    ASSERT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(window->mask().isEmpty());  // cut to the picture's outline
    EXPECT_FALSE(window->mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(window->mask().contains(QPoint(232, 164)));

    const QImage shot = Shot(program.Form3, "desk_splash");
    EXPECT_EQ(shot.size(), QSize(464, 329));
    // The picture: blue, deeper at the top than at the bottom.
    const QColor top(shot.pixel(232, 20)), bottom(shot.pixel(232, 250));
    EXPECT_GT(top.blue(), top.red() + 40);
    EXPECT_GT(bottom.blue(), top.blue());
    // The step in white over the picture.
    const QRect label = renderer.WidgetOf(program.Form3.Label1)->geometry();
    EXPECT_GT(WhitePixels(shot, label), 20);
    auto* bar = dynamic_cast<QProgressBar*>(renderer.WidgetOf(program.Form3.AdvProgress1));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->maximum(), 8);
    EXPECT_EQ(bar->value(), 4);

    // Loaded (a server with no tables): the splash goes.
    {
        std::lock_guard<tables::TableLock> g(program.Main.TableLock());
        program.Main.TextsLoaded = true;
    }
    program.Main.LoaderTick();
    {
        std::lock_guard<tables::TableLock> g(program.Main.TableLock());
        program.Main.TableListReceived = true;
    }
    program.Main.LoaderTick();
    QApplication::processEvents();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(renderer.WidgetOf(program.Form1)->isVisible());
}

}  // namespace
