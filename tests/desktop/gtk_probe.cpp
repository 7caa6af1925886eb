// Runs one call of the GTK platform layer, named on the command line, and
// prints its result on stdout, for the desktop tests:
//
//   gtk_probe startup
//   gtk_probe open|save TITLE [DEFAULT_PATH [TYPES [PICTURE...]]]
//                                        -> "result:" and the path's bytes
//                                           (an open dialog's several
//                                           paths separated by tabs); the
//                                           pictures are handed over. With
//                                           PROBE_CHOICE set (keep, off,
//                                           nothing), first "choice:" and
//                                           the text of the open dialog's
//                                           check box (see act_on_choice)
//   gtk_probe folder TITLE START_FOLDER  -> "result:" and the folder's bytes
//   gtk_probe box TITLE TEXT STYLE       -> "result:" and the box's result
//                                           ("box mapped at US" on stderr
//                                           once it is on the screen)
//   gtk_probe filter TYPES NAME...       -> per name "match:" or "miss:"
//   gtk_probe parameters ARGS...         -> one "parameter:" line each
//   gtk_probe progress TEXT CANCEL [NEW_TEXT]
//                                        -> "button:X Y" (the Cancel
//                                           button's centre in the window)
//                                           and "bar:" with the bar's
//                                           accessible name and the text of
//                                           the label it is labelled by,
//                                           once shown (with NEW_TEXT, the
//                                           text is then replaced by it and
//                                           "bar:" printed again), then
//                                           "result:" and "cancelled" or
//                                           "not cancelled"
//   gtk_probe answer-at-once             -> "chooser button:" and "other
//                                           button:", each "at once" or
//                                           "later": whether activating the
//                                           save dialog's Save button, and a
//                                           button of another window, emits
//                                           "clicked" before it returns
//   gtk_probe box-after-progress TITLE TEXT STYLE
//                                        -> a progress window shown and
//                                           closed, then the box
//   gtk_probe toolkit-texts [SWITCHES...]
//                                        -> "open:" and the open dialog's
//                                           button labels, "box:" and an
//                                           OK/Cancel box's, each joined by
//                                           "|" without mnemonics; both
//                                           windows are closed unanswered
//   gtk_probe box-after-work FILE TITLE TEXT STYLE
//                                        -> the same, the progress window
//                                           kept until FILE exists (at
//                                           most 60 s)
//
// TYPES is a dialog's file types as the scripted backend's log writes them:
// each one's name, "|" and its patterns, ";"-separated, the types
// "|"-separated ("*.JPG;*.JPEG|*.JPG;*.JPEG").
//
// The progress window opens with no delay of its own (the environment's
// RONDELO_PROGRESS_DELAY_MS still applies) and is updated every 20 ms, its
// bar filling and starting again, until it is cancelled or 60 s have
// passed.
//
// With PROBE_HOLD_FILE set, the probe stays after a dialog or box has
// returned, without running GTK's loop, until that file exists (at most
// 30 s): a test can see that the closed window is off the screen.
//
// Exit code 0 when the call ran, 1 when start-up failed, 2 for a usage
// error, 3 when a dialog changed the working directory.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/gtk/gtk_internal.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

Text argument(int argc, char** argv, int index, const char* fallback = "") {
  return posix::text_from_native(index < argc ? argv[index] : fallback);
}

// The parts of `text` between the separators.
std::vector<Text> split(const Text& text, char16_t separator) {
  std::vector<Text> parts(1);
  for (const char16_t unit : text)
    if (unit == separator)
      parts.emplace_back();
    else
      parts.back() += unit;
  return parts;
}

// The file types TYPES names (see the top of the file).
std::vector<FileType> file_types(const Text& list) {
  const std::vector<Text> parts = split(list, u'|');
  std::vector<FileType> types;
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2)
    types.push_back({parts[i], split(parts[i + 1], u';')});
  return types;
}

void print_result(const std::string& bytes) {
  std::printf("result:%s\n", bytes.c_str());
  std::fflush(stdout);
}

