// The names and texts of a run of several pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/text.h"

// The names of the round pictures of pictures named `picture_names` (file
// names without folders), in the same order: each name with its last
// extension replaced by ".PNG" (a name without one, or whose only dot is
// its first character, gets ".PNG" added). Where a name was given to an
// earlier picture (letter case ignored, as some file systems ignore it), the
// later picture gets " (2)", " (3)", … before ".PNG", the first number
// that gives a name not given yet.
//
// Where `takes` is given, it is asked whether the disk the pictures go to
// takes each character that FAT, exFAT and NTFS refuse (control characters
// and " * : < > ? \\ |, see MayBeRefused); each one it refuses becomes "_"
// before the clash rule applies, so that "a:b.jpg" gives "a_b.PNG".
std::vector<Text> RoundPictureNames(
    const std::vector<Text>& picture_names,
    const std::function<bool(char16_t)>& takes = nullptr);

// Whether `character` is one of those that some disks refuse in a name:
// the control characters and " * : < > ? \\ |.
bool MayBeRefused(char16_t character);

// The first character of `name` that the file system of `folder` refuses
// (file_folder_takes), asked only of those that MayBeRefused; 0 where it
// takes them all.
char16_t RefusedCharacter(const Text& folder, const Text& name);

// The most code units a number takes in BatchText.
inline constexpr std::size_t kNumberRoom = 20;

// `pattern` with each "%1" replaced by `first` and each "%2" by `second`,
// appended to `out`. Takes no memory where `out`'s capacity holds the
// result (at most the pattern's length and kNumberRoom for each number).
void AppendBatchText(const Text& pattern, std::uint64_t first,
                     std::uint64_t second, Text& out);
