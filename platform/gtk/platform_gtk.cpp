// The platform layer on a GTK 3 desktop: start-up and shut-down, the
// program's parameters and locale, and what every window of the backend
// shares. The file dialogs, where they start, the recent-files list, the
// message boxes and the progress window are in their own files; files,
// names, locale and upper-casing come from platform/posix.
#include <gtk/gtk.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gtk/gtk_internal.h"
#include "platform/gtk/toolkit_language.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

// The process's arguments after its own path, as they were given.
std::vector<std::string> g_arguments;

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

void keep_arguments(int argc, char** argv) {
  g_arguments.clear();
  for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i)
    g_arguments.emplace_back(argv[i]);
}

// The X11 window class of every window of the program, WM_CLASS
// ("rondelo", "Rondelo"), which the menu entry's StartupWMClass names so
// that a desktop links the windows to the entry. GTK would take it from
// argv[0]; it is fixed here so that it stays the same however the program
// is started. The name is also the one GTK's recent-files list records.
void set_window_class() {
  g_set_prgname("rondelo");
  gdk_set_program_class("Rondelo");
}

// GTK's texts in the language of the program's switches, where one is given.
void switch_toolkit_language() {
  try {
    gtk_backend::choose_toolkit_language(platform_program_parameters());
  } catch (...) {
    // no memory for the parameters: GTK follows the user's locale
  }
}

// GTK removes its own options from the vector it gets; the process's own
// argv stays as it was.
bool start_toolkit(int argc, char** argv) {
  std::vector<char*> toolkit_argv(argv, argv + (argc > 0 ? argc : 0));
  toolkit_argv.push_back(nullptr);
  int toolkit_argc = argc > 0 ? argc : 0;
  char** toolkit_args = toolkit_argv.data();
  return gtk_init_check(&toolkit_argc, &toolkit_args);
}

}  // namespace

namespace gtk_backend {

const char* button_label(const char* label) {
  return g_dgettext("gtk30", label);
}

void finish_pending_events() {
  while (gtk_events_pending()) gtk_main_iteration();
}

void close_window(GtkWidget* window) {
  gtk_widget_destroy(window);
  finish_pending_events();
}

}  // namespace gtk_backend

bool platform_startup(int argc, char** argv) {
  posix::share_one_malloc_arena();
  keep_arguments(argc, argv);
  set_window_class();
  switch_toolkit_language();
  if (!start_toolkit(argc, argv)) {
    std::fprintf(stderr, "%s: cannot open a display: %s\n",
                 program_name(argc, argv).c_str(),
                 display_description().c_str());
    return false;
  }
  // GTK has set the C locale from the environment for its translations;
  // numbers keep the "C" form so that no formatting or parsing elsewhere in
  // the program changes with the user's language.
  std::setlocale(LC_NUMERIC, "C");
  gtk_backend::keep_toolkit_language();
  // The menu entry's icon, where it is installed.
  gtk_window_set_default_icon_name("org.rondelo.Rondelo");
  gtk_backend::take_toolkit_reserve();
  return true;
}

void platform_shutdown() {
  const gtk_backend::ToolkitRoom room;
  gtk_backend::finish_pending_events();
  try {
    gtk_backend::forget_names_of_save();
  } catch (...) {
  }
}

std::vector<Text> platform_program_parameters() {
  std::vector<Text> parameters;
  for (const std::string& argument : g_arguments)
    parameters.push_back(posix::text_from_native(argument));
  return parameters;
}

bool platform_user_locale_swedish() {
  return posix::lcid_of_user() == posix::kLcidSwedishOfSweden;
}