void hold_until_released() {
  const char* file = std::getenv("PROBE_HOLD_FILE");
  if (file == nullptr || *file == '\0') return;
  for (int waited = 0; waited < 600 && access(file, F_OK) != 0; ++waited)
    usleep(50 * 1000);
}

std::string working_directory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// Every path chosen, separated by tabs.
void print_dialog_result(const DialogResult& result) {
  if (result.outcome == DialogOutcome::kFailed) {
    print_result("(dialog failed)");
    return;
  }
  std::string paths;
  for (const Text& path : result.paths)
    paths += (paths.empty() ? "" : "\t") +
             posix::native_from_text(path).value_or("(NUL in path)");
  print_result(paths);
}

// The first visible check button in `widget`, or null.
GtkWidget* check_button_in(GtkWidget* widget) {
  if (GTK_IS_CHECK_BUTTON(widget) && gtk_widget_get_visible(widget))
    return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* child = children; child != nullptr && found == nullptr;
       child = child->next)
    found = check_button_in(GTK_WIDGET(child->data));
  g_list_free(children);
  return found;
}

// Once the open dialog is up and has listed its folder: prints "choice:"
// and the text of its check box (nothing without one); `mode` "off" turns
// the box off, "nothing" empties the selection and presses Open.
gboolean act_on_choice(gpointer mode) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* dialog = nullptr;
  for (GList* item = windows; item != nullptr; item = item->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) &&
        gtk_widget_get_mapped(GTK_WIDGET(item->data)))
      dialog = GTK_WIDGET(item->data);
  g_list_free(windows);
  if (dialog == nullptr) return G_SOURCE_CONTINUE;
  GtkWidget* box = check_button_in(dialog);
  const char* label =
      box == nullptr ? nullptr : gtk_button_get_label(GTK_BUTTON(box));
  std::printf("choice:%s\n", label == nullptr ? "" : label);
  std::fflush(stdout);
  const std::string what = static_cast<const char*>(mode);
  if (what == "off" && box != nullptr)
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box), FALSE);
  if (what == "nothing") {
    gtk_file_chooser_unselect_all(GTK_FILE_CHOOSER(dialog));
    GtkWidget* open = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog),
                                                         GTK_RESPONSE_ACCEPT);
    if (GTK_IS_BUTTON(open)) gtk_button_clicked(GTK_BUTTON(open));
  }
  return G_SOURCE_REMOVE;
}

// The program's own English texts for the open dialog's check box.
OtherPicturesChoice other_pictures_choice() {
  return {
      posix::text_from_native("Also take 1 other picture handed over"),
      posix::text_from_native("Also take the %1 other pictures handed over")};
}

int run_dialog(int argc, char** argv, bool save) {
  const Text title = argument(argc, argv, 2);
  const Text default_path = argument(argc, argv, 3);
  const std::vector<FileType> types =
      file_types(argument(argc, argv, 4, "*.JPG;*.JPEG|*.JPG;*.JPEG"));
  const std::string before = working_directory();
  // The selection of the handed-over pictures is made a moment after the
  // dialog comes up.
  if (const char* mode = std::getenv("PROBE_CHOICE"); mode != nullptr && !save)
    g_timeout_add(1000, act_on_choice, const_cast<char*>(mode));
  const DialogResult result = save
                                  ? file_dialog_save(title, default_path, types)
                                  : file_dialog_open(title, default_path, types,
                                                     other_pictures_choice());
  print_dialog_result(result);
  hold_until_released();
  return working_directory() == before ? 0 : 3;
}

int run_folder_dialog(int argc, char** argv) {
  print_dialog_result(
      file_dialog_folder(argument(argc, argv, 2), argument(argc, argv, 3)));
  return 0;
}

