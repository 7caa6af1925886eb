// The toolkit-free parts of the file dialogs: making the patterns of their
// file types case-insensitive, and the start folder and name.
#include <algorithm>
#include <cstddef>

#include "platform/posix/posix.h"

namespace posix {
namespace {

bool is_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// The glob of one code unit that is no wildcard.
Text literal_glob(char16_t unit) {
  if (unit == u'[') return u"[[]";
  if (unit == u'\\') return u"\\\\";
  // Half of a surrogate pair must stay next to its other half to form one character in UTF-8, so
  // it gets no brackets.
  if (is_surrogate(unit)) return Text(1, unit);
  const std::u16string cases = same_upper_case(unit);
  if (cases.size() == 1) return cases;
  return u"[" + cases + u"]";
}

}  // namespace

std::string case_insensitive_glob(const Text& pattern) {
  Text glob;
  for (const char16_t unit : pattern) {
    if (unit == u'*' || unit == u'?')
      glob.push_back(unit);
    else
      glob += literal_glob(unit);
  }
  return utf8_for_display(glob);
}

DialogStart split_default_path(const Text& default_path) {
  DialogStart start;
  const std::size_t slash = default_path.rfind(u'/');
  if (slash == Text::npos) {
    start.name = default_path;
  } else {
    // A slash at index 0 would leave an empty folder, so the root is named outright: "/b.png"
    // gives "/" and "b.png".
    start.folder = slash == 0 ? Text(u"/") : default_path.substr(0, slash);
    start.name = default_path.substr(slash + 1);
  }
  const bool has_control =
      std::any_of(start.name.begin(), start.name.end(),
                  [](char16_t unit) { return unit < 0x20 || unit == 0x7F; });
  // Only the suggested name is dropped; the folder still serves as the start.
  if (has_control) start.name.clear();
  return start;
}

}  // namespace posix
