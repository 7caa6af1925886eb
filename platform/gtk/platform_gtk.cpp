// The platform layer on a GTK 3 desktop: file dialogs and message boxes;
// files, names, locale and upper-casing come from platform/posix.
#include <gtk/gtk.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gtk/gtk_internal.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

// The process's arguments after its own path, as they were given.
std::vector<std::string> g_arguments;

// GTK's own translation of a button label, so that buttons speak the
// desktop's language as the system dialogs do.
const char* button_label(const char* label) {
  return g_dgettext("gtk30", label);
}

std::string program_name(int argc, char** argv) {
  if (argc < 1 || argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0')
    return "rondelo";
  const std::string path(argv[0]);
  return path.substr(path.rfind('/') + 1);
}

// Which display was asked for, for the start-up failure line.
std::string display_description() {
  const char* name = gdk_get_display_arg_name();
  if (name == nullptr) name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return "DISPLAY is not set";
  return std::string("cannot connect to \"") + name + "\"";
}

// Lets GTK finish unmapping and destroying what was just closed, so that no
// dead window stays on the screen while the run goes on.
void finish_pending_events() {
  while (gtk_events_pending()) gtk_main_iteration();
}

void close_window(GtkWidget* window) {
  gtk_widget_destroy(window);
  finish_pending_events();
}

void add_filters(GtkFileChooser* chooser, const Text& pattern,
                 int pattern_index) {
  const std::vector<posix::DialogFilter> filters =
      posix::parse_dialog_filters(pattern);
  for (std::size_t i = 0; i < filters.size(); ++i) {
    GtkFileFilter* filter = gtk_backend::make_file_filter(filters[i]);
    gtk_file_chooser_add_filter(chooser, filter);
    // The entry pattern_index + 1, counting from 1, is selected first.
    if (static_cast<int>(i) == pattern_index)
      gtk_file_chooser_set_filter(chooser, filter);
  }
}

// The start folder and the pre-filled name from the default path; without a
// folder the dialog starts in the working directory.
void set_start(GtkFileChooser* chooser, GtkFileChooserAction action,
               const Text& default_path) {
  const posix::DialogStart start = posix::split_default_path(default_path);
  const std::optional<std::string> folder =
      posix::native_from_text(start.folder);
  if (folder && !folder->empty()) {
    gtk_file_chooser_set_current_folder(chooser, folder->c_str());
  } else {
    gchar* working = g_get_current_dir();
    gtk_file_chooser_set_current_folder(chooser, working);
    g_free(working);
  }
  if (start.name.empty()) return;
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_current_name(
        chooser, posix::utf8_for_display(start.name).c_str());
    return;
  }
  // An open dialog has no name field to fill; it selects the file instead.
  const std::optional<std::string> full = posix::native_from_text(default_path);
  if (full) gtk_file_chooser_set_filename(chooser, full->c_str());
}

Text chosen_path(GtkFileChooser* chooser) {
  gchar* name = gtk_file_chooser_get_filename(chooser);
  if (name == nullptr) return Text();  // a location that is no local file
  Text path = posix::text_from_native(name);
  g_free(name);
  return path;
}

Text run_file_dialog(GtkFileChooserAction action, const Text& title,
                     const Text& default_path, const Text& pattern,
                     int pattern_index) {
  const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      posix::utf8_for_display(title).c_str(), nullptr, action,
      button_label("_Cancel"), GTK_RESPONSE_CANCEL,
      button_label(save ? "_Save" : "_Open"), GTK_RESPONSE_ACCEPT, nullptr);
  if (dialog == nullptr) return Text();
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  // The caller asks before it overwrites anything.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
  add_filters(chooser, pattern, pattern_index);
  set_start(chooser, action, default_path);

  Text path;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT)
    path = chosen_path(chooser);
  close_window(dialog);
  return path;
}

struct BoxIcon {
  GtkMessageType type;
  const char* icon_name;  // null: no icon
};

BoxIcon box_icon(unsigned style) {
  switch (style & 0xF0) {
    case kBoxIconError:
      return {GTK_MESSAGE_ERROR, "dialog-error"};
    case 0x20:
      return {GTK_MESSAGE_QUESTION, "dialog-question"};
    case 0x30:
      return {GTK_MESSAGE_WARNING, "dialog-warning"};
    case kBoxIconInformation:
      return {GTK_MESSAGE_INFO, "dialog-information"};
    default:
      return {GTK_MESSAGE_OTHER, nullptr};
  }
}

