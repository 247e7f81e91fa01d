/*
 * Builds Qt widgets for the program's form, control and tray models and keeps the two in step.
 * Build and BuildControl make the widgets and connect their signals to the models; a model's
 * change runs its OnChanged, which calls Sync, and Sync writes the model's state into the widget.
 * For a container Sync also compares its controls with those already built, and builds or forgets
 * the difference. User input takes the reverse path: the signal goes to the model, which may
 * refuse it, and a sync then puts the widget right. The models are held by reference, so they must
 * outlive the renderer or be forgotten first.
 */
#include "gui/renderer.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QBitmap>
#include <QCalendarWidget>
#include <QImage>
#include <QScreen>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QThread>
#include <algorithm>
#include <cmath>

#include "platform/cp1251.h"

namespace gui {

namespace ui = platform::ui;

QString FromCp1251(const std::string& text) { return QString::fromStdString(platform::Cp1251ToUtf8(text)); }

std::string ToCp1251(const QString& text) { return platform::Utf8ToCp1251(text.toStdString()); }

// The low byte is red, so 0x0000FF is pure red; kColorDefault is no colour but a request for the
// fallback.
QColor ToQColor(ui::Color c, const QColor& fallback) {
    if (c == ui::kColorDefault) return fallback;
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

void UseDesignFont() {
    QFont f = QApplication::font();
    // A size in pixels, like the forms' own coordinates, so text keeps its proportion to the
    // controls whatever the screen's dots per inch.
    f.setPixelSize(11);
    QApplication::setFont(f);
}

namespace {

// Calendar day counts (days since 1899-12-30, time as fraction) and Qt's.
QDateTime ToQDateTime(double days) {
    // floor, not truncation, keeps the fraction from turning negative before the zero day: -0.25
    // splits into day -1 and 0.75, which is 18:00 on 1899-12-29. 2.5 gives noon on 1900-01-01.
    // Rounding to whole milliseconds absorbs the small error of a binary fraction.
    const double whole = std::floor(days);
    const qint64 ms = static_cast<qint64>(std::llround((days - whole) * 86400000.0));
    return QDateTime(QDate(1899, 12, 30).addDays(static_cast<qint64>(whole)), QTime(0, 0)).addMSecs(ms);
}

// The reverse of ToQDateTime: 18:00 on 1900-01-01 gives 2.75, from day 2 and 64800000 of the day's
// 86400000 milliseconds.
double FromQDateTime(const QDateTime& t) {
    const qint64 day = QDate(1899, 12, 30).daysTo(t.date());
    return static_cast<double>(day) + t.time().msecsSinceStartOfDay() / 86400000.0;
}

// ---- drawn shapes -------------------------------------------------------------------

void PaintShapes(QPainter& p, const ui::Drawing& drawing, QPoint origin) {
    p.save();
    // Rectangles and lines keep sharp edges without smoothing; the ellipse case turns it on and
    // must turn it off again for the shapes after it.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.translate(origin);
    for (const ui::Shape& s : drawing.shapes) {
        const QColor c = ToQColor(s.color, Qt::black);
        const QRect r(s.left, s.top, s.right - s.left, s.bottom - s.top);
        switch (s.kind) {
            case ui::ShapeKind::Fill:
                if (r.width() > 0 && r.height() > 0) p.fillRect(r, c);
                break;
            case ui::ShapeKind::Frame: {
                if (r.width() <= 0 || r.height() <= 0) break;
                // The frame lies inside its bounds, and its thickness is capped so that a strip
                // cannot be larger than the shape. right() is the last column inside: for left 0,
                // width 10 and pen 2 it is 9, and the strip starts at 9 - 2 + 1 = 8.
                const int w = std::min({s.pen, r.width(), r.height()});
                p.fillRect(QRect(r.left(), r.top(), r.width(), w), c);
                p.fillRect(QRect(r.left(), r.bottom() - w + 1, r.width(), w), c);
                p.fillRect(QRect(r.left(), r.top(), w, r.height()), c);
                p.fillRect(QRect(r.right() - w + 1, r.top(), w, r.height()), c);
                break;
            }
            case ui::ShapeKind::Ellipse:
                if (r.width() <= 0 || r.height() <= 0) break;
                p.setPen(Qt::NoPen);
                p.setBrush(c);
                p.setRenderHint(QPainter::Antialiasing, true);
                p.drawEllipse(QRectF(r));
                p.setRenderHint(QPainter::Antialiasing, false);
                break;
            case ui::ShapeKind::Line: {
                if (s.pen == 1) {
                    p.setPen(QPen(c, 0));
                    p.drawLine(s.left, s.top, s.right, s.bottom);
                } else {
                    // The square cap carries a wide line half its width past both ends, so lines
                    // that meet in a corner fill it.
                    p.setPen(QPen(c, s.pen, Qt::SolidLine, Qt::SquareCap));
                    p.drawLine(s.left, s.top, s.right, s.bottom);
                }
                break;
            }
        }
    }
    p.restore();
}

// ---- the form's window ------------------------------------------------------------

class FormWindow : public QWidget {
public:
    explicit FormWindow(ui::Form& form) : form_(form) {}
    // True while Sync writes the form into the window; size changes that arrive meanwhile are not
    // reported to the model as the user's.
    bool syncing = false;

protected:
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        if (!syncing) form_.Resize(width(), height());
    }
    void closeEvent(QCloseEvent* e) override {
        // The form decides: its OnClose may keep the window (the renderer
        // follows the model's visibility).
        e->ignore();
        form_.Close();
    }
    void changeEvent(QEvent* e) override {
        QWidget::changeEvent(e);
        if (e->type() == QEvent::WindowStateChange && isMinimized() && !form_.Minimized() && !syncing)
            form_.Minimize();
        if (e->type() == QEvent::ActivationChange && isActiveWindow()) form_.Activate();
    }

private:
    ui::Form& form_;
};

// The window's frame and title-bar icons; a fixed frame keeps the form's size.
void ApplyFrame(const ui::Form& form, QWidget* w) {
    Qt::WindowFlags flags = Qt::Window;
    switch (form.GetBorderStyle()) {
        case ui::BorderStyle::None: flags |= Qt::FramelessWindowHint; break;
        case ui::BorderStyle::Single:
        case ui::BorderStyle::Sizeable:
            if (!form.BorderIcons()) flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
            break;
    }
    // setWindowFlags hides a shown window. Sync calls this before it looks at visibility, so the
    // window is shown again in the same pass; moving the call after that step would leave it
    // hidden.
    if (w->windowFlags() != flags) w->setWindowFlags(flags);
    // A window that is not sizeable gets equal minimum and maximum sizes. The other branch lifts
    // such limits, which a changed border style would otherwise leave in place.
    if (form.GetBorderStyle() != ui::BorderStyle::Sizeable && form.Width() > 0 && form.Height() > 0)
        w->setFixedSize(form.Width(), form.Height());
    else
        w->setMinimumSize(0, 0), w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

// Centres a window on its screen before it first shows.
void CentreOnScreen(QWidget* w) {
    const QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // For a free area of 1920 by 1040 at the origin and a window of 400 by 300, center() is (959,
    // 519) and the window goes to (759, 369).
    w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
}

// ---- circular progress --------------------------------------------------------------

class CircleWidget : public QWidget {
public:
    explicit CircleWidget(ui::ProgressBar& bar, QWidget* parent) : QWidget(parent), bar_(bar) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The pen is 6 wide and reaches 3 pixels beyond the circle; the 4 pixels left on each side
        // keep it from being cut off.
        const int side = std::min(width(), height()) - 8;
        if (side <= 0) return;
        const QRectF r((width() - side) / 2.0, (height() - side) / 2.0, side, side);
        // At least 1, so equal limits do not divide by zero.
        const int span = std::max(bar_.Max() - bar_.Min(), 1);
        const double fraction = static_cast<double>(bar_.Position() - bar_.Min()) / span;
        QPen track(palette().color(QPalette::Mid), 6);
        p.setPen(track);
        p.drawEllipse(r);
        QPen arc(QColor(40, 110, 200), 6, Qt::SolidLine, Qt::RoundCap);
        p.setPen(arc);
        // Angles are in sixteenths of a degree, counted anticlockwise from three o'clock. The arc
        // starts at 90 degrees, the top, and a negative span runs clockwise: position 25 of 0 to
        // 100 gives -1440, a quarter turn.
        p.drawArc(r, 90 * 16, -static_cast<int>(fraction * 360 * 16));
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(r, Qt::AlignCenter, QString::number(bar_.Position()));
    }

private:
    ui::ProgressBar& bar_;
};

// ---- grid -------------------------------------------------------------------------

class GridWidget : public QAbstractScrollArea {
public:
    // Paints and hit-tests straight from the grid model. The vertical bar counts data rows and the
    // horizontal one pixels; fixed rows stay at the top, while fixed columns scroll sideways with
    // the rest. paintEvent and CellAt must use the same widths, row height and scroll values, or
    // clicks land on other cells than the ones shown.
    GridWidget(ui::Grid& grid, Renderer& renderer, QWidget* parent)
        : QAbstractScrollArea(parent), grid_(grid), renderer_(renderer) {
        setFrameShape(QFrame::StyledPanel);
        viewport()->setAutoFillBackground(true);
        setFocusPolicy(Qt::StrongFocus);
        verticalScrollBar()->setSingleStep(1);
        connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
        connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
    }

    void Refresh() {
        UpdateScroll();
        viewport()->update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(viewport());
        const std::vector<int> widths = Widths();
        const int rh = RowHeight();
        const int left = -horizontalScrollBar()->value();
        const int h = viewport()->height();
        auto paintRow = [&](int row, int y) {
            int x = left;
            for (int c = 0; c < grid_.ColCount(); ++c) {
                const int w = widths[static_cast<size_t>(c)];
                if (x + w > 0 && x < viewport()->width()) PaintCell(p, c, row, QRect(x, y, w, rh));
                x += w;
            }
        };
        int y = 0;
        for (int r = 0; r < grid_.FixedRows() && r < grid_.RowCount(); ++r, y += rh) paintRow(r, y);
        // Continues below the fixed rows, with the bar's value as the number of data rows skipped:
        // one fixed row and value 5 make row 6 the first under the heading. The last row painted
        // may be cut off by the lower edge.
        for (int r = grid_.FixedRows() + verticalScrollBar()->value(); r < grid_.RowCount() && y < h; ++r, y += rh)
            paintRow(r, y);
    }

    void resizeEvent(QResizeEvent* e) override {
        QAbstractScrollArea::resizeEvent(e);
        UpdateScroll();
    }

    void mousePressEvent(QMouseEvent* e) override {
        setFocus();
        int col, row;
        // The selection is asked for before MouseDown and the popup menu, so their handlers find
        // it already settled. A fixed cell is not selected, but its click still reaches MouseDown.
        if (CellAt(e->pos(), col, row) && !grid_.IsFixed(col, row)) grid_.SelectCell(col, row);
        grid_.MouseDown(e->pos().x(), e->pos().y());
        if (e->button() == Qt::RightButton && grid_.Popup())
            renderer_.ShowPopup(*grid_.Popup(), e->globalPosition().toPoint());
    }

    void mouseDoubleClickEvent(QMouseEvent* e) override {
        int col, row;
        if (CellAt(e->pos(), col, row)) grid_.DblClickCell(col, row);
    }

    void keyPressEvent(QKeyEvent* e) override {
        int row = grid_.Row(), col = grid_.Col();
        switch (e->key()) {
            case Qt::Key_Up: --row; break;
            case Qt::Key_Down: ++row; break;
            case Qt::Key_Left: --col; break;
            case Qt::Key_Right: ++col; break;
            case Qt::Key_PageUp: row -= VisibleRows(); break;
            case Qt::Key_PageDown: row += VisibleRows(); break;
            default: QAbstractScrollArea::keyPressEvent(e); return;
        }
        // The inner max keeps the upper limit from falling below the lower one, which std::clamp
        // does not allow: with one row and one fixed row both limits are 1.
        row = std::clamp(row, grid_.FixedRows(), std::max(grid_.RowCount() - 1, grid_.FixedRows()));
        col = std::clamp(col, grid_.FixedCols(), std::max(grid_.ColCount() - 1, grid_.FixedCols()));
        if (grid_.SelectCell(col, row)) EnsureVisible(row);
    }

private:
    int RowHeight() const { return std::max(grid_.DefaultRowHeight(), 1); }
    // Whole data rows that fit under the fixed ones: height 205, row height 20 and one fixed row
    // give (205 - 20) / 20 = 9. At least 1, so paging moves even in a very low window.
    int VisibleRows() const {
        return std::max((viewport()->height() - grid_.FixedRows() * RowHeight()) / RowHeight(), 1);
    }

    // Column widths, the stretch column taking the spare width.
    std::vector<int> Widths() const {
        std::vector<int> w;
        int total = 0;
        for (int c = 0; c < grid_.ColCount(); ++c) {
            w.push_back(grid_.ColWidth(c));
            total += w.back();
        }
        const int s = grid_.StretchCol();
        // Columns of 100 and 150 in a viewport of 500 give the stretch column 250 more. Columns
        // that together exceed the viewport keep their widths, and the horizontal bar covers the
        // excess.
        if (s >= 0 && s < grid_.ColCount() && total < viewport()->width())
            w[static_cast<size_t>(s)] += viewport()->width() - total;
        return w;
    }

    void UpdateScroll() {
        const int dataRows = std::max(grid_.RowCount() - grid_.FixedRows(), 0);
        // The value is the number of data rows scrolled away: with 100 data rows and 9 visible it
        // ends at 91, where the last 9 fill the view. Setting the range also pulls back a value
        // that has become too large.
        verticalScrollBar()->setRange(0, std::max(dataRows - VisibleRows(), 0));
        verticalScrollBar()->setPageStep(VisibleRows());
        int total = 0;
        for (int w : Widths()) total += w;
        horizontalScrollBar()->setRange(0, std::max(total - viewport()->width(), 0));
        horizontalScrollBar()->setPageStep(viewport()->width());
    }

    // Scrolls by the least that shows the row. With one fixed row, value 5 and 9 visible rows,
    // rows 6 to 14 are in view; row 15 sets the value to 15 - 1 - 9 + 1 = 6, which makes it the
    // last.
    void EnsureVisible(int row) {
        const int first = grid_.FixedRows() + verticalScrollBar()->value();
        if (row < first) verticalScrollBar()->setValue(row - grid_.FixedRows());
        else if (row >= first + VisibleRows()) verticalScrollBar()->setValue(row - grid_.FixedRows() - VisibleRows() + 1);
    }

    // The reverse of paintEvent. With row height 20, one fixed row and value 5, y 45 is on the
    // third line and so in row 7. Below the last row or right of the last column it returns false;
    // col and row must then not be used.
    bool CellAt(const QPoint& pos, int& col, int& row) const {
        const int rh = RowHeight();
        const int r = pos.y() / rh;
        row = r < grid_.FixedRows() ? r : r + verticalScrollBar()->value();
        if (row >= grid_.RowCount()) return false;
        int x = -horizontalScrollBar()->value();
        const std::vector<int> widths = Widths();
        for (int c = 0; c < grid_.ColCount(); ++c) {
            if (pos.x() < x + widths[static_cast<size_t>(c)]) {
                col = c;
                return pos.x() >= x;
            }
            x += widths[static_cast<size_t>(c)];
        }
        return false;
    }

    void PaintCell(QPainter& p, int col, int row, const QRect& rect) {
        const ui::CellView view = grid_.View(col, row);
        const bool fixed = grid_.IsFixed(col, row);
        const bool selected = !fixed && row == grid_.Row() && (grid_.RowSelect() || col == grid_.Col());
        const QPalette& pal = palette();
        QColor background = fixed ? pal.color(QPalette::Button) : pal.color(QPalette::Base);
        QColor text = fixed ? pal.color(QPalette::ButtonText) : pal.color(QPalette::Text);
        if (selected) {
            background = pal.color(QPalette::Highlight);
            text = pal.color(QPalette::HighlightedText);
        }
        // A cell's own background gives way to the highlight when the cell is selected, unless the
        // view sets ownSelection.
        if (view.background != ui::kColorDefault && (!selected || view.ownSelection)) {
            if (view.backgroundTo != ui::kColorDefault) {
                QLinearGradient shade(rect.topLeft(), rect.bottomLeft());
                shade.setColorAt(0, ToQColor(view.background, background));
                shade.setColorAt(1, ToQColor(view.backgroundTo, background));
                p.fillRect(rect, shade);
            } else {
                p.fillRect(rect, ToQColor(view.background, background));
            }
        } else {
            p.fillRect(rect, background);
        }
        p.save();
        // Keeps shapes and long texts out of neighbouring cells and off the last column and line
        // of pixels, where the grid lines go.
        p.setClipRect(rect.adjusted(0, 0, -1, -1));
        PaintShapes(p, view, rect.topLeft());
        const QFontMetrics fm(font());
        int end = rect.left();
        for (const ui::CellText& t : view.texts) {
            const QString s = FromCp1251(t.text);
            const int width = fm.horizontalAdvance(s);
            // A text may follow on from the one before: if that began at 10 and is 30 wide, end is
            // 40 and an offset of 4 starts this one at 44.
            const int x = t.afterPrevious ? end + t.x
                                          : ui::AlignedTextLeft(t.align, rect.left(), rect.right() + 1, width, t.x);
            p.setPen(selected && t.color == ui::kColorDefault ? text : ToQColor(t.color, text));
            QFont f = font();
            f.setUnderline(t.underline);
            p.setFont(f);
            // drawText takes the baseline, so the ascent is added to turn t.y into the distance
            // from the cell's top.
            p.drawText(QPoint(x, rect.top() + t.y + fm.ascent()), s);
            end = x + width;
        }
        p.restore();
        p.setPen(fixed ? pal.color(QPalette::Mid) : QColor(220, 220, 220));
        p.drawLine(rect.topRight(), rect.bottomRight());
        p.drawLine(rect.bottomLeft(), rect.bottomRight());
    }

    ui::Grid& grid_;
    Renderer& renderer_;
};

// ---- status bar, splitter, picture -------------------------------------------------

class StatusBarWidget : public QWidget {
public:
    StatusBarWidget(ui::StatusBar& bar, QWidget* parent) : QWidget(parent), bar_(bar) {}

protected:
    // Sync uses this through adjustSize when the model gives the bar no size: it then becomes 200
    // by 19.
    QSize sizeHint() const override { return QSize(200, 19); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Window));
        const int count = static_cast<int>(bar_.Panels().size());
        for (int i = 0; i < count; ++i) {
            const ui::PanelView view = bar_.View(i);
            const QRect r(bar_.PanelLeft(i), 0, view.width, height());
            p.save();
            p.setClipRect(r);
            p.setPen(palette().color(QPalette::Mid));
            p.drawRect(r.adjusted(0, 0, -1, -1));
            if (bar_.Panels()[static_cast<size_t>(i)].painted) {
                PaintShapes(p, view, r.topLeft());
            } else {
                p.setPen(palette().color(QPalette::WindowText));
                p.drawText(r.adjusted(4, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft, FromCp1251(view.text));
            }
            p.restore();
        }
    }

private:
    ui::StatusBar& bar_;
};

class SplitterWidget : public QFrame {
public:
    SplitterWidget(ui::Splitter& splitter, QWidget* parent) : QFrame(parent), splitter_(splitter) {
        setFrameShape(QFrame::NoFrame);
        setAutoFillBackground(true);
    }
    void SyncCursor() { setCursor(splitter_.Vertical() ? Qt::SplitHCursor : Qt::SplitVCursor); }

protected:
    // Screen coordinates, because a drag moves this widget itself and positions measured inside it
    // would shift along.
    void mousePressEvent(QMouseEvent* e) override { last_ = e->globalPosition().toPoint(); }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!(e->buttons() & Qt::LeftButton)) return;
        const QPoint now = e->globalPosition().toPoint();
        // The movement since the last event, not since the press: a drag from 100 over 104 to 110
        // reports 4 and then 6.
        const int delta = splitter_.Vertical() ? now.x() - last_.x() : now.y() - last_.y();
        last_ = now;
        splitter_.Drag(delta);
    }
    void mouseDoubleClickEvent(QMouseEvent*) override { splitter_.DblClick(); }

