/*
 * Keeps the state of forms, controls, grids and menus in plain objects and reports changes through
 * callbacks; drawing is only recorded as shapes or returned as views. A typical setter ignores an
 * equal value, stores a new one and calls Changed(), which runs the subscriber or, inside an
 * update block, waits for the closing EndUpdate(). User input enters through methods such as
 * Click(), Type() and Select(), which check that the control is usable before they change state
 * and call handlers. Containers hold plain pointers to controls they do not own, and both
 * destructors unlink, so either side may go first. Message boxes pass through one process-wide
 * hook guarded by a mutex.
 */
#include "platform/ui.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "platform/cp1251.h"

namespace platform::ui {

// ---- Model ------------------------------------------------------------------

void Model::EndUpdate() {
    // Blocks nest, and only the outermost end reports. With the counter at 2 and a change pending,
    // the first call leaves 1 and stays silent; the second reaches 0 and notifies. An extra call
    // at 0 is ignored. The flag is cleared before Changed() so that the subscriber can open a
    // block of its own.
    if (updates_ > 0 && --updates_ == 0 && pending_) {
        pending_ = false;
        Changed();
    }
}

void Model::Changed() {
    // However many changes fall inside a block, they leave one flag and so cause one notification.
    if (updates_ > 0) {
        pending_ = true;
        return;
    }
    if (OnChanged) {
        auto fn = OnChanged;  // the subscriber may replace itself
        fn();
    }
}

// ---- Control ----------------------------------------------------------------

Control::~Control() {
    // Remove() also notifies the parent, so its subscriber hears that the control has gone.
    if (parent_) parent_->Remove(*this);
}

void Control::SetVisible(bool v) {
    if (visible_ == v) return;
    visible_ = v;
    Changed();
}

void Control::SetEnabled(bool v) {
    if (enabled_ == v) return;
    enabled_ = v;
    Changed();
}

void Control::SetHint(std::string v) {
    if (hint_ == v) return;
    hint_ = std::move(v);
    Changed();
}

void Control::SetTextColor(Color c) {
    if (textColor_ == c) return;
    textColor_ = c;
    Changed();
}

void Control::SetBounds(int left, int top, int width, int height) {
    if (left_ == left && top_ == top && width_ == width && height_ == height) return;
    left_ = left;
    top_ = top;
    // Negative sizes are stored as 0, while left and top may be negative.
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    Changed();
}

void Control::SetPopup(PopupMenu* menu) {
    // The menu is compared and kept by address: it is not owned here, and must outlive its use
    // through this control.
    if (popup_ == menu) return;
    popup_ = menu;
    Changed();
}

void Control::SetBold(bool v) {
    if (bold_ == v) return;
    bold_ = v;
    Changed();
}

// Finds where text starts inside a cell. For a cell from 0 to 100 and text 31 wide, Left gives 1,
// Right gives 100 - 1 - 31 = 68, and Centre gives 50 - 15.5 = 34.5, cut to 34. Only None uses x,
// as an offset from the left edge.
int AlignedTextLeft(CellAlign align, int left, int right, int textWidth, int x) {
    switch (align) {
    case CellAlign::Left: return left + 1;
    case CellAlign::Right: return right - 1 - textWidth;
    case CellAlign::Centre:
        // The halves are kept as doubles until the end, so the cut happens once. It goes toward
        // zero: text 15 wide in a cell from 0 to 10 gives -2.5 and starts at -2.
        return static_cast<int>(std::trunc(left + (right - left) / 2.0 - textWidth / 2.0));
    case CellAlign::None: break;
    }
    return left + x;
}

// The result tells whether the control accepted the click, not whether a handler was set.
bool Control::Click() {
    if (!Usable()) return false;
    if (OnClick) OnClick();
    return true;
}

bool Control::DblClick() {
    if (!Usable()) return false;
    if (OnDblClick) OnDblClick();
    return true;
}

// ---- Container --------------------------------------------------------------

Container::~Container() {
    // Children may outlive the container. Clearing their parent pointer keeps their own
    // destructors from calling Remove() on a destroyed object.
    for (Control* c : controls_) c->parent_ = nullptr;
}

void Container::Add(Control& c) {
    // A second Add() of the same control is ignored, so it appears once in the list, and a
    // container cannot hold itself.
    if (c.parent_ == this || &c == this) return;
    // A control has one parent at a time. It leaves the old one first, which notifies that parent
    // too.
    if (c.parent_) c.parent_->Remove(c);
    controls_.push_back(&c);
    c.parent_ = this;
    Changed();
}

void Container::Remove(Control& c) {
    auto it = std::find(controls_.begin(), controls_.end(), &c);
    if (it == controls_.end()) return;
    controls_.erase(it);
    c.parent_ = nullptr;
    Changed();
}

// Searches depth first in the order of adding: a container's own name is tested, then its
// contents, before the next sibling. With duplicate names the first one met wins. The container on
// which the search starts is not tested itself.
Control* Container::Find(std::string_view name) const {
    for (Control* c : controls_) {
        if (c->Name() == name) return c;
        if (auto* inner = dynamic_cast<const Container*>(c))
            if (Control* found = inner->Find(name)) return found;
    }
    return nullptr;
}

// ---- Drawing ------------------------------------------------------------------

void Drawing::FillRect(int left, int top, int right, int bottom, Color c) {
    shapes.push_back(Shape{ShapeKind::Fill, left, top, right, bottom, c, 1});
}

void Drawing::FrameRect(int left, int top, int right, int bottom, Color c, int pen) {
    // A pen below 1 is raised to 1, so a frame or line keeps a visible width.
    shapes.push_back(Shape{ShapeKind::Frame, left, top, right, bottom, c, std::max(pen, 1)});
}

void Drawing::FillEllipse(int left, int top, int right, int bottom, Color c) {
    shapes.push_back(Shape{ShapeKind::Ellipse, left, top, right, bottom, c, 1});
}

void Drawing::Line(int x1, int y1, int x2, int y2, Color c, int pen) {
    shapes.push_back(Shape{ShapeKind::Line, x1, y1, x2, y2, c, std::max(pen, 1)});
}

void Drawing::InsetSquare(int left, int top, int size, int inset, Color outer, Color inner) {
    Square(left, top, size, outer);
    // The inset is taken from both sides: size 10 with inset 3 leaves an inner square from 3 to 7.
    // With inset 5 nothing is left, and only the outer square is recorded.
    if (size - 2 * inset > 0) FillRect(left + inset, top + inset, left + size - inset, top + size - inset, inner);
}

void Drawing::CircleInSquare(int left, int top, int size, int inset, Color outer, Color inner) {
    Square(left, top, size, outer);
    if (size - 2 * inset > 0) FillEllipse(left + inset, top + inset, left + size - inset, top + size - inset, inner);
}

// Draws one cell's share of a frame around a whole row. Each cell gets the top and bottom bars,
// but only the end columns get side bars, so neighbouring cells join into one rectangle. In a cell
// 20 high with pen 2, the bars cover 0 to 2 and 18 to 20; min and max keep a thick pen inside the
// cell.
void Drawing::RowFrame(int width, int height, bool firstCol, bool lastCol, Color c, int pen) {
    pen = std::max(pen, 1);
    FillRect(0, 0, width, std::min(pen, height), c);
    FillRect(0, std::max(height - pen, 0), width, height, c);
    if (firstCol) FillRect(0, 0, std::min(pen, width), height, c);
    if (lastCol) FillRect(std::max(width - pen, 0), 0, width, height, c);
}

void Drawing::ColumnLines(const std::vector<int>& xs, int height, Color c, int pen) {
    // The lower end is height - 1, the last pixel row of the cell.
    for (int x : xs) Line(x, 0, x, height - 1, c, pen);
}

// ---- Form, Panel, Notebook ----------------------------------------------------

Form::Form(std::string name, std::string caption)
    : Container(std::move(name)), caption_(std::move(caption)) {
    // Forms start hidden, as windows do until shown.
    SetVisible(false);
}

void Form::SetCaption(std::string v) {
    if (caption_ == v) return;
    caption_ = std::move(v);
    Changed();
}

// Returns at once instead of waiting for an answer. The caller learns the outcome later from the
// modal result, which is reset here so that an old answer cannot be taken for a new one.
void Form::ShowModal() {
    BeginUpdate();
    modalResult_ = kMrNone;
    modal_ = true;
    // SetVisible() says nothing when the form is already visible, so the change of modal_ is
    // reported on its own. The block merges both into one notification.
    Changed();
    SetVisible(true);
    EndUpdate();
}

// Any result other than kMrNone closes a modal form. The result is stored before Close(), so
// OnClose can read it, and it stays stored even if the handler refuses to close.
void Form::SetModalResult(int r) {
    modalResult_ = r;
    if (r != kMrNone && modal_) Close();
}

// The handler receives the action by reference and may change it. None leaves the form open and
// still modal; every other value hides it and is returned, so the caller can act on the
// difference.
CloseAction Form::Close() {
    CloseAction action = CloseAction::Hide;
    if (OnClose) OnClose(action);
    if (action == CloseAction::None) return action;
    BeginUpdate();
    modal_ = false;
    Changed();
    SetVisible(false);
    EndUpdate();
    return action;
}

void Form::SetBorderStyle(BorderStyle b) {
    if (borderStyle_ == b) return;
    borderStyle_ = b;
    Changed();
}

void Form::SetBorderIcons(bool v) {
    if (borderIcons_ == v) return;
    borderIcons_ = v;
    Changed();
}

void Form::SetCentred(bool v) {
    if (centred_ == v) return;
    centred_ = v;
    Changed();
}

void Form::Activate() {
    if (OnActivate) OnActivate();
}

void Form::Resize(int width, int height) {
    SetBounds(Left(), Top(), width, height);
    // OnResize runs even when the size is the same, unlike the change notification inside
    // SetBounds().
    if (OnResize) OnResize();
}

void Form::Minimize() {
    if (!minimized_) {
        minimized_ = true;
        Changed();
    }
    // The handler runs on each call, also when the form was minimized already; only the
    // notification depends on a real change.
    if (OnMinimize) OnMinimize();
}

void Form::Restore() {
    // Restoring also shows a hidden form. The block turns both changes into one notification.
    BeginUpdate();
    if (minimized_) {
        minimized_ = false;
        Changed();
    }
    SetVisible(true);
    EndUpdate();
}

Panel::Panel(std::string name, std::string caption)
    : Container(std::move(name)), caption_(std::move(caption)) {}

void Panel::SetCaption(std::string v) {
    if (caption_ == v) return;
    caption_ = std::move(v);
    Changed();
}

void Notebook::SetActivePage(int index) {
    // Pages are the notebook's child controls in the order of adding, so an index is valid only
    // within that list. A bad index leaves the current page in place.
    if (index < 0 || index >= static_cast<int>(Controls().size()) || index == active_) return;
    active_ = index;
    Changed();
}

bool Notebook::SetActivePage(std::string_view name) {
    const auto& pages = Controls();
    for (size_t i = 0; i < pages.size(); ++i)
        if (pages[i]->Name() == name) {
            SetActivePage(static_cast<int>(i));
            // True means that the page exists, even if it was active already and nothing changed.
            return true;
        }
    return false;
}

const Control* Notebook::ActivePageControl() const {
    const auto& pages = Controls();
    // Removing pages does not adjust active_, so the index may lie past the end; the result is
    // then null.
    return active_ < static_cast<int>(pages.size()) ? pages[static_cast<size_t>(active_)] : nullptr;
}

// ---- Simple controls ------------------------------------------------------------

Label::Label(std::string name, std::string caption)
    : Control(std::move(name)), caption_(std::move(caption)) {}

void Label::SetCaption(std::string v) {
    if (caption_ == v) return;
    caption_ = std::move(v);
    Changed();
}

void Label::SetCentred(bool v) {
    if (centred_ == v) return;
    centred_ = v;
    Changed();
}

void Edit::SetText(std::string v) {
    if (text_ == v) return;
    text_ = std::move(v);
    // New text puts the caret at its end with nothing selected. This comes before both callbacks,
    // so that they see a selection that fits the new text.
    selStart_ = static_cast<int>(text_.size());
    selLength_ = 0;
    Changed();
    Change();
}

void Edit::Change() {
    if (OnChange) OnChange();
}

// The limit is applied by Type() alone. Text already present is not shortened, and SetText() may
// exceed it; 0 means no limit.
void Edit::SetMaxLength(int n) {
    n = std::max(n, 0);
    if (maxLength_ == n) return;
    maxLength_ = n;
    Changed();
}

void Edit::SetSelection(int start, int length) {
    const int size = static_cast<int>(text_.size());
    // The start is clamped first, because the room left for the length depends on it. In a text of
    // 5 characters, start 3 and length 10 become start 3 and length 2.
    start = std::clamp(start, 0, size);
    length = std::clamp(length, 0, size - start);
    if (start == selStart_ && length == selLength_) return;
    selStart_ = start;
    selLength_ = length;
    Changed();
}

void Edit::SetReadOnly(bool v) {
    if (readOnly_ == v) return;
    readOnly_ = v;
    Changed();
}

void Edit::SetPasswordChar(char c) {
    if (passwordChar_ == c) return;
    passwordChar_ = c;
    Changed();
}

// Stands for user input and replaces the whole text rather than inserting into it. Unlike
// SetText(), it obeys the read-only flag and the length limit. It returns true even if the
// resulting text equals the old one, in which case OnChange does not run.
bool Edit::Type(std::string v) {
    if (!Usable() || readOnly_) return false;
    if (maxLength_ > 0 && v.size() > static_cast<size_t>(maxLength_)) v.resize(static_cast<size_t>(maxLength_));
    SetText(std::move(v));
    return true;
}

// Read-only fields still receive keys, since only Type() checks that flag.
bool Edit::PressKey(int key) {
    if (!Usable()) return false;
    if (OnKeyDown) OnKeyDown(key);
    return true;
}

Button::Button(std::string name, std::string caption)
    : Control(std::move(name)), caption_(std::move(caption)) {}

void Button::SetCaption(std::string v) {
    if (caption_ == v) return;
    caption_ = std::move(v);
    Changed();
}

void Button::SetDown(bool v) {
    if (down_ == v) return;
    down_ = v;
    Changed();
    // Pressing a grouped button releases the others with the same group index under the same
    // parent. The nested calls pass false and so stop at this test, which ends the recursion.
    // Group 0 means no group.
    if (v && groupIndex_ > 0 && Parent())
        for (Control* c : Parent()->Controls())
            if (auto* b = dynamic_cast<Button*>(c); b && b != this && b->groupIndex_ == groupIndex_)
                b->SetDown(false);
}

void Button::SetBorderColor(Color c) {
    if (borderColor_ == c) return;
    borderColor_ = c;
    Changed();
}

void Button::SetGlowColors(Glow g) {
    if (glow_ == g) return;
    glow_ = g;
    Changed();
}

void Button::SetHotColors(Glow g) {
    if (hot_ == g) return;
    hot_ = g;
    Changed();
}

void Button::SetCheckStyle(bool v) {
    if (checkStyle_ == v) return;
    checkStyle_ = v;
    Changed();
}

bool Button::Click() {
    if (!Usable()) return false;
    // A check-style button flips on each click, even if it has a group. A plain grouped button can
    // only be pressed, so clicking it again leaves it down. The state is settled before OnClick
    // runs.
    if (checkStyle_) SetDown(!down_);
    else if (groupIndex_ > 0) SetDown(true);
    if (OnClick) OnClick();
    return true;
}

CheckBox::CheckBox(std::string name, std::string caption)
    : Control(std::move(name)), caption_(std::move(caption)) {}

void CheckBox::SetCaption(std::string v) {
    if (caption_ == v) return;
    caption_ = std::move(v);
    Changed();
}

// Stores and notifies without running OnClick. Radio buttons use it to clear their siblings
// silently.
void CheckBox::StoreChecked(bool v) {
    checked_ = v;
    Changed();
}

// A change made from code also reaches Clicked(), so a handler that sets this box again relies on
// the equality test to stop.
void CheckBox::SetChecked(bool v) {
    if (Checked() == v) return;
    StoreChecked(v);
    Clicked();
}

void CheckBox::Clicked() {
    if (OnClick) OnClick();
}

void CheckBox::SetReadOnly(bool v) {
    if (readOnly_ == v) return;
    readOnly_ = v;
    Changed();
}

bool CheckBox::Click() {
    if (!Usable() || readOnly_) return false;
    SetChecked(!Checked());
    return true;
}

void RadioButton::SetChecked(bool v) {
    if (Checked() == v) return;
    StoreChecked(v);
    if (!v) return;
    // All radio buttons directly under one parent form a single group; plain check boxes fail the
    // cast and are left alone. Siblings are cleared before OnClick, so the handler finds just this
    // one checked. Clearing a button, here or by SetChecked(false), raises no OnClick.
    if (Parent())
        for (Control* c : Parent()->Controls())
            if (auto* r = dynamic_cast<RadioButton*>(c); r && r != this && r->Checked())
                r->StoreChecked(false);
    if (OnClick) OnClick();
}

bool RadioButton::Click() {
    if (!Usable() || ReadOnly()) return false;
    // Clicking a checked button changes nothing and raises no OnClick, yet still counts as
    // accepted.
    SetChecked(true);
    return true;
}

void ComboBox::SetItems(std::vector<std::string> items) {
    items_ = std::move(items);
    // items_ and codes_ run in parallel and must keep the same length. Items set this way get code
    // 0, and the old selection is dropped because its index means nothing in the new list.
    codes_.assign(items_.size(), 0);
    index_ = -1;
    text_.clear();
    Changed();
}

void ComboBox::AddItem(std::string item, int64_t code) {
    items_.push_back(std::move(item));
    codes_.push_back(code);
    Changed();
}

int64_t ComboBox::ItemCode(int i) const {
    // An index out of range, including -1 for no selection, gives 0, the same as an item without a
    // code of its own.
    return i >= 0 && i < static_cast<int>(codes_.size()) ? codes_[static_cast<size_t>(i)] : 0;
}

// Sorts a list of positions rather than the strings, so that codes and the selection can follow
// their items. Equal items keep their order. The predicate must be a strict ordering, as
// std::stable_sort requires.
void ComboBox::SortItems(const std::function<bool(const std::string&, const std::string&)>& less) {
    std::vector<size_t> order(items_.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return less(items_[a], items_[b]); });
    std::vector<std::string> items;
    std::vector<int64_t> codes;
    int index = -1;
    for (size_t k = 0; k < order.size(); ++k) {
        // Each position occurs once in order, so every string is moved exactly once. If order is
        // {2, 0, 1} and item 2 was selected, the new index is 0. The text needs no update, since
        // the same item stays selected.
        items.push_back(std::move(items_[order[k]]));
        codes.push_back(codes_[order[k]]);
        if (static_cast<int>(order[k]) == index_) index = static_cast<int>(k);
    }
    items_ = std::move(items);
    codes_ = std::move(codes);
    index_ = index;
    Changed();
}

