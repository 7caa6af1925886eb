// The names and texts of a run of several pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/text.h"

// The names of the round pictures of pictures named `picture_names` (file
// names without folders), in the same order: each name with its last
// extension replaced by ".PNG" (a name without one, or whose only dot is
// its first character, gets ".PNG" added). Where a name was given to an
// earlier picture (letter case ignored, as some file systems ignore it), the
// later picture gets " (2)", " (3)", … before ".PNG", the first number
// that gives a name not given yet.
std::vector<Text> RoundPictureNames(const std::vector<Text>& picture_names);

// The most code units a number takes in BatchText.
inline constexpr std::size_t kNumberRoom = 20;

// `pattern` with each "%1" replaced by `first` and each "%2" by `second`,
// appended to `out`. Takes no memory where `out`'s capacity holds the
// result (at most the pattern's length and kNumberRoom for each number).
void AppendBatchText(const Text& pattern, std::uint64_t first,
                     std::uint64_t second, Text& out);
