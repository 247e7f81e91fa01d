// The login form, the splash and the program's forms without a display:
// "Ок" and Enter hand the password over and let `cl` connect, "Отмена"
// ends the program, the edit takes at most 127 characters, and the loader
// shows the splash with its steps and progress, then the main window in
// place of both.  `cl` is not started: what it would do is driven here.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "desk/desk_program.h"
#include "platform/cp1251.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::W;

// Runs the desk program in a temporary folder, steered by clicks, key presses and direct calls in
// place of the network thread. The constructor writes setup.ini and replaces Exit before Create,
// so Create already finds both, and exit codes collect in `exits` for the tests to read. `program`
// is built from `loop`, `player` and the folder's path, so those members must stay declared above
// it. The login tests follow the typed password from the edit to Main.Password and watch
// Net.AutoConnect as the sign of a connection attempt. The splash test plays the loader's stages
// by setting the shared table state under TableLock and calling LoaderTick after each change.
struct Program {
    Program() {
        std::ofstream(dir / "setup.ini", std::ios::binary) << "[ServerHost]\r\nAddress=127.0.0.1\r\nPort=1\r\n";
        program.Main.Exit = [this](int code) { exits.push_back(code); };
        program.Create(false);
    }
    testsupport::TempDir dir;
    platform::EventLoop loop;
    platform::SilentPlayer player;
    desk::DeskProgram program{loop, dir.path() + "/", player};
    std::vector<int> exits;
};

// Key 13 is Enter and must leave the same state as the click: AutoConnect set, the button
// disabled, the caption changed and the password copied to Main. Key 65 is the counterexample: the
// edit holds text, yet Main.Password stays empty, so typing alone hands nothing over.
TEST(LoginForm, EnterInThePasswordEditDoesWhatOkDoes) {
    struct Case {
        const char* what;
        std::function<void(desk::TForm1&)> act;
        bool connects;
    };
    const std::vector<Case> cases = {
        {"Ок clicked", [](desk::TForm1& f) { f.AdvGlowButton1.Click(); }, true},
        {"Enter in the edit", [](desk::TForm1& f) { f.MaskEdit1.PressKey(13); }, true},
        {"another key", [](desk::TForm1& f) { f.MaskEdit1.PressKey(65); }, false},
    };
    for (const Case& c : cases) {
        // A new program for each case, because a connecting case leaves the button disabled and
        // AutoConnect set.
        Program p;
        desk::TForm1& f = p.program.Form1;
        ASSERT_TRUE(f.Visible()) << c.what;
        ASSERT_TRUE(f.MaskEdit1.Type(W("пароль"))) << c.what;
        c.act(f);
        EXPECT_EQ(p.program.Net.AutoConnect(), c.connects) << c.what;
        EXPECT_EQ(f.AdvGlowButton1.Enabled(), !c.connects) << c.what;
        EXPECT_EQ(f.Label1.Caption(), c.connects ? W("Соединение") : std::string()) << c.what;
        EXPECT_EQ(p.program.Main.Password, c.connects ? W("пароль") : std::string()) << c.what;
        EXPECT_TRUE(p.exits.empty()) << c.what;
    }
}

TEST(LoginForm, RefusalOrNoConnectionEnablesOkAgainAndEnterRetries) {
    Program p;
    desk::TForm1& f = p.program.Form1;
    f.MaskEdit1.Type("x");
    f.MaskEdit1.PressKey(13);
    // While connecting, Enter does not start over.
    f.MaskEdit1.PressKey(13);
    EXPECT_FALSE(f.AdvGlowButton1.Enabled());
    p.program.Main.ShowAccessDenied();
    EXPECT_EQ(f.Label1.Caption(), W("Пользователь не найден"));
    EXPECT_TRUE(f.AdvGlowButton1.Enabled());
    // The second failure is reported without a retry in between, so its text must replace the
    // refusal's. AutoConnect is read after both, which shows that it ends up off but not which
    // call cleared it. The Enter that follows must set it again, which also proves that the form
    // left its connecting state.
    p.program.Main.ShowNoConnection();
    EXPECT_EQ(f.Label1.Caption(), W("Связь с сервером отсутствует"));
    EXPECT_FALSE(p.program.Net.AutoConnect());
    f.MaskEdit1.PressKey(13);
    EXPECT_TRUE(p.program.Net.AutoConnect());
    EXPECT_EQ(f.Label1.Caption(), W("Соединение"));
}

// Cancel is pressed during a connection attempt, so it has to clear AutoConnect as well as exit
// and hide the form.
TEST(LoginForm, CancelEndsTheProgramAtOnce) {
    Program p;
    desk::TForm1& f = p.program.Form1;
    f.MaskEdit1.PressKey(13);
    ASSERT_TRUE(p.program.Net.AutoConnect());
    EXPECT_TRUE(f.AdvGlowButton20.Click());
    EXPECT_FALSE(p.program.Net.AutoConnect());
    // This must be an ASSERT, since front() on an empty vector is undefined. Just the first exit
    // code is compared, so a further Exit call would not fail the test.
    ASSERT_FALSE(p.exits.empty());
    EXPECT_EQ(p.exits.front(), 0);
    EXPECT_EQ(f.ModalResult(), platform::ui::kMrCancel);
    EXPECT_FALSE(f.Visible());
}