void ComboBox::Clear() {
    if (items_.empty() && index_ == -1 && text_.empty()) return;
    items_.clear();
    codes_.clear();
    index_ = -1;
    text_.clear();
    Changed();
}

void ComboBox::SetItemIndex(int i) {
    // -1 is allowed and clears both selection and text. OnChange does not run here; only Select()
    // raises it on the control's own behalf.
    if (i < -1 || i >= static_cast<int>(items_.size()) || i == index_) return;
    index_ = i;
    text_ = i >= 0 ? items_[static_cast<size_t>(i)] : std::string();
    Changed();
}

void ComboBox::SetText(std::string v) {
    if (text_ == v) return;
    // The index is left alone, so the text may differ from the selected item.
    text_ = std::move(v);
    Changed();
}

void ComboBox::Change() {
    if (OnChange) OnChange();
}

bool ComboBox::Select(int i) {
    if (!Usable() || i < -1 || i >= static_cast<int>(items_.size())) return false;
    if (i != index_) {
        index_ = i;
        text_ = i >= 0 ? items_[static_cast<size_t>(i)] : std::string();
        Changed();
    }
    // OnChange runs even when the user picks the item already selected; only the notification
    // needs a real change.
    Change();
    return true;
}

void DatePicker::SetDateKind(DateKind k) {
    if (dateKind_ == k) return;
    dateKind_ = k;
    Changed();
}

