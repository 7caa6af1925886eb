// The picture handed over on the command line: a file manager passes it
// for "Open with" or a drop on the program ("rondelo %f" on Linux; Explorer
// also for "Send to"), and the open dialog starts at it.
#pragma once

#include <vector>

#include "platform/platform.h"

// The first parameter that is neither of the language switches (/SWEDISH,
// /ENGLISH, letter case ignored) and names an existing file that is no
// folder. Empty when there is none. Inline, since it asks the backend that
// includes it (its upper-casing and file sizes), which the toolkit-free
// library of platform/common comes after when programs are linked.
inline Text handed_over_picture(const std::vector<Text>& parameters) {
  for (const Text& parameter : parameters) {
    const Text upper = platform_upper(parameter);
    if (upper == u"/SWEDISH" || upper == u"/ENGLISH") continue;
    if (file_size_of(parameter) >= 0) return parameter;
  }
  return Text();
}
