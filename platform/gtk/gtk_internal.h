// What the files of the GTK backend share, and the pieces of it that its
// tests reach directly. Internal to platform/gtk and tests/desktop; the core
// sees only platform/platform.h.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace gtk_backend {

// --- Every window (platform_gtk.cpp) -----------------------------------------

// GTK's own translation of a button label, so that buttons speak the
// desktop's language as the system dialogs do.
const char* button_label(const char* label);

// Lets GTK finish unmapping and destroying what was just closed, so that no
// dead window stays on the screen while the run goes on.
void finish_pending_events();

// Destroys `window` and lets GTK finish taking it off the screen.
void close_window(GtkWidget* window);

// --- File dialogs (dialogs_gtk.cpp) ------------------------------------------

// A new (floating) file filter named after `type` that matches its patterns
// without regard to letter case.
GtkFileFilter* make_file_filter(const FileType& type);

// --- Where the dialogs start (start_folder_gtk.cpp) --------------------------

// The pictures handed over to the program, as an open dialog starts with
// them (absolute file names): all of them in the order given, those it
// shows selected in `shown_folder`, and the others, which its check box
// names. All empty for another dialog.
struct HandedOverStart {
  std::vector<std::string> all;
  std::string shown_folder;
  std::vector<std::string> shown;
  std::vector<std::string> others;
};

// The start folder and the pre-filled name or selection of a dialog of
// `action` from a default path that has them; otherwise the usual start,
// which for the open dialog selects the handed-over pictures it can show.
HandedOverStart set_start(GtkFileChooser* chooser, GtkFileChooserAction action,
                          const Text& default_path);

// Whether the handed-over pictures beyond the first are still to be
// selected in the chooser's file list (set_start began it, the list does
// not hold them all yet).
bool selecting_listed();

// Stops selecting the handed-over pictures in a chooser's file list, which
// set_start may have begun; the dialog has been answered.
void stop_selecting_listed();

// The picture the open dialog gave, in whose folder the save dialog opens.
void note_chosen_picture(const std::string& path);

// --- The recent-files list (recent_files_gtk.cpp) ----------------------------

// The picture most recently chosen in this program, from GTK's recent-files
// list; empty when it holds none that still exists.
std::string last_chosen_picture();

// Puts a file at the top of the recent-files list and writes the list at
// once: the program may end before GTK's own delayed save.
void remember_file(const std::string& path, const char* mime_type);

// From a save dialog's opening on, names that join the recent-files list are
// noted, and forget_names_of_save takes them off again, all but the file
// platform_file_saved named.
void watch_names_of_save();
void forget_names_of_save();

// --- Message boxes (boxes_gtk.cpp) -------------------------------------------

// Makes `window` wide enough that the window manager does not cut `title`
// off.
void make_room_for_title(GtkWidget* window, const std::string& title);

// --- The progress window (progress_gtk.cpp) ----------------------------------

// The progress window's parts, for the desktop probe of the tests
// (tests/desktop/gtk_probe.cpp); the backend itself never asks for them.

// The Cancel button of the progress window on the screen, or null.
GtkWidget* progress_cancel_button();

// The progress window's bar, built when the window opens, or null.
GtkWidget* progress_bar();

// Whether the progress window of the last work came on the screen, and
// whether it then was not the active window when it closed (the user turned
// to another window).
bool progress_window_came_up();
bool progress_window_was_left();

// --- Room for the toolkit (toolkit_room.cpp) ---------------------------------

// The memory kept back for the toolkit: taken and given back. Taking it again
// while it is held does nothing; where the system refuses it, the program goes
// on without.
void take_toolkit_reserve();
void give_back_toolkit_reserve();

// True unless the process's limits on memory leave the toolkit less than
// the margin it may need in one update of the progress window.
bool toolkit_has_margin();

// For as long as it lives, the toolkit has its reserve to allocate from.
class ToolkitRoom {
 public:
  ToolkitRoom() { give_back_toolkit_reserve(); }
  ~ToolkitRoom() { take_toolkit_reserve(); }
  ToolkitRoom(const ToolkitRoom&) = delete;
  ToolkitRoom& operator=(const ToolkitRoom&) = delete;
};

}  // namespace gtk_backend