void DatePicker::Change() {
    if (OnChange) OnChange();
}

// Sets the date from code: limits are not checked and OnChange does not run. Pick() is the path
// that does both.
void DatePicker::SetDate(double d) {
    if (date_ == d) return;
    date_ = d;
    Changed();
}

void DatePicker::SetMinDate(double d) {
    if (minDate_ == d) return;
    minDate_ = d;
    Changed();
}

void DatePicker::SetMaxDate(double d) {
    if (maxDate_ == d) return;
    maxDate_ = d;
    Changed();
}

bool DatePicker::Pick(double d) {
    if (!Usable()) return false;
    // Limits compare whole days, so the time of day cannot cause a refusal: with a maximum of
    // 100.25, a pick of 100.75 passes because both floor to 100. A limit of 0 means none. The date
    // itself is stored with its fraction.
    const double day = std::floor(d);
    if (minDate_ != 0 && day < std::floor(minDate_)) return false;
    if (maxDate_ != 0 && day > std::floor(maxDate_)) return false;
    // The new date and the closing of the calendar give one notification. OnChange follows after
    // the block, when both are in place, and runs even if the date is the same.
    BeginUpdate();
    SetDate(d);
    CloseUp();
    EndUpdate();
    Change();
    return true;
}

bool DatePicker::DropDown() {
    if (!Usable()) return false;
    if (!droppedDown_) {
        droppedDown_ = true;
        Changed();
    }
    // The handler runs on every accepted call, also when the calendar is already open.
    if (OnDropDown) OnDropDown();
    return true;
}

