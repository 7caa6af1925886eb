// Keys and focus of the message boxes (box_keys.h).
#include "platform/gtk/box_keys.h"

namespace {

// When the box now on the screen appeared (g_get_monotonic_time), 0 before
// it has. The boxes are modal and one at a time, so one time serves.
gint64 g_box_appeared = 0;

gboolean note_appearance(GtkWidget*, GdkEvent*, gpointer) {
  g_box_appeared = g_get_monotonic_time();
  return FALSE;
}

// Runs before the window's own key handling (its default button, the
// focused button's Space, Escape's close), which it stops while the box is
// new.
gboolean swallow_early_key(GtkWidget*, GdkEventKey*, gpointer) {
  return g_box_appeared == 0 ||
         g_get_monotonic_time() - g_box_appeared < gtk_backend::kBoxDeafUs;
}

}  // namespace

namespace gtk_backend {

void ignore_early_keys(GtkWindow* box) {
  g_box_appeared = 0;
  g_signal_connect(box, "map-event", G_CALLBACK(note_appearance), nullptr);
  g_signal_connect(box, "key-press-event", G_CALLBACK(swallow_early_key),
                   nullptr);
}

void show_without_focus(GtkWindow* box) {
  gtk_window_set_focus_on_map(box, FALSE);
}

}  // namespace gtk_backend
