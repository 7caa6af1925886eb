// Loading pictures for the codec tests and reading back what was loaded.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The codec start-up as the program does it: registries emptied, the bitmap
// reader and writer, the image table, the JPEG reader and the PNG writer.
void start_codecs();

// Loads `bytes` from a heap block of exactly their size, so that a sanitizer
// catches any read past the end.
int load_exact(int number, const std::vector<unsigned char>& bytes);

// Pixel (x, y) of a loaded 24- or 32-bit image, y = 0 being the top row of
// the picture, as 0xRRGGBB.
std::uint32_t picture_rgb(int number, int x, int y);

// The picture rows top first as 0xRRGGBB values.
std::vector<std::vector<std::uint32_t>> picture_rows(int number);

// The red, green and blue bytes of a 0xRRGGBB value.
std::array<int, 3> rgb_of(std::uint32_t value);
