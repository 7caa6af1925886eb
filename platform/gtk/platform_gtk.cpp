// The platform layer on a GTK 3 desktop: file dialogs, where they start,
// message boxes and the progress window; files, names, locale and
// upper-casing come from platform/posix.
#include <gtk/gtk.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/common/handed_over_picture.h"
#include "platform/common/progress_delay.h"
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

// --- Where the dialogs start -------------------------------------------------
//
// The core passes no default path: where a dialog opens is this layer's
// choice, as the Windows dialogs reopen the folder last used. The open
// dialog selects the pictures handed over on the command line, else opens
// in the folder of the last picture chosen (GTK's recent-files list), else in
// the Pictures folder, else at home. The save dialog opens in the folder of
// the picture the open dialog gave; the folder dialog where the run says.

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

bool is_jpeg_name(const char* uri) {
  const std::string name(uri);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  gchar* suffix = g_ascii_strdown(name.c_str() + dot, -1);
  const bool jpeg =
      std::strcmp(suffix, ".jpg") == 0 || std::strcmp(suffix, ".jpeg") == 0;
  g_free(suffix);
  return jpeg;
}

// The local file of a recent item this program registered for a JPEG
// picture that still exists, or the empty string.
std::string recent_picture(GtkRecentInfo* info) {
  if (!gtk_recent_info_is_local(info) || !gtk_recent_info_exists(info) ||
      !gtk_recent_info_has_application(info, g_get_application_name()))
    return std::string();
  const char* mime = gtk_recent_info_get_mime_type(info);
  const char* uri = gtk_recent_info_get_uri(info);
  if (g_strcmp0(mime, "image/jpeg") != 0 && !is_jpeg_name(uri))
    return std::string();
  gchar* file = g_filename_from_uri(uri, nullptr, nullptr);
  if (file == nullptr) return std::string();
  std::string path(file);
  g_free(file);
  return path;
}

// The folder of the picture most recently chosen in this program, from
// GTK's recent-files list; empty when it holds none that still exists.
std::string last_picture_folder() {
  GList* items = gtk_recent_manager_get_items(gtk_recent_manager_get_default());
  std::string newest;
  time_t newest_time = 0;
  for (GList* item = items; item != nullptr; item = item->next) {
    GtkRecentInfo* info = static_cast<GtkRecentInfo*>(item->data);
    const std::string picture = recent_picture(info);
    const time_t when = gtk_recent_info_get_modified(info);
    if (!picture.empty() && (newest.empty() || when >= newest_time)) {
      newest = picture;
      newest_time = when;
    }
  }
  g_list_free_full(items,
                   reinterpret_cast<GDestroyNotify>(gtk_recent_info_unref));
  return newest.empty() ? std::string() : folder_of(newest);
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

// Puts a file at the top of the recent-files list and writes the list at
// once: the program may end before GTK's own delayed save.
void remember_file(const std::string& path, const char* mime_type) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return;
  GtkRecentManager* recent = gtk_recent_manager_get_default();
  GtkRecentData data = {};
  data.mime_type = const_cast<gchar*>(mime_type);
  data.app_name = const_cast<gchar*>(g_get_application_name());
  std::string exec = std::string(g_get_prgname()) + " %f";
  data.app_exec = exec.data();
  gtk_recent_manager_add_full(recent, uri, &data);
  g_signal_emit_by_name(recent, "changed");
  g_free(uri);
}

// GTK's chooser puts the name a save dialog gave on the recent-files list
// (a moment later: it first asks the file system about it). That file may
// never be written, or be written under another name with ".PNG" added. So
// every name that joins the list after the save dialog opened is taken off
// again, when the run's file stands and when the program ends, unless it
// is the file platform_file_saved named.
struct SavedNames {
  bool watching = false;
  std::set<std::string> listed_before;
  std::string saved_uri;
};
SavedNames g_saved_names;

std::set<std::string> recent_uris() {
  std::set<std::string> uris;
  GList* items = gtk_recent_manager_get_items(gtk_recent_manager_get_default());
  for (GList* item = items; item != nullptr; item = item->next)
    uris.insert(
        gtk_recent_info_get_uri(static_cast<GtkRecentInfo*>(item->data)));
  g_list_free_full(items,
                   reinterpret_cast<GDestroyNotify>(gtk_recent_info_unref));
  return uris;
}

void watch_names_of_save() {
  if (g_saved_names.watching) return;
  g_saved_names.listed_before = recent_uris();
  g_saved_names.watching = true;
}

