// patroldesk [--headless] [--workdir DIR]: the police duty desk.
//
// With a display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM set and
// reachable) and without --headless, the login form opens; the operator
// types the password and the desk logs in, loads the server's tables behind
// its splash and shows its main window; the alarm sound plays through SDL.
// A password piped on standard input (not a terminal) is typed into the
// login form and confirmed as the operator would.
//
// Headless (--headless, or no display): the same forms and timers run
// unrendered and silent.  The password is read as one line of standard
// input and "Ок" is pressed; the login form's and the splash's texts go to
// standard error, "tables loaded" when the main window would show.  A
// refused login ends the program with 2, no connection with 3.
//
// SIGTERM or SIGINT ends either: the goodbye is written and the network
// thread joined before the tables are freed.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "desk/desk_program.h"
#include "desk/piped_password.h"
#include "gui/app.h"
#include "gui/display_probe.h"
#include "gui/sdl_sound.h"
#include "platform/cp1251.h"

namespace {

// Exit codes of the headless run.
constexpr int kExitDenied = 2;        // the server refused the login
constexpr int kExitNoConnection = 3;  // no connection (the login form would wait for "Ок")

void Usage() {
    std::fprintf(stderr, "usage: patroldesk [--headless] [--workdir DIR]  (headless: password on standard input)\n");
}

void Say(const std::string& cp1251) {
    std::fprintf(stderr, "patroldesk: %s\n", platform::Cp1251ToUtf8(cp1251).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::string workDir;
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--headless") {
            headless = true;
            continue;
        }
        if (a == "--workdir" && i + 1 < argc) {
            workDir = argv[++i];
            continue;
        }
        Usage();
        return 64;
    }
    if (!workDir.empty() && workDir.back() != '/' && workDir.back() != '\\') workDir += '/';

    std::string why;
    const bool windowed = !headless && gui::CanOpenDisplay(&why);
    if (!headless && !windowed) Say("no window: " + why + "; running headless");

    std::string password;
    if (!windowed) {
        std::getline(std::cin, password);
        if (!password.empty() && password.back() == '\r') password.pop_back();
    }

    // SIGTERM and SIGINT are taken by one thread that ends the loop.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    platform::EventLoop loop;
    std::unique_ptr<platform::SoundPlayer> player;
    if (windowed) player = std::make_unique<gui::SdlPlayer>();
    else player = std::make_unique<platform::SilentPlayer>();
    int exitCode = 0;
    {
        desk::DeskProgram program(loop, workDir, *player);
        program.Main.Exit = [&](int code) {
            exitCode = code;
            loop.Quit();
        };

        std::atomic<bool> signalled{false};
        std::thread signals([&] {
            int sig = 0;
            sigwait(&stopSignals, &sig);
            signalled = true;
            loop.Quit();
        });

        if (windowed) {
            // The renderer goes before the forms it shows.
            gui::App app(argc, argv);
            app.SetTitle(desk::kApplicationTitle);
            for (platform::ui::Form* f : {static_cast<platform::ui::Form*>(&program.Form1), &program.Form2.Form,
                                          static_cast<platform::ui::Form*>(&program.Form3), &program.Form9.Form,
                                          &program.Form4.Form, &program.Form5.Form})
                app.Show(*f);
            program.Form4.DrawMap1.SetCanvasFactory(gui::App::MapCanvasFactory());
            app.AddDisplay(program.Form4.Form, program.Form4.Display, 0, program.Form4.AdvStringGrid1.Height());
            loop.Post([&] { program.Create(); });
            std::unique_ptr<desk::PipedLine> piped;
            if (!::isatty(STDIN_FILENO))
                piped = std::make_unique<desk::PipedLine>(loop, STDIN_FILENO, [&](std::string& line) {
                    if (!program.Form1.Visible() || !program.Form1.AdvGlowButton1.Enabled()) return;
                    program.Form1.MaskEdit1.SetText(platform::Utf8ToCp1251(line));
                    program.Form1.AdvGlowButton1.Click();
                });
            app.Run(loop);
            program.Stop();
        } else {
            program.Echo = Say;
            program.LoginWaits = [&] {
                const bool denied = program.Main.LoginLabel == platform::W("Пользователь не найден");
                program.Main.Exit(denied ? kExitDenied : kExitNoConnection);
            };
            program.Form1.MaskEdit1.SetText(platform::Utf8ToCp1251(password));
            std::fill(password.begin(), password.end(), '\0');
            loop.Post([&] {
                program.Create();
                program.Form1.AdvGlowButton1Click();
            });
            loop.Run();
            program.Stop();
        }

        if (!signalled) pthread_kill(signals.native_handle(), SIGTERM);
        signals.join();
        program.Main.Password.assign(program.Main.Password.size(), '\0');
        program.Form1.MaskEdit1.SetText({});
    }
    return exitCode;
}
