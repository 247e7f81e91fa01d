// The windowed side of a program, with no Qt in its interface: the Qt
// application object, the renderer of the program's forms, the tray, the
// message-box dialogs, and Qt's loop driving the program's event loop.
//
// Create it on the main thread once a display is known to be reachable
// (gui/display_probe.h); the forms and the tray must outlive it.
#pragma once

#include <memory>
#include <string>

#include "desk/map/map_canvas.h"
#include "platform/event_loop.h"
#include "platform/ui.h"
#include "platform/ui_display.h"

namespace gui {

class App {
public:
    App(int& argc, char** argv);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The application's title (code page 1251): the name the desktop shows
    // for the program and its windows.
    void SetTitle(const std::string& title);
    // Renders a form (its window shows while the form is visible).
    void Show(platform::ui::Form& form);
    void AddTray(platform::ui::TrayIcon& tray);
    // Shows a drawing surface inside a rendered form's window, from (left,
    // top) to the window's bottom-right corner, following its size.
    void AddDisplay(platform::ui::Form& form, platform::ui::Display& display, int left, int top);
    // Canvases that draw a map view's frame buffers with Qt.
    static deskmap::CanvasFactory MapCanvasFactory();
    // Runs Qt's loop, which drives `loop`, until the loop quits.
    int Run(platform::EventLoop& loop);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gui