void forget_names_of_save() {
  if (!g_saved_names.watching) return;
  GtkRecentManager* recent = gtk_recent_manager_get_default();
  bool removed = false;
  for (const std::string& uri : recent_uris())
    if (g_saved_names.listed_before.count(uri) == 0 &&
        uri != g_saved_names.saved_uri)
      removed |=
          gtk_recent_manager_remove_item(recent, uri.c_str(), nullptr) != 0;
  if (removed) g_signal_emit_by_name(recent, "changed");
}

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

void stop_selecting_listed() {
  if (g_listed_selection.source != 0)
    g_source_remove(g_listed_selection.source);
  g_listed_selection = ListedSelection();
}

// The start folder and the pre-filled name from a default path that has
// them; otherwise the usual start described above.
void set_start(GtkFileChooser* chooser, GtkFileChooserAction action,
               const Text& default_path) {
  const posix::DialogStart start = posix::split_default_path(default_path);
  const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  const std::optional<std::string> folder =
      posix::native_from_text(start.folder);
  const bool open = action == GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::vector<std::string> handed_over = !open || !default_path.empty()
                                                   ? std::vector<std::string>()
                                                   : handed_over_pictures();
  if (folder && !folder->empty())
    gtk_file_chooser_set_current_folder(chooser, folder->c_str());
  else if (!handed_over.empty())
    gtk_file_chooser_set_current_folder(chooser,
                                        folder_of(handed_over[0]).c_str());
  else if (save && !g_chosen_picture.empty())
    gtk_file_chooser_set_current_folder(chooser,
                                        folder_of(g_chosen_picture).c_str());
  else
    gtk_file_chooser_set_current_folder(chooser, usual_start_folder().c_str());

  // The handed-over pictures are selected (those in the first one's
  // folder, which the dialog shows); the user still confirms them.
  if (!handed_over.empty()) {
    gtk_file_chooser_set_filename(chooser, handed_over[0].c_str());
    std::vector<std::string> listed;
    for (const std::string& picture : handed_over)
      if (folder_of(picture) == folder_of(handed_over[0]))
        listed.push_back(picture);
    if (listed.size() > 1) select_when_listed(listed);
    return;
  }
  if (start.name.empty()) return;
  if (save) {
    gtk_file_chooser_set_current_name(
        chooser, posix::utf8_for_display(start.name).c_str());
    return;
  }
  // An open dialog has no name field to fill; it selects the file instead.
  const std::optional<std::string> full = posix::native_from_text(default_path);
  if (full) gtk_file_chooser_set_filename(chooser, full->c_str());
}

// The local paths of the files chosen, which a location of a mounted share
// also has (through its FUSE mount); nullopt when one of them has none,
// which this program cannot write or read, or when none was chosen.
std::optional<std::vector<std::string>> chosen_files(GtkFileChooser* chooser) {
  GSList* files = gtk_file_chooser_get_files(chooser);
  std::vector<std::string> paths;
  bool every_one_local = files != nullptr;
  for (GSList* item = files; item != nullptr; item = item->next) {
    gchar* name = g_file_get_path(G_FILE(item->data));
    if (name == nullptr || *name == '\0')
      every_one_local = false;
    else
      paths.emplace_back(name);
    g_free(name);
  }
  g_slist_free_full(files, g_object_unref);
  if (!every_one_local) return std::nullopt;
  return paths;
}

// --- Answering at once -------------------------------------------------------
//
// A button activated from the keyboard (Return reaches the dialog's default
// button) shows itself pressed and emits "clicked" only when the key is let
// go on it or 250 ms later. In a file chooser the focus is in the name
// field, so the release never reaches the button, and a typed name makes
// the chooser check the file and activate its default button a second time:
// Return took half a second to answer. The buttons of this program's own
// file chooser finish each activation at once instead, with the key release
// GTK waits for; every other button keeps GTK's own behaviour, and a
// desktop portal's chooser is another program's.

// Ends the activation GTK has just begun on `button`: a key release in the
// middle of one makes the button emit "clicked" now.
void finish_activation(GtkButton* button, gpointer) {
  GtkWidget* widget = GTK_WIDGET(button);
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window == nullptr || !gtk_widget_is_sensitive(widget)) return;
  GdkEvent* release = gdk_event_new(GDK_KEY_RELEASE);
  release->key.window = GDK_WINDOW(g_object_ref(window));
  release->key.send_event = TRUE;
  release->key.time = GDK_CURRENT_TIME;
  release->key.keyval = GDK_KEY_Return;
  gtk_widget_event(widget, release);
  gdk_event_free(release);
}

void finish_activations_of(GtkDialog* dialog, GtkResponseType response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
  if (GTK_IS_BUTTON(button))
    g_signal_connect_after(button, "activate", G_CALLBACK(finish_activation),
                           nullptr);
}

