/*
 * Turns clicks on three buttons into append, edit, post, cancel and delete calls on the bound
 * table, and keeps captions and enabled states in step with it. The table's Editing flag at the
 * time of the click, not the caption, decides whether New and EditButton start or finish an edit.
 * NewClick leaves the buttons alone after Post and relies on TableEditEnded to reset them, whereas
 * EditClick resets them itself before Cancel.
 */
#include "tables/client/gf_button_group.h"

#include "platform/cp1251.h"

namespace tables {

namespace ui = platform::ui;

namespace {

constexpr ui::Color kBlue = ui::Rgb(0, 0, 255);

std::string T(const char* utf8) { return platform::Utf8ToCp1251(utf8); }

}  // namespace

// The name is moved into the panel, so the button names are built from Name(). This works because
// the base is initialised before the members. A group named G gets buttons G.New, G.Edit and
// G.Delete.
ButtonGroupBase::ButtonGroupBase(std::string name, bool clickBeforeEdit)
    : ui::Panel(std::move(name), " "),
      New(Name() + ".New"),
      EditButton(Name() + ".Edit"),
      DeleteButton(Name() + ".Delete"),
      NewText(T("Новый")),
      EditText(T("Редактирование")),
      DeleteText(T("Удаление")),
      SaveText(T("Сохранить")),
      CancelText(T("Отменить")),
      DeleteQuestion(T("Вы действительно хотите удалить запись?")),
      clickBeforeEdit_(clickBeforeEdit) {
    for (ui::Button* b : {&New, &EditButton, &DeleteButton}) {
        b->SetBold(true);
        Add(*b);
    }
    Captions(false);
    DeleteButton.SetCaption(DeleteText);
    DeleteButton.SetTextColor(ui::kRed);
    New.OnClick = [this] { NewClick(); };
    EditButton.OnClick = [this] { EditClick(); };
    DeleteButton.OnClick = [this] { DeleteClick(); };
}

void ButtonGroupBase::Captions(bool editing) {
    New.SetCaption(editing ? SaveText : NewText);
    EditButton.SetCaption(editing ? CancelText : EditText);
}

void ButtonGroupBase::NewClick() {
    if (!Table()) return;
    {
        auto g = Locked();
        if (Table()->Editing) {
            Table()->Post();
        } else {
            Captions(true);
            // On an empty table TableRebuilt has disabled this button, yet it must now serve as
            // Cancel.
            EditButton.SetEnabled(true);
            DeleteButton.SetEnabled(false);
            Table()->Append();
        }
    }
    // Runs after the block has ended, so the handler is not called under the lock.
    if (OnClick) OnClick();
}

void ButtonGroupBase::EditClick() {
    if (!Table()) return;
    if (clickBeforeEdit_ && OnClick) OnClick();
    {
        auto g = Locked();
        TGFBaseC& t = *Table();
        if (t.Editing) {
            Captions(false);
            New.SetEnabled(true);
            EditButton.SetEnabled(t.Count() >= 1);
            DeleteButton.SetEnabled(t.Count() >= 1);
            // The buttons change only when Edit() returns true; a refused edit leaves them as they
            // were.
            t.Cancel();
        } else if (t.Edit()) {
            Captions(true);
            EditButton.SetEnabled(true);
            DeleteButton.SetEnabled(false);
        }
    }
    if (!clickBeforeEdit_ && OnClick) OnClick();
}

void ButtonGroupBase::DeleteClick() {
    if (!Table()) return;
    // The question is asked before the lock is taken, so the table is not held while the user
    // decides.
    if (ui::ShowMessageBox(DeleteQuestion, {}, ui::MsgButtons::YesNo, ui::MsgIcon::Question) != ui::kMrYes) return;
    auto g = Locked();
    Table()->Delete();
}

// Enables both buttons without looking at the record count; TableRebuilt is what turns them off
// for an empty table.
void ButtonGroupBase::TableEditEnded(TableState& table) {
    if (!Mine(table)) return;
    Captions(false);
    EditButton.SetEnabled(true);
    DeleteButton.SetEnabled(true);
    DeleteButton.Repaint();
    table.Editing = false;
    table.EditExisting = false;
}

void ButtonGroupBase::TableRebuilt(TableState& table, int32_t, int32_t count) {
    if (!Mine(table)) return;
    New.SetEnabled(true);
    EditButton.SetEnabled(count > 0);
    // A rebuild that arrives while an existing record is being edited must not bring Delete back.
    DeleteButton.SetEnabled(count > 0 && !table.EditExisting);
}

TGFButtonGroup::TGFButtonGroup(std::string name) : ButtonGroupBase(std::move(name), false) {
    SetBounds(Left(), Top(), 267, 25);
    New.SetBounds(3, 3, 80, 21);
    New.SetTextColor(kBlue);
    EditButton.SetBounds(86, 3, 105, 21);
    EditButton.SetTextColor(ui::kGreen);
    DeleteButton.SetBounds(194, 3, 70, 21);
}

TGFAdvButtonGroup::TGFAdvButtonGroup(std::string name) : ButtonGroupBase(std::move(name), true) {
    SetCaption("");
    SetBounds(Left(), Top(), 289, 25);
    New.SetBounds(0, 0, 78, 25);
    New.SetTextColor(ui::kGreen);
    EditButton.SetBounds(81, 0, 105, 25);
    EditButton.SetTextColor(kBlue);
    DeleteButton.SetBounds(189, 0, 100, 25);
    const ui::Button::Glow glow{15653832, 16178633, 15586496, 16245200};
    for (ui::Button* b : {&New, &EditButton, &DeleteButton}) b->SetGlowColors(glow);
    New.SetHotColors({15465983, 11332863, 5888767, 10807807});
}

}  // namespace tables