void DatePicker::CloseUp() {
    if (!droppedDown_) return;
    droppedDown_ = false;
    Changed();
}

void ProgressBar::SetRange(int min, int max) {
    // A reversed range collapses to the single value min, which keeps the bounds in the order
    // std::clamp needs.
    if (max < min) max = min;
    if (min_ == min && max_ == max) return;
    min_ = min;
    max_ = max;
    // The position is pulled into the new range: 80 in a range of 0 to 50 becomes 50.
    position_ = std::clamp(position_, min_, max_);
    Changed();
}

void ProgressBar::SetPosition(int p) {
    p = std::clamp(p, min_, max_);
    if (position_ == p) return;
    position_ = p;
    Changed();
}

void ProgressBar::SetCircular(bool v) {
    if (circular_ == v) return;
    circular_ = v;
    Changed();
}

// ---- Status bar, splitter, picture ------------------------------------------------

int StatusBar::AddPanel(int width, std::string text, bool painted) {
    // The result is the new panel's index, which the other panel methods take.
    panels_.push_back(StatusPanel{std::max(width, 0), std::move(text), painted});
    Changed();
    return static_cast<int>(panels_.size()) - 1;
}

void StatusBar::SetPanelText(int index, std::string text) {
    if (index < 0 || index >= static_cast<int>(panels_.size())) return;
    StatusPanel& p = panels_[static_cast<size_t>(index)];
    if (p.text == text) return;
    p.text = std::move(text);
    Changed();
}

