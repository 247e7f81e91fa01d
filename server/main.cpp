// The server program: server [--headless] [--workdir DIR]
//
// The working directory is the current one unless DIR is given (the
// program changes into it first).  The main thread runs the event loop of
// the main window; SIGTERM and SIGINT close the window, which shuts the
// server down in order, and the program ends with status 0.  Without a
// readable "setup.ini" the program logs why and ends with status 1.
//
// Without --headless the window is shown when DISPLAY, WAYLAND_DISPLAY or
// QT_QPA_PLATFORM is set and the display can be opened; Qt's loop then
// drives the event loop.  Otherwise one line in "data.log" and on standard
// error says why, and the server runs headless.  Either way the on-screen
// log's lines also go to standard output.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/cp1251.h"
#include "gui/app.h"
#include "gui/display_probe.h"
#include "platform/event_loop.h"
#include "server/main_window.h"
#include "server/main_window_view.h"

namespace {

struct Options {
    bool headless = false;
    std::string workDir;
};

bool ParseOptions(int argc, char** argv, Options& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--headless") {
            o.headless = true;
        } else if (a == "--workdir") {
            if (i + 1 >= argc) {
                error = "--workdir needs a folder";
                return false;
            }
            o.workDir = argv[++i];
        } else {
            error = "unknown argument: " + a;
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Large buffers (day archives, archive reports, table images) come from
    // their own mappings and go back to the system when freed; a threshold
    // that rose with each freed buffer would keep them on the heap.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "server: %s\nusage: server [--headless] [--workdir DIR]\n", error.c_str());
        return 2;
    }
    if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0) {
        std::fprintf(stderr, "server: cannot enter the working directory %s: %s\n",
                     options.workDir.c_str(), std::strerror(errno));
        return 1;
    }

    // SIGTERM and SIGINT are taken by one thread of their own; every other
    // thread (created after this) keeps them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A peer that goes away mid-write must not end the process.
    signal(SIGPIPE, SIG_IGN);

    std::printf("%s\n", server::TForm2::kApplicationTitle);
    std::fflush(stdout);

    platform::EventLoop loop;
    server::TForm2 window(loop);
    window.SetEchoLog(stdout);
    window.OnClosed = [&loop] { loop.Quit(); };

    // The window, or the reason for running without one.
    std::unique_ptr<gui::App> app;
    if (!options.headless) {
        std::string noDisplay;
        if (gui::CanOpenDisplay(&noDisplay)) {
            app = std::make_unique<gui::App>(argc, argv);
        } else {
            const std::string line = "No window: " + noDisplay + "; running headless";
            window.WriteLog(line);
            std::fprintf(stderr, "server: %s\n", line.c_str());
        }
    }

    std::string why;
    if (!window.FormCreate(&why)) {
        std::fprintf(stderr, "server: %s\n", why.c_str());
        return 1;
    }

    std::atomic<bool> ending{false};
    std::thread signalThread([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        if (ending.load()) return;
        loop.Post([&window] { window.FormClose(); });
    });

    if (app) {
        window.View().RxTrayIcon1.SetVisible(true);
        app->AddTray(window.View().RxTrayIcon1);
        app->Show(window.View().Form2);
        app->Show(window.View().Form1);  // the link dialog, shown when the links page asks
        window.View().Form2.Show();
        app->Run(loop);
    } else {
        loop.Run();
    }

    ending.store(true);
    window.FormClose();
    app.reset();  // the renderer leaves the window's models before they go
    pthread_kill(signalThread.native_handle(), SIGTERM);
    signalThread.join();
    return 0;
}