private:
    ui::Splitter& splitter_;
    QPoint last_;
};

QImage PictureImage(const ui::Picture& picture) {
    QImage image(picture.ImageWidth(), picture.ImageHeight(), QImage::Format_ARGB32);
    for (int y = 0; y < picture.ImageHeight(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < picture.ImageWidth(); ++x) line[x] = picture.PixelAt(x, y);
    }
    return image;
}

class PictureWidget : public QWidget {
public:
    PictureWidget(ui::Picture& picture, QWidget* parent) : QWidget(parent), picture_(picture) {}
    void Refresh() {
        image_ = PictureImage(picture_);
        // A picture that shapes its window cuts the window to its outline.
        if (picture_.ShapesWindow() && !image_.isNull()) {
            // The outline has to match what is painted, so a stretched picture is scaled to the
            // widget first. The widget's size must therefore be final when this runs, and Sync
            // refreshes pictures after setting the geometry.
            QImage shape = picture_.Stretch() ? image_.scaled(size()) : image_;
            QBitmap mask = QBitmap::fromImage(shape.createAlphaMask());
            QRegion region(mask);
            // The mask belongs to the window, so the outline is moved from the widget's
            // coordinates to the window's: a picture at (10, 20) in the window shifts it by that
            // much.
            window()->setMask(region.translated(mapTo(window(), QPoint(0, 0))));
        }
        update();
    }

protected:
    QSize sizeHint() const override { return QSize(picture_.ImageWidth(), picture_.ImageHeight()); }
    void paintEvent(QPaintEvent*) override {
        if (image_.isNull()) return;
        QPainter p(this);
        if (picture_.Stretch()) p.drawImage(rect(), image_);
        else p.drawImage(QPoint(0, 0), image_);
    }

private:
    ui::Picture& picture_;
    QImage image_;
};

