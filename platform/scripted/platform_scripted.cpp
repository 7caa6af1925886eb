// The scripted backend: dialogs and boxes answer from queues that a test
// fills, and everything shown is recorded. Files, names and upper-casing
// are the real Linux ones from platform/posix.
#include <chrono>
#include <deque>
#include <optional>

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
};

struct Script {
  std::deque<Text> dialog_answers;
  std::deque<int> box_answers;
  std::vector<scripted::Shown> shown;
  std::vector<Text> parameters;
  std::uint32_t locale = 1033;
  std::optional<double> progress_cancel_at;
  Progress progress;
};

Script& script() {
  static Script instance;
  return instance;
}

Text next_dialog_answer() {
  std::deque<Text>& answers = script().dialog_answers;
  if (answers.empty()) return Text();
  Text answer = std::move(answers.front());
  answers.pop_front();
  return answer;
}

// Keeps what was shown, then logs it: a record that could not be kept is
// not logged either, so a call tried again after a shortage logs it once.
void keep(scripted::Shown shown) {
  script().shown.push_back(std::move(shown));
  scripted::log_shown(script().shown.back());
}

scripted::Shown shown_as(scripted::Kind kind, const Text& title = Text(),
                         const Text& text = Text(),
                         const Text& pattern = Text()) {
  scripted::Shown shown;
  shown.kind = kind;
  shown.title = title;
  shown.text = text;
  shown.pattern = pattern;
  return shown;
}

Text record_dialog(scripted::Kind kind, const Text& title,
                   const Text& default_path, const Text& pattern,
                   int pattern_index) {
  scripted::Shown shown = shown_as(kind, title, default_path, pattern);
  shown.pattern_index = pattern_index;
  keep(std::move(shown));
  return next_dialog_answer();
}

void record_step(std::uint64_t done, std::uint64_t total) {
  scripted::Shown shown = shown_as(scripted::Kind::progress_step);
  shown.done = done;
  shown.total = total;
  keep(std::move(shown));
}

// The progress calls never throw: a record that cannot be made is left out.
template <class Body>
void without_throwing(const Body& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

bool reaches(const Progress& progress, std::uint64_t done,
             std::uint64_t total) {
  return progress.cancel_at &&
         static_cast<double>(done) >=
             *progress.cancel_at * static_cast<double>(total);
}

}  // namespace

namespace scripted {

void reset() { script() = Script(); }

void answer_dialog(const Text& answer) {
  script().dialog_answers.push_back(answer);
}

void answer_box(int result) { script().box_answers.push_back(result); }

void cancel_progress_at(double fraction) {
  script().progress_cancel_at = fraction;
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

Text file_dialog_open(const Text& title, const Text& default_path,
                      const Text& pattern, int pattern_index) {
  return record_dialog(scripted::Kind::open_dialog, title, default_path,
                       pattern, pattern_index);
}

Text file_dialog_save(const Text& title, const Text& default_path,
                      const Text& pattern, int pattern_index) {
  return record_dialog(scripted::Kind::save_dialog, title, default_path,
                       pattern, pattern_index);
}

int platform_message_box(void* owner, const Text& text, const Text& title,
                         unsigned style) {
  scripted::Shown shown = shown_as(scripted::Kind::message_box, title, text);
  shown.style = style;
  shown.owner = owner;
  keep(std::move(shown));
  std::deque<int>& answers = script().box_answers;
  if (answers.empty())
    return (style & kBoxButtons) == kBoxOk ? kBoxResultOk : kBoxResultCancel;
  const int answer = answers.front();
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
    progress.open = true;
    script().progress = std::move(progress);
    script().progress_cancel_at.reset();
  });
}

void progress_window_update(std::uint64_t done, std::uint64_t total) {
  without_throwing([&] {
    Progress& progress = script().progress;
    if (!progress.open) return;
    if (!progress.shown) {
      if (done >= total || Clock::now() < progress.due) return;
      progress.shown = true;
      keep(shown_as(scripted::Kind::progress_window, progress.text,
                    progress.text, progress.cancel));
    }
    if (progress.last_done != done) {
      progress.last_done = done;
      record_step(done, total);
    }
    if (!progress.cancelled && reaches(progress, done, total)) {
      progress.cancelled = true;
      keep(shown_as(scripted::Kind::progress_cancel));
    }
  });
}

bool progress_window_cancelled() { return script().progress.cancelled; }

// The scripted desktop keeps no list of recent files.
void platform_file_saved(const Text&) {}

void progress_window_close() {
  Progress& progress = script().progress;
  const bool shown = progress.shown;
  progress.open = false;
  progress.shown = false;
  if (shown)
    without_throwing([] { keep(shown_as(scripted::Kind::progress_closed)); });
}

std::vector<Text> platform_program_parameters() { return script().parameters; }

std::uint32_t platform_user_locale() { return script().locale; }
