// Runs the whole program as a process with the scripted backend: answers
// from a script file, every dialog and box read back from its log.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

struct ShownLine {
  std::string kind;  // open, save, box
  std::string title;
  std::string text;
  std::string pattern;
  unsigned style = 0;

  bool operator==(const ShownLine&) const = default;
};

// For test failure messages.
void PrintTo(const ShownLine& shown, std::ostream* out);

struct ProgramOptions {
  std::vector<std::string> script;       // "dialog PATH", "dialog", "box 1"
  std::vector<std::string> arguments;    // program parameters
  std::string lang = "en_US.UTF-8";      // LANG; LC_ALL and LC_MESSAGES unset
  std::size_t address_space_limit = 0;   // bytes; 0 for none
  std::vector<std::string> environment;  // extra NAME=VALUE entries
  // When set, the program may run on one processor only, the one of this
  // index among those the test may use (counted round): it then makes no
  // worker threads, and its allocations come in the same order every run.
  std::optional<std::size_t> one_processor;
  // When set, the program runs as this user, with the group of the same
  // number and no other groups (the test must be run as the superuser).
  std::optional<unsigned> user;
  // When not 0 (and one_processor unset), the program may run on this many
  // of the processors the test may use, the first ones (all of them when
  // it may use fewer).
  std::size_t processors = 0;
};

struct ProgramResult {
  int exit_status = -1;  // -1 when the process did not exit normally
  int signal = 0;
  std::vector<ShownLine> shown;  // the dialogs and boxes
  // Every line of the log, in order: the dialogs and boxes and the progress
  // window's lines ("progress", "progress-step" with the text "DONE/TOTAL",
  // "progress-text" with a new text, "progress-cancel", "progress-closed"),
  // which appear only when the work takes long enough or
  // RONDELO_PROGRESS_DELAY_MS says so. A line break in a text is "\n".
  std::vector<ShownLine> log;
  long peak_rss_kib = 0;     // the child's largest resident set
  std::string error_output;  // what the program wrote to stderr
};

// Runs the scripted program (built beside the tests) in `work_dir`.
ProgramResult run_program(const ProgramOptions& options,
                          const std::filesystem::path& work_dir);
