// A temporary folder for one test, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/file_bytes.h"

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The full path of `name` inside the folder.
  std::filesystem::path file(const std::string& name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

// A path as the platform's text, as the Linux backends map file names.
Text to_text(const std::filesystem::path& path);

// The names of the entries of a folder, sorted.
std::vector<std::string> file_names(const std::filesystem::path& folder);