// Finds the file chooser dialog just shown, if GTK shows its own, and
// makes its two buttons answer at once.
gboolean make_chooser_buttons_answer_at_once(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    GtkWidget* window = GTK_WIDGET(item->data);
    if (!GTK_IS_FILE_CHOOSER_DIALOG(window) || !gtk_widget_get_visible(window))
      continue;
    finish_activations_of(GTK_DIALOG(window), GTK_RESPONSE_ACCEPT);
    finish_activations_of(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
  }
  g_list_free(windows);
  return G_SOURCE_REMOVE;
}

// Runs as soon as the dialog about to be shown is on the screen, before
// any key that came meanwhile.
void answer_at_once_when_shown() {
  g_idle_add_full(G_PRIORITY_HIGH, make_chooser_buttons_answer_at_once, nullptr,
                  nullptr);
}

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// The button that accepts a dialog of `action`.
const char* accept_label(GtkFileChooserAction action) {
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) return button_label("_Save");
  if (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER)
    return button_label("_Select");
  return button_label("_Open");
}

// The dialog's answer from what it gave.
DialogResult dialog_result(
    GtkFileChooserAction action, bool accepted,
    const std::optional<std::vector<std::string>>& chosen) {
  if (!accepted) return {DialogOutcome::kCancelled, Text(), {}};
  if (!chosen) return {DialogOutcome::kFailed, Text(), {}};
  if (action == GTK_FILE_CHOOSER_ACTION_OPEN) {
    g_chosen_picture = chosen->front();
    for (const std::string& path : *chosen) remember_file(path, "image/jpeg");
  }
  DialogResult result{DialogOutcome::kChosen, Text(), {}};
  for (const std::string& path : *chosen)
    result.paths.push_back(posix::text_from_native(path));
  result.path = result.paths.front();
  return result;
}

// A file dialog of `action`: the open dialog takes several files, the save
// dialog one, the folder dialog one folder (the folder shown when nothing in
// it is selected).
DialogResult run_file_dialog(GtkFileChooserAction action, const Text& title,
                             const Text& default_path, const Text& pattern,
                             int pattern_index) {
  // The portal's chooser where the desktop offers one (a sandbox, or
  // GTK_USE_PORTAL=1), else GTK's own dialog.
  std::unique_ptr<GtkFileChooserNative, ObjectUnref> dialog(
      gtk_file_chooser_native_new(posix::utf8_for_display(title).c_str(),
                                  nullptr, action, accept_label(action),
                                  button_label("_Cancel")));
  if (!dialog) return {DialogOutcome::kFailed, Text(), {}};
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser,
                                       action == GTK_FILE_CHOOSER_ACTION_OPEN);
  // The caller asks before it overwrites anything.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
  add_filters(chooser, pattern, pattern_index);
  set_start(chooser, action, default_path);
  answer_at_once_when_shown();

  const bool accepted =
      gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) ==
      GTK_RESPONSE_ACCEPT;
  const std::optional<std::vector<std::string>> chosen =
      accepted ? chosen_files(chooser) : std::nullopt;
  stop_selecting_listed();
  dialog.reset();
  finish_pending_events();
  return dialog_result(action, accepted, chosen);
}

struct BoxIcon {
  GtkMessageType type;
  const char* icon_name;  // null: no icon
};

