// The model of a drawing surface that a program paints itself: the picture
// to show (32-bit pixels 0xFFRRGGBB, rows top to bottom, memory owned by
// the painter), the surface's size, the mouse and the cursor.  The painter
// calls Show after each finished frame; the renderer shows that memory
// and hands the user's mouse and the window's size back through
// MouseDown, MouseMove, MouseUp and Resize, which tests call the same way.
//
// Threads: main thread only, like the other control models.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/ui.h"

namespace platform::ui {

enum class MouseButton { Left, Right, Middle };

// The keys and buttons held during a mouse event.
struct ShiftState {
    bool Shift = false;
    bool Ctrl = false;
    bool Left = false;
    bool Right = false;
};

enum class Cursor { Default, SizeAll };

class Display : public Model {
public:
    using Model::Model;

    int Width() const { return width_; }
    int Height() const { return height_; }
    // The window's client size; runs OnResize when it changed.
    void Resize(int width, int height);

    // The frame to show; stays valid until the next Show or the painter's end.
    void Show(const uint32_t* pixels, int width, int height);
    const uint32_t* Pixels() const { return pixels_; }
    int PictureWidth() const { return pictureWidth_; }
    int PictureHeight() const { return pictureHeight_; }
    uint64_t Frames() const { return frames_; }

    Cursor GetCursor() const { return cursor_; }
    void SetCursor(Cursor c);

    void MouseDown(MouseButton button, ShiftState shift, int x, int y);
    void MouseMove(ShiftState shift, int x, int y);
    void MouseUp(MouseButton button, ShiftState shift, int x, int y);

    std::function<void(int width, int height)> OnResize;
    std::function<void(MouseButton, ShiftState, int, int)> OnMouseDown;
    std::function<void(ShiftState, int, int)> OnMouseMove;
    std::function<void(MouseButton, ShiftState, int, int)> OnMouseUp;

private:
    int width_ = 0, height_ = 0;
    const uint32_t* pixels_ = nullptr;
    int pictureWidth_ = 0, pictureHeight_ = 0;
    uint64_t frames_ = 0;
    Cursor cursor_ = Cursor::Default;
};

}  // namespace platform::ui
