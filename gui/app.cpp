#include "gui/app.h"

#include <QApplication>

#include "gui/loop_bridge.h"
#include "gui/renderer.h"

namespace gui {

struct App::Impl {
    Impl(int& argc, char** argv) : app(argc, argv) {
        app.setQuitOnLastWindowClosed(false);  // closing is the program's decision
        UseDesignFont();
        renderer.InstallMessageBoxHook();
    }
    QApplication app;
    Renderer renderer;
};

App::App(int& argc, char** argv) : impl_(std::make_unique<Impl>(argc, argv)) {}

App::~App() = default;

// The name only: a display name would be added to every window's caption.
void App::SetTitle(const std::string& title) { QApplication::setApplicationName(FromCp1251(title)); }

void App::Show(platform::ui::Form& form) { impl_->renderer.Build(form); }

void App::AddTray(platform::ui::TrayIcon& tray) { impl_->renderer.AddTray(tray); }

int App::Run(platform::EventLoop& loop) {
    LoopBridge bridge(loop);
    if (loop.Quitting()) return 0;
    return impl_->app.exec();
}

}  // namespace gui
