// Plain models of the controls that forms use, with no display behind them.
//
// A form in the own code is a class that holds these models as members,
// adds them to itself in layout order and sets their handlers.  Tests press
// buttons, type into edits and read grid cells through the models; the Qt
// renderer (gui/) builds one widget per model, subscribes to OnChanged and
// feeds the user's actions back through the same action methods the tests
// call (Click, DblClick, Select, Pick, PressKey, SelectCell, ...).
//
// Texts are byte strings in code page 1251, like every text of the system;
// the renderer converts them.  Colours are Windows colour values
// (0x00BBGGRR); kColorDefault means "the renderer's own".
//
// Events follow the class library's controls: setting an edit's text runs
// OnChange, setting a check box or radio button's state runs OnClick, moving
// a grid's current cell runs OnSelectCell, pressing a grouped button down
// releases the others of its group; setting a combo box's index or a date
// picker's date runs no handler (only the user's Select / Pick do).  Every
// setter that changes something calls OnChanged (once per BeginUpdate /
// EndUpdate bracket).  An exception from a cell painter is swallowed and the
// cell keeps its stored look.
//
// Threads: the models belong to the main thread; nothing here locks, except
// the message-box hook, which any thread may install or use.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {

using Color = uint32_t;
constexpr Color Rgb(uint8_t r, uint8_t g, uint8_t b) {
    return Color{r} | (Color{g} << 8) | (Color{b} << 16);
}
constexpr Color kColorDefault = 0xFF000000;
constexpr Color kBlack = 0x000000;
constexpr Color kWhite = 0xFFFFFF;
constexpr Color kRed = Rgb(255, 0, 0);
constexpr Color kGreen = Rgb(0, 128, 0);
constexpr Color kLime = Rgb(0, 255, 0);
constexpr Color kYellow = Rgb(255, 255, 0);
constexpr Color kGray = Rgb(128, 128, 128);

// Something a renderer shows: a name and a change notification.
class Model {
public:
    explicit Model(std::string name = {}) : name_(std::move(name)) {}
    virtual ~Model() = default;
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    const std::string& Name() const { return name_; }

    // The renderer's subscription: called after every change of the model.
    std::function<void()> OnChanged;
    // Changes between BeginUpdate and the matching EndUpdate notify once,
    // at the end (the grid's row count and cells change together).
    void BeginUpdate() { ++updates_; }
    void EndUpdate();
    // Notifies now (or at the end of the update bracket); also a repaint.
    void Changed();
    void Repaint() { Changed(); }

private:
    std::string name_;
    int updates_ = 0;
    bool pending_ = false;
};

class PopupMenu;
class Container;

enum class Kind {
    Form, Panel, Notebook, Label, Edit, Button, CheckBox, RadioButton, ComboBox,
    DatePicker, Grid, ProgressBar, StatusBar, Splitter, Picture
};

// ---- Drawn shapes ------------------------------------------------------------------

// One shape a painter draws, in pixels from the corner of its cell or panel.
// Rectangles run from (left, top) to (right, bottom) exclusive, as the class
// library's rects; a line runs from (left, top) to (right, bottom), both
// ends drawn.  A frame's pen lies inside its rectangle.
enum class ShapeKind : uint8_t { Fill, Frame, Ellipse, Line };
struct Shape {
    ShapeKind kind = ShapeKind::Fill;
    int left = 0, top = 0, right = 0, bottom = 0;
    Color color = kBlack;
    int pen = 1;  // frame and line width
    bool operator==(const Shape&) const = default;
};

// Shapes drawn in order over the background and under the texts.
struct Drawing {
    std::vector<Shape> shapes;