// A box's buttons and icon as the tests name them, in one number: the
// buttons (0 OK, 1 OK and Cancel) plus 16 times the icon (1 error,
// 2 question, 3 warning, 4 information), as the scripted backend's log
// writes them.
struct BoxStyle {
  BoxButtons buttons;
  BoxIcon icon;
};
std::optional<BoxStyle> box_style(const char* number) {
  const unsigned long style = std::strtoul(number, nullptr, 0);
  constexpr BoxIcon kIcons[] = {BoxIcon::kError, BoxIcon::kQuestion,
                                BoxIcon::kWarning, BoxIcon::kInformation};
  const unsigned long buttons = style % 16, icon = style / 16;
  if (buttons > 1 || icon < 1 || icon > 4) return std::nullopt;
  return BoxStyle{buttons == 1 ? BoxButtons::kOkCancel : BoxButtons::kOk,
                  kIcons[icon - 1]};
}

// The answer as the tests read it: 1 OK, 2 Cancel, 0 no box shown.
std::string answer_number(BoxAnswer answer) {
  switch (answer) {
    case BoxAnswer::kOk:
      return "1";
    case BoxAnswer::kCancel:
      return "2";
    case BoxAnswer::kNotShown:
      break;
  }
  return "0";
}

// Writes "box mapped at US" on stderr, US the wall-clock time in
// microseconds, as a message box is mapped: a test can tell how long after
// that its keys came.
gboolean print_box_mapped(GSignalInvocationHint*, guint, const GValue* values,
                          gpointer) {
  if (GTK_IS_MESSAGE_DIALOG(g_value_get_object(&values[0]))) {
    std::fprintf(stderr, "box mapped at %lld\n",
                 static_cast<long long>(g_get_real_time()));
    std::fflush(stderr);
  }
  return TRUE;
}

void watch_box_mapping() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  g_type_class_ref(GTK_TYPE_WIDGET);
  g_signal_add_emission_hook(g_signal_lookup("map-event", GTK_TYPE_WIDGET), 0,
                             print_box_mapped, nullptr, nullptr);
}

int run_box(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::optional<BoxStyle> style = box_style(argv[4]);
  if (!style) return 2;
  watch_box_mapping();
  const BoxAnswer answer = platform_message_box(
      nullptr, argument(argc, argv, 3), argument(argc, argv, 2), style->buttons,
      style->icon);
  print_result(answer_number(answer));
  hold_until_released();
  return 0;
}

// Matches names against the filter that the dialogs build from the first of
// TYPES, with GTK's own matcher.
int run_filter(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::vector<FileType> types = file_types(argument(argc, argv, 2));
  if (types.empty()) return 2;
  GtkFileFilter* filter = gtk_backend::make_file_filter(types.front());
  g_object_ref_sink(filter);
  for (int i = 3; i < argc; ++i) {
    GtkFileFilterInfo info = {};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = argv[i];
    const bool match = gtk_file_filter_filter(filter, &info);
    std::printf("%s:%s\n", match ? "match" : "miss", argv[i]);
  }
  g_object_unref(filter);
  return 0;
}

int run_parameters() {
  for (const Text& parameter : platform_program_parameters())
    std::printf("parameter:%s\n",
                posix::native_from_text(parameter).value_or("").c_str());
  return 0;
}

// The text of the label that labels the accessible object `object`.
std::string labelled_by(AtkObject* object) {
  AtkRelationSet* relations = atk_object_ref_relation_set(object);
  AtkRelation* relation = relations == nullptr
                              ? nullptr
                              : atk_relation_set_get_relation_by_type(
                                    relations, ATK_RELATION_LABELLED_BY);
  std::string text = "(none)";
  GPtrArray* targets =
      relation == nullptr ? nullptr : atk_relation_get_target(relation);
  if (targets != nullptr && targets->len == 1) {
    GtkWidget* label = gtk_accessible_get_widget(
        GTK_ACCESSIBLE(g_ptr_array_index(targets, 0)));
    if (GTK_IS_LABEL(label)) text = gtk_label_get_text(GTK_LABEL(label));
  }
  if (relations != nullptr) g_object_unref(relations);
  return text;
}

