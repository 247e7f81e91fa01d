// TGFButtonGroup and TGFAdvButtonGroup: the three buttons "Новый",
// "Редактирование" and "Удаление" that drive a client table's editing
// cycle: append or edit a record, then save ("Сохранить") or cancel
// ("Отменить") it, or delete the current record after asking through the
// message-box hook.  The groups differ in their geometry and colours (the
// Adv one's buttons glow) and in when the edit button raises the group's
// own click: the plain group after its table action, the Adv one before.
#pragma once

#include <string>

#include "platform/ui.h"
#include "tables/client/bound_link.h"

namespace tables {

class ButtonGroupBase : public platform::ui::Panel, public BoundLink {
public:
    void SetTable(TGFBaseC* t) { Bind(t); }

    platform::ui::Button New, EditButton, DeleteButton;
    // The six texts, as set at creation.
    std::string NewText, EditText, DeleteText, SaveText, CancelText, DeleteQuestion;

    void NewClick();
    void EditClick();
    void DeleteClick();

    void TableEditEnded(TableState& table) override;
    void TableRebuilt(TableState& table, int32_t cursorRecord, int32_t count) override;

protected:
    ButtonGroupBase(std::string name, bool clickBeforeEdit);
    void Captions(bool editing);

private:
    const bool clickBeforeEdit_;
};

class TGFButtonGroup : public ButtonGroupBase {
public:
    explicit TGFButtonGroup(std::string name = {});
};

class TGFAdvButtonGroup : public ButtonGroupBase {
public:
    explicit TGFAdvButtonGroup(std::string name = {});
};

}  // namespace tables
