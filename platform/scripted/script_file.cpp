// The scripted backend driven from files, so a test can run the whole
// program as a process: RONDELO_SCRIPT names a file of answers, one a line
// ("dialog PATH", "dialog" alone for a cancel, "box RESULT"), and
// RONDELO_SCRIPT_LOG a file that receives one line per dialog or box shown:
// kind, title, text, pattern, style, separated by tabs (UTF-8). Each line is
// written as the dialog or box appears, so the log of a run that dies shows
// how far it got.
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
  } else {
    return line.empty();
  }
  return true;
}

// The open log, from start-up to shut-down; null when there is none.
std::FILE*& log_file() {
  static std::FILE* file = nullptr;
  return file;
}

void open_log_from_environment() {
  const char* log = std::getenv("RONDELO_SCRIPT_LOG");
  if (log != nullptr && log_file() == nullptr)
    log_file() = std::fopen(log, "we");
}

}  // namespace

bool load_script_from_environment(int argc, char** argv) {
  const char* script = std::getenv("RONDELO_SCRIPT");
  if (script == nullptr) {
    open_log_from_environment();
    return true;
  }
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
  open_log_from_environment();
  return true;
}

void log_shown(const Shown& item) {
  std::FILE* file = log_file();
  if (file == nullptr) return;
  const std::string line = std::string(kind_name(item.kind)) + '\t' +
                           utf8(item.title) + '\t' + utf8(item.text) + '\t' +
                           utf8(item.pattern) + '\t' +
                           std::to_string(item.style) + '\n';
  std::fputs(line.c_str(), file);
  std::fflush(file);
}

void close_log() {
  if (log_file() == nullptr) return;
  std::fclose(log_file());
  log_file() = nullptr;
}

}  // namespace scripted
