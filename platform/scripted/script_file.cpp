// The scripted backend driven from files, so a test can run the whole
// program as a process: RONDELO_SCRIPT names a file of answers, one a line
// ("dialog PATH", "dialog" alone for a cancel, "box RESULT", "progress
// cancel FRACTION"), and RONDELO_SCRIPT_LOG a file that receives one line
// per dialog, box or progress event shown: kind, title, text, pattern,
// style, separated by tabs (UTF-8).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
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

// Reads the script; throws std::bad_alloc when memory runs out.
bool load_script(const char* script, int argc, char** argv) {
  errno = 0;
  std::ifstream in(script);
  // The stream reports no memory for its file as a file it cannot open.
  if (!in && errno == ENOMEM) throw std::bad_alloc();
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
  // A line that finds no memory would otherwise end the script there, as
  // if it had no more answers: with badbit raised, getline passes the
  // std::bad_alloc on.
  in.exceptions(std::ios::badbit);
  try {
    for (std::string line; std::getline(in, line);) {
      if (!take_answer(line)) {
        std::fprintf(stderr, "rondelo: bad script line: %s\n", line.c_str());
        return false;
      }
    }
  } catch (const std::ios_base::failure&) {
    std::fprintf(stderr, "rondelo: cannot read the script %s\n", script);
    return false;
  }
  return true;
}

// Writes the log whole; false when it cannot be written. Throws
// std::bad_alloc when memory runs out.
bool write_log(const char* log) {
  errno = 0;
  std::ofstream out(log, std::ios::trunc);
  if (!out && errno == ENOMEM) throw std::bad_alloc();
  for (const Shown& item : shown()) {
    const std::string text =
        item.kind == Kind::progress_step
            ? std::to_string(item.done) + "/" + std::to_string(item.total)
            : utf8(item.text);
    out << kind_name(item.kind) << '\t' << utf8(item.title) << '\t' << text
        << '\t' << utf8(item.pattern) << '\t' << item.style << '\n';
  }
  out.close();
  return !out.fail();
}

// body() once more when memory was short the first time; false when it is
// short again. Reading the script starts over from a reset, and the log is
// rewritten from its start.
template <class Body>
bool with_memory(const Body& body) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      return body();
    } catch (const std::bad_alloc&) {
    }
  }
  return false;
}

}  // namespace

bool load_script_from_environment(int argc, char** argv) {
  const char* script = std::getenv("RONDELO_SCRIPT");
  if (script == nullptr) return true;
  bool short_of_memory = true;
  const bool loaded = with_memory([&] {
    short_of_memory = true;
    const bool read = load_script(script, argc, argv);
    short_of_memory = false;
    return read;
  });
  if (short_of_memory)
    std::fprintf(stderr, "rondelo: out of memory reading the script\n");
  return loaded;
}

void write_log_to_environment() {
  const char* log = std::getenv("RONDELO_SCRIPT_LOG");
  if (log == nullptr) return;
  if (!with_memory([&] { return write_log(log); }))
    std::fprintf(stderr, "rondelo: cannot write the log %s\n", log);
}

}  // namespace scripted