// Prints the progress bar's accessible name and its label.
void print_bar_for_screen_readers() {
  AtkObject* bar = gtk_widget_get_accessible(gtk_backend::progress_bar());
  const char* name = atk_object_get_name(bar);
  std::printf("bar:%s|%s\n", name != nullptr ? name : "(none)",
              labelled_by(bar).c_str());
  std::fflush(stdout);
}

// Prints where the progress window's Cancel button is, once it is laid out.
bool print_button_centre() {
  GtkWidget* button = gtk_backend::progress_cancel_button();
  if (button == nullptr || !gtk_widget_get_mapped(button)) return false;
  int x = 0;
  int y = 0;
  gtk_widget_translate_coordinates(button, gtk_widget_get_toplevel(button),
                                   gtk_widget_get_allocated_width(button) / 2,
                                   gtk_widget_get_allocated_height(button) / 2,
                                   &x, &y);
  std::printf("button:%d %d\n", x, y);
  std::fflush(stdout);
  print_bar_for_screen_readers();
  return true;
}

int run_progress(int argc, char** argv) {
  if (argc < 4) return 2;
  constexpr int kSteps = 50;
  constexpr int kMostUpdates = 3000;  // 60 s at 20 ms
  progress_window_open(argument(argc, argv, 2), argument(argc, argv, 3), 0);
  bool printed = false;
  for (int update = 0; update < kMostUpdates && !progress_window_cancelled();
       ++update) {
    progress_window_update(update % (kSteps + 1), kSteps);
    if (!printed) {
      printed = print_button_centre();
      if (printed && argc > 4) {
        progress_window_set_text(argument(argc, argv, 4));
        print_bar_for_screen_readers();
      }
    }
    usleep(20 * 1000);
  }
  const bool cancelled = progress_window_cancelled();
  progress_window_close();
  print_result(cancelled ? "cancelled" : "not cancelled");
  hold_until_released();
  return 0;
}

// A progress window on the screen for a moment, then the box: the box
// that follows a long conversion.
int run_box_after_progress(int argc, char** argv) {
  if (argc < 5) return 2;
  progress_window_open(posix::text_from_native("Working"),
                       posix::text_from_native("Cancel"), 0);
  for (int update = 0; update < 500; ++update) {
    progress_window_update(1, 2);
    if (gtk_backend::progress_cancel_button() != nullptr &&
        gtk_widget_get_mapped(gtk_backend::progress_cancel_button()))
      break;
    usleep(20 * 1000);
  }
  progress_window_close();
  return run_box(argc, argv);
}

// The progress window of a long work, which ends once `file` exists; then
// the box. The user may turn to another window meanwhile.
int run_box_after_work(int argc, char** argv) {
  if (argc < 6) return 2;
  progress_window_open(posix::text_from_native("Working"),
                       posix::text_from_native("Cancel"), 0);
  for (int update = 0; update < 3000 && access(argv[2], F_OK) != 0; ++update) {
    progress_window_update(1, 2);
    usleep(20 * 1000);
  }
  progress_window_update(2, 2);
  progress_window_close();
  return run_box(argc - 1, argv + 1);
}

// The labels of the buttons inside `widget`, internal ones too.
void collect_button_labels(GtkWidget* widget, gpointer labels) {
  auto* found = static_cast<std::string*>(labels);
  if (GTK_IS_BUTTON(widget) && gtk_widget_get_visible(widget)) {
    const char* label = gtk_button_get_label(GTK_BUTTON(widget));
    if (label != nullptr) {
      std::string text;
      for (const char* c = label; *c != '\0'; ++c)
        if (*c != '_') text.push_back(*c);
      *found += (found->empty() ? "" : "|") + text;
    }
  }
  if (GTK_IS_CONTAINER(widget))
    gtk_container_forall(GTK_CONTAINER(widget), collect_button_labels, labels);
}

