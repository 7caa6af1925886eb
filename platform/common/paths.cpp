// Paths taken apart and put together, with the folder separators of the
// system built for: '/' on Linux, '\\' and '/' on Windows.
#include <string_view>

#include "platform/platform.h"

namespace {

#ifdef _WIN32
constexpr std::u16string_view kSeparators = u"\\/";
constexpr char16_t kSeparator = u'\\';
#else
constexpr std::u16string_view kSeparators = u"/";
constexpr char16_t kSeparator = u'/';
#endif

bool is_separator(char16_t unit) {
  return kSeparators.find(unit) != std::u16string_view::npos;
}

}  // namespace

Text path_folder(const Text& path) {
  const std::size_t last =
      path.find_last_of(kSeparators.data(), Text::npos, kSeparators.size());
  if (last == Text::npos) return Text();
  // A file in a root ("/", "C:\") keeps the root's separator.
  if (last == 0 || path[last - 1] == u':') return path.substr(0, last + 1);
  return path.substr(0, last);
}

Text path_name(const Text& path) {
  const std::size_t last =
      path.find_last_of(kSeparators.data(), Text::npos, kSeparators.size());
  return last == Text::npos ? path : path.substr(last + 1);
}

Text path_in_folder(const Text& folder, const Text& name) {
  if (folder.empty()) return name;
  if (is_separator(folder.back())) return folder + name;
  return folder + kSeparator + name;
}
