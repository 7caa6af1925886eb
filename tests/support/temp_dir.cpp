/*
 * Makes a uniquely named folder under the system's temporary directory and deletes it with its
 * owner. The helpers below turn paths into the platform's text and list folders in a fixed order.
 */
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "platform/posix/posix.h"

TempDir::TempDir() {
  // mkdtemp writes the unique name over the six X's, so it needs a writable string.
  std::string pattern =
      (std::filesystem::temp_directory_path() / "rondelo-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors are collected here and ignored, since an exception leaving a destructor would end the
  // test process.
  std::error_code ignored;
  // Read-only files or folders a test left behind must not stop the clean-up.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator();
       it.increment(ignored))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

Text to_text(const std::filesystem::path& path) {
  return posix::text_from_native(path.native());
}

std::vector<std::string> file_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}
