// Where the file dialogs start. The core passes no default path: where a
// dialog opens is this layer's choice, as the Windows dialogs reopen the
// folder last used. The open dialog selects the pictures handed over on the
// command line, else opens in the folder of the last picture chosen (GTK's
// recent-files list), else in the Pictures folder, else at home. The save
// dialog opens in the folder of the picture the open dialog gave; the
// folder dialog where the run says.
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/handed_over_picture.h"
#include "platform/gtk/gtk_internal.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

// The picture the last open dialog gave, as a file name.
std::string g_chosen_picture;

bool is_folder(const std::string& path) {
  return !path.empty() && g_file_test(path.c_str(), G_FILE_TEST_IS_DIR);
}

std::string folder_of(const std::string& path) {
  gchar* folder = g_path_get_dirname(path.c_str());
  std::string result(folder);
  g_free(folder);
  return result;
}

// An absolute form of a path given on the command line, which a file
// manager may give relative to the working directory.
std::string absolute_path(const std::string& path) {
  gchar* absolute = g_canonicalize_filename(path.c_str(), nullptr);
  std::string result(absolute);
  g_free(absolute);
  return result;
}

// Every picture handed over, as absolute file names.
std::vector<std::string> handed_over_pictures() {
  std::vector<std::string> pictures;
  for (const Text& picture :
       ::handed_over_pictures(platform_program_parameters())) {
    const std::optional<std::string> native = posix::native_from_text(picture);
    if (native) pictures.push_back(absolute_path(*native));
  }
  return pictures;
}

// The folder of the picture most recently chosen in this program; empty
// when the recent-files list holds none that still exists.
std::string last_picture_folder() {
  const std::string picture = gtk_backend::last_chosen_picture();
  return picture.empty() ? std::string() : folder_of(picture);
}

// Where a dialog without a folder of its own opens: the last picture's
// folder, else the Pictures folder, else home.
std::string usual_start_folder() {
  std::string folder = last_picture_folder();
  if (is_folder(folder)) return folder;
  const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  if (pictures != nullptr && is_folder(pictures)) return pictures;
  return g_get_home_dir();
}

// --- Selecting the handed-over pictures --------------------------------------
//
// GTK's own chooser keeps only one of several files selected before it has
// listed their folder (each file selected replaces the one before), and
// once it has, selecting a file unselects the others. So the pictures
// beyond the first are selected in its file list itself, as soon as the
// list holds them all: a moment after the dialog came up, before the user
// can answer it. A portal's chooser has the first picture only.
struct ListedSelection {
  std::vector<std::string> files;
  guint source = 0;
  int polls = 0;
};
ListedSelection g_listed_selection;

constexpr guint kListPollMs = 20;
constexpr int kListPolls = 250;  // five seconds

GtkTreeView* file_list_in(GtkWidget* widget) {
  if (GTK_IS_TREE_VIEW(widget)) return GTK_TREE_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkTreeView* found = nullptr;
  for (GList* child = children; child != nullptr && found == nullptr;
       child = child->next)
    found = file_list_in(GTK_WIDGET(child->data));
  g_list_free(children);
  return found;
}

// The column of the list's model that holds each row's file, or -1.
int file_column(GtkTreeModel* model) {
  for (int i = 0; i < gtk_tree_model_get_n_columns(model); ++i)
    if (gtk_tree_model_get_column_type(model, i) == G_TYPE_FILE) return i;
  return -1;
}

// The rows of `files` in the list; empty unless every one is listed.
std::vector<GtkTreeIter> rows_of(GtkTreeModel* model,
                                 const std::vector<std::string>& files) {
  std::vector<GtkTreeIter> rows;
  const int column = file_column(model);
  GtkTreeIter iter;
  bool more = column >= 0 && gtk_tree_model_get_iter_first(model, &iter);
  for (; more; more = gtk_tree_model_iter_next(model, &iter)) {
    GFile* file = nullptr;
    gtk_tree_model_get(model, &iter, column, &file, -1);
    gchar* path = file == nullptr ? nullptr : g_file_get_path(file);
    if (path != nullptr &&
        std::find(files.begin(), files.end(), path) != files.end())
      rows.push_back(iter);
    g_free(path);
    if (file != nullptr) g_object_unref(file);
  }
  if (rows.size() != files.size()) rows.clear();
  return rows;
}