std::string StatusBar::PanelText(int index) const {
    if (index < 0 || index >= static_cast<int>(panels_.size())) return {};
    return panels_[static_cast<size_t>(index)].text;
}

// Adds up the widths before the panel. An index past the end gives the total width, and a negative
// one gives 0.
int StatusBar::PanelLeft(int index) const {
    int left = 0;
    for (int i = 0; i < index && i < static_cast<int>(panels_.size()); ++i) left += panels_[static_cast<size_t>(i)].width;
    return left;
}

PanelView StatusBar::View(int index) const {
    PanelView view;
    if (index < 0 || index >= static_cast<int>(panels_.size())) return view;
    const StatusPanel& p = panels_[static_cast<size_t>(index)];
    view.width = p.width;
    // The last panel takes the space that is left. With panels of 100 and 50 in a bar 400 wide,
    // the second is shown 300 wide; its stored width stays 50. If the bar is narrower than the
    // panels, nothing shrinks.
    if (index + 1 == static_cast<int>(panels_.size()) && Width() > PanelLeft(index) + p.width)
        view.width = Width() - PanelLeft(index);
    view.height = Height() > 0 ? Height() : 19;
    view.text = p.text;
    if (!p.painted || !OnDrawPanel) return view;
    // The painter works on a copy, so whatever it altered before throwing is dropped with it.
    PanelView drawn = view;
    try {
        OnDrawPanel(index, drawn);
    } catch (...) {
        return view;  // a failing painter leaves the panel plain
    }
    return drawn;
}

