/*
 * Picture and cursor updates are stored and then announced through Changed(), a new size goes to
 * OnResize, and mouse events pass straight to the painter's callbacks, skipped when unset.
 */
#include "platform/ui_display.h"

namespace platform::ui {

void Display::Resize(int width, int height) {
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    if (OnResize) OnResize(width, height);
}

// No equality test here: a painter may redraw the same memory, so a repeated pointer still counts
// as a new frame.
void Display::Show(const uint32_t* pixels, int width, int height) {
    pixels_ = pixels;
    pictureWidth_ = width;
    pictureHeight_ = height;
    ++frames_;
    Changed();
}

void Display::SetCursor(Cursor c) {
    if (c == cursor_) return;
    cursor_ = c;
    Changed();
}

void Display::MouseDown(MouseButton button, ShiftState shift, int x, int y) {
    if (OnMouseDown) OnMouseDown(button, shift, x, y);
}

void Display::MouseMove(ShiftState shift, int x, int y) {
    if (OnMouseMove) OnMouseMove(shift, x, y);
}

void Display::MouseUp(MouseButton button, ShiftState shift, int x, int y) {
    if (OnMouseUp) OnMouseUp(button, shift, x, y);
}

}  // namespace platform::ui