    void FillRect(int left, int top, int right, int bottom, Color c);
    void FrameRect(int left, int top, int right, int bottom, Color c, int pen = 1);
    // A filled circle (an ellipse inside the rectangle).
    void FillEllipse(int left, int top, int right, int bottom, Color c);
    void Line(int x1, int y1, int x2, int y2, Color c, int pen = 1);
    // A filled square of side `size` at (left, top).
    void Square(int left, int top, int size, Color c) { FillRect(left, top, left + size, top + size, c); }
    // A square of `outer` with a square of `inner` inset by `inset` pixels.
    void InsetSquare(int left, int top, int size, int inset, Color outer, Color inner);
    // A square of `outer` with a circle of `inner` inset by `inset` pixels.
    void CircleInSquare(int left, int top, int size, int inset, Color outer, Color inner);
    // The part of a frame around a whole grid row that falls into one cell of
    // it (width x height): the top and bottom edges, the left edge in the
    // first column, the right edge in the last.
    void RowFrame(int width, int height, bool firstCol, bool lastCol, Color c, int pen = 1);
    // Vertical lines across a cell of that height at the given x offsets.
    void ColumnLines(const std::vector<int>& xs, int height, Color c, int pen = 1);
};

class Control : public Model {
public:
    using Model::Model;
    ~Control() override;  // leaves its parent
    virtual Kind GetKind() const = 0;

    bool Visible() const { return visible_; }
    void SetVisible(bool v);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool v);
    const std::string& Hint() const { return hint_; }
    void SetHint(std::string v);
    Color TextColor() const { return textColor_; }
    void SetTextColor(Color c);
    // Bold type for the control's text.
    bool Bold() const { return bold_; }
    void SetBold(bool v);

    // Design geometry in pixels; a width or height of 0 leaves the size to
    // the renderer.  The renderer writes the real size back with SetBounds.
    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetBounds(int left, int top, int width, int height);
    void SetWidth(int w) { SetBounds(left_, top_, w, height_); }
    void SetHeight(int h) { SetBounds(left_, top_, width_, h); }

    PopupMenu* Popup() const { return popup_; }
    void SetPopup(PopupMenu* menu);

    Container* Parent() const { return parent_; }

    std::function<void()> OnClick;
    std::function<void()> OnDblClick;
    // The user's click / double click: runs the handler when the control is
    // visible and enabled; true when it ran.
    virtual bool Click();
    bool DblClick();
    bool Usable() const { return visible_ && enabled_; }

private:
    friend class Container;
    bool visible_ = true;
    bool enabled_ = true;
    std::string hint_;
    Color textColor_ = kColorDefault;
    bool bold_ = false;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    PopupMenu* popup_ = nullptr;
    Container* parent_ = nullptr;
};

// Holds other controls (not owning them), in layout order.
class Container : public Control {
public:
    using Control::Control;
    ~Container() override;  // its controls are left without a parent
    // Adds c (which must outlive this container or be removed first).
    void Add(Control& c);
    void Remove(Control& c);
    const std::vector<Control*>& Controls() const { return controls_; }
    // The control of that name, searched depth first; nullptr when none.
    Control* Find(std::string_view name) const;

private:
    std::vector<Control*> controls_;
};

enum class CloseAction { None, Hide, Free, Minimize };

// A window's frame: resizable, fixed single, or none at all.
enum class BorderStyle { Sizeable, Single, None };

// Modal results, as the class library numbers them.
constexpr int kMrNone = 0;
constexpr int kMrOk = 1;
constexpr int kMrCancel = 2;
constexpr int kMrYes = 6;
constexpr int kMrNo = 7;

class Form : public Container {
public:
    explicit Form(std::string name = {}, std::string caption = {});
    Kind GetKind() const override { return Kind::Form; }

    const std::string& Caption() const { return caption_; }
    void SetCaption(std::string v);

    // Shows the form as a modal window.  Nothing blocks here: the renderer
    // keeps other windows from input while it is modal, and the form's code
    // goes on when the form closes (OnClose, ModalResult).
    void ShowModal();
    bool Modal() const { return modal_; }
    int ModalResult() const { return modalResult_; }
    // A non-zero result closes the form, as with a modal window.
    void SetModalResult(int r);

    // Closes the form: runs OnClose with the action Hide, which the handler
    // may change; unless it set None, the form is hidden and stops being
    // modal.  Returns the action.
    CloseAction Close();
    std::function<void(CloseAction&)> OnClose;

    // What the renderer reports: the window became active, or was resized.
    void Activate();
    void Resize(int width, int height);
    std::function<void()> OnActivate;
    std::function<void()> OnResize;

    // Minimised state.  Minimize is the user's action (the renderer reports
    // it): the state is set, then OnMinimize runs.  Restore, from code,
    // shows the window again in its normal state.
    bool Minimized() const { return minimized_; }
    void Minimize();
    void Restore();
    std::function<void()> OnMinimize;

