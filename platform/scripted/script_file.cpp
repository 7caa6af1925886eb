// The scripted backend driven from files, so a test can run the whole
// program as a process: RONDELO_SCRIPT names a file of answers, one a line
// ("dialog PATH", with several paths separated by tabs for a multiple
// choice, "dialog" alone for a cancel, "dialog fails"; for the folder
// dialog the same three as "folder PATH", "folder" and "folder fails";
// "dialog nothing selected" for Open pressed with nothing selected,
// "choice off" after a dialog line for the open dialog's check box of the
// other pictures handed over turned off, "arrive PATH" for a picture
// handed over while the next open dialog is up; "box ANSWER" (1 OK, 2
// Cancel, 0 no box shown), "progress cancel FRACTION", "progress write
// FRACTION PATH", "progress run FRACTION COMMAND"), and RONDELO_SCRIPT_LOG
// a file that receives one line per dialog, box or progress event shown:
// kind, title, text, pattern, style, separated by tabs (UTF-8; a line
// break in a text as "\n"). Each line is written as it happens, so the log
// of a run that dies shows how far it got.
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

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::open_dialog:
      return "open";
    case Kind::dialog_choice:
      return "choice";
    case Kind::save_dialog:
      return "save";
    case Kind::folder_dialog:
      return "folder";
    case Kind::message_box:
      return "box";
    case Kind::progress_window:
      return "progress";
    case Kind::progress_step:
      return "progress-step";
    case Kind::progress_text:
      return "progress-text";
    case Kind::progress_cancel:
      return "progress-cancel";
    case Kind::progress_closed:
      return "progress-closed";
  }
  return "?";
}

// The log is written without taking memory, so that it records even the
// boxes of a run that has run out of it.
bool put(const char* bytes, std::FILE* file) {
  return std::fputs(bytes, file) >= 0;
}

// A text as UTF-8 (a file name as its bytes), each line break as "\n"; a
// text holding U+0000 or too long for the buffer as nothing.
bool put_text(const Text& text, std::FILE* file) {
  char bytes[8192];
  if (!posix::native_into(text, bytes, sizeof bytes)) return true;
  bool written = true;
  for (const char* c = bytes; *c != '\0' && written; ++c)
    written = *c == '\n' ? put("\\n", file) : std::fputc(*c, file) != EOF;
  return written;
}

// A dialog's file types, as file_types_text makes them.
bool put_types(const std::vector<FileType>& types, std::FILE* file) {
  bool written = true;
  for (std::size_t i = 0; i < types.size() && written; ++i) {
    written = (i == 0 || put("|", file)) && put_text(types[i].name, file) &&
              put("|", file);
    for (std::size_t j = 0; j < types[i].patterns.size() && written; ++j)
      written =
          (j == 0 || put(";", file)) && put_text(types[i].patterns[j], file);
  }
  return written;
}

// The answer a script's "box" line names.
BoxAnswer box_answer(int number) {
  if (number == 1) return BoxAnswer::kOk;
  if (number == 2) return BoxAnswer::kCancel;
  return BoxAnswer::kNotShown;
}

// A box's buttons and icon as the log's one number (see log_shown).
unsigned style_number(const Shown& item) {
  if (item.kind != Kind::message_box) return 0;
  const unsigned buttons = item.buttons == BoxButtons::kOkCancel ? 1 : 0;
  unsigned icon = 4;
  switch (item.icon) {
    case BoxIcon::kError:
      icon = 1;
      break;
    case BoxIcon::kQuestion:
      icon = 2;
      break;
    case BoxIcon::kWarning:
      icon = 3;
      break;
    case BoxIcon::kInformation:
      icon = 4;
      break;
  }
  return buttons + 16 * icon;
}

