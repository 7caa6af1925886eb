// How a message box meets the keyboard: keys pressed in its first half
// second press none of its buttons (they were typed before the box could
// be read, maybe for another window), and a box that follows work the user
// turned away from comes up without taking the keyboard.
#pragma once

#include <gtk/gtk.h>

namespace gtk_backend {

// How long after a box appears its keys go nowhere, in microseconds.
inline constexpr gint64 kBoxDeafUs = 500 * 1000;

// Keys that reach BOX within kBoxDeafUs of its appearing on the screen are
// swallowed, whatever they are (Return, Space, Escape).
void ignore_early_keys(GtkWindow* box);

// BOX appears without taking the keyboard focus from the window that has
// it; the user comes to it through its urgency hint or the taskbar.
void show_without_focus(GtkWindow* box);

}  // namespace gtk_backend
