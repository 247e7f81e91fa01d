// TForm1, the login form and the application's main form: the password
// edit, the status label and "Ок" / "Отмена".  "Ок" (or Enter in the edit)
// hands the password to DeskMain and lets `cl` connect; "Отмена", or
// closing the form, ends the program.  The loader timer that runs once
// access is granted is DeskMain's.
//
// Threads: main thread only.
#pragma once

#include <string>

#include "platform/ui.h"

namespace desk {

class DeskMain;

constexpr int kLoginWidth = 227;
constexpr int kLoginHeight = 106;
// The password's hex text must fit the login's length byte.
constexpr int kPasswordMaxChars = 127;

class TForm1 : public platform::ui::Form {
public:
    explicit TForm1(DeskMain& main);

    platform::ui::Edit MaskEdit1{"MaskEdit1"};
    platform::ui::Label Label2{"Label2"};  // "Введите пароль"
    platform::ui::Label Label1{"Label1"};  // the status
    platform::ui::Button AdvGlowButton1{"AdvGlowButton1"};    // "Ок"
    platform::ui::Button AdvGlowButton20{"AdvGlowButton20"};  // "Отмена"

    void AdvGlowButton1Click();
    void MaskEdit1KeyDown(int key);
    void AdvGlowButton20Click();

    // What `cl` reports through DeskMain.
    void ShowStatus(const std::string& text) { Label1.SetCaption(text); }
    void SetOkEnabled(bool enabled) { AdvGlowButton1.SetEnabled(enabled); }

private:
    DeskMain& main_;
};

}  // namespace desk
