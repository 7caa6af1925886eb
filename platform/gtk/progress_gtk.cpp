// The progress window: a small window of its own with a line of text, a bar
// and a Cancel button. The run's thread computes between the calls of
// progress_window_update, which handles whatever GTK has pending: the
// window is drawn and answers while the work goes on. Its signal handlers
// only set the cancelled flag.
#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/common/progress_delay.h"
#include "platform/gtk/box_keys.h"
#include "platform/gtk/gtk_internal.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

// Events handled in one update at most, so that a toolkit that keeps
// finding work cannot hold the computation up.
constexpr int kEventsPerUpdate = 200;

struct WidgetDestroyer {
  void operator()(GtkWidget* window) const {
    gtk_backend::close_window(window);
  }
};

struct ProgressWindow {
  bool open = false;
  bool cancelled = false;
  bool shown = false;  // the window came on the screen since it was opened
  bool left = false;   // shown, and not the active window when it closed
  std::string text;
  std::string cancel;
  gint64 due = 0;  // g_get_monotonic_time() when the window may appear
  std::unique_ptr<GtkWidget, WidgetDestroyer> window;
  GtkWidget* label = nullptr;  // widgets of the window
  GtkWidget* bar = nullptr;
  GtkWidget* button = nullptr;
};
ProgressWindow g_progress;

void handle_pending_events() {
  for (int i = 0; i < kEventsPerUpdate && gtk_events_pending(); ++i)
    gtk_main_iteration_do(FALSE);
}

void cancel_progress(GtkButton*, gpointer) { g_progress.cancelled = true; }

// The close button cancels; the window itself goes only when the run
// closes it.
gboolean cancel_on_close(GtkWidget*, GdkEvent*, gpointer) {
  g_progress.cancelled = true;
  return TRUE;
}

bool is_return_key(guint key) {
  return key == GDK_KEY_Return || key == GDK_KEY_KP_Enter ||
         key == GDK_KEY_ISO_Enter;
}

// Escape cancels, and Return does nothing: a key pressed late in the save
// dialog must not stop the work. The window opens with nothing focused, so
// Space does nothing either until Tab has moved to the Cancel button; and
// no key does anything in the window's first half second
// (gtk_backend::ignore_early_keys, connected before this).
gboolean cancel_on_escape(GtkWidget*, GdkEventKey* event, gpointer) {
  if (event->keyval == GDK_KEY_Escape) {
    g_progress.cancelled = true;
    return TRUE;
  }
  return is_return_key(event->keyval) ? TRUE : FALSE;
}

// A screen reader names the bar after the window's text.
void label_bar_for_screen_readers(GtkWidget* label, GtkWidget* bar) {
  AtkObject* bar_object = gtk_widget_get_accessible(bar);
  AtkObject* label_object = gtk_widget_get_accessible(label);
  if (bar_object == nullptr || label_object == nullptr) return;
  atk_object_set_name(bar_object, g_progress.text.c_str());
  atk_object_add_relationship(bar_object, ATK_RELATION_LABELLED_BY,
                              label_object);
  atk_object_add_relationship(label_object, ATK_RELATION_LABEL_FOR, bar_object);
}

GtkWidget* progress_content() {
  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  GtkWidget* label = gtk_label_new(g_progress.text.c_str());
  g_progress.label = label;
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_box_pack_start(GTK_BOX(content), label, FALSE, FALSE, 0);
  g_progress.bar = gtk_progress_bar_new();
  gtk_widget_set_size_request(g_progress.bar, 320, -1);
  gtk_box_pack_start(GTK_BOX(content), g_progress.bar, FALSE, FALSE, 0);
  label_bar_for_screen_readers(label, g_progress.bar);
  g_progress.button = gtk_button_new_with_label(g_progress.cancel.c_str());
  gtk_widget_set_halign(g_progress.button, GTK_ALIGN_END);
  g_signal_connect(g_progress.button, "clicked", G_CALLBACK(cancel_progress),
                   nullptr);
  gtk_box_pack_start(GTK_BOX(content), g_progress.button, FALSE, FALSE, 0);
  return content;
}

