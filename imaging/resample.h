// Changing the size of a numbered image in place.
//
// Images with alpha are resampled by a separable Mitchell-Netravali cubic
// (B = C = 1/3) over all four channels; images without alpha by the same
// separable resampler with a triangle (linear) kernel, three bytes a pixel.
// The arithmetic is fixed: double precision in a stated order, so the build
// must not fuse multiply-adds (-ffp-contract=off).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr int kKeepSize = -65535;

// Mode 0 is the smooth mode; any other mode is the raw (nearest-neighbour)
// stretch. Returns non-zero on success. After a failed fill the number holds
// no image.
int image_resize(int number, int width, int height, int mode);

// The interpolation a weight table is built for.
enum class Kernel { cubic, linear };

double cubic_kernel(double t);
double linear_kernel(double t);

// One weight-table entry: the weights apply to source indices first..last.
struct WeightEntry {
  std::int32_t first = 0;
  std::int32_t last = -1;
};

// Weights for every output index of one dimension, `capacity` doubles per
// entry (entry i's weights start at weights[i * capacity]).
struct WeightTable {
  std::vector<WeightEntry> entries;
  std::vector<double> weights;
  int capacity = 0;
  const double* weights_of(std::size_t i) const {
    return weights.data() + i * static_cast<std::size_t>(capacity);
  }
};

// Builds the table for `output_count` outputs over `input_count` inputs.
// Returns false when the memory cannot be had.
bool make_weight_table(int output_count, int input_count, WeightTable& table,
                       Kernel kernel = Kernel::cubic);

// Resamples rows: each input row of `input_width` pixels becomes an output
// row of `output_width` pixels. Pitches are in bytes.
void horizontal_pass(const unsigned char* input, int input_width, int rows,
                     std::size_t input_pitch, unsigned char* output,
                     int output_width, std::size_t output_pitch,
                     int bytes_per_pixel, const WeightTable& table);

// Resamples columns: `input_rows` rows of `row_width` pixels become
// `output_rows` rows.
void vertical_pass(const unsigned char* input, int row_width, int input_rows,
                   std::size_t input_pitch, unsigned char* output,
                   int output_rows, std::size_t output_pitch,
                   int bytes_per_pixel, const WeightTable& table);

// The separable resample of a whole picture; the pass order follows the
// smaller intermediate image. Returns 1 on success, 0 when memory for the
// intermediate image or a weight table cannot be had.
int cubic_resample(const unsigned char* source, int source_width,
                   int source_height, unsigned char* destination,
                   int destination_width, int destination_height,
                   int bits_per_pixel);
