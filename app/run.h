// The conversion run: one straight pass from the open dialog to the closing
// box.
#pragma once

#include <cstdint>

#include "platform/program.h"
#include "platform/text.h"

// The numbers of the run's two images.
inline constexpr int kSourceImage = 0;
inline constexpr int kResultImage = 1;

// 1 when the path names an existing file (of any size), else 0.
int FileExists(const Text& path);
// 1 when the last characters of `text` equal `suffix`; upper-cased on both
// sides unless exact is 1. The run passes 0, so that "photo.png" keeps its
// own suffix; exact = 1 belongs to the procedure's definition, and nothing
// in the program passes it.
int EndsWith(const Text& text, const Text& suffix, int exact);
std::int64_t MinOf(std::int64_t a, std::int64_t b);