// Once a dialog is up: prints its buttons' labels after `what`, then
// closes it with Cancel.
gboolean print_labels_and_cancel(gpointer what) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* dialog = nullptr;
  for (GList* item = windows; item != nullptr; item = item->next)
    if (GTK_IS_DIALOG(item->data) &&
        gtk_widget_get_mapped(GTK_WIDGET(item->data)))
      dialog = GTK_WIDGET(item->data);
  g_list_free(windows);
  if (dialog == nullptr) return G_SOURCE_CONTINUE;
  std::string labels;
  collect_button_labels(dialog, &labels);
  std::printf("%s:%s\n", static_cast<const char*>(what), labels.c_str());
  std::fflush(stdout);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  return G_SOURCE_REMOVE;
}

int run_toolkit_texts() {
  g_timeout_add(100, print_labels_and_cancel, const_cast<char*>("open"));
  file_dialog_open(posix::text_from_native("Browse"), Text(),
                   {{u"*.JPG", {u"*.JPG"}}}, other_pictures_choice());
  g_timeout_add(100, print_labels_and_cancel, const_cast<char*>("box"));
  platform_message_box(nullptr, posix::text_from_native("Replace?"),
                       posix::text_from_native("Rondelo 1.0"),
                       BoxButtons::kOkCancel, BoxIcon::kQuestion);
  return 0;
}

void count_click(GtkButton*, gpointer clicks) { ++*static_cast<int*>(clicks); }

// Whether activating `button` has it emit "clicked" before it returns.
const char* activation_answers(GtkWidget* button) {
  int clicks = 0;
  const gulong handler =
      g_signal_connect(button, "clicked", G_CALLBACK(count_click), &clicks);
  gtk_widget_activate(button);
  g_signal_handler_disconnect(button, handler);
  return clicks == 1 ? "at once" : "later";
}

GtkWidget* visible_file_chooser() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* chooser = nullptr;
  for (GList* item = windows; item != nullptr; item = item->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) &&
        gtk_widget_get_visible(GTK_WIDGET(item->data)))
      chooser = GTK_WIDGET(item->data);
  g_list_free(windows);
  return chooser;
}

// Once the save dialog is up: names a file and activates its Save button.
gboolean activate_save_button(gpointer) {
  GtkWidget* chooser = visible_file_chooser();
  if (chooser == nullptr) return G_SOURCE_CONTINUE;
  static bool named = false;
  if (!named)
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), "activated");
  named = true;
  GtkWidget* save = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser),
                                                       GTK_RESPONSE_ACCEPT);
  // The chooser takes a moment to check the name before Save can be used.
  if (save != nullptr && !gtk_widget_is_sensitive(save))
    return G_SOURCE_CONTINUE;
  std::printf("chooser button:%s\n",
              save == nullptr ? "missing" : activation_answers(save));
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

int run_answer_at_once() {
  g_idle_add(activate_save_button, nullptr);
  file_dialog_save(posix::text_from_native("Save as"), Text(),
                   {{u"*.PNG", {u"*.PNG"}}});
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* button = gtk_button_new_with_label("Other");
  gtk_container_add(GTK_CONTAINER(window), button);
  gtk_widget_show_all(window);
  std::printf("other button:%s\n", activation_answers(button));
  gtk_widget_destroy(window);
  return 0;
}

int run_command(int argc, char** argv) {
  const std::string command = argv[1];
  if (command == "startup") return 0;
  if (command == "open") return run_dialog(argc, argv, false);
  if (command == "save") return run_dialog(argc, argv, true);
  if (command == "folder") return run_folder_dialog(argc, argv);
  if (command == "box") return run_box(argc, argv);
  if (command == "filter") return run_filter(argc, argv);
  if (command == "parameters") return run_parameters();
  if (command == "progress") return run_progress(argc, argv);
  if (command == "answer-at-once") return run_answer_at_once();
  if (command == "box-after-progress")
    return run_box_after_progress(argc, argv);
  if (command == "box-after-work") return run_box_after_work(argc, argv);
  if (command == "toolkit-texts") return run_toolkit_texts();
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gtk_probe COMMAND [ARGUMENTS]\n");
    return 2;
  }
  if (!platform_startup(argc, argv)) return 1;
  const int code = run_command(argc, argv);
  platform_shutdown();
  return code;
}