void Splitter::SetVertical(bool v) {
    if (vertical_ == v) return;
    vertical_ = v;
    Changed();
}

// Keeps no position of its own: the distance goes to OnMoved, and the handler does the resizing. A
// drag of 0 is accepted without a call.
bool Splitter::Drag(int delta) {
    if (!Usable()) return false;
    if (delta != 0 && OnMoved) OnMoved(delta);
    return true;
}

bool Picture::SetImage(int width, int height, std::vector<uint32_t> pixels) {
    // The pixel count must match the size exactly, because PixelAt() relies on it for its index. A
    // refused image leaves the old one untouched; 0 by 0 with no pixels is accepted.
    if (width < 0 || height < 0 || pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
        return false;
    imageWidth_ = width;
    imageHeight_ = height;
    pixels_ = std::move(pixels);
    Changed();
    return true;
}

uint32_t Picture::PixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= imageWidth_ || y >= imageHeight_) return 0;
    // Pixels lie row by row: in an image 4 wide, x 1 and y 2 give index 2 * 4 + 1 = 9.
    return pixels_[static_cast<size_t>(y) * static_cast<size_t>(imageWidth_) + static_cast<size_t>(x)];
}

void Picture::SetStretch(bool v) {
    if (stretch_ == v) return;
    stretch_ = v;
    Changed();
}

void Picture::SetShapesWindow(bool v) {
    if (shapesWindow_ == v) return;
    shapesWindow_ = v;
    Changed();
}

// ---- Grid -------------------------------------------------------------------

void CellView::SetText(std::string t, Color c, int x, int y) {
    // Replaces all pieces with one, while AddText() keeps those already there.
    texts.clear();
    AddText(std::move(t), c, x, y);
}

void CellView::AddText(std::string t, Color c, int x, int y) {
    texts.push_back(CellText{std::move(t), c, x, y});
}

void CellView::AddTextAfter(std::string t, Color c, int gap, int y) {
    // The gap travels in the piece's x field, and afterPrevious marks it as a distance from the
    // piece before rather than a position in the cell.
    CellText piece{std::move(t), c, gap, y};
    piece.afterPrevious = true;
    texts.push_back(std::move(piece));
}

std::string CellView::Text() const {
    std::string s;
    for (const CellText& t : texts) s += t.text;
    return s;
}

// Restores the grid's rules after its counts change. Fixed columns and rows are limited first,
// since the selection may not enter them: with 5 columns and 2 fixed, col_ stays within 2 to 4. At
// least one column and row remain unfixed if there are any. An empty grid ends with all of these
// at 0.
void Grid::KeepInside() {
    fixedCols_ = std::clamp(fixedCols_, 0, std::max(colCount_ - 1, 0));
    fixedRows_ = std::clamp(fixedRows_, 0, std::max(rowCount_ - 1, 0));
    col_ = std::clamp(col_, fixedCols_, std::max(colCount_ - 1, fixedCols_));
    row_ = std::clamp(row_, fixedRows_, std::max(rowCount_ - 1, fixedRows_));
    // New columns take the default width, and the widths of remaining columns survive.
    colWidths_.resize(static_cast<size_t>(colCount_), defaultColWidth_);
    // Storage is only cut here, never grown; SetCell() and SetCellColors() extend it when needed.
    // Cutting means that cells lost by shrinking come back empty if the grid grows again.
    if (cells_.size() > static_cast<size_t>(rowCount_)) cells_.resize(static_cast<size_t>(rowCount_));
    for (auto& row : cells_)
        if (row.size() > static_cast<size_t>(colCount_)) row.resize(static_cast<size_t>(colCount_));
}

void Grid::SetColCount(int n) {
    n = std::max(n, 0);
    if (colCount_ == n) return;
    colCount_ = n;
    KeepInside();
    Changed();
}

void Grid::SetRowCount(int n) {
    n = std::max(n, 0);
    if (rowCount_ == n) return;
    rowCount_ = n;
    KeepInside();
    Changed();
}

void Grid::SetFixedCols(int n) {
    fixedCols_ = n;
    KeepInside();
    Changed();
}

void Grid::SetFixedRows(int n) {
    fixedRows_ = n;
    KeepInside();
    Changed();
}

int Grid::ColWidth(int col) const {
    if (col < 0 || col >= colCount_) return 0;
    return static_cast<size_t>(col) < colWidths_.size() ? colWidths_[static_cast<size_t>(col)]
                                                         : defaultColWidth_;
}

