// TForm1, the link dialog of the links page: the enterprise name, the
// peer's address, port and key number, the link's kind and direction.
// "Сохранить" closes it with the modal result 6, "Отменить" with 2.  The
// dialog keeps what was typed from one use to the next.  Main thread only.
#pragma once

#include "platform/ui.h"
#include "server/links.h"

namespace server {

class TForm1 : public platform::ui::Form {
public:
    static constexpr int kWidth = 419;
    static constexpr int kHeight = 176;

    TForm1();

    // What the boxes hold now.
    LinkDialogValues Values() const;

    void AdvGlowButton1Click();  // "Сохранить"
    void AdvGlowButton2Click();  // "Отменить"

    platform::ui::Label Label1, Label2, Label3, Label4;
    platform::ui::Edit Edit1;  // "Наименование предприятия"
    platform::ui::Edit Edit2;  // "IP адрес"
    platform::ui::Edit Edit3;  // "Порт"
    platform::ui::Edit Edit4;  // "Номер ключа"
    platform::ui::Panel AdvOfficeRadioGroup1;  // "Тип соединения"
    platform::ui::RadioButton TypeFire;        // "МЧС"
    platform::ui::RadioButton TypePolice;      // "УВД"
    platform::ui::Panel AdvOfficeRadioGroup2;  // "Направление"
    platform::ui::RadioButton DirectionOut;    // "Исходящее"
    platform::ui::RadioButton DirectionIn;     // "Входящее"
    platform::ui::Button AdvGlowButton1;
    platform::ui::Button AdvGlowButton2;
};

}  // namespace server
