/*
 * Keeps the QApplication and the renderer together in Impl and hands forms, trays and display
 * surfaces to them. A form goes through Show first, since AddDisplay looks up the window that Show
 * built; Run then lets Qt's loop drive the program's own.
 */
#include "gui/app.h"

#include <QApplication>
#include <QEvent>
#include <algorithm>

#include "gui/loop_bridge.h"
#include "gui/map_canvas.h"
#include "gui/renderer.h"

namespace gui {

struct App::Impl {
    Impl(int& argc, char** argv) : app(argc, argv) {
        app.setQuitOnLastWindowClosed(false);  // closing is the program's decision
        UseDesignFont();
        renderer.InstallMessageBoxHook();
    }
    // Declared before the renderer, so it is created first and destroyed last: widgets need a
    // living QApplication.
    QApplication app;
    Renderer renderer;
};

App::App(int& argc, char** argv) : impl_(std::make_unique<Impl>(argc, argv)) {}

App::~App() = default;

// The name only: a display name would be added to every window's caption.
void App::SetTitle(const std::string& title) { QApplication::setApplicationName(FromCp1251(title)); }

void App::Show(platform::ui::Form& form) { impl_->renderer.Build(form); }

void App::AddTray(platform::ui::TrayIcon& tray) { impl_->renderer.AddTray(tray); }

namespace {

// Keeps a display widget over the lower part of its window.
class FollowSize : public QObject {
public:
    FollowSize(QWidget* window, QWidget* child, int left, int top)
        : QObject(window), child_(child), left_(left), top_(top) {
        window->installEventFilter(this);
        Place(window);
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Resize) Place(static_cast<QWidget*>(o));
        return false;
    }

private:
    // In a window 300 wide with left 320 the width becomes 0, not -20.
    void Place(QWidget* w) { child_->setGeometry(left_, top_, std::max(0, w->width() - left_), std::max(0, w->height() - top_)); }
    QWidget* child_;
    int left_, top_;
};

}  // namespace

deskmap::CanvasFactory App::MapCanvasFactory() { return QtCanvasFactory(); }

void App::AddDisplay(platform::ui::Form& form, platform::ui::Display& display, int left, int top) {
    QWidget* window = impl_->renderer.WidgetOf(form);
    if (!window) return;
    auto* widget = new MapDisplayWidget(display, window);  // owned by the window
    new FollowSize(window, widget, left, top);
    widget->show();
}

int App::Run(platform::EventLoop& loop) {
    LoopBridge bridge(loop);
    // The bridge has already called exit() if the loop is quitting, but that has no effect before
    // exec(), which would then keep running.
    if (loop.Quitting()) return 0;
    return impl_->app.exec();
}

}  // namespace gui