// GTK 3 message dialogs show no icon of their own any more; the box puts
// the icon of its style beside the text as a system message box does.
void show_icon(GtkWidget* box, const char* icon_name) {
  if (icon_name == nullptr) return;
  GtkWidget* image =
      gtk_image_new_from_icon_name(icon_name, GTK_ICON_SIZE_DIALOG);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(box), image);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_show(image);
}

// A box with a short text would be narrower than its title, and the window
// manager would cut the title off; like a system message box, the box is
// made wide enough for it. Title bars often use a larger or bolder font than
// the box and put buttons beside the title, hence the extra room.
void make_room_for_title(GtkWidget* box, const std::string& title) {
  PangoLayout* layout = gtk_widget_create_pango_layout(box, title.c_str());
  int width = 0;
  pango_layout_get_pixel_size(layout, &width, nullptr);
  g_object_unref(layout);
  gtk_widget_set_size_request(box, width * 5 / 4 + 120, -1);
}

}  // namespace

namespace gtk_backend {

GtkFileFilter* make_file_filter(const posix::DialogFilter& filter) {
  GtkFileFilter* gtk_filter = gtk_file_filter_new();
  gtk_file_filter_set_name(gtk_filter,
                           posix::utf8_for_display(filter.name).c_str());
  for (const Text& pattern : filter.patterns)
    gtk_file_filter_add_pattern(gtk_filter,
                                posix::case_insensitive_glob(pattern).c_str());
  return gtk_filter;
}

}  // namespace gtk_backend

bool platform_startup(int argc, char** argv) {
  g_arguments.clear();
  for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i)
    g_arguments.emplace_back(argv[i]);
  // GTK removes its own options from the vector it gets; the process's own
  // argv stays as it was.
  std::vector<char*> toolkit_argv(argv, argv + (argc > 0 ? argc : 0));
  toolkit_argv.push_back(nullptr);
  int toolkit_argc = argc > 0 ? argc : 0;
  char** toolkit_args = toolkit_argv.data();
  if (!gtk_init_check(&toolkit_argc, &toolkit_args)) {
    std::fprintf(stderr, "%s: cannot open a display: %s\n",
                 program_name(argc, argv).c_str(),
                 display_description().c_str());
    return false;
  }
  // GTK has set the C locale from the environment for its translations;
  // numbers keep the "C" form so that no formatting or parsing elsewhere in
  // the program changes with the user's language.
  std::setlocale(LC_NUMERIC, "C");
  return true;
}

void platform_shutdown() { finish_pending_events(); }

Text file_dialog_open(const Text& title, const Text& default_path,
                      const Text& pattern, int pattern_index) {
  return run_file_dialog(GTK_FILE_CHOOSER_ACTION_OPEN, title, default_path,
                         pattern, pattern_index);
}

Text file_dialog_save(const Text& title, const Text& default_path,
                      const Text& pattern, int pattern_index) {
  return run_file_dialog(GTK_FILE_CHOOSER_ACTION_SAVE, title, default_path,
                         pattern, pattern_index);
}

int platform_message_box(void* /*owner: no window of this program owns one*/,
                         const Text& text, const Text& title, unsigned style) {
  const unsigned buttons = style & 0x0F;
  if (buttons != kBoxOk && buttons != kBoxOkCancel) return 0;
  const BoxIcon icon = box_icon(style);
  GtkWidget* box = gtk_message_dialog_new(
      nullptr, GTK_DIALOG_MODAL, icon.type, GTK_BUTTONS_NONE, "%s",
      posix::utf8_for_display(text).c_str());
  if (box == nullptr) return 0;
  show_icon(box, icon.icon_name);
  const std::string shown_title = posix::utf8_for_display(title);
  gtk_window_set_title(GTK_WINDOW(box), shown_title.c_str());
  make_room_for_title(box, shown_title);
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  if (buttons == kBoxOkCancel)
    gtk_dialog_add_button(GTK_DIALOG(box), button_label("_Cancel"),
                          GTK_RESPONSE_CANCEL);
  GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(box), button_label("_OK"),
                                        GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  gtk_widget_grab_focus(ok);

  const gint response = gtk_dialog_run(GTK_DIALOG(box));
  close_window(box);
  // Escape and the close button count as Cancel; a box with only OK, like
  // the Windows one, gives OK however it is dismissed.
  if (response == GTK_RESPONSE_OK || buttons == kBoxOk) return kBoxResultOk;
  return kBoxResultCancel;
}

std::vector<Text> platform_program_parameters() {
  std::vector<Text> parameters;
  for (const std::string& argument : g_arguments)
    parameters.push_back(posix::text_from_native(argument));
  return parameters;
}

std::uint32_t platform_user_locale() { return posix::lcid_of_user(); }