void Grid::SetColWidth(int col, int width) {
    if (col < 0 || col >= colCount_) return;
    if (colWidths_.size() < static_cast<size_t>(colCount_))
        colWidths_.resize(static_cast<size_t>(colCount_), defaultColWidth_);
    width = std::max(width, 0);
    if (colWidths_[static_cast<size_t>(col)] == width) return;
    colWidths_[static_cast<size_t>(col)] = width;
    Changed();
}

void Grid::SetDefaultColWidth(int w) {
    defaultColWidth_ = std::max(w, 0);
    // Overwrites every width set for a single column, so individual widths must be set after this
    // call.
    colWidths_.assign(static_cast<size_t>(colCount_), defaultColWidth_);
    Changed();
}

void Grid::SetDefaultRowHeight(int h) {
    h = std::max(h, 0);
    if (defaultRowHeight_ == h) return;
    defaultRowHeight_ = h;
    Changed();
}

void Grid::SetStretchCol(int col) {
    if (stretchCol_ == col) return;
    stretchCol_ = col;
    Changed();
}

void Grid::SetRowSelect(bool v) {
    if (rowSelect_ == v) return;
    rowSelect_ = v;
    Changed();
}

std::string Grid::Cell(int col, int row) const {
    // Rows and columns are stored only as far as something was written, so a valid cell may have
    // no storage and reads as empty.
    if (!InRange(col, row) || static_cast<size_t>(row) >= cells_.size()) return {};
    const auto& r = cells_[static_cast<size_t>(row)];
    return static_cast<size_t>(col) < r.size() ? r[static_cast<size_t>(col)].text : std::string();
}

void Grid::SetCell(int col, int row, std::string text) {
    if (!InRange(col, row)) return;
    // Grows the storage just far enough for this cell. The range check above keeps it within the
    // grid's counts.
    if (cells_.size() <= static_cast<size_t>(row)) cells_.resize(static_cast<size_t>(row) + 1);
    auto& r = cells_[static_cast<size_t>(row)];
    if (r.size() <= static_cast<size_t>(col)) r.resize(static_cast<size_t>(col) + 1);
    if (r[static_cast<size_t>(col)].text == text) return;
    r[static_cast<size_t>(col)].text = std::move(text);
    Changed();
}

void Grid::SetCellColors(int col, int row, Color text, Color background) {
    if (!InRange(col, row)) return;
    if (cells_.size() <= static_cast<size_t>(row)) cells_.resize(static_cast<size_t>(row) + 1);
    auto& r = cells_[static_cast<size_t>(row)];
    if (r.size() <= static_cast<size_t>(col)) r.resize(static_cast<size_t>(col) + 1);
    StoredCell& c = r[static_cast<size_t>(col)];
    if (c.textColor == text && c.background == background) return;
    c.textColor = text;
    c.background = background;
    Changed();
}

void Grid::ClearCells() {
    if (cells_.empty()) return;
    // Drops texts and colours together; counts, widths and selection stay.
    cells_.clear();
    Changed();
}

bool Grid::SelectCell(int col, int row) {
    if (!InRange(col, row) || IsFixed(col, row)) return false;
    // The current cell counts as selected without asking the handler again.
    if (col == col_ && row == row_) return true;
    bool canSelect = true;
    // The handler may refuse by setting the flag to false. It runs before col_ and row_ change, so
    // it still sees the old selection.
    if (OnSelectCell) OnSelectCell(col, row, canSelect);
    if (!canSelect) return false;
    col_ = col;
    row_ = row;
    Changed();
    return true;
}

// Builds what a cell shows: the stored text and colours first, then the changes of OnDrawCell on a
// copy. The painter can therefore add to the stored content or replace it. A cell out of range
// gives a default view and does not reach the painter.
CellView Grid::View(int col, int row) const {
    CellView stored;
    if (!InRange(col, row)) return stored;
    if (static_cast<size_t>(row) < cells_.size() &&
        static_cast<size_t>(col) < cells_[static_cast<size_t>(row)].size()) {
        const StoredCell& c = cells_[static_cast<size_t>(row)][static_cast<size_t>(col)];
        stored.background = c.background;
        if (!c.text.empty()) stored.SetText(c.text, c.textColor);
    }
    if (!OnDrawCell) return stored;
    CellView view = stored;
    try {
        OnDrawCell(col, row, view);
    } catch (...) {
        return stored;  // a failing painter leaves the cell as stored
    }
    return view;
}

bool Grid::DblClickCell(int col, int row) {
    if (!Usable() || !InRange(col, row)) return false;
    // The result of the selection is ignored, so the handler runs for fixed cells and also when
    // OnSelectCell refused the move.
    if (!IsFixed(col, row)) SelectCell(col, row);
    if (OnDblClickCell) OnDblClickCell(col, row);
    return true;
}

bool Grid::MouseDown(int x, int y) {
    if (!Usable()) return false;
    if (OnMouseDown) OnMouseDown(x, y);
    return true;
}