std::vector<Text> split_at_tabs(const std::string& line) {
  std::vector<Text> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = line.find('\t', start);
    parts.push_back(posix::text_from_native(line.substr(start, end - start)));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

bool take_answer(const std::string& line) {
  if (line == "dialog") {
    answer_dialog(Text());
  } else if (line == "dialog fails") {
    fail_dialog();
  } else if (line == "dialog nothing selected") {
    answer_dialog_with_nothing_selected();
  } else if (line == "choice off") {
    return turn_choice_off();
  } else if (line.rfind("arrive ", 0) == 0) {
    hand_over_during_dialog(posix::text_from_native(line.substr(7)));
  } else if (line == "dialog ") {
    answer_dialog(Text());
  } else if (line.rfind("dialog ", 0) == 0) {
    answer_dialog_with(split_at_tabs(line.substr(7)));
  } else if (line == "folder") {
    answer_folder(Text());
  } else if (line == "folder fails") {
    fail_folder();
  } else if (line.rfind("folder ", 0) == 0) {
    answer_folder(posix::text_from_native(line.substr(7)));
  } else if (line.rfind("box ", 0) == 0) {
    answer_box(box_answer(std::atoi(line.c_str() + 4)));
  } else if (line.rfind("progress cancel ", 0) == 0) {
    cancel_progress_at(std::strtod(line.c_str() + 16, nullptr));
  } else if (line.rfind("progress write ", 0) == 0) {
    char* path = nullptr;
    const double fraction = std::strtod(line.c_str() + 15, &path);
    if (*path != ' ') return false;
    write_file_at_progress(fraction, posix::text_from_native(path + 1));
  } else if (line.rfind("progress run ", 0) == 0) {
    char* command = nullptr;
    const double fraction = std::strtod(line.c_str() + 13, &command);
    if (*command != ' ') return false;
    run_command_at_progress(fraction, command + 1);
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

// The log's name when one was asked for and could not be written; said once
// on stderr, since a test reads the log as what the run showed.
void say_log_lost() {
  static bool said = false;
  const char* log = std::getenv("RONDELO_SCRIPT_LOG");
  if (said || log == nullptr) return;
  said = true;
  std::fprintf(stderr, "rondelo: cannot write the log %s\n", log);
}

void open_log_from_environment() {
  const char* log = std::getenv("RONDELO_SCRIPT_LOG");
  if (log == nullptr || log_file() != nullptr) return;
  // A stream takes memory of its own: one short moment does not lose the log.
  for (int attempt = 0; attempt < 2 && log_file() == nullptr; ++attempt) {
    errno = 0;
    log_file() = std::fopen(log, "we");
    if (errno != ENOMEM) break;
  }
  if (log_file() == nullptr) say_log_lost();
}

// body() once more when memory was short the first time; false when it is
// short again. Reading the script starts over from a reset. The script
// stands in for the user's answers, which no shortage of the program's
// takes away: reading it is tried twice, so that a test of a shortage
// reaches the program's own handling of it.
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
  open_log_from_environment();
  return true;
}

}  // namespace

bool load_script_from_environment(int argc, char** argv) {
  const char* script = std::getenv("RONDELO_SCRIPT");
  if (script == nullptr) {
    open_log_from_environment();
    return true;
  }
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

void log_shown(const Shown& item, const Text& title, const Text& text,
               const Text& pattern,
               const std::vector<FileType>& types) noexcept {
  std::FILE* file = log_file();
  if (file == nullptr) return;
  bool written = put(kind_name(item.kind), file) && put("\t", file) &&
                 put_text(title, file) && put("\t", file);
  if (item.kind == Kind::progress_step)
    written = written &&
              std::fprintf(file, "%llu/%llu",
                           static_cast<unsigned long long>(item.done),
                           static_cast<unsigned long long>(item.total)) > 0;
  else
    written = written && put_text(text, file);
  written = written && put("\t", file) && put_text(pattern, file) &&
            put_types(types, file) &&
            std::fprintf(file, "\t%u\n", style_number(item)) > 0 &&
            std::fflush(file) == 0;
  if (!written) say_log_lost();
}

Text file_types_text(const std::vector<FileType>& types) {
  Text text;
  for (const FileType& type : types) {
    if (!text.empty()) text += u'|';
    text += type.name;
    text += u'|';
    for (std::size_t j = 0; j < type.patterns.size(); ++j) {
      if (j != 0) text += u';';
      text += type.patterns[j];
    }
  }
  return text;
}

void close_log() {
  if (log_file() == nullptr) return;
  if (std::fclose(log_file()) != 0) say_log_lost();
  log_file() = nullptr;
}

}  // namespace scripted