    // The frame, whether its title bar has the close, minimise and maximise
    // icons, and whether it opens centred on the screen.
    BorderStyle GetBorderStyle() const { return borderStyle_; }
    void SetBorderStyle(BorderStyle b);
    bool BorderIcons() const { return borderIcons_; }
    void SetBorderIcons(bool v);
    bool Centred() const { return centred_; }
    void SetCentred(bool v);

private:
    std::string caption_;
    BorderStyle borderStyle_ = BorderStyle::Sizeable;
    bool borderIcons_ = true;
    bool centred_ = false;
    bool minimized_ = false;
    bool modal_ = false;
    int modalResult_ = kMrNone;
};

// A panel; with a caption, a group box.
class Panel : public Container {
public:
    explicit Panel(std::string name = {}, std::string caption = {});
    Kind GetKind() const override { return Kind::Panel; }
    const std::string& Caption() const { return caption_; }
    void SetCaption(std::string v);

private:
    std::string caption_;
};

// Pages, one shown at a time; every child is a page (usually a Panel named
// after the page).
class Notebook : public Container {
public:
    using Container::Container;
    Kind GetKind() const override { return Kind::Notebook; }
    int ActivePage() const { return active_; }
    // Out-of-range indices are ignored.
    void SetActivePage(int index);
    // By the page's name; false when no page has it.
    bool SetActivePage(std::string_view name);
    const Control* ActivePageControl() const;

private:
    int active_ = 0;
};

class Label : public Control {
public:
    explicit Label(std::string name = {}, std::string caption = {});
    Kind GetKind() const override { return Kind::Label; }
    const std::string& Caption() const { return caption_; }
    void SetCaption(std::string v);
    // The caption centred across the label's width (else at its left).
    bool Centred() const { return centred_; }
    void SetCentred(bool v);

private:
    std::string caption_;
    bool centred_ = false;
};

class Edit : public Control {
public:
    using Control::Control;
    Kind GetKind() const override { return Kind::Edit; }
    const std::string& Text() const { return text_; }
    // Runs OnChange when the text really changes (from code or the user).
    void SetText(std::string v);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool v);
    // The character shown instead of each typed one (0: the text itself).
    char PasswordChar() const { return passwordChar_; }
    void SetPasswordChar(char c);
    // The most characters the user may type (0: no limit); a longer typed
    // text is cut.  Text set from code is not.
    int MaxLength() const { return maxLength_; }
    void SetMaxLength(int n);
    // The selected characters: from SelStart (0-based), SelLength of them;
    // kept inside the text.  A new text selects nothing, caret at its end.
    int SelStart() const { return selStart_; }
    int SelLength() const { return selLength_; }
    void SetSelection(int start, int length);

    std::function<void()> OnChange;
    std::function<void(int key)> OnKeyDown;  // Windows virtual-key codes (13 = Enter)
    // The user typing: refused (false) when read-only or not usable.
    bool Type(std::string v);
    bool PressKey(int key);

protected:
    // Runs when the text changed; the default runs OnChange.  A control
    // built on an edit adds its own step and then calls this.
    virtual void Change();

private:
    std::string text_;
    bool readOnly_ = false;
    char passwordChar_ = 0;
    int maxLength_ = 0;
    int selStart_ = 0, selLength_ = 0;
};

