// The scripted backend: dialogs and boxes answer from queues that a test
// fills, and everything shown is recorded. Files, names and upper-casing
// are the real Linux ones from platform/posix.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/handed_over_picture.h"
#include "platform/common/progress_delay.h"
#include "platform/posix/posix.h"
#include "platform/scripted/scripted.h"

namespace {

using Clock = std::chrono::steady_clock;

// The progress window opened last.
struct Progress {
  bool open = false;
  bool shown = false;
  bool cancelled = false;
  Text text;
  Text cancel;
  Clock::time_point due;
  std::optional<double> cancel_at;
  std::optional<std::uint64_t> last_done;
  std::optional<double> write_at;
  Text write_path;
  std::optional<double> command_at;
  std::string command;
};

// An answer of the open or save dialog: what is chosen, and, for an open
// dialog, the check box of the other pictures handed over turned off, or
// Open pressed with nothing selected.
struct DialogAnswer {
  DialogResult result;
  bool choice_off = false;
  bool nothing_selected = false;
};

struct Script {
  std::deque<DialogAnswer> dialog_answers;
  std::vector<Text> arrivals;  // handed over while the next open dialog is up
  std::deque<DialogResult> folder_answers;
  std::deque<BoxAnswer> box_answers;
  std::vector<scripted::Shown> shown;
  std::vector<Text> parameters;
  std::uint32_t locale = 1033;
  std::optional<double> progress_cancel_at;
  std::optional<double> progress_write_at;
  Text progress_write_path;
  std::optional<double> progress_command_at;
  std::string progress_command;
  Progress progress;
};

Script& script() {
  static Script instance;
  return instance;
}

// A real dialog's failure has its system's reason; the script's has this.
void note_scripted_failure(const DialogResult& answer) {
  if (answer.outcome == DialogOutcome::kFailed)
    platform_note_cause("the dialog failed, as the script said");
}

DialogResult next_answer(std::deque<DialogResult>& answers) {
  if (answers.empty()) return DialogResult();
  DialogResult answer = std::move(answers.front());
  answers.pop_front();
  note_scripted_failure(answer);
  return answer;
}

DialogAnswer next_answer(std::deque<DialogAnswer>& answers) {
  if (answers.empty()) return DialogAnswer();
  DialogAnswer answer = std::move(answers.front());
  answers.pop_front();
  note_scripted_failure(answer.result);
  return answer;
}

// The texts of what was shown, referred to where they are: making the
// record to log takes no memory.
struct ShownTexts {
  const Text& title;
  const Text& text;
  const Text& pattern;
  const std::vector<FileType>* types = nullptr;  // a dialog's
};

const Text& no_text() {
  static const Text empty;
  return empty;
}

const std::vector<FileType>& no_types() {
  static const std::vector<FileType> none;
  return none;
}

// Logs what was shown, which takes no memory, then keeps a record of it for
// the tests in this process: `kind`, these texts and the other fields set by
// `fill`. Like a system's box, a box or dialog goes on without memory of
// the program's: a record that finds none is not kept.
template <class Fill>
void keep_as(scripted::Kind kind, const ShownTexts& texts,
             const Fill& fill) noexcept {
  scripted::Shown logged;
  logged.kind = kind;
  fill(logged);
  const std::vector<FileType>& types =
      texts.types != nullptr ? *texts.types : no_types();
  scripted::log_shown(logged, texts.title, texts.text, texts.pattern, types);
  try {
    scripted::Shown kept = logged;
    kept.title = texts.title;
    kept.text = texts.text;
    kept.pattern = texts.pattern + scripted::file_types_text(types);
    script().shown.push_back(std::move(kept));
  } catch (const std::bad_alloc&) {
  }
}

void keep_as(scripted::Kind kind,
             const ShownTexts& texts = {no_text(), no_text(), no_text()}) {
  keep_as(kind, texts, [](scripted::Shown&) {});
}

DialogResult record_dialog(scripted::Kind kind, const Text& title,
                           const Text& default_path,
                           const std::vector<FileType>& types) {
  keep_as(kind, {title, default_path, no_text(), &types});
  return next_answer(script().dialog_answers).result;
}

// --- The open dialog's pictures handed over ----------------------------------
//
// The scripted dialog opens every folder that exists: it shows the folder
// of the first handed-over picture whose folder exists, with the pictures
// handed over in that folder selected, and its check box names the others,
// and those the script hands over while it is up.

struct HandedOver {
  std::vector<Text> all;     // in the order handed over
  std::vector<Text> others;  // those the check box names
};

HandedOver handed_over_at_start() {
  HandedOver handed;
  handed.all = handed_over_pictures(script().parameters);
  Text shown_folder;
  for (const Text& picture : handed.all)
    if (shown_folder.empty() && file_size_of(path_folder(picture)) == -2)
      shown_folder = path_folder(picture);
  for (const Text& picture : handed.all)
    if (shown_folder.empty() || path_folder(picture) != shown_folder)
      handed.others.push_back(picture);
  return handed;
}

void show_choice(const OtherPicturesChoice& choice, std::size_t count) {
  if (count == 0) return;
  const Text label = other_pictures_label(choice, count);
  keep_as(scripted::Kind::dialog_choice, {no_text(), label, no_text()},
          [](scripted::Shown&) {});
}

// The pictures the script hands over while the dialog is up join the check
// box's, each one changing its text.
void take_arrivals(HandedOver& handed, const OtherPicturesChoice& choice) {
  std::vector<Text> arrivals = std::move(script().arrivals);
  script().arrivals.clear();
  for (Text& picture : arrivals) {
    handed.all.push_back(picture);
    handed.others.push_back(std::move(picture));
    show_choice(choice, handed.others.size());
  }
}

// What an Open gives: the answer's selection and the check box's pictures
// while it is on; with nothing selected and no picture to take, the dialog
// ends as a cancel.
DialogResult open_result(const DialogAnswer& answer, const HandedOver& handed) {
  if (answer.result.outcome != DialogOutcome::kChosen &&
      !answer.nothing_selected)
    return answer.result;
  const std::vector<Text> selected =
      answer.nothing_selected ? std::vector<Text>() : answer.result.paths;
  std::vector<Text> taken =
      pictures_taken(selected, handed.all, handed.others, !answer.choice_off);
  if (taken.empty()) return DialogResult();
  return {DialogOutcome::kChosen, std::move(taken)};
}

void record_step(std::uint64_t done, std::uint64_t total) {
  keep_as(scripted::Kind::progress_step, {no_text(), no_text(), no_text()},
          [&](scripted::Shown& shown) {
            shown.done = done;
            shown.total = total;
          });
}

// The progress calls never throw: a record that cannot be made is left out.
template <class Body>
void without_throwing(const Body& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

bool reaches(const std::optional<double>& fraction, std::uint64_t done,
             std::uint64_t total) {
  return fraction &&
         static_cast<double>(done) >= *fraction * static_cast<double>(total);
}

// The file another program writes at the name during the work, once.
void write_other_file(Progress& progress, std::uint64_t done,
                      std::uint64_t total) {
  if (!reaches(progress.write_at, done, total)) return;
  progress.write_at.reset();
  const std::optional<std::string> name =
      posix::native_from_text(progress.write_path);
  std::FILE* file = name ? std::fopen(name->c_str(), "wb") : nullptr;
  if (file == nullptr) return;
  std::fputs("OTHER", file);
  std::fclose(file);
}

// The command another user or program runs during the work, once.
void run_other_command(Progress& progress, std::uint64_t done,
                       std::uint64_t total) {
  if (!reaches(progress.command_at, done, total)) return;
  progress.command_at.reset();
  (void)!std::system(progress.command.c_str());
}

}  // namespace

namespace scripted {

void reset() { script() = Script(); }

void answer_dialog(const Text& answer) {
  if (answer.empty())
    script().dialog_answers.push_back(DialogAnswer());
  else
    answer_dialog_with({answer});
}

void answer_dialog_with(const std::vector<Text>& answers) {
  DialogAnswer answer;
  answer.result = {DialogOutcome::kChosen, answers};
  script().dialog_answers.push_back(std::move(answer));
}

void answer_dialog_with_nothing_selected() {
  DialogAnswer answer;
  answer.nothing_selected = true;
  script().dialog_answers.push_back(std::move(answer));
}

bool turn_choice_off() {
  if (script().dialog_answers.empty()) return false;
  script().dialog_answers.back().choice_off = true;
  return true;
}

void hand_over_during_dialog(const Text& picture) {
  script().arrivals.push_back(picture);
}

void fail_dialog() {
  DialogAnswer answer;
  answer.result = {DialogOutcome::kFailed, {}};
  script().dialog_answers.push_back(std::move(answer));
}

void answer_folder(const Text& folder) {
  DialogResult result;
  if (!folder.empty()) result = {DialogOutcome::kChosen, {folder}};
  script().folder_answers.push_back(std::move(result));
}

void fail_folder() {
  script().folder_answers.push_back({DialogOutcome::kFailed, {}});
}

void answer_box(BoxAnswer answer) { script().box_answers.push_back(answer); }

void cancel_progress_at(double fraction) {
  script().progress_cancel_at = fraction;
}

void write_file_at_progress(double fraction, const Text& path) {
  script().progress_write_at = fraction;
  script().progress_write_path = path;
}

void run_command_at_progress(double fraction, const std::string& command) {
  script().progress_command_at = fraction;
  script().progress_command = command;
}

void set_parameters(const std::vector<Text>& parameters) {
  script().parameters = parameters;
}

void set_locale(std::uint32_t lcid) { script().locale = lcid; }

const std::vector<Shown>& shown() { return script().shown; }

}  // namespace scripted

bool platform_startup(int argc, char** argv) {
  posix::share_one_malloc_arena();
  return scripted::load_script_from_environment(argc, argv);
}
void platform_shutdown() { scripted::close_log(); }

DialogResult file_dialog_open(const Text& title, const Text& default_path,
                              const std::vector<FileType>& types,
                              const OtherPicturesChoice& choice) {
  keep_as(scripted::Kind::open_dialog,
          {title, default_path, no_text(), &types});
  HandedOver handed;
  if (default_path.empty()) handed = handed_over_at_start();
  show_choice(choice, handed.others.size());
  take_arrivals(handed, choice);
  return open_result(next_answer(script().dialog_answers), handed);
}

DialogResult file_dialog_save(const Text& title, const Text& default_path,
                              const std::vector<FileType>& types) {
  return record_dialog(scripted::Kind::save_dialog, title, default_path, types);
}

DialogResult file_dialog_folder(const Text& title, const Text& start_folder) {
  keep_as(scripted::Kind::folder_dialog, {title, start_folder, no_text()});
  return next_answer(script().folder_answers);
}

BoxAnswer platform_message_box(void* owner, const Text& text, const Text& title,
                               BoxButtons buttons, BoxIcon icon) {
  keep_as(scripted::Kind::message_box, {title, text, no_text()},
          [&](scripted::Shown& shown) {
            shown.buttons = buttons;
            shown.icon = icon;
            shown.owner = owner;
          });
  std::deque<BoxAnswer>& answers = script().box_answers;
  if (answers.empty())
    return buttons == BoxButtons::kOk ? BoxAnswer::kOk : BoxAnswer::kCancel;
  const BoxAnswer answer = answers.front();
  answers.pop_front();
  return answer;
}

void progress_window_open(const Text& text, const Text& cancel,
                          unsigned delay_ms) {
  progress_window_close();
  without_throwing([&] {
    Progress progress;
    progress.text = text;
    progress.cancel = cancel;
    progress.due =
        Clock::now() + std::chrono::milliseconds(progress_delay_ms(delay_ms));
    progress.cancel_at = script().progress_cancel_at;
    progress.write_at = script().progress_write_at;
    progress.write_path = script().progress_write_path;
    progress.command_at = script().progress_command_at;
    progress.command = script().progress_command;
    progress.open = true;
    script().progress = std::move(progress);
    script().progress_cancel_at.reset();
    script().progress_write_at.reset();
    script().progress_command_at.reset();
  });
}

void progress_window_update(std::uint64_t done, std::uint64_t total) {
  without_throwing([&] {
    Progress& progress = script().progress;
    if (!progress.open) return;
    write_other_file(progress, done, total);
    run_other_command(progress, done, total);
    if (!progress.shown) {
      if (done >= total || Clock::now() < progress.due) return;
      progress.shown = true;
      keep_as(scripted::Kind::progress_window,
              {progress.text, progress.text, progress.cancel});
    }
    if (progress.last_done != done) {
      progress.last_done = done;
      record_step(done, total);
    }
    if (!progress.cancelled && reaches(progress.cancel_at, done, total)) {
      progress.cancelled = true;
      keep_as(scripted::Kind::progress_cancel);
    }
  });
}

bool progress_window_cancelled() { return script().progress.cancelled; }

void progress_window_set_text(const Text& text) {
  without_throwing([&] {
    Progress& progress = script().progress;
    if (!progress.open || progress.text == text) return;
    progress.text = text;
    if (progress.shown)
      keep_as(scripted::Kind::progress_text,
              {progress.text, progress.text, no_text()});
  });
}

// The scripted desktop keeps no list of recent files.
void platform_file_saved(const Text&) {}

void progress_window_close() {
  Progress& progress = script().progress;
  const bool shown = progress.shown;
  progress.open = false;
  progress.shown = false;
  if (shown) keep_as(scripted::Kind::progress_closed);
}

std::vector<Text> platform_program_parameters() { return script().parameters; }

bool platform_user_locale_swedish() {
  return script().locale == posix::kLcidSwedishOfSweden;
}
