#include "app/batch_names.h"

#include <set>
#include <string_view>

#include "platform/platform.h"

namespace {

// The name without its last extension.
Text Stem(const Text& name) {
  const std::size_t dot = name.rfind(u'.');
  if (dot == Text::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// The decimal digits of `number`, appended to `out`.
void AppendNumber(std::uint64_t number, Text& out) {
  char16_t digits[kNumberRoom];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char16_t>(u'0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (count > 0) out.push_back(digits[--count]);
}

}  // namespace

bool MayBeRefused(char16_t character) {
  return character < 0x20 ||
         std::u16string_view(u"\"*:<>?\\|").find(character) !=
             std::u16string_view::npos;
}

char16_t RefusedCharacter(const Text& folder, const Text& name) {
  for (const char16_t character : name)
    if (MayBeRefused(character) && !file_folder_takes(folder, character))
      return character;
  return 0;
}

std::vector<Text> RoundPictureNames(
    const std::vector<Text>& picture_names,
    const std::function<bool(char16_t)>& takes) {
  std::vector<Text> names;
  std::set<Text> given;  // upper-cased
  for (const Text& picture : picture_names) {
    Text stem = Stem(picture);
    if (takes)
      for (char16_t& character : stem)
        if (MayBeRefused(character) && !takes(character)) character = u'_';
    Text name = stem + u".PNG";
    for (std::uint64_t n = 2; given.count(platform_upper(name)) != 0; ++n) {
      name = stem + u" (";
      AppendNumber(n, name);
      name += u").PNG";
    }
    given.insert(platform_upper(name));
    names.push_back(std::move(name));
  }
  return names;
}

void AppendBatchText(const Text& pattern, std::uint64_t first,
                     std::uint64_t second, Text& out) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const bool mark = pattern[i] == u'%' && i + 1 < pattern.size();
    if (mark && pattern[i + 1] == u'1') {
      AppendNumber(first, out);
      ++i;
    } else if (mark && pattern[i + 1] == u'2') {
      AppendNumber(second, out);
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
}
