// Keys and focus of the windows that appear by themselves (box_keys.h).
#include "platform/gtk/box_keys.h"

#include <gdk/gdkx.h>

namespace {

// Where a window keeps the time it appeared (g_get_monotonic_time), absent
// before it has.
constexpr char kAppearedKey[] = "rondelo-appeared-us";

gboolean note_appearance(GtkWidget* window, GdkEvent*, gpointer) {
  auto* appeared = g_new(gint64, 1);
  *appeared = g_get_monotonic_time();
  g_object_set_data_full(G_OBJECT(window), kAppearedKey, appeared, g_free);
  return FALSE;
}

// Runs before the window's own key handling (a box's default button, the
// focused button's Space, Escape's close or cancel), which it stops while
// the window is new.
gboolean swallow_early_key(GtkWidget* window, GdkEventKey*, gpointer) {
  const auto* appeared = static_cast<const gint64*>(
      g_object_get_data(G_OBJECT(window), kAppearedKey));
  return appeared == nullptr ||
         g_get_monotonic_time() - *appeared < gtk_backend::kBoxDeafUs;
}

// An urgency hint given before the window is mapped does not reach its X
// window; it is given once the window is on the screen.
gboolean give_urgency_hint(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_window_set_urgency_hint(GTK_WINDOW(window), TRUE);
  return FALSE;
}

gboolean take_back_urgency_hint(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_window_set_urgency_hint(GTK_WINDOW(window), FALSE);
  return FALSE;
}

}  // namespace

namespace gtk_backend {

void ignore_early_keys(GtkWindow* window) {
  g_object_set_data(G_OBJECT(window), kAppearedKey, nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(note_appearance), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(swallow_early_key),
                   nullptr);
}

void show_without_focus(GtkWindow* window) {
  gtk_window_set_focus_on_map(window, FALSE);
}

void ask_for_attention(GtkWindow* window) {
  g_signal_connect(window, "map-event", G_CALLBACK(give_urgency_hint), nullptr);
}

void ask_for_attention_until_focused(GtkWindow* window) {
  ask_for_attention(window);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(take_back_urgency_hint),
                   nullptr);
}

// The window manager names its active window in _NET_ACTIVE_WINDOW on the
// root window; GDK answers with this program's own window where it is one,
// and with a foreign window for another program's.
bool another_program_is_active() {
  GdkScreen* screen = gdk_screen_get_default();
  if (screen == nullptr || !GDK_IS_X11_SCREEN(screen)) return false;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GdkWindow* active = gdk_screen_get_active_window(screen);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (active == nullptr) return false;
  const bool foreign = gdk_window_get_window_type(active) == GDK_WINDOW_FOREIGN;
  g_object_unref(active);
  return foreign;
}

}  // namespace gtk_backend