// Tells a date picker's model when its calendar opens and closes.
class CalendarWatch : public QObject {
public:
    CalendarWatch(ui::DatePicker& picker, QObject* parent) : QObject(parent), picker_(picker) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Show) picker_.DropDown();
        if (e->type() == QEvent::Hide) picker_.CloseUp();
        return false;
    }

private:
    ui::DatePicker& picker_;
};

// A button's style sheet: its border colour, and for a glowing button the
// two shaded halves (and the hot ones under the mouse) with its text colour.
QString ButtonStyle(const ui::Button& button) {
    QString style;
    if (button.BorderColor() != ui::kColorDefault)
        style += QString("border: 1px solid %1;").arg(ToQColor(button.BorderColor(), Qt::black).name());
    // The stops at 0.5 and 0.51 lie so close that the two halves meet in a sharp edge instead of
    // blending.
    const auto shades = [](const ui::Button::Glow& g) {
        return QString("background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:0.5 %2, "
                       "stop:0.51 %3, stop:1 %4);")
            .arg(ToQColor(g.from, Qt::white).name(), ToQColor(g.to, Qt::white).name(),
                 ToQColor(g.mirrorFrom, Qt::white).name(), ToQColor(g.mirrorTo, Qt::white).name());
    };
    // Without a glow the bare declarations go to the button itself. With one, the sheet needs
    // selectors, because the hover rule stands beside the normal one.
    if (!button.GlowColors().Set()) return style;
    QString body = style + shades(button.GlowColors()) + "border: 1px solid #a0a0a0; border-radius: 3px;";
    if (button.TextColor() != ui::kColorDefault)
        body += QString("color: %1;").arg(ToQColor(button.TextColor(), Qt::black).name());
    if (button.Bold()) body += "font-weight: bold;";
    QString sheet = "QPushButton {" + body + "}";
    if (button.HotColors().Set()) sheet += "QPushButton:hover {" + shades(button.HotColors()) + "}";
    return sheet;
}

