// Whether a window can be shown: a display is configured (DISPLAY,
// WAYLAND_DISPLAY or QT_QPA_PLATFORM in the environment) and, for an X or
// Wayland display, its server accepts a connection.  The probe connects and
// disconnects at once, so that a program can fall back to running headless
// instead of being ended by a display that cannot be opened.  No Qt here.
#pragma once

#include <string>

namespace gui {

// One of the three variables is set (and not empty).
bool DisplayConfigured();
// False, with the reason in *why, when no display is set or it cannot be
// reached.  A QT_QPA_PLATFORM other than xcb or wayland (offscreen,
// minimal, vnc...) needs no display server and counts as reachable.
bool CanOpenDisplay(std::string* why);

}  // namespace gui
