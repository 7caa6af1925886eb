// The file dialogs: open (one picture or several), save and folder, all
// GTK's native file chooser, which is a desktop portal's where the desktop
// offers one (a sandbox, or GTK_USE_PORTAL=1) and GTK's own dialog
// otherwise. Where a dialog starts and what it selects first is
// start_folder_gtk.cpp's choice, and the open dialog's check box names the
// pictures handed over that it does not show selected; the pictures chosen
// join the recent-files list (recent_files_gtk.cpp).
#include <gtk/gtk.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/handed_over_picture.h"
#include "platform/gtk/gtk_internal.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

// The dialog's file types, the first one selected first.
void add_filters(GtkFileChooser* chooser, const std::vector<FileType>& types) {
  for (std::size_t i = 0; i < types.size(); ++i) {
    GtkFileFilter* filter = gtk_backend::make_file_filter(types[i]);
    gtk_file_chooser_add_filter(chooser, filter);
    if (i == 0) gtk_file_chooser_set_filter(chooser, filter);
  }
}

// The local paths of the files chosen, which a location of a mounted share
// also has (through its FUSE mount); nullopt when one of them has none,
// which this program cannot write or read. Empty when none was chosen.
std::optional<std::vector<std::string>> chosen_files(GtkFileChooser* chooser) {
  GSList* files = gtk_file_chooser_get_files(chooser);
  std::vector<std::string> paths;
  bool every_one_local = true;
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

// --- The check box of the other pictures -------------------------------------
//
// A boolean choice of the chooser, which a portal's chooser shows too. The
// pictures it names are taken even when nothing is selected: Open in GTK's
// own chooser with an empty selection does nothing by itself, so its button
// ends the dialog then, while the box is on.

constexpr char kOthersChoice[] = "other-pictures";

// The open dialog that offers the box, while it runs; null otherwise.
GtkFileChooserNative* g_offering_dialog = nullptr;

void offer_other_pictures(GtkFileChooser* chooser,
                          const OtherPicturesChoice& choice,
                          std::size_t count) {
  const std::string label =
      posix::utf8_for_display(other_pictures_label(choice, count));
  gtk_file_chooser_add_choice(chooser, kOthersChoice, label.c_str(), nullptr,
                              nullptr);
  gtk_file_chooser_set_choice(chooser, kOthersChoice, "true");
}

bool others_taken(GtkFileChooser* chooser) {
  const char* value = gtk_file_chooser_get_choice(chooser, kOthersChoice);
  return value != nullptr && std::string(value) == "true";
}

// Open pressed in the shown chooser `window` with nothing selected ends the
// dialog as accepted while the box is on.
void take_others_when_nothing_selected(GtkButton*, gpointer window) {
  if (g_offering_dialog == nullptr) return;
  GtkFileChooser* shown = GTK_FILE_CHOOSER(window);
  GSList* files = gtk_file_chooser_get_files(shown);
  const bool nothing_selected = files == nullptr;
  g_slist_free_full(files, g_object_unref);
  if (!nothing_selected || !others_taken(shown)) return;
  g_signal_emit_by_name(g_offering_dialog, "response", GTK_RESPONSE_ACCEPT);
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
    GtkWidget* open = gtk_dialog_get_widget_for_response(GTK_DIALOG(window),
                                                         GTK_RESPONSE_ACCEPT);
    if (g_offering_dialog != nullptr && GTK_IS_BUTTON(open))
      g_signal_connect(open, "clicked",
                       G_CALLBACK(take_others_when_nothing_selected), window);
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

// --- One dialog --------------------------------------------------------------

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// The button that accepts a dialog of `action`.
const char* accept_label(GtkFileChooserAction action) {
  using gtk_backend::button_label;
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) return button_label("_Save");
  if (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER)
    return button_label("_Select");
  return button_label("_Open");
}

// The pictures the open dialog gave: the save dialog opens in the first
// one's folder, and each joins the recent-files list.
void note_pictures_chosen(const std::vector<std::string>& pictures) {
  gtk_backend::note_chosen_picture(pictures.front());
  for (const std::string& path : pictures)
    gtk_backend::remember_file(path, "image/jpeg");
}

std::vector<Text> texts_of(const std::vector<std::string>& paths) {
  std::vector<Text> texts;
  for (const std::string& path : paths)
    texts.push_back(posix::text_from_native(path));
  return texts;
}

// Whether every file chosen is one of the pictures the dialog shows.
bool among_shown(const std::vector<std::string>& chosen,
                 const gtk_backend::HandedOverStart& handed) {
  for (const std::string& file : chosen)
    if (std::find(handed.shown.begin(), handed.shown.end(), file) ==
        handed.shown.end())
      return false;
  return true;
}

// What the dialog gives: the files chosen and, from an open dialog, the
// handed-over pictures of its check box while it was on, in their order.
// Accepted before its file list held every picture it shows (a Return at
// once), the dialog gives them all, as it was about to select them, unless
// the user chose another file.
std::vector<std::string> files_given(GtkFileChooserAction action,
                                     const std::vector<std::string>& chosen,
                                     const gtk_backend::HandedOverStart& handed,
                                     bool take_others) {
  if (action != GTK_FILE_CHOOSER_ACTION_OPEN || handed.all.empty())
    return chosen;
  const bool still_selecting = gtk_backend::selecting_listed() &&
                               !chosen.empty() && among_shown(chosen, handed);
  std::vector<std::string> given;
  for (const Text& picture : pictures_taken(
           texts_of(still_selecting ? handed.shown : chosen),
           texts_of(handed.all), texts_of(handed.others), take_others))
    if (const std::optional<std::string> native =
            posix::native_from_text(picture))
      given.push_back(*native);
  return given;
}

// The dialog's answer from what it gave.
DialogResult dialog_result(
    GtkFileChooserAction action, bool accepted,
    const std::optional<std::vector<std::string>>& given) {
  if (!accepted) return {DialogOutcome::kCancelled, {}};
  if (!given) {
    platform_note_cause("the chosen file has no local path");
    return {DialogOutcome::kFailed, {}};
  }
  if (given->empty()) {
    platform_note_cause("the dialog was accepted with no file chosen");
    return {DialogOutcome::kFailed, {}};
  }
  if (action == GTK_FILE_CHOOSER_ACTION_OPEN) note_pictures_chosen(*given);
  return {DialogOutcome::kChosen, texts_of(*given)};
}

// A file dialog of `action`: the open dialog takes several files (and
// offers the check box `choice` where pictures handed over are not shown),
// the save dialog one, the folder dialog one folder (the folder shown when
// nothing in it is selected).
DialogResult run_file_dialog(GtkFileChooserAction action, const Text& title,
                             const Text& default_path,
                             const std::vector<FileType>& types,
                             const OtherPicturesChoice* choice = nullptr) {
  // The portal's chooser where the desktop offers one, else GTK's own.
  std::unique_ptr<GtkFileChooserNative, ObjectUnref> dialog(
      gtk_file_chooser_native_new(posix::utf8_for_display(title).c_str(),
                                  nullptr, action, accept_label(action),
                                  gtk_backend::button_label("_Cancel")));
  if (!dialog) {
    platform_note_cause("gtk_file_chooser_native_new failed");
    return {DialogOutcome::kFailed, {}};
  }
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser,
                                       action == GTK_FILE_CHOOSER_ACTION_OPEN);
  // The caller asks before it overwrites anything.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
  add_filters(chooser, types);
  const gtk_backend::HandedOverStart handed =
      gtk_backend::set_start(chooser, action, default_path);
  const bool offers_others = choice != nullptr && !handed.others.empty();
  if (offers_others)
    offer_other_pictures(chooser, *choice, handed.others.size());
  g_offering_dialog = offers_others ? dialog.get() : nullptr;
  answer_at_once_when_shown();

  const bool accepted =
      gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) ==
      GTK_RESPONSE_ACCEPT;
  g_offering_dialog = nullptr;
  std::optional<std::vector<std::string>> given =
      accepted ? chosen_files(chooser) : std::nullopt;
  if (given)
    given = files_given(action, *given, handed,
                        offers_others && others_taken(chooser));
  gtk_backend::stop_selecting_listed();
  dialog.reset();
  gtk_backend::finish_pending_events();
  return dialog_result(action, accepted, given);
}

}  // namespace