class Button : public Control {
public:
    explicit Button(std::string name = {}, std::string caption = {});
    Kind GetKind() const override { return Kind::Button; }
    const std::string& Caption() const { return caption_; }
    void SetCaption(std::string v);
    // Pressed state of a button that stays down.  Buttons of one group
    // (GroupIndex > 0, same parent) release each other when one goes down.
    bool Down() const { return down_; }
    void SetDown(bool v);
    int GroupIndex() const { return groupIndex_; }
    void SetGroupIndex(int g) { groupIndex_ = g; }
    Color BorderColor() const { return borderColor_; }
    void SetBorderColor(Color c);
    // A glowing button's shades: the upper half from `from` to `to`, the
    // lower (mirror) half from `mirrorFrom` to `mirrorTo`; all kColorDefault
    // for a plain button.  Hot: the same while the mouse is over it.
    struct Glow {
        Color from = kColorDefault, to = kColorDefault;
        Color mirrorFrom = kColorDefault, mirrorTo = kColorDefault;
        bool operator==(const Glow&) const = default;
        bool Set() const { return from != kColorDefault; }
    };
    const Glow& GlowColors() const { return glow_; }
    const Glow& HotColors() const { return hot_; }
    void SetGlowColors(Glow g);
    void SetHotColors(Glow g);
    // A check-style button (a tool-bar button that stays down) changes its
    // pressed state on each click; it belongs to no group.
    bool CheckStyle() const { return checkStyle_; }
    void SetCheckStyle(bool v);
    // A grouped button goes down, a check-style one toggles; then OnClick runs.
    bool Click() override;

private:
    std::string caption_;
    bool down_ = false;
    bool checkStyle_ = false;
    int groupIndex_ = 0;
    Color borderColor_ = kColorDefault;
    Glow glow_, hot_;
};

class CheckBox : public Control {
public:
    explicit CheckBox(std::string name = {}, std::string caption = {});
    Kind GetKind() const override { return Kind::CheckBox; }
    const std::string& Caption() const { return caption_; }
    void SetCaption(std::string v);
    bool Checked() const { return checked_; }
    // Runs Clicked when the state really changes.
    virtual void SetChecked(bool v);
    // A read-only box shows its state but refuses the user's click.
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool v);
    // The user's click: toggles.
    bool Click() override;

protected:
    void StoreChecked(bool v);
    // Runs when the state changed; the default runs OnClick.
    virtual void Clicked();

private:
    std::string caption_;
    bool checked_ = false;
    bool readOnly_ = false;
};

// Of the radio buttons with one parent, checking one unchecks the others.
class RadioButton : public CheckBox {
public:
    using CheckBox::CheckBox;
    Kind GetKind() const override { return Kind::RadioButton; }
    void SetChecked(bool v) override;
    // The user's click checks (never unchecks).
    bool Click() override;
};

class ComboBox : public Control {
public:
    using Control::Control;
    Kind GetKind() const override { return Kind::ComboBox; }
    const std::vector<std::string>& Items() const { return items_; }
    void SetItems(std::vector<std::string> items);  // index back to -1, codes 0
    // An item with a number attached (a reference-list entry's code).
    void AddItem(std::string item, int64_t code = 0);
    int64_t ItemCode(int i) const;
    // Orders the items by text with `less`, their codes with them; the
    // selected item stays selected.
    void SortItems(const std::function<bool(const std::string&, const std::string&)>& less);
    void Clear();
    int ItemIndex() const { return index_; }
    // -1 selects nothing; other out-of-range values are ignored.  The box's
    // text becomes the item's (empty for -1).
    void SetItemIndex(int i);
    // The box's own text: the selected item's, or what was set.
    const std::string& Text() const { return text_; }
    void SetText(std::string v);

    std::function<void()> OnChange;
    // The user's choice: sets the index and runs Change.
    bool Select(int i);

protected:
    // Runs on the user's choice; the default runs OnChange.
    virtual void Change();

private:
    std::vector<std::string> items_;
    std::vector<int64_t> codes_;
    int index_ = -1;
    std::string text_;
};

// A date (and time) as the calendar day count of platform/datetime.h.
enum class DateKind { Date, Time, DateTime };

class DatePicker : public Control {
public:
    using Control::Control;
    Kind GetKind() const override { return Kind::DatePicker; }
    // What the picker shows and the user picks: the day, the time of day,
    // or both.
    DateKind GetDateKind() const { return dateKind_; }
    void SetDateKind(DateKind k);
    double Date() const { return date_; }
    void SetDate(double d);
    // Limits of what the user may pick, as whole days; 0 means none.
    double MinDate() const { return minDate_; }
    double MaxDate() const { return maxDate_; }
    void SetMinDate(double d);
    void SetMaxDate(double d);

    std::function<void()> OnChange;
    // The user picking a day: refused (false) outside the limits.  A pick
    // closes the drop-down calendar.
    bool Pick(double d);