QIcon TrayPicture() {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(40, 110, 200));
    p.setPen(Qt::NoPen);
    p.drawEllipse(2, 2, 28, 28);
    p.setBrush(Qt::white);
    p.drawEllipse(11, 11, 10, 10);
    return QIcon(pm);
}

QMenu* FillMenu(QMenu* m, ui::PopupMenu& menu) {
    // Drops the old actions with their connections, so the menu can be filled again without a
    // click being passed on twice.
    m->clear();
    const auto& items = menu.Items();
    for (size_t i = 0; i < items.size(); ++i) {
        const ui::MenuItem& item = items[i];
        if (!item.visible) continue;
        if (item.caption == "-") {
            m->addSeparator();
            continue;
        }
        QAction* a = m->addAction(FromCp1251(item.caption));
        a->setEnabled(item.enabled);
        // The place in Items(), not among the entries shown: with A, a hidden B and C, a click on
        // C passes 2. The index is fixed here, so a change of the items needs another fill.
        const int index = static_cast<int>(i);
        QObject::connect(a, &QAction::triggered, m, [&menu, index] { menu.ClickItem(index); });
    }
    return m;
}

}  // namespace

// ---- Renderer ---------------------------------------------------------------------

Renderer::Renderer() = default;

Renderer::~Renderer() {
    // The callbacks hold this and raw widget pointers, so they are cut before the widgets go; a
    // model that changes later then calls nothing. This writes to the models, which must still
    // exist.
    for (ui::Model* m : subscribed_) m->OnChanged = nullptr;
    if (hookInstalled_) ui::SetMessageBoxHook({});
    lastMenu_.reset();
    trayMenus_.clear();
    trays_.clear();
    windows_.clear();
}