TEST(LoginForm, ClosingTheMainFormEndsTheProgram) {
    Program p;
    EXPECT_EQ(p.program.Form1.Close(), platform::ui::CloseAction::Free);
    // Comparing the whole vector demands exactly one Exit call, with code 0.
    EXPECT_EQ(p.exits, std::vector<int>{0});
}

TEST(LoginForm, TheEditTakesAtMost127TypedCharacters) {
    // The lengths lie just below, at and just above the limit, plus one far beyond it: 126 stays
    // 126, while 127, 128 and 300 all give 127.
    for (size_t typed : {size_t{126}, size_t{127}, size_t{128}, size_t{300}}) {
        Program p;
        desk::TForm1& f = p.program.Form1;
        // Type returns true even when it drops the excess, so the cut shows in the text's size and
        // not in the result.
        ASSERT_TRUE(f.MaskEdit1.Type(std::string(typed, 'a'))) << typed;
        EXPECT_EQ(f.MaskEdit1.Text().size(), std::min<size_t>(typed, 127)) << typed;
        f.AdvGlowButton1.Click();
        EXPECT_EQ(p.program.Main.Password.size(), std::min<size_t>(typed, 127)) << typed;
    }
}

TEST(LoginForm, ThePasswordEditComesFirstInTheTabOrder) {
    Program p;
    const platform::ui::Control* first = nullptr;
    // The order of Controls() stands for the tab order. Labels and other kinds are passed over,
    // and the search stops at the first edit or button. If there is neither, `first` stays null
    // and the comparison below fails without dereferencing it.
    for (const platform::ui::Control* c : p.program.Form1.Controls())
        if (c->GetKind() == platform::ui::Kind::Edit || c->GetKind() == platform::ui::Kind::Button) {
            first = c;
            break;
        }
    EXPECT_EQ(first, &p.program.Form1.MaskEdit1);
    EXPECT_EQ(p.program.Form1.MaskEdit1.PasswordChar(), '*');
}

TEST(Splash, TheLoaderShowsItsStepsAndProgressThenTheMainWindowTakesOver) {
    Program p;
    desk::DeskMain& m = p.program.Main;
    desk::TForm3& splash = p.program.Form3;
    EXPECT_EQ(splash.Label1.Caption(), W("Загрузка"));
    EXPECT_FALSE(splash.Visible());

    m.StartLoader();
    EXPECT_TRUE(splash.Visible());
    m.LoaderTick();
    EXPECT_EQ(splash.Label1.Caption(), W("Загрузка строк ресурсов"));
    m.ShowProgress(8, 3);  // a message of 8 chunks, the third in
    EXPECT_EQ(splash.AdvProgress1.Max(), 8);
    EXPECT_EQ(splash.AdvProgress1.Position(), 3);

    {
        // Stands in for the network side: the texts have arrived, and one table, "mvd", has one
        // load job of the same name. The lock covers just the changes and is released before the
        // next LoaderTick.
        std::lock_guard<tables::TableLock> g(m.TableLock());
        m.TextsLoaded = true;
        m.Tables.CreateFromList("mvd\r\n");
        desk::LoadJob job;
        job.Name = "mvd";
        job.Caption = W("Загрузка базы - mvd");
        m.Jobs.push_back(job);
    }
    m.LoaderTick();
    {
        std::lock_guard<tables::TableLock> g(m.TableLock());
        // With the table list marked as received, the next tick moves on to the job and shows its
        // caption. The job's Done is still unset, so the splash must stay and the main window must
        // remain hidden.
        m.TableListReceived = true;
    }
    m.LoaderTick();
    EXPECT_EQ(splash.Label1.Caption(), W("Загрузка базы - mvd"));
    EXPECT_TRUE(splash.Visible());
    EXPECT_FALSE(p.program.Form2.Form.Visible());

    {
        std::lock_guard<tables::TableLock> g(m.TableLock());
        // The only job is now done, so the next tick has nothing left to wait for and swaps the
        // splash for the main window.
        m.Jobs.front().Done = 1;
    }
    m.LoaderTick();
    EXPECT_FALSE(splash.Visible());
    EXPECT_FALSE(p.program.Form1.Visible());
    EXPECT_TRUE(p.program.Form2.Form.Visible());

    // A connection lost after loading brings the login form back, the main
    // window hidden.
    m.ReturnToLogin();
    EXPECT_TRUE(p.program.Form1.Visible());
    EXPECT_FALSE(p.program.Form2.Form.Visible());
    EXPECT_FALSE(splash.Visible());
}

TEST(DeskProgram, HeadlessTextsGoToTheEchoAndOkEnabledEndsAWaitingLogin) {
    Program p;
    std::vector<std::string> said;
    int waits = 0;
    // Both hooks are set after Create, so `said` holds just the texts from the click onwards.
    p.program.Echo = [&](const std::string& t) { said.push_back(t); };
    p.program.LoginWaits = [&] { ++waits; };
    p.program.Form1.AdvGlowButton1.Click();
    p.program.Main.ShowRequestingAccess();
    p.program.Main.ShowAccessDenied();
    EXPECT_EQ(said, (std::vector<std::string>{W("Соединение"), W("Запрос доступа"), W("Пользователь не найден")}));
    // Of the three steps, the click disables the button and the refusal enables it again, so one
    // call is expected. A count of 2 or more would mean that another step also ended the wait.
    EXPECT_EQ(waits, 1);
}

}  // namespace
