// The one renderer of form models: it builds a Qt widget for every
// platform::ui model of a form (each Kind), follows the models' OnChanged,
// and hands the user's actions back only through the models' action
// methods (Click, Type, Select, Pick, SelectCell, DblClickCell, MouseDown,
// ClickItem, Minimize, Close) and the sizes through SetBounds and Resize.
// Grids are painted from Grid::View cell by cell; a circular progress bar
// is painted as an arc; everything else is a stock widget.
//
// Geometry: a control's Left/Top/Width/Height place its widget inside its
// parent's; a width or height of 0 leaves the size to the widget, which is
// then written back with SetBounds.  A notebook's pages fill the notebook.
// A form's window reports its size through Form::Resize.
//
// Threads: GUI thread only.  The renderer must be destroyed before the
// models it shows (it unsubscribes from them); widgets it made are owned by
// their windows, which the renderer deletes.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ui.h"

class QMenu;
class QSystemTrayIcon;

namespace gui {

// Text conversion at the widget edge: models hold code page 1251.
QString FromCp1251(const std::string& text);
std::string ToCp1251(const QString& text);
// A model colour (0x00BBGGRR) as a Qt colour; kColorDefault gives `fallback`.
QColor ToQColor(platform::ui::Color c, const QColor& fallback);

// The application's font at the size the forms' designs assume (the
// 8-point type of a 96-dpi desktop, 11 pixels), so that texts fit their
// design widths.  Call once after the application object exists.
void UseDesignFont();

class Renderer {
public:
    Renderer();
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Builds the form's window and every control in it; the window shows
    // when the form is visible.  Returns the window.
    QWidget* Build(platform::ui::Form& form);
    // The tray icon (shown when the model is visible and the desktop has a
    // tray; the model learns which).
    void AddTray(platform::ui::TrayIcon& tray);
    // The widget made for a model (null when none).
    QWidget* WidgetOf(const platform::ui::Model& model) const;
    QSystemTrayIcon* TrayOf(const platform::ui::TrayIcon& tray) const;
    // Opens a model's popup menu at a global position (what a right click
    // does): OnPopup first, then a menu of its items.
    void ShowPopup(platform::ui::PopupMenu& menu, const QPoint& globalPos);
    // The menu the renderer built for a popup model the last time it was
    // opened (tests choose from it).
    QMenu* LastMenu() const { return lastMenu_.get(); }

    // Answers platform::ui message boxes with dialogs, on the GUI thread
    // (other threads wait for the answer).  Removed with the renderer.
    void InstallMessageBoxHook();

private:
    QWidget* BuildControl(platform::ui::Control& control, QWidget* parent);
    void Subscribe(platform::ui::Model& model, std::function<void()> sync);
    void Sync(platform::ui::Control& control, QWidget* widget);
    // A container's children: widgets for new ones, and the widgets of
    // removed ones dropped (a control leaves its container as it dies).
    void SyncChildren(platform::ui::Container& container, QWidget* widget);
    void Forget(platform::ui::Model& model);

    std::unordered_map<const platform::ui::Model*, QWidget*> widgets_;
    std::vector<platform::ui::Model*> subscribed_;
    std::unordered_map<const platform::ui::Model*, std::vector<platform::ui::Control*>> children_;
    std::vector<std::unique_ptr<QWidget>> windows_;
    std::unordered_map<const platform::ui::TrayIcon*, std::unique_ptr<QSystemTrayIcon>> trays_;
    std::unordered_map<const platform::ui::TrayIcon*, std::unique_ptr<QMenu>> trayMenus_;
    std::unique_ptr<QMenu> lastMenu_;
    std::unique_ptr<QObject> hookContext_;
    bool hookInstalled_ = false;
};

}  // namespace gui