void Renderer::SyncChildren(ui::Container& container, QWidget* w) {
    // built stays a reference into children_ while BuildControl adds entries for nested
    // containers, so children_ must be a map whose references survive insertion.
    std::vector<ui::Control*>& built = children_[&container];
    const std::vector<ui::Control*>& now = container.Controls();
    for (auto it = built.begin(); it != built.end();) {
        if (std::find(now.begin(), now.end(), *it) == now.end()) {
            // Forget writes to the removed control, so it must still exist when its container
            // reports the change.
            Forget(**it);
            it = built.erase(it);
        } else {
            ++it;
        }
    }
    auto* stack = dynamic_cast<QStackedWidget*>(w);
    for (ui::Control* c : now) {
        if (std::find(built.begin(), built.end(), c) != built.end()) continue;
        // Recorded before it is built: building can change the model and bring a nested sync of
        // this container, which would otherwise build the control a second time.
        built.push_back(c);
        QWidget* child = BuildControl(*c, w);
        if (stack && child) stack->addWidget(child);
    }
}

// Undoes a build from the bottom up: nested controls first, then the callback, then the widget.
// The callback has to go with the widget, since it holds a raw pointer to it.
void Renderer::Forget(ui::Model& model) {
    auto kids = children_.find(&model);
    if (kids != children_.end()) {
        for (ui::Control* c : kids->second) Forget(*c);
        children_.erase(kids);
    }
    auto sub = std::find(subscribed_.begin(), subscribed_.end(), &model);
    if (sub != subscribed_.end()) {
        model.OnChanged = nullptr;
        subscribed_.erase(sub);
    }
    auto it = widgets_.find(&model);
    if (it != widgets_.end()) {
        // deleteLater, because the removal can come from a signal of this very widget, whose
        // handler is still running. A child whose parent is deleted first goes with it, and its
        // own pending deletion is dropped.
        if (it->second) it->second->deleteLater();
        widgets_.erase(it);
    }
}

void Renderer::Subscribe(ui::Model& model, std::function<void()> sync) {
    // A model has one OnChanged, so this replaces whatever was set before. subscribed_ lists the
    // models whose callback the destructor has to clear.
    model.OnChanged = std::move(sync);
    subscribed_.push_back(&model);
}

QWidget* Renderer::WidgetOf(const ui::Model& model) const {
    auto it = widgets_.find(&model);
    return it == widgets_.end() ? nullptr : it->second;
}

QSystemTrayIcon* Renderer::TrayOf(const ui::TrayIcon& tray) const {
    auto it = trays_.find(&tray);
    return it == trays_.end() ? nullptr : it->second.get();
}

