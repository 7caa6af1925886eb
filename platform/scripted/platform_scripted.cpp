// The scripted backend: dialogs and boxes answer from queues that a test
// fills, and everything shown is recorded. Files, names and upper-casing
// are the real Linux ones from platform/posix.
#include <deque>

#include "platform/posix/posix.h"
#include "platform/scripted/scripted.h"

namespace {

struct Script {
  std::deque<Text> dialog_answers;
  std::deque<int> box_answers;
  std::vector<scripted::Shown> shown;
  std::vector<Text> parameters;
  std::uint32_t locale = 1033;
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

Text record_dialog(scripted::Kind kind, const Text& title,
                   const Text& default_path, const Text& pattern,
                   int pattern_index) {
  scripted::Shown shown;
  shown.kind = kind;
  shown.title = title;
  shown.text = default_path;
  shown.pattern = pattern;
  shown.pattern_index = pattern_index;
  script().shown.push_back(std::move(shown));
  scripted::log_shown(script().shown.back());
  return next_dialog_answer();
}

}  // namespace

namespace scripted {

void reset() { script() = Script(); }

void answer_dialog(const Text& answer) {
  script().dialog_answers.push_back(answer);
}

void answer_box(int result) { script().box_answers.push_back(result); }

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
  scripted::Shown shown;
  shown.kind = scripted::Kind::message_box;
  shown.title = title;
  shown.text = text;
  shown.style = style;
  shown.owner = owner;
  script().shown.push_back(std::move(shown));
  scripted::log_shown(script().shown.back());
  std::deque<int>& answers = script().box_answers;
  if (answers.empty())
    return (style & kBoxButtons) == kBoxOk ? kBoxResultOk : kBoxResultCancel;
  const int answer = answers.front();
  answers.pop_front();
  return answer;
}

std::vector<Text> platform_program_parameters() { return script().parameters; }

std::uint32_t platform_user_locale() { return script().locale; }