    // The drop-down calendar: the user opens it (refused when the picker is
    // not usable) and it closes on a pick or when the user leaves it.
    bool DroppedDown() const { return droppedDown_; }
    bool DropDown();
    void CloseUp();
    std::function<void()> OnDropDown;

protected:
    // Runs on the user's pick; the default runs OnChange.
    virtual void Change();

private:
    bool droppedDown_ = false;
    DateKind dateKind_ = DateKind::Date;
    double date_ = 0;
    double minDate_ = 0;
    double maxDate_ = 0;
};

class ProgressBar : public Control {
public:
    using Control::Control;
    Kind GetKind() const override { return Kind::ProgressBar; }
    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    void SetRange(int min, int max);
    // Clamped into the range.
    void SetPosition(int p);
    bool Circular() const { return circular_; }
    void SetCircular(bool v);

private:
    int min_ = 0, max_ = 100, position_ = 0;
    bool circular_ = false;
};

// ---- Status bar, splitter, picture -----------------------------------------------

struct StatusPanel {
    int width = 50;
    std::string text;
    // Drawn by the status bar's OnDrawPanel instead of showing the text.
    bool painted = false;
};

// How one status-bar panel looks: its size and what the painter drew.
struct PanelView : Drawing {
    int width = 0, height = 0;
    std::string text;
};

// A bar of panels at the bottom of a form; the last panel takes the spare
// width.
class StatusBar : public Control {
public:
    using Control::Control;
    Kind GetKind() const override { return Kind::StatusBar; }
    const std::vector<StatusPanel>& Panels() const { return panels_; }
    // Returns the new panel's index.
    int AddPanel(int width, std::string text = {}, bool painted = false);
    // Out-of-range indices are ignored.
    void SetPanelText(int index, std::string text);
    std::string PanelText(int index) const;
    // Left edge of a panel, pixels from the bar's left.
    int PanelLeft(int index) const;

    // The painter of painted panels: the view comes sized (the bar's height
    // or, before the renderer tells one, 19 pixels).
    std::function<void(int index, PanelView& view)> OnDrawPanel;
    PanelView View(int index) const;

private:
    std::vector<StatusPanel> panels_;
};

// A bar the user drags or double-clicks to change the size of the controls
// beside it; the form's handlers do the resizing.  Vertical: a bar between
// controls side by side (dragged across), else between controls one above
// the other.
class Splitter : public Control {
public:
    using Control::Control;
    Kind GetKind() const override { return Kind::Splitter; }
    bool Vertical() const { return vertical_; }
    void SetVertical(bool v);
    // The user dragging the bar by delta pixels (right or down positive).
    std::function<void(int delta)> OnMoved;
    bool Drag(int delta);

private:
    bool vertical_ = true;
};

// A picture: pixels 0xAARRGGBB, rows top to bottom.  Stretched to the
// control's size when Stretch is set, else drawn at its corner.  A picture
// that shapes its window cuts the window to its opaque pixels (alpha above
// half), for a splash with an outline of its own.
class Picture : public Control {
public:
    using Control::Control;
    Kind GetKind() const override { return Kind::Picture; }
    int ImageWidth() const { return imageWidth_; }
    int ImageHeight() const { return imageHeight_; }
    const std::vector<uint32_t>& Pixels() const { return pixels_; }
    // Refused (false, nothing changed) when the pixel count does not match.
    bool SetImage(int width, int height, std::vector<uint32_t> pixels);
    // The pixel at (x, y); 0 (transparent) outside the image.
    uint32_t PixelAt(int x, int y) const;
    bool Stretch() const { return stretch_; }
    void SetStretch(bool v);
    bool ShapesWindow() const { return shapesWindow_; }
    void SetShapesWindow(bool v);

private:
    int imageWidth_ = 0, imageHeight_ = 0;
    std::vector<uint32_t> pixels_;
    bool stretch_ = false;
    bool shapesWindow_ = false;
};

// ---- Grid --------------------------------------------------------------------

// Where a cell text goes across its cell.  None: at x from the left edge.
// Left: 1 pixel right of the left edge; Right: ending 1 pixel before the
// right edge; Centre: at left + (right - left) / 2 - text width / 2, in
// whole pixels.  The renderer measures the text in its font.
enum class CellAlign : uint8_t { None, Left, Right, Centre };