namespace gtk_backend {

GtkFileFilter* make_file_filter(const FileType& type) {
  GtkFileFilter* gtk_filter = gtk_file_filter_new();
  gtk_file_filter_set_name(gtk_filter,
                           posix::utf8_for_display(type.name).c_str());
  for (const Text& pattern : type.patterns)
    gtk_file_filter_add_pattern(gtk_filter,
                                posix::case_insensitive_glob(pattern).c_str());
  return gtk_filter;
}

}  // namespace gtk_backend

DialogResult file_dialog_open(const Text& title, const Text& default_path,
                              const std::vector<FileType>& types,
                              const OtherPicturesChoice& choice) {
  const gtk_backend::ToolkitRoom room;
  return run_file_dialog(GTK_FILE_CHOOSER_ACTION_OPEN, title, default_path,
                         types, &choice);
}

DialogResult file_dialog_save(const Text& title, const Text& default_path,
                              const std::vector<FileType>& types) {
  const gtk_backend::ToolkitRoom room;
  gtk_backend::watch_names_of_save();
  return run_file_dialog(GTK_FILE_CHOOSER_ACTION_SAVE, title, default_path,
                         types);
}

DialogResult file_dialog_folder(const Text& title, const Text& start_folder) {
  const gtk_backend::ToolkitRoom room;
  return run_file_dialog(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title,
                         start_folder.empty() ? Text() : start_folder + u"/",
                         {});
}
