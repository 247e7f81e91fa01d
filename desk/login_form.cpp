#include "desk/login_form.h"

#include "desk/desk_main.h"
#include "platform/cp1251.h"

namespace desk {

namespace ui = platform::ui;

TForm1::TForm1(DeskMain& main) : Form("TForm1", platform::W("Введите пароль")), main_(main) {
    SetBounds(0, 0, kLoginWidth, kLoginHeight);
    SetBorderStyle(ui::BorderStyle::Single);
    SetBorderIcons(false);
    SetCentred(true);

    // The edit comes first: it is first in the tab order and takes the focus.
    MaskEdit1.SetBounds(8, 26, 211, 21);
    MaskEdit1.SetPasswordChar('*');
    MaskEdit1.SetMaxLength(kPasswordMaxChars);
    Label2.SetCaption(platform::W("Введите пароль"));
    Label2.SetBounds(8, 6, 211, 16);
    Label1.SetBounds(8, 52, 211, 16);
    Label1.SetCentred(true);
    AdvGlowButton1.SetCaption(platform::W("Ок"));
    AdvGlowButton1.SetBounds(30, 74, 80, 25);
    AdvGlowButton20.SetCaption(platform::W("Отмена"));
    AdvGlowButton20.SetBounds(117, 74, 80, 25);
    for (ui::Control* c : std::initializer_list<ui::Control*>{&MaskEdit1, &Label2, &Label1, &AdvGlowButton1,
                                                             &AdvGlowButton20})
        Add(*c);

    AdvGlowButton1.OnClick = [this] { AdvGlowButton1Click(); };
    AdvGlowButton20.OnClick = [this] { AdvGlowButton20Click(); };
    MaskEdit1.OnKeyDown = [this](int key) { MaskEdit1KeyDown(key); };
    // The main form: closing it ends the program.
    OnClose = [this](ui::CloseAction& action) {
        action = ui::CloseAction::Free;
        if (main_.Exit) main_.Exit(0);
    };
}

void TForm1::AdvGlowButton1Click() {
    // The edit cuts what is typed; a longer text set from code reaches `cl`,
    // which refuses to send it.
    main_.Password.assign(main_.Password.size(), '\0');
    main_.Password = MaskEdit1.Text();
    main_.OkClick();
}

void TForm1::MaskEdit1KeyDown(int key) {
    if (key != 13 || !AdvGlowButton1.Enabled()) return;
    AdvGlowButton1.SetEnabled(false);
    AdvGlowButton1.Repaint();
    AdvGlowButton1Click();
}

void TForm1::AdvGlowButton20Click() {
    main_.CancelClick();
    SetModalResult(ui::kMrCancel);
    Close();
}

}  // namespace desk
