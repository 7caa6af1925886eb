// The pictures handed over on the command line: a file manager passes them
// for "Open with" or a drop on the program ("rondelo %F" on Linux; Explorer
// also for "Send to"), and the open dialog starts with them selected.
#pragma once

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