QWidget* Renderer::Build(ui::Form& form) {
    auto window = std::make_unique<FormWindow>(form);
    FormWindow* w = window.get();
    widgets_[&form] = w;
    windows_.push_back(std::move(window));
    // The children are in place before the first Sync, which may show the window.
    SyncChildren(form, w);
    Subscribe(form, [this, &form, w] { Sync(form, w); });
    Sync(form, w);
    return w;
}

// Makes the widget for one control and wires its signals; size, text and state are left to Sync at
// the end. Click handlers tell the model and then sync, because Qt has already changed the widget
// and the model may have decided otherwise.
QWidget* Renderer::BuildControl(ui::Control& control, QWidget* parent) {
    QWidget* w = nullptr;
    switch (control.GetKind()) {
        case ui::Kind::Form:
            return nullptr;  // forms are windows of their own
        case ui::Kind::Panel: {
            auto& panel = static_cast<ui::Panel&>(control);
            if (panel.Caption().empty()) {
                auto* frame = new QFrame(parent);
                w = frame;
            } else {
                w = new QGroupBox(parent);
            }
            break;
        }
        case ui::Kind::Notebook:
            w = new QStackedWidget(parent);
            break;
        case ui::Kind::Label:
            w = new QLabel(parent);
            break;
        case ui::Kind::Edit: {
            auto& edit = static_cast<ui::Edit&>(control);
            auto* e = new QLineEdit(parent);
            // textEdited comes from typing and not from setText, so Sync cannot set off this
            // handler. When Type refuses the text, Sync puts the model's text back.
            QObject::connect(e, &QLineEdit::textEdited, e, [this, &edit, e](const QString& t) {
                if (!edit.Type(ToCp1251(t))) Sync(edit, e);
            });
            QObject::connect(e, &QLineEdit::returnPressed, e, [&edit] { edit.PressKey(13); });
            w = e;
            break;
        }
        case ui::Kind::Button: {
            auto& button = static_cast<ui::Button&>(control);
            auto* b = new QPushButton(parent);
            QObject::connect(b, &QPushButton::clicked, b, [this, &button, b] {
                button.Click();
                Sync(button, b);
            });
            w = b;
            break;
        }
        case ui::Kind::CheckBox: {
            auto& box = static_cast<ui::CheckBox&>(control);
            auto* b = new QCheckBox(parent);
            QObject::connect(b, &QCheckBox::clicked, b, [this, &box, b] {
                box.Click();
                Sync(box, b);
            });
            w = b;
            break;
        }
        case ui::Kind::RadioButton: {
            auto& radio = static_cast<ui::RadioButton&>(control);
            auto* b = new QRadioButton(parent);
            b->setAutoExclusive(false);  // the models uncheck each other
            QObject::connect(b, &QRadioButton::clicked, b, [this, &radio, b] {
                radio.Click();
                Sync(radio, b);
            });
            w = b;
            break;
        }
        case ui::Kind::ComboBox: {
            auto& combo = static_cast<ui::ComboBox&>(control);
            auto* c = new QComboBox(parent);
            // activated comes from the user's choice, not from setCurrentIndex in Sync.
            QObject::connect(c, &QComboBox::activated, c, [this, &combo, c](int i) {
                combo.Select(i);
                Sync(combo, c);
            });
            w = c;
            break;
        }
        case ui::Kind::DatePicker: {
            auto& picker = static_cast<ui::DatePicker&>(control);
            auto* d = new QDateTimeEdit(parent);
            // Needed before calendarWidget(), which gives null without a calendar popup or without
            // a date in the display format.
            d->setCalendarPopup(true);
            d->setDisplayFormat("dd.MM.yyyy");
            d->calendarWidget()->installEventFilter(new CalendarWatch(picker, d));
            QObject::connect(d, &QDateTimeEdit::dateTimeChanged, d, [this, &picker, d](const QDateTime& t) {
                // dateTimeChanged also fires when Sync sets the date or its limits; the property
                // tells those changes from the user's.
                if (d->property("syncing").toBool()) return;
                if (!picker.Pick(FromQDateTime(t))) Sync(picker, d);
            });
            w = d;
            break;
        }
        case ui::Kind::Grid:
            w = new GridWidget(static_cast<ui::Grid&>(control), *this, parent);
            break;
        case ui::Kind::ProgressBar: {
            auto& bar = static_cast<ui::ProgressBar&>(control);
            if (bar.Circular()) w = new CircleWidget(bar, parent);
            else w = new QProgressBar(parent);
            break;
        }
        case ui::Kind::StatusBar:
            w = new StatusBarWidget(static_cast<ui::StatusBar&>(control), parent);
            break;
        case ui::Kind::Splitter:
            w = new SplitterWidget(static_cast<ui::Splitter&>(control), parent);
            break;
        case ui::Kind::Picture:
            w = new PictureWidget(static_cast<ui::Picture&>(control), parent);
            break;
    }
    widgets_[&control] = w;
    if (auto* container = dynamic_cast<ui::Container*>(&control)) SyncChildren(*container, w);
    Subscribe(control, [this, &control, w] { Sync(control, w); });
    Sync(control, w);
    return w;
}

