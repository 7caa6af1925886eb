// The toolkit-free parts of the file dialogs: reading a Windows-style filter
// list, making its patterns case-insensitive, and the start folder and name.
#include <algorithm>
#include <cstddef>

#include "platform/posix/posix.h"

namespace posix {
namespace {

// Cuts the text at each separator and keeps empty parts, so "a||b" gives "a", "" and "b", and an
// empty text gives one empty part. The pairing in parse_dialog_filters relies on these empty parts
// keeping their places.
std::vector<Text> split(const Text& text, char16_t separator) {
  std::vector<Text> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    // For the last part `end` is npos, and the oversized count is cut to what remains. After a
    // separator at the very end `start` equals the size, which substr still accepts and answers
    // with an empty text.
    parts.push_back(text.substr(start, end - start));
    if (end == Text::npos) return parts;
    start = end + 1;
  }
}

Text trimmed(const Text& text) {
  const std::size_t first = text.find_first_not_of(u' ');
  if (first == Text::npos) return Text();
  return text.substr(first, text.find_last_not_of(u' ') - first + 1);
}

std::vector<Text> split_patterns(const Text& list) {
  std::vector<Text> patterns;
  for (const Text& part : split(list, u';')) {
    Text pattern = trimmed(part);
    if (!pattern.empty()) patterns.push_back(std::move(pattern));
  }
  return patterns;
}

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

std::vector<DialogFilter> parse_dialog_filters(const Text& pattern) {
  std::vector<DialogFilter> filters;
  const std::vector<Text> parts = split(pattern, u'|');
  // A name without a pattern at the end is dropped, and an empty half ends the list there:
  // "A|*.a||*.b|C|*.c" gives only the filter A.
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].empty() || parts[i + 1].empty()) break;
    filters.push_back({parts[i], split_patterns(parts[i + 1])});
  }
  return filters;
}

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
