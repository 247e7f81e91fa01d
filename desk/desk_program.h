// The desk program's forms and their shared side, created in the program's
// order: the login form TForm1 (the main form), the main window TForm2
// (whose creation starts `cl`), the splash TForm3, then TForm9, TForm4 and
// TForm5 ("Предприятие"), which the map window, the enterprise card and
// its dialog fill.  The object is also the DeskViews through which DeskMain
// and `cl` show the login's and the loader's progress on these forms.
//
// The same models run with a display (gui/ renders them) and without one
// (--headless): then Echo, when set, gets every text the login form and the
// splash show.
//
// Threads: main thread (the loop's); `cl` reaches it through DeskMain.
#pragma once

#include <functional>
#include <string>

#include "desk/cl.h"
#include "desk/desk_main.h"
#include "desk/login_form.h"
#include "desk/main_window.h"
#include "desk/map_window.h"
#include "desk/splash_form.h"
#include "platform/event_loop.h"
#include "platform/sound.h"
#include "platform/ui.h"

namespace desk {

constexpr char kApplicationTitle[] = "patroldesk - Valdor 8.0";

class DeskProgram : public DeskViews {
public:
    // workDir ends with a separator (or is empty: the current folder).
    DeskProgram(platform::EventLoop& loop, const std::string& workDir, platform::SoundPlayer& player);
    ~DeskProgram() override;
    DeskProgram(const DeskProgram&) = delete;
    DeskProgram& operator=(const DeskProgram&) = delete;

    DeskMain Main;
    cl Net;
    TForm1 Form1;
    TForm2 Form2;
    TForm3 Form3;
    TForm9 Form9;
    TForm4 Form4;  // the map window; the objects grid's double click asks for its list
    TForm5 Form5;  // "Предприятие"

    // The creation steps in the program's order: the main window's
    // FormCreate (which starts `cl` unless startNetwork is false, for
    // tests), then the login form is shown.
    void Create(bool startNetwork = true);
    // Writes the goodbye when connected and joins `cl` (the program's end).
    void Stop();

    // Headless: every text of the login form and the splash, and "Ок"
    // enabled again (a refusal or no connection), which a program without
    // an operator takes as its end.
    std::function<void(const std::string& cp1251)> Echo;
    std::function<void()> LoginWaits;

    // ---- DeskViews ----
    void LoginStatus(const std::string& text) override;
    void SplashText(const std::string& text) override;
    void SplashProgress(int max, int position) override;
    void SplashShown(bool shown) override;
    void LoginShown(bool shown) override;
    void MainShown(bool shown) override;
    void OkEnabled(bool enabled) override;
};

}  // namespace desk
