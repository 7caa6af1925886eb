// The pictures handed over on the command line: a file manager passes them
// for "Open with" or a drop on the program ("rondelo %F" on Linux; Explorer
// also for "Send to"), and the open dialog starts with them selected.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "platform/platform.h"

// Every parameter that is neither of the language switches (/SWEDISH,
// /ENGLISH, letter case ignored) and names an existing file that is no
// folder, in the order given. Inline, since it asks the backend that
// includes it (its upper-casing and file sizes), which the toolkit-free
// library of platform/common comes after when programs are linked.
inline std::vector<Text> handed_over_pictures(
    const std::vector<Text>& parameters) {
  std::vector<Text> pictures;
  for (const Text& parameter : parameters) {
    const Text upper = platform_upper(parameter);
    if (upper == u"/SWEDISH" || upper == u"/ENGLISH") continue;
    if (file_size_of(parameter) >= 0) pictures.push_back(parameter);
  }
  return pictures;
}

// The first of them; empty when there is none.
inline Text handed_over_picture(const std::vector<Text>& parameters) {
  std::vector<Text> pictures = handed_over_pictures(parameters);
  return pictures.empty() ? Text() : std::move(pictures.front());
}

// --- What the open dialog takes ----------------------------------------------

// Whether two paths name the same picture: the same text, or the same file.
inline bool same_picture(const Text& a, const Text& b) {
  return a == b || file_same(a, b);
}

// The place of `picture` among `pictures`; their number when it is none.
inline std::size_t place_among(const std::vector<Text>& pictures,
                               const Text& picture) {
  for (std::size_t i = 0; i < pictures.size(); ++i)
    if (same_picture(pictures[i], picture)) return i;
  return pictures.size();
}

// The open dialog's check box text for `count` other pictures: the text
// for one, or the text for several with "%1" replaced by the number.
inline Text other_pictures_label(const OtherPicturesChoice& choice,
                                 std::size_t count) {
  if (count == 1) return choice.one;
  Text digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + count % 10));
    count /= 10;
  } while (count != 0);
  Text label;
  const Text& pattern = choice.several;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == u'%' && i + 1 < pattern.size() &&
        pattern[i + 1] == u'1') {
      label += digits;
      ++i;
    } else {
      label.push_back(pattern[i]);
    }
  }
  return label;
}

// The pictures an answered open dialog gives: `selected`, the dialog's
// selection in its own order, and, when `take_others` (the check box is
// on), `others`, the handed-over pictures the box names. Each picture once.
// Where every selected picture is one of `handed_over` (all the pictures
// handed over, in the order they came), they all keep that order, so that
// the later of two pictures of the same name is the later one handed over;
// otherwise the selection keeps the dialog's order and the box's pictures
// follow in theirs.
inline std::vector<Text> pictures_taken(const std::vector<Text>& selected,
                                        const std::vector<Text>& handed_over,
                                        const std::vector<Text>& others,
                                        bool take_others) {
  std::vector<Text> taken;
  for (const Text& picture : selected)
    if (place_among(taken, picture) == taken.size()) taken.push_back(picture);
  const bool all_handed_over =
      std::all_of(taken.begin(), taken.end(), [&](const Text& picture) {
        return place_among(handed_over, picture) < handed_over.size();
      });
  if (take_others)
    for (const Text& picture : others)
      if (place_among(taken, picture) == taken.size()) taken.push_back(picture);
  if (all_handed_over) {
    std::vector<std::pair<std::size_t, Text>> placed;
    for (Text& picture : taken)
      placed.emplace_back(place_among(handed_over, picture),
                          std::move(picture));
    std::stable_sort(
        placed.begin(), placed.end(),
        [](const auto& a, const auto& b) { return a.first < b.first; });
    taken.clear();
    for (auto& [place, picture] : placed) taken.push_back(std::move(picture));
  }
  return taken;
}
