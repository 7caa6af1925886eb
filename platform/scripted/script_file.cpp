// The scripted backend driven from files, so a test can run the whole
// program as a process: RONDELO_SCRIPT names a file of answers, one a line
// ("dialog PATH", "dialog" alone for a cancel, "box RESULT", "progress
// cancel FRACTION"), and RONDELO_SCRIPT_LOG a file that receives one line
// per dialog, box or progress event shown: kind, title, text, pattern,
// style, separated by tabs (UTF-8).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/posix/posix.h"
#include "platform/scripted/scripted.h"

namespace scripted {

namespace {

std::string utf8(const Text& text) {
  return posix::native_from_text(text).value_or(std::string());
}

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::open_dialog:
      return "open";
    case Kind::save_dialog:
      return "save";
    case Kind::message_box:
      return "box";
    case Kind::progress_window:
      return "progress";
    case Kind::progress_step:
      return "progress-step";
    case Kind::progress_cancel:
      return "progress-cancel";
    case Kind::progress_closed:
      return "progress-closed";
  }
  return "?";
}

bool take_answer(const std::string& line) {
  if (line == "dialog") {
    answer_dialog(Text());
  } else if (line.rfind("dialog ", 0) == 0) {
    answer_dialog(posix::text_from_native(line.substr(7)));
  } else if (line.rfind("box ", 0) == 0) {
    answer_box(std::atoi(line.c_str() + 4));
  } else if (line.rfind("progress cancel ", 0) == 0) {
    cancel_progress_at(std::strtod(line.c_str() + 16, nullptr));
  } else {
    return line.empty();
  }
  return true;
}

}  // namespace

bool load_script_from_environment(int argc, char** argv) {
  const char* script = std::getenv("RONDELO_SCRIPT");
  if (script == nullptr) return true;
  std::ifstream in(script);
  if (!in) {
    std::fprintf(stderr, "rondelo: cannot read the script %s\n", script);
    return false;
  }
  reset();
  std::vector<Text> parameters;
  for (int i = 1; i < argc; ++i)
    parameters.push_back(posix::text_from_native(argv[i]));
  set_parameters(parameters);
  set_locale(posix::lcid_from_environment(
      std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")));
  for (std::string line; std::getline(in, line);) {
    if (!take_answer(line)) {
      std::fprintf(stderr, "rondelo: bad script line: %s\n", line.c_str());
      return false;
    }
  }
  return true;
}

void write_log_to_environment() {
  const char* log = std::getenv("RONDELO_SCRIPT_LOG");
  if (log == nullptr) return;
  std::ofstream out(log, std::ios::trunc);
  for (const Shown& item : shown()) {
    const std::string text =
        item.kind == Kind::progress_step
            ? std::to_string(item.done) + "/" + std::to_string(item.total)
            : utf8(item.text);
    out << kind_name(item.kind) << '\t' << utf8(item.title) << '\t' << text
        << '\t' << utf8(item.pattern) << '\t' << item.style << '\n';
  }
}

}  // namespace scripted
