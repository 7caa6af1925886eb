// Control surface of the scripted backend, for tests: dialog and box answers
// come from queues the test fills, every dialog and box is recorded, and the
// program parameters and the locale are set by the test. File-system calls
// are the real ones.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace scripted {

// A progress window is recorded when it appears (its title, its text, and
// its button's label as the pattern), with every new value its bar shows,
// a cancel, a new text once it is shown, and its closing.
enum class Kind {
  open_dialog,
  dialog_choice,  // the open dialog's check box, its text as `text`
  save_dialog,
  folder_dialog,
  message_box,
  progress_window,
  progress_step,
  progress_text,
  progress_cancel,
  progress_closed
};

struct Shown {
  Kind kind;
  Text title;
  Text text;     // message box or progress text, or the dialog's default
                 // path (the folder dialog's start folder)
  Text pattern;  // a dialog's file types (as file_types_text writes them);
                 // the progress window's button
  BoxButtons buttons = BoxButtons::kOk;  // message boxes only
  BoxIcon icon = BoxIcon::kInformation;  // message boxes only
  void* owner = nullptr;
  std::uint64_t done = 0, total = 0;  // progress steps only
};

// Clears queues and records; parameters empty, locale 1033.
void reset();

// The next dialog (open or save) chooses `answer`; an empty text is a
// cancel. With the queue empty, a dialog is cancelled.
void answer_dialog(const Text& answer);
// The next dialog chooses every one of `answers` (at least one).
void answer_dialog_with(const std::vector<Text>& answers);
// The next dialog fails.
void fail_dialog();
// The next open dialog is answered with Open while nothing is selected.
void answer_dialog_with_nothing_selected();
// In the dialog answer queued last, the user turns off the open dialog's
// check box of the other pictures handed over (on by default). False when
// no answer is queued.
bool turn_choice_off();
// While the next open dialog is up, `picture` is handed over, as a later
// program hands its picture over on Windows.
void hand_over_during_dialog(const Text& picture);

// The next folder dialog chooses `folder`; an empty text is a cancel. With
// the queue empty, a folder dialog is cancelled.
void answer_folder(const Text& folder);
// The next folder dialog fails.
void fail_folder();

// The next message box ends with `answer`. With the queue empty, a box with
// only an OK button ends with OK and any other with Cancel.
void answer_box(BoxAnswer answer);

// The next progress window is cancelled at the first update, once shown,
// that reports at least `fraction` of the work done (0 cancels at the first,
// 1 at the whole).
void cancel_progress_at(double fraction);

// While the next progress window is open, the first update that reports at
// least `fraction` of the work done writes a file of the five bytes "OTHER"
// at `path`, as another program would (shown or not).
void write_file_at_progress(double fraction, const Text& path);

// While the next progress window is open, the first update that reports at
// least `fraction` of the work done runs `command` with /bin/sh and waits
// for it, as another user or program acting at that moment would (shown or
// not). At 1, the whole work reported, that moment is the one just before
// the new file takes its name.
void run_command_at_progress(double fraction, const std::string& command);

void set_parameters(const std::vector<Text>& parameters);
void set_locale(std::uint32_t lcid);

// Every dialog and box shown since the last reset, in order.
const std::vector<Shown>& shown();

}  // namespace scripted

namespace scripted {

// When RONDELO_SCRIPT names a file, queues its answers ("dialog PATH",
// several paths separated by tabs, "dialog" for a cancel, "dialog fails",
// "dialog nothing selected" for Open with nothing selected, "choice off"
// after a dialog line for its check box of the other pictures turned off,
// "arrive PATH" for a picture handed over while the next open dialog is up,
// "folder PATH", "folder" for a cancel, "folder fails", "box RESULT",
// "progress cancel FRACTION", "progress write FRACTION PATH", "progress run
// FRACTION COMMAND", one a line) and takes the program
// parameters from argv and the locale from the environment, as the desktop
// backend does. When RONDELO_SCRIPT_LOG names a file, it is emptied and
// opened as the log. Called by the backend's start-up; false when the
// script cannot be read.
bool load_script_from_environment(int argc, char** argv);

// Writes the line of a dialog, box or progress event shown to the log, when
// one is open, and flushes it, taking no memory: kind (open, save, folder,
// box), title, text, pattern and a box's style number (its buttons, 0 for
// OK and 1 for OK and Cancel, plus 16 times its icon, 1 error, 2 question,
// 3 warning, 4 information; 0 for the rest), tab separated, a line break inside
// a text written as the two characters "\n"; the texts are given apart from the
// record, whose own are not read. The folder dialog's text is its start folder;
// an open dialog's check box gives the line "choice" with its text, once as
// the dialog comes up and again each time a picture that arrives changes it.
// The progress window gives the lines "progress" (title, text, and its button's
// label as the pattern), "progress-step" (text "DONE/TOTAL"), "progress-text"
// (title and text, the new ones), "progress-cancel" and "progress-closed".
void log_shown(const Shown& item, const Text& title, const Text& text,
               const Text& pattern,
               const std::vector<FileType>& types) noexcept;

// A dialog's file types as its log line's pattern: each one's name, "|" and
// its patterns, ";"-separated, the types "|"-separated
// ("*.JPG;*.JPEG|*.JPG;*.JPEG"). log_shown writes them so after the pattern.
Text file_types_text(const std::vector<FileType>& types);

// Closes the log. Called by the backend's shut-down.
void close_log();

}  // namespace scripted
