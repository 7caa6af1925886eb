// The message boxes: GTK message dialogs made to look and behave like a
// system message box (the icon asked for, a title that is not cut
// off, OK or OK and Cancel in GTK's own words), which a user can find after
// a long conversion; how they meet the keyboard is box_keys.cpp's.
#include <gtk/gtk.h>

#include <string>

#include "platform/gtk/box_keys.h"
#include "platform/gtk/gtk_internal.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

struct ToolkitIcon {
  GtkMessageType type;
  const char* icon_name;
};

ToolkitIcon toolkit_icon(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::kError:
      return {GTK_MESSAGE_ERROR, "dialog-error"};
    case BoxIcon::kQuestion:
      return {GTK_MESSAGE_QUESTION, "dialog-question"};
    case BoxIcon::kWarning:
      return {GTK_MESSAGE_WARNING, "dialog-warning"};
    case BoxIcon::kInformation:
      break;
  }
  return {GTK_MESSAGE_INFO, "dialog-information"};
}

// GTK 3 message dialogs show no icon of their own any more; the box puts
// its icon beside the text as a system message box does.
void show_icon(GtkWidget* box, const char* icon_name) {
  GtkWidget* image =
      gtk_image_new_from_icon_name(icon_name, GTK_ICON_SIZE_DIALOG);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(box), image);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_show(image);
}

// A box is the program's only window while it is shown, so it has an entry
// in the taskbar (a message dialog of its own would skip it). After a long
// conversion, when the user may have turned to another window, it asks for
// attention too, and where the user did turn away, it leaves the keyboard
// where it is.
void make_findable(GtkWindow* box) {
  gtk_window_set_skip_taskbar_hint(box, FALSE);
  gtk_window_set_skip_pager_hint(box, FALSE);
  if (gtk_backend::progress_window_came_up())
    gtk_backend::ask_for_attention(box);
  if (gtk_backend::progress_window_was_left())
    gtk_backend::show_without_focus(box);
}

// A box with its text, icon and title, not shown yet and without buttons;
// null where GTK gives none.
GtkWidget* new_box(const Text& text, const Text& title, BoxIcon box_icon) {
  const ToolkitIcon icon = toolkit_icon(box_icon);
  GtkWidget* box = gtk_message_dialog_new(
      nullptr, GTK_DIALOG_MODAL, icon.type, GTK_BUTTONS_NONE, "%s",
      posix::utf8_for_display(text).c_str());
  if (box == nullptr) return nullptr;
  show_icon(box, icon.icon_name);
  const std::string shown_title = posix::utf8_for_display(title);
  gtk_window_set_title(GTK_WINDOW(box), shown_title.c_str());
  gtk_backend::make_room_for_title(box, shown_title);
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  make_findable(GTK_WINDOW(box));
  gtk_backend::ignore_early_keys(GTK_WINDOW(box));
  return box;
}

// Cancel where the box has it, then OK, which is the default and has the
// focus.
void add_buttons(GtkWidget* box, BoxButtons buttons) {
  using gtk_backend::button_label;
  if (buttons == BoxButtons::kOkCancel)
    gtk_dialog_add_button(GTK_DIALOG(box), button_label("_Cancel"),
                          GTK_RESPONSE_CANCEL);
  GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(box), button_label("_OK"),
                                        GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  gtk_widget_grab_focus(ok);
}

}  // namespace

namespace gtk_backend {

// A box with a short text would be narrower than its title, and the window
// manager would cut the title off; like a system message box, the box is
// made wide enough for it. Title bars often use a larger or bolder font than
// the box and put buttons beside the title, hence the extra room.
void make_room_for_title(GtkWidget* window, const std::string& title) {
  PangoLayout* layout = gtk_widget_create_pango_layout(window, title.c_str());
  int width = 0;
  pango_layout_get_pixel_size(layout, &width, nullptr);
  g_object_unref(layout);
  gtk_widget_set_size_request(window, width * 5 / 4 + 120, -1);
}

}  // namespace gtk_backend

BoxAnswer platform_message_box(
    void* /*owner: no window of this program owns one*/, const Text& text,
    const Text& title, BoxButtons buttons, BoxIcon icon) {
  const gtk_backend::ToolkitRoom room;
  GtkWidget* box = new_box(text, title, icon);
  if (box == nullptr) return BoxAnswer::kNotShown;
  add_buttons(box, buttons);

  const gint response = gtk_dialog_run(GTK_DIALOG(box));
  gtk_backend::close_window(box);
  // Escape and the close button count as Cancel; a box with only OK, like
  // the Windows one, gives OK however it is dismissed.
  if (response == GTK_RESPONSE_OK || buttons == BoxButtons::kOk)
    return BoxAnswer::kOk;
  return BoxAnswer::kCancel;
}
