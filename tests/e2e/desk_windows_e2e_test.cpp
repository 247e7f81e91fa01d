// The desk's windows on Qt's offscreen platform against the real server on
// the demo folder: the password typed into the rendered login form, "Ок"
// clicked, and the main window shows the demo's objects once the tables are
// loaded.  The desk's forms run in this process (a windowed `patroldesk`
// takes its password only from the operator); the server is the real one.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "desk/desk_program.h"
#include "gui/renderer.h"
#include "platform/cp1251.h"
#include "tests/desk/desk_rig.h"
#include "tests/e2e/e2e_support.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/counting_relay.h"

#if defined(MAKE_DEMO_BINARY) && defined(SERVER_BINARY)

namespace {

// Runs the desk's loop and Qt's events until pred holds or ms pass.
bool PumpUntil(platform::EventLoop& loop, const std::function<bool()>& pred, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        loop.ProcessPending();
        QApplication::processEvents();
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

TEST(DeskWindowsE2E, LoginFormLogsInAndTheMainWindowShowsTheDemoObjects) {
    guitest::App();
    e2e::RunningServer server("", "demo");
    testsupport::TempDir deskDir;
    e2e::WriteFile(deskDir / "setup.ini",
                   "[ServerHost]\r\nAddress=127.0.0.1\r\nPort=" + std::to_string(server.clientPort) + "\r\n");

    platform::EventLoop loop;
    loop.AttachToCurrentThread();
    platform::SilentPlayer silent;
    desk::DeskProgram program(loop, deskDir.path(), silent);
    // However the test ends, the loop quits before the program is freed, so
    // that `cl`'s hand-overs return and its thread can be joined.
    struct QuitFirst {
        platform::EventLoop& loop;
        ~QuitFirst() { loop.Quit(); }
    } quitFirst{loop};
    int exitCode = -1;
    program.Main.Exit = [&](int code) { exitCode = code; };
    gui::Renderer renderer;
    QWidget* login = renderer.Build(program.Form1);
    QWidget* main = renderer.Build(program.Form2.Form);
    program.Create();
    ASSERT_TRUE(PumpUntil(loop, [&] { return login->isVisible(); }, 5000));

    QWidget* edit = renderer.WidgetOf(program.Form1.MaskEdit1);
    auto* ok = dynamic_cast<QAbstractButton*>(renderer.WidgetOf(program.Form1.AdvGlowButton1));
    ASSERT_TRUE(edit && ok);
    edit->setFocus();
    guitest::TypeText(edit, "demo");
    QApplication::processEvents();
    EXPECT_EQ(program.Form1.MaskEdit1.Text(), "demo");
    QTest::mouseClick(ok, Qt::LeftButton);

    // Loaded: the main window shows, the login form hides, and the objects
    // list fills from the server's "mvd".
    const bool shown = PumpUntil(loop, [&] {
        return main->isVisible() && !program.Form2.Objects.Rows.empty();
    }, 30000);
    ASSERT_TRUE(shown) << "login: " << platform::Cp1251ToUtf8(program.Form1.Label1.Caption()) << "\n"
                       << server.Log();
    EXPECT_FALSE(login->isVisible());
    EXPECT_EQ(program.Form2.LampColor(), platform::ui::kGreen);
    std::set<std::string> names;
    for (int r = 1; r <= static_cast<int>(program.Form2.Objects.Rows.size()); ++r)
        names.insert(platform::Cp1251ToUtf8(program.Form2.Objects.AdvStringGrid2.View(3, r).Text()));
    EXPECT_FALSE(names.count(""));
    std::size_t records = 0;
    {
        std::lock_guard<tables::TableLock> g(program.Main.TableLock());
        auto mvd = program.Main.Tables.Find("mvd");
        EXPECT_TRUE(mvd);
        if (mvd) records = static_cast<size_t>(mvd->Count());
    }
    EXPECT_EQ(program.Form2.Objects.Rows.size(), records);
    EXPECT_EQ(platform::Cp1251ToUtf8(program.Form2.Objects.AdvGlowButton20.Caption()),
              "Все-" + std::to_string(records));
    main->grab().toImage().save(QString::fromStdString(guitest::ScreenshotFolder() + "/desk_demo.png"));

    loop.Quit();
    program.Stop();
    EXPECT_EQ(exitCode, -1);
}

#if defined(DESK_BINARY)
// The real program with its windows on the offscreen platform: the piped
// password is typed into its login form; once the tables are loaded it
// polls (seen by a relay that passes everything through to the server),
// and SIGTERM ends it with 0.
TEST(DeskWindowsE2E, TheWindowedProgramOnTheOffscreenPlatformLogsInAndLoads) {
    e2e::RunningServer server("", "demo");
    testsupport::CountingRelay relay(server.clientPort);
    testsupport::TempDir deskDir;
    e2e::WriteFile(deskDir / "setup.ini",
                   "[ServerHost]\r\nAddress=127.0.0.1\r\nPort=" + std::to_string(relay.port) + "\r\n");
    e2e::Process desk({DESK_BINARY, "--workdir", deskDir.path()},
                      {"QT_QPA_PLATFORM=offscreen", "SDL_AUDIODRIVER=dummy"}, "demo\n");
    const bool polling = desk_test::WaitFor([&] { return relay.polls > 0; }, 30000);
    EXPECT_TRUE(polling) << desk.Output() << "\n" << server.Log();
    EXPECT_EQ(relay.tableLists, 1);
    EXPECT_EQ(desk.Output().find("running headless"), std::string::npos) << desk.Output();
    desk.Signal(SIGTERM);
    ASSERT_TRUE(desk.Wait(10000)) << desk.Output();
    EXPECT_EQ(desk.ExitCode(), 0) << desk.Output();
}
#endif

}  // namespace

#endif