void Renderer::Sync(ui::Control& control, QWidget* w) {
    // BuildControl gives null for a form placed among controls.
    if (!w) return;
    if (auto* container = dynamic_cast<ui::Container*>(&control)) SyncChildren(*container, w);
    w->setEnabled(control.Enabled());
    w->setToolTip(FromCp1251(control.Hint()));
    if (control.TextColor() != ui::kColorDefault) {
        // Three roles, because labels, edits and buttons take their text colour from different
        // ones.
        QPalette pal = w->palette();
        pal.setColor(QPalette::WindowText, ToQColor(control.TextColor(), Qt::black));
        pal.setColor(QPalette::Text, ToQColor(control.TextColor(), Qt::black));
        pal.setColor(QPalette::ButtonText, ToQColor(control.TextColor(), Qt::black));
        w->setPalette(pal);
    }
    if (w->font().bold() != control.Bold()) {
        QFont f = w->font();
        f.setBold(control.Bold());
        w->setFont(f);
    }

    switch (control.GetKind()) {
        case ui::Kind::Form: {
            auto& form = static_cast<ui::Form&>(control);
            auto* fw = static_cast<FormWindow*>(w);
            fw->syncing = true;
            fw->setWindowTitle(FromCp1251(form.Caption()));
            ApplyFrame(form, fw);
            fw->setWindowModality(form.Modal() ? Qt::ApplicationModal : Qt::NonModal);
            if (form.Width() > 0 && form.Height() > 0 && (fw->width() != form.Width() || fw->height() != form.Height()))
                fw->resize(form.Width(), form.Height());
            if (!form.Visible()) {
                fw->hide();
            } else if (form.Minimized()) {
                if (!fw->isMinimized()) fw->showMinimized();
            } else if (!fw->isVisible() || fw->isMinimized()) {
                // Centring happens when a hidden window is about to show; one restored from
                // minimised still counts as visible to Qt and keeps its place.
                if (form.Centred() && !fw->isVisible()) CentreOnScreen(fw);
                fw->showNormal();
                fw->raise();
                fw->activateWindow();
            }
            fw->syncing = false;
            // The window's real size, once it has one.
            if (fw->isVisible()) form.Resize(fw->width(), fw->height());
            return;
        }
        case ui::Kind::Panel: {
            auto& panel = static_cast<ui::Panel&>(control);
            if (auto* box = dynamic_cast<QGroupBox*>(w)) box->setTitle(FromCp1251(panel.Caption()));
            break;
        }
        case ui::Kind::Notebook: {
            auto& nb = static_cast<ui::Notebook&>(control);
            auto* stack = static_cast<QStackedWidget*>(w);
            if (nb.ActivePage() < stack->count()) stack->setCurrentIndex(nb.ActivePage());
            break;
        }
        case ui::Kind::Label: {
            auto& label = static_cast<ui::Label&>(control);
            auto* l = static_cast<QLabel*>(w);
            l->setText(FromCp1251(label.Caption()));
            l->setAlignment((label.Centred() ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
            break;
        }
        case ui::Kind::Edit: {
            auto& edit = static_cast<ui::Edit&>(control);
            auto* e = static_cast<QLineEdit*>(w);
            const QString text = FromCp1251(edit.Text());
            // setText moves the cursor to the end, so it is not called while the widget already
            // has the text, as after typing.
            if (e->text() != text) e->setText(text);
            e->setReadOnly(edit.ReadOnly());
            e->setEchoMode(edit.PasswordChar() ? QLineEdit::Password : QLineEdit::Normal);
            e->setMaxLength(edit.MaxLength() > 0 ? edit.MaxLength() : 32767);
            if (edit.SelLength() > 0) e->setSelection(edit.SelStart(), edit.SelLength());
            else if (e->hasSelectedText()) e->deselect();
            break;
        }
        case ui::Kind::Button: {
            auto& button = static_cast<ui::Button&>(control);
            auto* b = static_cast<QPushButton*>(w);
            b->setText(FromCp1251(button.Caption()));
            // Checkable comes first: Qt ignores setChecked(true) on a button that is not
            // checkable.
            b->setCheckable(button.GroupIndex() != 0 || button.CheckStyle());
            b->setChecked(button.Down());
            b->setStyleSheet(ButtonStyle(button));
            break;
        }
        case ui::Kind::CheckBox:
        case ui::Kind::RadioButton: {
            auto& box = static_cast<ui::CheckBox&>(control);
            auto* b = static_cast<QAbstractButton*>(w);
            b->setText(FromCp1251(box.Caption()));
            b->setChecked(box.Checked());
            break;
        }
        case ui::Kind::ComboBox: {
            auto& combo = static_cast<ui::ComboBox&>(control);
            auto* c = static_cast<QComboBox*>(w);
            QStringList items;
            for (const std::string& i : combo.Items()) items << FromCp1251(i);
            QStringList shown;
            for (int i = 0; i < c->count(); ++i) shown << c->itemText(i);
            // clear() also drops the selection, so the items are replaced when they differ and
            // left alone otherwise.
            if (items != shown) {
                c->clear();
                c->addItems(items);
            }
            c->setCurrentIndex(combo.ItemIndex());
            // A text of the box's own, shown while no item is selected.
            c->setPlaceholderText(combo.ItemIndex() < 0 ? FromCp1251(combo.Text()) : QString());
            break;
        }
        case ui::Kind::DatePicker: {
            auto& picker = static_cast<ui::DatePicker&>(control);
            auto* d = static_cast<QDateTimeEdit*>(w);
            d->setProperty("syncing", true);
            switch (picker.GetDateKind()) {
                case ui::DateKind::Date: d->setDisplayFormat("dd.MM.yyyy"); break;
                case ui::DateKind::Time: d->setDisplayFormat("HH:mm:ss"); break;
                case ui::DateKind::DateTime: d->setDisplayFormat("dd.MM.yyyy HH:mm:ss"); break;
            }
            // A limit of 0 means none. The limits go in before the date, because the widget forces
            // a date into the range it has at that moment.
            d->setMinimumDate(picker.MinDate() != 0 ? ToQDateTime(picker.MinDate()).date() : QDate(1900, 1, 1));
            d->setMaximumDate(picker.MaxDate() != 0 ? ToQDateTime(picker.MaxDate()).date() : QDate(9999, 12, 31));
            d->setDateTime(ToQDateTime(picker.Date()));
            d->setProperty("syncing", false);
            break;
        }
        case ui::Kind::Grid:
            static_cast<GridWidget*>(w)->Refresh();
            break;
        case ui::Kind::StatusBar:
            w->update();
            break;
        case ui::Kind::Splitter:
            static_cast<SplitterWidget*>(w)->SyncCursor();
            break;
        case ui::Kind::Picture:
            break;  // after the geometry, which a stretched outline needs
        case ui::Kind::ProgressBar: {
            auto& bar = static_cast<ui::ProgressBar&>(control);
            if (auto* p = dynamic_cast<QProgressBar*>(w)) {
                // The range goes first, since setValue ignores a value outside the current one.
                p->setRange(bar.Min(), bar.Max());
                p->setValue(bar.Position());
            } else {
                w->update();
            }
            break;
        }
    }

    // Geometry and visibility; a notebook's pages are the notebook's.
    const bool page = control.Parent() && control.Parent()->GetKind() == ui::Kind::Notebook;
    // QStackedWidget sizes its pages and shows the current one; setting geometry or visibility
    // here would work against it.
    if (!page) {
        if (control.Width() > 0 && control.Height() > 0) {
            const QRect r(control.Left(), control.Top(), control.Width(), control.Height());
            if (w->geometry() != r) w->setGeometry(r);
        } else {
            // A control without a size takes the widget's preferred one, and the model is told, so
            // that it can know the size on screen.
            w->move(control.Left(), control.Top());
            w->adjustSize();
            control.SetBounds(control.Left(), control.Top(), w->width(), w->height());
        }
        w->setVisible(control.Visible());
    }
    if (control.GetKind() == ui::Kind::Picture) static_cast<PictureWidget*>(w)->Refresh();
}

void Renderer::AddTray(ui::TrayIcon& tray) {
    auto icon = std::make_unique<QSystemTrayIcon>(TrayPicture());
    QSystemTrayIcon* t = icon.get();
    auto menu = std::make_unique<QMenu>();
    QMenu* m = menu.get();
    // Filled again at each opening, after AboutToShow has let the program change the items.
    QObject::connect(m, &QMenu::aboutToShow, m, [&tray, m] {
        if (!tray.Popup()) return;
        tray.Popup()->AboutToShow();
        FillMenu(m, *tray.Popup());
    });
    if (tray.Popup()) FillMenu(m, *tray.Popup());
    t->setContextMenu(m);
    QObject::connect(t, &QSystemTrayIcon::activated, t, [&tray](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger) tray.Click();
        if (r == QSystemTrayIcon::DoubleClick) tray.DblClick();
    });
    tray.SetSystemTrayAvailable(QSystemTrayIcon::isSystemTrayAvailable());
    // Serves the first display and later changes alike. It holds raw pointers to the icon and
    // menu, which stay valid when the unique_ptrs move into the maps.
    auto sync = [&tray, t, m] {
        t->setToolTip(FromCp1251(tray.Hint()));
        if (tray.Popup()) FillMenu(m, *tray.Popup());
        t->setVisible(tray.Visible() && QSystemTrayIcon::isSystemTrayAvailable());
    };
    Subscribe(tray, sync);
    if (tray.Popup()) Subscribe(*tray.Popup(), [&tray, m] { FillMenu(m, *tray.Popup()); });
    sync();
    trays_[&tray] = std::move(icon);
    trayMenus_[&tray] = std::move(menu);
}

void Renderer::ShowPopup(ui::PopupMenu& menu, const QPoint& globalPos) {
    menu.AboutToShow();
    // popup() returns at once, so the menu has to outlive this call; it is kept until the next
    // popup replaces it or the renderer goes.
    lastMenu_ = std::make_unique<QMenu>();
    FillMenu(lastMenu_.get(), menu);
    lastMenu_->popup(globalPos);
}

void Renderer::InstallMessageBoxHook() {
    // Belongs to the thread that installs the hook, which has to be the GUI thread: the boxes of
    // other threads are opened there.
    hookContext_ = std::make_unique<QObject>();
    QObject* context = hookContext_.get();
    auto ask = [](const ui::MessageRequest& req) {
        QMessageBox box;
        box.setText(FromCp1251(req.text));
        box.setWindowTitle(FromCp1251(req.caption.empty() ? std::string("Valdor 2008") : req.caption));
        switch (req.icon) {
            case ui::MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
            case ui::MsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
            case ui::MsgIcon::Error: box.setIcon(QMessageBox::Critical); break;
            case ui::MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
            case ui::MsgIcon::None: break;
        }
        QMessageBox::StandardButtons buttons;
        switch (req.buttons) {
            case ui::MsgButtons::Ok: buttons = QMessageBox::Ok; break;
            case ui::MsgButtons::OkCancel: buttons = QMessageBox::Ok | QMessageBox::Cancel; break;
            case ui::MsgButtons::YesNo: buttons = QMessageBox::Yes | QMessageBox::No; break;
            case ui::MsgButtons::YesNoCancel: buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel; break;
        }
        box.setStandardButtons(buttons);
        switch (box.exec()) {
            case QMessageBox::Ok: return ui::kMrOk;
            case QMessageBox::Cancel: return ui::kMrCancel;
            case QMessageBox::Yes: return ui::kMrYes;
            case QMessageBox::No: return ui::kMrNo;
            default: return ui::kMrCancel;
        }
    };
    ui::SetMessageBoxHook([context, ask](const ui::MessageRequest& req) {
        // On the GUI thread the box is opened directly, since a blocking queued call to one's own
        // thread would wait for itself. Another thread waits until the user has answered, so the
        // GUI thread must not be waiting for that thread meanwhile.
        if (QThread::currentThread() == context->thread()) return ask(req);
        int answer = ui::kMrCancel;
        QMetaObject::invokeMethod(context, [&] { answer = ask(req); }, Qt::BlockingQueuedConnection);
        return answer;
    });
    hookInstalled_ = true;
}

}  // namespace gui
