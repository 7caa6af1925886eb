// Pieces of the GTK backend that its tests reach directly.
#pragma once

#include <gtk/gtk.h>

#include "platform/posix/posix.h"

namespace gtk_backend {

// A new (floating) file filter named after `filter` that matches its
// patterns without regard to letter case.
GtkFileFilter* make_file_filter(const posix::DialogFilter& filter);

// The Cancel button of the progress window on the screen, or null.
GtkWidget* progress_cancel_button();

// The progress window's bar, built when the window opens, or null.
GtkWidget* progress_bar();

// The memory kept back for the toolkit (toolkit_room.cpp): taken, given
// back, and whether it is held now. Taking it again while it is held does
// nothing; where the system refuses it, the program goes on without.
void take_toolkit_reserve();
void give_back_toolkit_reserve();
bool toolkit_reserve_held();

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
