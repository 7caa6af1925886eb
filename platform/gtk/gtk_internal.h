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

}  // namespace gtk_backend
