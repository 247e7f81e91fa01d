/*
 * Builds the form on which a link's name, address, port, key, type and direction are entered. The
 * constructor places the controls and sets the defaults, the buttons only set the modal result,
 * and Values gathers the entries for the caller.
 */
#include "server/link_dialog.h"

#include "platform/cp1251.h"

namespace server {

using platform::W;
namespace ui = platform::ui;

TForm1::TForm1()
    : ui::Form("Form1", W("Сервер")),
      Label1("Label1", W("Наименование предприятия")),
      Label2("Label2", W("IP адрес")),
      Label3("Label3", W("Порт")),
      Label4("Label4", W("Номер ключа")),
      Edit1("Edit1"),
      Edit2("Edit2"),
      Edit3("Edit3"),
      Edit4("Edit4"),
      AdvOfficeRadioGroup1("AdvOfficeRadioGroup1", W("Тип соединения")),
      TypeFire("TypeFire", W("МЧС")),
      TypePolice("TypePolice", W("УВД")),
      AdvOfficeRadioGroup2("AdvOfficeRadioGroup2", W("Направление")),
      DirectionOut("DirectionOut", W("Исходящее")),
      DirectionIn("DirectionIn", W("Входящее")),
      AdvGlowButton1("AdvGlowButton1", W("Сохранить")),
      AdvGlowButton2("AdvGlowButton2", W("Отменить")) {
    SetBounds(0, 0, kWidth, kHeight);
    // The four radio buttons are absent here because they are added to their groups below.
    for (ui::Control* c : std::initializer_list<ui::Control*>{
             &Label1, &Edit1, &Label2, &Edit2, &Label3, &Edit3, &Label4, &Edit4,
             &AdvOfficeRadioGroup1, &AdvOfficeRadioGroup2, &AdvGlowButton1, &AdvGlowButton2})
        Add(*c);
    AdvOfficeRadioGroup1.Add(TypeFire);
    AdvOfficeRadioGroup1.Add(TypePolice);
    AdvOfficeRadioGroup2.Add(DirectionOut);
    AdvOfficeRadioGroup2.Add(DirectionIn);
    // Where the controls stand (the renderer places them so).
    Label1.SetBounds(8, 10, 170, 18);
    Edit1.SetBounds(180, 8, 230, 22);
    Label2.SetBounds(8, 36, 170, 18);
    Edit2.SetBounds(180, 34, 110, 22);
    Label3.SetBounds(8, 62, 80, 18);
    Edit3.SetBounds(180, 60, 60, 22);
    Label4.SetBounds(250, 62, 80, 18);
    Edit4.SetBounds(340, 60, 70, 22);
    AdvOfficeRadioGroup1.SetBounds(8, 88, 130, 78);
    // Radio button positions count from their group's corner, which is why both pairs use the same
    // numbers: TypeFire stands at 18, 112 on the form.
    TypeFire.SetBounds(10, 24, 110, 20);
    TypePolice.SetBounds(10, 48, 110, 20);
    AdvOfficeRadioGroup2.SetBounds(146, 88, 130, 78);
    DirectionOut.SetBounds(10, 24, 110, 20);
    DirectionIn.SetBounds(10, 48, 110, 20);
    AdvGlowButton1.SetBounds(290, 100, 120, 28);
    AdvGlowButton2.SetBounds(290, 136, 120, 28);
    // These defaults make Values give TypeIndex 0 and Incoming false until the user changes them.
    TypeFire.SetChecked(true);
    DirectionOut.SetChecked(true);
    Edit3.SetText("22473");
    // Both handlers capture this, so the form must not be moved or destroyed while its buttons can
    // fire.
    AdvGlowButton1.OnClick = [this] { AdvGlowButton1Click(); };
    AdvGlowButton2.OnClick = [this] { AdvGlowButton2Click(); };
}

// The port and key are returned as typed text, unchecked, so the caller must validate and convert
// them.
LinkDialogValues TForm1::Values() const {
    LinkDialogValues v;
    v.Name = Edit1.Text();
    v.Ip = Edit2.Text();
    v.Port = Edit3.Text();
    v.Key = Edit4.Text();
    v.TypeIndex = TypePolice.Checked() ? 1 : 0;
    v.Incoming = DirectionIn.Checked();
    return v;
}

void TForm1::AdvGlowButton1Click() { SetModalResult(ui::kMrYes); }
void TForm1::AdvGlowButton2Click() { SetModalResult(ui::kMrCancel); }

}  // namespace server