// A small window of its own, titled with its text: no program window owns
// it, and the run waits for the work while it is shown. It is built and
// realized whole before the work begins, while memory is still there, so
// that showing it later takes the toolkit little.
void build_progress_window() {
  g_progress.window.reset(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWidget* window = g_progress.window.get();
  gtk_window_set_title(GTK_WINDOW(window), g_progress.text.c_str());
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_set_border_width(GTK_CONTAINER(window), 18);
  gtk_backend::make_room_for_title(window, g_progress.text);
  g_signal_connect(window, "delete-event", G_CALLBACK(cancel_on_close),
                   nullptr);
  gtk_backend::ignore_early_keys(GTK_WINDOW(window));
  g_signal_connect(window, "key-press-event", G_CALLBACK(cancel_on_escape),
                   nullptr);
  GtkWidget* content = progress_content();
  gtk_widget_show_all(content);
  gtk_container_add(GTK_CONTAINER(window), content);
  gtk_widget_realize(window);
}

// Where the user turned to another program's window after the last dialog
// closed, the keys typed now are meant for it: the window then comes up
// without the keyboard and asks for attention instead.
void show_progress_window() {
  GtkWidget* window = g_progress.window.get();
  if (gtk_backend::another_program_is_active()) {
    gtk_backend::show_without_focus(GTK_WINDOW(window));
    gtk_backend::ask_for_attention_until_focused(GTK_WINDOW(window));
  }
  gtk_widget_show(window);
  gtk_window_set_focus(GTK_WINDOW(window), nullptr);
  g_progress.shown = true;
}

}  // namespace

namespace gtk_backend {

GtkWidget* progress_cancel_button() { return g_progress.button; }

GtkWidget* progress_bar() { return g_progress.bar; }

bool progress_window_came_up() { return g_progress.shown; }

bool progress_window_was_left() { return g_progress.left; }

}  // namespace gtk_backend

void progress_window_open(const Text& text, const Text& cancel,
                          unsigned delay_ms) {
  progress_window_close();
  g_progress.shown = false;
  g_progress.left = false;
  try {
    g_progress.text = posix::utf8_for_display(text);
    g_progress.cancel = posix::utf8_for_display(cancel);
  } catch (...) {
    return;  // no memory for the texts: the work goes on without a window
  }
  const gtk_backend::ToolkitRoom room;
  build_progress_window();
  g_progress.cancelled = false;
  g_progress.due = g_get_monotonic_time() +
                   static_cast<gint64>(progress_delay_ms(delay_ms)) * 1000;
  g_progress.open = true;
}

// While memory is this short, the window is left as it is: the work will
// soon end, or run short itself and end in its box.
void progress_window_update(std::uint64_t done, std::uint64_t total) {
  if (!g_progress.open || !gtk_backend::toolkit_has_margin()) return;
  if (!g_progress.shown) {
    if (done >= total || g_get_monotonic_time() < g_progress.due) return;
    show_progress_window();
  }
  const double fraction =
      total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(g_progress.bar),
                                fraction < 1.0 ? fraction : 1.0);
  handle_pending_events();
}

bool progress_window_cancelled() { return g_progress.cancelled; }

// The window keeps its size: the new text is of the same kind as the first,
// for which the window was made wide enough.
void progress_window_set_text(const Text& text) {
  if (!g_progress.open || !gtk_backend::toolkit_has_margin()) return;
  try {
    g_progress.text = posix::utf8_for_display(text);
  } catch (...) {
    return;  // no memory for the text: the window keeps the one it has
  }
  const gtk_backend::ToolkitRoom room;
  gtk_window_set_title(GTK_WINDOW(g_progress.window.get()),
                       g_progress.text.c_str());
  gtk_label_set_text(GTK_LABEL(g_progress.label), g_progress.text.c_str());
  AtkObject* bar_object = gtk_widget_get_accessible(g_progress.bar);
  if (bar_object != nullptr)
    atk_object_set_name(bar_object, g_progress.text.c_str());
}

void progress_window_close() {
  const gtk_backend::ToolkitRoom room;
  if (g_progress.window && g_progress.shown) {
    // The focus changes that came during the last stretch of work count.
    handle_pending_events();
    g_progress.left =
        !gtk_window_is_active(GTK_WINDOW(g_progress.window.get()));
  }
  g_progress.open = false;
  g_progress.label = nullptr;
  g_progress.bar = nullptr;
  g_progress.button = nullptr;
  g_progress.window.reset();
}