// A piece of text drawn in a cell, at pixels from the cell's corner; with
// afterPrevious, x is instead the gap after the end of the previous text,
// which the renderer measures in its font.
struct CellText {
    std::string text;
    Color color = kColorDefault;
    int x = 2;
    int y = 2;
    bool afterPrevious = false;
    CellAlign align = CellAlign::None;
    bool underline = false;
};

// The left edge of an aligned text of width textWidth in a cell from
// `left` to `right` (pixels, right exclusive as the class library's rects).
int AlignedTextLeft(CellAlign align, int left, int right, int textWidth, int x);

// How one cell looks: what the painter returns (shapes of its own drawn
// over the background, under the texts).
struct CellView : Drawing {
    Color background = kColorDefault;
    Color backgroundTo = kColorDefault;  // set: shades from background to this, top to bottom
    // The painter chose the selected cell's colours itself: the renderer
    // keeps them instead of its highlight.
    bool ownSelection = false;
    std::vector<CellText> texts;

    // One text replacing any others.
    void SetText(std::string t, Color c = kColorDefault, int x = 2, int y = 2);
    void AddText(std::string t, Color c = kColorDefault, int x = 2, int y = 2);
    // A text gap pixels after the end of the previous one.
    void AddTextAfter(std::string t, Color c, int gap, int y = 2);
    // All texts joined in order (what a test usually compares).
    std::string Text() const;
};

class Grid : public Control {
public:
    using Control::Control;
    Kind GetKind() const override { return Kind::Grid; }

    // Sizes (defaults as the class library's string grid: 5 x 5, one fixed
    // row and one fixed column, columns 64 and rows 24 pixels).  Cells cut
    // off by a smaller count are gone.  The fixed counts stay below the
    // counts; the current cell moves inside (without OnSelectCell).
    int ColCount() const { return colCount_; }
    int RowCount() const { return rowCount_; }
    void SetColCount(int n);
    void SetRowCount(int n);
    int FixedCols() const { return fixedCols_; }
    int FixedRows() const { return fixedRows_; }
    void SetFixedCols(int n);
    void SetFixedRows(int n);
    bool IsFixed(int col, int row) const { return col < fixedCols_ || row < fixedRows_; }

    int ColWidth(int col) const;
    void SetColWidth(int col, int width);
    int DefaultColWidth() const { return defaultColWidth_; }
    void SetDefaultColWidth(int w);
    int DefaultRowHeight() const { return defaultRowHeight_; }
    void SetDefaultRowHeight(int h);
    // The column that takes up the grid's spare width (-1: none).
    int StretchCol() const { return stretchCol_; }
    void SetStretchCol(int col);
    bool RowSelect() const { return rowSelect_; }
    void SetRowSelect(bool v);

    // Stored cells.  Out-of-range cells read empty and ignore writes.
    std::string Cell(int col, int row) const;
    void SetCell(int col, int row, std::string text);
    void SetCellColors(int col, int row, Color text, Color background);
    void ClearCells();

    // The current cell.
    int Col() const { return col_; }
    int Row() const { return row_; }
    // Moves the current cell: OnSelectCell may refuse; false when refused or
    // out of range or fixed.
    bool SelectCell(int col, int row);
    bool SetRow(int row) { return SelectCell(col_, row); }
    bool SetCol(int col) { return SelectCell(col, row_); }

    // The painter: called for every cell the renderer (or a test) asks for,
    // with the stored look already in view.
    std::function<void(int col, int row, CellView& view)> OnDrawCell;
    CellView View(int col, int row) const;

    std::function<void(int col, int row, bool& canSelect)> OnSelectCell;
    std::function<void(int col, int row)> OnDblClickCell;
    std::function<void(int x, int y)> OnMouseDown;  // pixels from the grid's corner

    // The user's double click on a cell: selects it, then OnDblClickCell.
    bool DblClickCell(int col, int row);
    // The user pressing the mouse at pixels (x, y).
    bool MouseDown(int x, int y);
    // The cell under pixels (x, y) by the column widths and the row height
    // (no scrolling); false outside the cells.
    bool CellAt(int x, int y, int& col, int& row) const;

private:
    struct StoredCell {
        std::string text;
        Color textColor = kColorDefault;
        Color background = kColorDefault;
    };
    bool InRange(int col, int row) const {
        return col >= 0 && row >= 0 && col < colCount_ && row < rowCount_;
    }
    void KeepInside();