// Selects the files in the visible chooser's list once it holds them all.
gboolean select_listed_files(gpointer) {
  ListedSelection& wanted = g_listed_selection;
  GList* windows = gtk_window_list_toplevels();
  bool done = ++wanted.polls >= kListPolls;
  for (GList* item = windows; item != nullptr && !done; item = item->next) {
    GtkWidget* window = GTK_WIDGET(item->data);
    if (!GTK_IS_FILE_CHOOSER_DIALOG(window) || !gtk_widget_get_visible(window))
      continue;
    GtkTreeView* list = file_list_in(window);
    GtkTreeModel* model =
        list == nullptr ? nullptr : gtk_tree_view_get_model(list);
    if (model == nullptr) continue;
    const std::vector<GtkTreeIter> rows = rows_of(model, wanted.files);
    GtkTreeSelection* selection = gtk_tree_view_get_selection(list);
    for (GtkTreeIter row : rows)
      gtk_tree_selection_select_iter(selection, &row);
    done = !rows.empty();
  }
  g_list_free(windows);
  if (!done) return G_SOURCE_CONTINUE;
  wanted.source = 0;
  return G_SOURCE_REMOVE;
}

void select_when_listed(const std::vector<std::string>& files) {
  g_listed_selection.files = files;
  g_listed_selection.polls = 0;
  if (g_listed_selection.source == 0)
    g_listed_selection.source =
        g_timeout_add(kListPollMs, select_listed_files, nullptr);
}

// Whether the chooser can list the folder: one that exists and that this
// process may read and enter.
bool openable_folder(const std::string& folder) {
  return is_folder(folder) && g_access(folder.c_str(), R_OK | X_OK) == 0;
}

// The pictures handed over, parted into those the dialog shows selected
// (those in the folder of the first one whose folder it can open) and the
// others, which its check box names.
gtk_backend::HandedOverStart part_handed_over(
    const std::vector<std::string>& handed_over) {
  gtk_backend::HandedOverStart start;
  start.all = handed_over;
  for (const std::string& picture : handed_over)
    if (start.shown_folder.empty() && openable_folder(folder_of(picture)))
      start.shown_folder = folder_of(picture);
  for (const std::string& picture : handed_over)
    if (!start.shown_folder.empty() && folder_of(picture) == start.shown_folder)
      start.shown.push_back(picture);
    else
      start.others.push_back(picture);
  return start;
}

// The handed-over pictures of the folder shown are selected; the user
// still confirms them.
void select_handed_over(GtkFileChooser* chooser,
                        const std::vector<std::string>& shown) {
  gtk_file_chooser_set_filename(chooser, shown[0].c_str());
  if (shown.size() > 1) select_when_listed(shown);
}

// --- The start of one dialog -------------------------------------------------

// The folder a dialog of `action` opens in: the default path's, else the
// folder of the handed-over pictures shown, else (a save dialog) the chosen
// picture's, else the usual one.
std::string start_folder(GtkFileChooserAction action,
                         const std::optional<std::string>& folder,
                         const std::string& shown_folder) {
  if (folder && !folder->empty()) return *folder;
  if (!shown_folder.empty()) return shown_folder;
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE && !g_chosen_picture.empty())
    return folder_of(g_chosen_picture);
  return usual_start_folder();
}

// The default path's name: a save dialog fills its name field with it; an
// open dialog has no name field to fill, and selects the file instead.
void fill_in_name(GtkFileChooser* chooser, GtkFileChooserAction action,
                  const Text& name, const Text& default_path) {
  if (name.empty()) return;
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_current_name(chooser,
                                      posix::utf8_for_display(name).c_str());
    return;
  }
  const std::optional<std::string> full = posix::native_from_text(default_path);
  if (full) gtk_file_chooser_set_filename(chooser, full->c_str());
}

}  // namespace

namespace gtk_backend {

HandedOverStart set_start(GtkFileChooser* chooser, GtkFileChooserAction action,
                          const Text& default_path) {
  const posix::DialogStart start = posix::split_default_path(default_path);
  const std::optional<std::string> folder =
      posix::native_from_text(start.folder);
  const bool open = action == GTK_FILE_CHOOSER_ACTION_OPEN;
  const HandedOverStart handed = !open || !default_path.empty()
                                     ? HandedOverStart()
                                     : part_handed_over(handed_over_pictures());
  gtk_file_chooser_set_current_folder(
      chooser, start_folder(action, folder, handed.shown_folder).c_str());
  if (!handed.shown.empty())
    select_handed_over(chooser, handed.shown);
  else if (handed.all.empty())
    fill_in_name(chooser, action, start.name, default_path);
  return handed;
}

bool selecting_listed() { return g_listed_selection.source != 0; }

void stop_selecting_listed() {
  if (g_listed_selection.source != 0)
    g_source_remove(g_listed_selection.source);
  g_listed_selection = ListedSelection();
}

void note_chosen_picture(const std::string& path) { g_chosen_picture = path; }

}  // namespace gtk_backend