BoxIcon box_icon(unsigned style) {
  switch (style & kBoxIcon) {
    case kBoxIconError:
      return {GTK_MESSAGE_ERROR, "dialog-error"};
    case kBoxIconQuestion:
      return {GTK_MESSAGE_QUESTION, "dialog-question"};
    case kBoxIconWarning:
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

// A box is the program's only window while it is shown, so it has an entry
// in the taskbar (a message dialog of its own would skip it). After a long
// conversion, when the user may have turned to another window, it asks for
// attention too.
void make_findable(GtkWindow* box);

// --- The progress window -----------------------------------------------------
//
// The run's thread computes between the calls of progress_window_update,
// which handles whatever GTK has pending: the window is drawn and answers
// while the work goes on. Its signal handlers only set the cancelled flag.

// Events handled in one update at most, so that a toolkit that keeps
// finding work cannot hold the computation up.
constexpr int kEventsPerUpdate = 200;

struct WidgetDestroyer {
  void operator()(GtkWidget* window) const { close_window(window); }
};

struct ProgressWindow {
  bool open = false;
  bool cancelled = false;
  bool shown = false;  // the window came on the screen since it was opened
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
// Space does nothing either until Tab has moved to the Cancel button.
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
  make_room_for_title(window, g_progress.text);
  g_signal_connect(window, "delete-event", G_CALLBACK(cancel_on_close),
                   nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(cancel_on_escape),
                   nullptr);
  GtkWidget* content = progress_content();
  gtk_widget_show_all(content);
  gtk_container_add(GTK_CONTAINER(window), content);
  gtk_widget_realize(window);
}

void show_progress_window() {
  GtkWidget* window = g_progress.window.get();
  gtk_widget_show(window);
  gtk_window_set_focus(GTK_WINDOW(window), nullptr);
  g_progress.shown = true;
}

// An urgency hint given before the box is mapped does not reach its X
// window; it is given once the box is on the screen.
gboolean ask_for_attention(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_window_set_urgency_hint(GTK_WINDOW(window), TRUE);
  return FALSE;
}

void make_findable(GtkWindow* box) {
  gtk_window_set_skip_taskbar_hint(box, FALSE);
  gtk_window_set_skip_pager_hint(box, FALSE);
  if (g_progress.shown)
    g_signal_connect(box, "map-event", G_CALLBACK(ask_for_attention), nullptr);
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

}  // namespace

namespace gtk_backend {

GtkWidget* progress_cancel_button() { return g_progress.button; }

GtkWidget* progress_bar() { return g_progress.bar; }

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
  posix::share_one_malloc_arena();
  g_arguments.clear();
  for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i)
    g_arguments.emplace_back(argv[i]);
  // GTK removes its own options from the vector it gets; the process's own
  // argv stays as it was.
  std::vector<char*> toolkit_argv(argv, argv + (argc > 0 ? argc : 0));
  toolkit_argv.push_back(nullptr);
  int toolkit_argc = argc > 0 ? argc : 0;
  char** toolkit_args = toolkit_argv.data();
  set_window_class();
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
  // The menu entry's icon, where it is installed.
  gtk_window_set_default_icon_name("org.rondelo.Rondelo");
  gtk_backend::take_toolkit_reserve();
  return true;
}

void platform_shutdown() {
  const gtk_backend::ToolkitRoom room;
  finish_pending_events();
  try {
    forget_names_of_save();
  } catch (...) {
  }
}

DialogResult file_dialog_open(const Text& title, const Text& default_path,
                              const Text& pattern, int pattern_index) {
  const gtk_backend::ToolkitRoom room;
  return run_file_dialog(GTK_FILE_CHOOSER_ACTION_OPEN, title, default_path,
                         pattern, pattern_index);
}

DialogResult file_dialog_save(const Text& title, const Text& default_path,
                              const Text& pattern, int pattern_index) {
  const gtk_backend::ToolkitRoom room;
  watch_names_of_save();
  return run_file_dialog(GTK_FILE_CHOOSER_ACTION_SAVE, title, default_path,
                         pattern, pattern_index);
}

DialogResult file_dialog_folder(const Text& title, const Text& start_folder) {
  const gtk_backend::ToolkitRoom room;
  return run_file_dialog(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title,
                         start_folder.empty() ? Text() : start_folder + u"/",
                         Text(), 0);
}

int platform_message_box(void* /*owner: no window of this program owns one*/,
                         const Text& text, const Text& title, unsigned style) {
  const unsigned buttons = style & kBoxButtons;
  if (buttons != kBoxOk && buttons != kBoxOkCancel) return 0;
  const gtk_backend::ToolkitRoom room;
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
  make_findable(GTK_WINDOW(box));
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

void platform_file_saved(const Text& path) {
  try {
    const std::optional<std::string> native = posix::native_from_text(path);
    if (!native) return;
    const gtk_backend::ToolkitRoom room;
    gchar* uri = g_filename_to_uri(native->c_str(), nullptr, nullptr);
    if (uri == nullptr) return;
    g_saved_names.saved_uri = uri;
    g_free(uri);
    forget_names_of_save();
    remember_file(*native, "image/png");
  } catch (...) {
    // no memory for the names: the list stays as it was
  }
}

void progress_window_open(const Text& text, const Text& cancel,
                          unsigned delay_ms) {
  progress_window_close();
  g_progress.shown = false;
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
  g_progress.open = false;
  g_progress.label = nullptr;
  g_progress.bar = nullptr;
  g_progress.button = nullptr;
  g_progress.window.reset();
}

std::vector<Text> platform_program_parameters() {
  std::vector<Text> parameters;
  for (const std::string& argument : g_arguments)
    parameters.push_back(posix::text_from_native(argument));
  return parameters;
}

std::uint32_t platform_user_locale() { return posix::lcid_of_user(); }