// Turns a point into a cell. With rows 20 high and columns 50 and 30 wide, the point 60, 45 gives
// row 45 / 20 = 2 and column 1. col and row are written only on success.
bool Grid::CellAt(int x, int y, int& col, int& row) const {
    if (x < 0 || y < 0 || defaultRowHeight_ <= 0) return false;
    const int r = y / defaultRowHeight_;
    if (r >= rowCount_) return false;
    int left = 0;
    for (int c = 0; c < colCount_; ++c) {
        const int w = ColWidth(c);
        // The right edge belongs to the next column, and a column of width 0 can never be hit.
        if (x < left + w) {
            col = c;
            row = r;
            return true;
        }
        left += w;
    }
    return false;
}

// ---- Menu and tray ----------------------------------------------------------------

int PopupMenu::Add(std::string caption, std::function<void()> onClick) {
    items_.push_back(MenuItem{std::move(caption), true, true, std::move(onClick)});
    Changed();
    return static_cast<int>(items_.size()) - 1;
}

// A separator is an ordinary item with the caption "-". It takes up an index, and ClickItem()
// refuses it.
int PopupMenu::AddSeparator() { return Add("-", {}); }

void PopupMenu::SetItemEnabled(int index, bool v) {
    if (index < 0 || index >= static_cast<int>(items_.size())) return;
    items_[static_cast<size_t>(index)].enabled = v;
    Changed();
}

void PopupMenu::SetItemVisible(int index, bool v) {
    if (index < 0 || index >= static_cast<int>(items_.size())) return;
    items_[static_cast<size_t>(index)].visible = v;
    Changed();
}

void PopupMenu::SetItemCaption(int index, std::string v) {
    if (index < 0 || index >= static_cast<int>(items_.size())) return;
    items_[static_cast<size_t>(index)].caption = std::move(v);
    Changed();
}

bool PopupMenu::ClickItem(int index) {
    if (index < 0 || index >= static_cast<int>(items_.size())) return false;
    const MenuItem& item = items_[static_cast<size_t>(index)];
    // Hidden and disabled items refuse clicks made from code as well, and so does an item without
    // a handler.
    if (!item.enabled || !item.visible || item.caption == "-" || !item.onClick) return false;
    auto fn = item.onClick;  // the handler may change the menu
    fn();
    return true;
}

bool PopupMenu::ClickItem(std::string_view caption) {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].caption == caption) return ClickItem(static_cast<int>(i));
    return false;
}

void TrayIcon::SetHint(std::string v) {
    if (hint_ == v) return;
    hint_ = std::move(v);
    Changed();
}

void TrayIcon::SetVisible(bool v) {
    if (visible_ == v) return;
    visible_ = v;
    Changed();
}

void TrayIcon::SetPopup(PopupMenu* menu) {
    if (popup_ == menu) return;
    popup_ = menu;
    Changed();
}

bool TrayIcon::Click() {
    // Visibility is the one condition here, as the icon has no enabled state to test.
    if (!visible_) return false;
    if (OnClick) OnClick();
    return true;
}

bool TrayIcon::DblClick() {
    if (!visible_) return false;
    if (OnDblClick) OnDblClick();
    return true;
}

// ---- Message box --------------------------------------------------------------------

namespace {
std::mutex& HookLock() {
    // A static inside a function is built on first use, so a hook can be set even while other
    // global objects are still being initialised.
    static std::mutex m;
    return m;
}
MessageBoxHook& Hook() {
    static MessageBoxHook h;
    return h;
}
}  // namespace

// Returns the previous hook so that a caller can put it back afterwards. An empty hook restores
// the output to stderr.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) {
    std::lock_guard<std::mutex> g(HookLock());
    MessageBoxHook previous = std::move(Hook());
    Hook() = std::move(hook);
    return previous;
}

// Asks the hook for the answer, or without one prints the message and returns the default answer.
// An explicit default wins; otherwise it is kMrYes for the two button sets with Yes and kMrOk for
// the rest.
int ShowMessageBox(std::string text, std::string caption, MsgButtons buttons, MsgIcon icon,
                   int defaultAnswer) {
    MessageRequest req;
    req.text = std::move(text);
    req.caption = std::move(caption);
    req.buttons = buttons;
    req.icon = icon;
    if (defaultAnswer != kMrNone)
        req.defaultAnswer = defaultAnswer;
    else
        req.defaultAnswer =
            (buttons == MsgButtons::YesNo || buttons == MsgButtons::YesNoCancel) ? kMrYes : kMrOk;
    MessageBoxHook hook;
    {
        std::lock_guard<std::mutex> g(HookLock());
        // The hook is copied under the lock and called after its release. It may thus show another
        // message or replace itself, which would otherwise block on the same mutex.
        hook = Hook();
    }
    if (hook) return hook(req);
    std::fprintf(stderr, "%s%s%s\n", Cp1251ToUtf8(req.caption).c_str(),
                 req.caption.empty() ? "" : ": ", Cp1251ToUtf8(req.text).c_str());
    return req.defaultAnswer;
}

}  // namespace platform::ui
