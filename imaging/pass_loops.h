// What the inner loops of the resampler work on, and the loops of each
// instruction set. pass_loops_scalar.cpp builds the loops from plain doubles,
// pass_loops_x86.cpp from SSE2 and AVX2 registers, each from the one
// pass_loops.inc; every set gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imaging/weight_table.h"

namespace resample_detail {

// An accumulated channel value as a byte: plus 0.5, truncated toward zero,
// then 0 when negative and 255 when 255 or more. The magnitudes of a window's
// normalised weights add up to less than 1.5, so an accumulated value lies
// within -383 .. 383 and the conversion to int is always in range.
inline unsigned char to_byte(double accumulated) {
  const int v = static_cast<int>(accumulated + 0.5);
  return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// One horizontal pass: each input row of input_width pixels becomes an output
// row of output_width pixels.
struct HorizontalPass {
  const unsigned char* input;
  int input_width;
  std::size_t input_pitch;
  unsigned char* output;
  int output_width;
  std::size_t output_pitch;
  int channels;  // bytes per pixel, 1 to 4
  const WeightTable* table;
  // The output pixels made, and the input pixels their windows read.
  int first_output, end_output;
  int first_input, end_input;
};

// The bytes of one pixel of `Channels` bytes, the first in the lowest byte,
// the bytes past the pixel 0 (the machine is little-endian). Reads only the
// pixel's own bytes.
template <int Channels>
inline std::uint32_t pixel_bytes(const unsigned char* pixel) {
  if constexpr (Channels == 3) {
    std::uint16_t low;
    std::memcpy(&low, pixel, 2);
    return low | (std::uint32_t{pixel[2]} << 16);
  } else {
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, pixel, Channels);
    return bytes;
  }
}

// Stores the lowest `Channels` bytes of `bytes` as one pixel.
template <int Channels>
inline void store_pixel_bytes(unsigned char* pixel, std::uint32_t bytes) {
  if constexpr (Channels == 3) {
    std::memcpy(pixel, &bytes, 2);
    pixel[2] = static_cast<unsigned char>(bytes >> 16);
  } else {
    std::memcpy(pixel, &bytes, Channels);
  }
}

// One byte of a vertical pass's output row, in plain scalar arithmetic (the
// bytes at the end of a row that fill no whole vector).
inline unsigned char vertical_byte(const unsigned char* const* rows,
                                   const double* weights, int taps,
                                   std::size_t column) {
  double acc = 0.0;
  for (int t = 0; t < taps; ++t) acc = rows[t][column] * weights[t] + acc;
  return to_byte(acc);
}

// The most input rows a horizontal pass holds as lanes at once.
constexpr int kMostRowsAtOnce = 2;

// The inner loops of one instruction set.
struct PassLoops {
  // Rows first_row .. end_row - 1 of a horizontal pass; `lanes` holds
  // kMostRowsAtOnce * 4 * (end_input - first_input) doubles.
  void (*horizontal_rows)(const HorizontalPass&, int first_row, int end_row,
                          double* lanes);
  // One output row of a vertical pass from its window's rows and weights.
  void (*vertical_row)(const unsigned char* const* rows, const double* weights,
                       int taps, std::size_t row_bytes, unsigned char* out);
};

// Plain double arithmetic, one lane at a time: any processor.
extern const PassLoops kScalarLoops;
// The x86 sets; null where the build or the processor has none.
const PassLoops* sse2_loops();
const PassLoops* avx2_loops();

// The loops of the set in use (see set_resample_instruction_set).
const PassLoops& pass_loops();

}  // namespace resample_detail
