// How the program's windows that appear by themselves (the message boxes
// and the progress window) meet the keyboard: keys pressed in their first
// half second go nowhere (they were typed before the window could be read,
// maybe for another window), and a window that comes up while the user
// works in another program's window leaves the keyboard there.
#pragma once

#include <gtk/gtk.h>

namespace gtk_backend {

// How long after a window appears its keys go nowhere, in microseconds.
inline constexpr gint64 kBoxDeafUs = 500 * 1000;

// Keys that reach WINDOW within kBoxDeafUs of its appearing on the screen
// are swallowed, whatever they are (Return, Space, Escape). Connected
// before the window's own key handlers, which it stops while the window is
// new.
void ignore_early_keys(GtkWindow* window);

// WINDOW appears without taking the keyboard focus from the window that has
// it; the user comes to it through the taskbar or a click.
void show_without_focus(GtkWindow* window);

// WINDOW asks for attention (its urgency hint) once it is on the screen;
// the second one only until it gets the keyboard focus.
void ask_for_attention(GtkWindow* window);
void ask_for_attention_until_focused(GtkWindow* window);

// Whether the window manager's active window is another program's: the
// user works there, and keys typed now are meant for it. False where no
// window is active, where one of this program's is, and where the window
// manager does not tell (none running, or no X display).
bool another_program_is_active();

}  // namespace gtk_backend
