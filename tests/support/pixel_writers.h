// Files written from pixels held in memory, for the tests: rows `pitch`
// bytes apart, each pixel B G R (bits 24) or B G R A (bits 32), the bottom
// row first in memory when flags holds kBottomUp (codecs/registry.h). Both
// leave no file where they fail, and both return non-zero when the whole
// file was written.
#pragma once

#include <cstddef>

#include "platform/text.h"

// An uncompressed 24- or 32-bit Windows bitmap file, rows bottom row first,
// each padded to 4 bytes; the file appears at its name only once it is
// complete.
int write_bmp(const Text& path, const unsigned char* pixels, int width,
              int height, std::size_t pitch, int flags, int bits);

// A PNG, through the program's own PNG writer (png_write_rows).
int write_png_pixels(const Text& path, const unsigned char* pixels, int width,
                     int height, std::size_t pitch, int flags, int bits);