    int colCount_ = 5, rowCount_ = 5, fixedCols_ = 1, fixedRows_ = 1;
    int defaultColWidth_ = 64, defaultRowHeight_ = 24;
    int stretchCol_ = -1;
    bool rowSelect_ = false;
    int col_ = 1, row_ = 1;
    std::vector<int> colWidths_;
    std::vector<std::vector<StoredCell>> cells_;  // [row][col], grown as cells are written
};

// ---- Menu and tray -------------------------------------------------------------

struct MenuItem {
    std::string caption;  // "-" is a separator
    bool enabled = true;
    bool visible = true;
    std::function<void()> onClick;
};

class PopupMenu : public Model {
public:
    using Model::Model;
    // Returns the new item's index.
    int Add(std::string caption, std::function<void()> onClick);
    int AddSeparator();
    const std::vector<MenuItem>& Items() const { return items_; }
    void SetItemEnabled(int index, bool v);
    void SetItemVisible(int index, bool v);
    void SetItemCaption(int index, std::string v);
    // The menu is about to open (the renderer calls it first, so that the
    // form can enable or hide items for the spot clicked).
    std::function<void()> OnPopup;
    void AboutToShow() {
        if (OnPopup) OnPopup();
    }
    // The user choosing an item: runs its handler when it is enabled,
    // visible and not a separator.
    bool ClickItem(int index);
    // The first item with that caption.
    bool ClickItem(std::string_view caption);

private:
    std::vector<MenuItem> items_;
};

class TrayIcon : public Model {
public:
    using Model::Model;
    const std::string& Hint() const { return hint_; }
    void SetHint(std::string v);
    bool Visible() const { return visible_; }
    void SetVisible(bool v);
    PopupMenu* Popup() const { return popup_; }
    void SetPopup(PopupMenu* menu);
    // Whether the desktop shows tray icons at all (the renderer tells; a
    // program without a display has none).
    bool SystemTrayAvailable() const { return trayAvailable_; }
    void SetSystemTrayAvailable(bool v) { trayAvailable_ = v; }

    std::function<void()> OnClick;
    std::function<void()> OnDblClick;
    bool Click();
    bool DblClick();

private:
    std::string hint_;
    bool visible_ = false;
    bool trayAvailable_ = false;
    PopupMenu* popup_ = nullptr;
};

// ---- Message box ----------------------------------------------------------------

enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MsgIcon { None, Information, Warning, Error, Question };

struct MessageRequest {
    std::string text;
    std::string caption;
    MsgButtons buttons = MsgButtons::Ok;
    MsgIcon icon = MsgIcon::None;
    int defaultAnswer = kMrOk;  // what Enter would answer
};

// Answers a message box: a kMr* value.  Tests install one to answer and
// record; the Qt programs install one that shows a dialog.
using MessageBoxHook = std::function<int(const MessageRequest&)>;

// Installs the hook (an empty one removes it); returns the one it replaces.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

// Asks the hook.  Without one the text goes to stderr (in UTF-8) and the
// default answer is returned: defaultAnswer when given (non-zero), else the
// first button's (Ok, or Yes).
int ShowMessageBox(std::string text, std::string caption = {}, MsgButtons buttons = MsgButtons::Ok,
                   MsgIcon icon = MsgIcon::None, int defaultAnswer = kMrNone);
inline void ShowMessage(std::string text) { ShowMessageBox(std::move(text)); }

// Installs a hook for its lifetime and puts the previous one back.
class ScopedMessageBoxHook {
public:
    explicit ScopedMessageBoxHook(MessageBoxHook hook) : previous_(SetMessageBoxHook(std::move(hook))) {}
    ~ScopedMessageBoxHook() { SetMessageBoxHook(std::move(previous_)); }
    ScopedMessageBoxHook(const ScopedMessageBoxHook&) = delete;
    ScopedMessageBoxHook& operator=(const ScopedMessageBoxHook&) = delete;

private:
    MessageBoxHook previous_;
};

}  // namespace platform::ui
