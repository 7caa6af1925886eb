// The catalogue of files that are no picture or are damaged, with what each
// layer makes of them: loading from memory, which the codec tables check,
// and a whole run of the program, which tests/malformed_test.cpp checks for
// the rows whose run shows something loading alone does not (a step's box,
// the old output file deleted first).
#pragma once

#include <initializer_list>
#include <ostream>
#include <vector>

// The reader whose table holds a file.
enum class BadFileKind { not_a_picture, jpeg, bitmap, icon };

struct BadFile {
  const char* name;  // unique within its kind
  std::vector<unsigned char> (*bytes)();
  BadFileKind kind;
  // Loading it: refused when 0, else a picture of width x height made of
  // what the data hold.
  int width = 0;
  int height = 0;
  // What a whole run shows after the confirmation: the box of this step, or
  // "Done." when empty. Null for a file that takes the same way through the
  // run as another row and is checked by loading alone.
  const char* run_step = nullptr;
  // For a file loading refuses: the cause a whole run writes beside the
  // load's box.
  const char* cause = nullptr;

  bool loads() const { return width > 0; }
};

// For test failure messages.
void PrintTo(const BadFile& file, std::ostream* out);

// The files of these kinds that loading refuses.
std::vector<BadFile> refused_files(std::initializer_list<BadFileKind> kinds);
// The files that load, as far as their data go.
std::vector<BadFile> partly_readable_files();
// The files a whole run is checked with.
std::vector<BadFile> whole_run_files();
