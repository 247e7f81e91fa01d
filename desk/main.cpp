// patroldesk [--headless] [--workdir DIR]: the police duty desk.  This build
// has no windows: it runs headless, reads the password as one line of
// standard input, does what the login form's "Ок" does, opens today's
// journal, loads the server's tables and keeps them current (the main
// window's models and timers run unrendered and silent) until SIGTERM
// or SIGINT, which writes the goodbye and joins the network thread before
// the tables are freed.  The login form's texts go to standard error.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "desk/cl.h"
#include "desk/desk_main.h"
#include "desk/main_window.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"

namespace {

// Exit codes of the headless run.
constexpr int kExitDenied = 2;        // the server refused the login
constexpr int kExitNoConnection = 3;  // no connection (the login form would wait for "Ок")

class HeadlessViews : public desk::DeskViews {
public:
    std::function<void()> onLoginWaits;
    void LoginStatus(const std::string& text) override { Say(text); }
    void SplashText(const std::string& text) override { Say(text); }
    void MainShown(bool shown) override {
        if (shown) std::fprintf(stderr, "patroldesk: tables loaded\n");
    }
    void OkEnabled(bool enabled) override {
        if (enabled && onLoginWaits) onLoginWaits();
    }

private:
    static void Say(const std::string& cp1251) {
        std::fprintf(stderr, "patroldesk: %s\n", platform::Cp1251ToUtf8(cp1251).c_str());
    }
};

void Usage() { std::fprintf(stderr, "usage: patroldesk [--headless] [--workdir DIR]  (password on standard input)\n"); }

}  // namespace

int main(int argc, char** argv) {
    std::string workDir;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--headless") continue;
        if (a == "--workdir" && i + 1 < argc) {
            workDir = argv[++i];
            continue;
        }
        Usage();
        return 64;
    }
    if (!workDir.empty() && workDir.back() != '/' && workDir.back() != '\\') workDir += '/';

    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();

    // SIGTERM and SIGINT are taken by one thread that ends the loop.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    platform::EventLoop loop;
    HeadlessViews views;
    int exitCode = 0;
    {
        desk::DeskMain main(loop, views, workDir);
        desk::cl net(main, workDir);
        main.Attach(&net);
        main.Exit = [&](int code) {
            exitCode = code;
            loop.Quit();
        };
        views.onLoginWaits = [&] {
            const bool denied = main.LoginLabel == platform::W("Пользователь не найден");
            main.Exit(denied ? kExitDenied : kExitNoConnection);
        };
        main.Password = platform::Utf8ToCp1251(password);
        std::fill(password.begin(), password.end(), '\0');

        // The main window without a display: its timers and models run
        // unrendered and silent.
        platform::SilentPlayer silent;
        desk::TForm2 window(main, silent);
        window.StartNetwork = [&] { net.Start(); };

        std::atomic<bool> signalled{false};
        std::thread signals([&] {
            int sig = 0;
            sigwait(&stopSignals, &sig);
            signalled = true;
            loop.Quit();
        });

        loop.Post([&] {
            window.FormCreate();
            main.OkClick();
        });
        loop.Run();

        net.RequestGoodbye();
        net.Join();
        if (!signalled) pthread_kill(signals.native_handle(), SIGTERM);
        signals.join();
        main.Password.assign(main.Password.size(), '\0');
    }
    return exitCode;
}
