// Changing the size of a numbered image in place.
//
// Images with alpha are resampled by a separable Mitchell-Netravali cubic
// (B = C = 1/3) over all four channels; images without alpha by the same
// separable resampler with a triangle (linear) kernel, on as many bytes a
// pixel as the store has. The arithmetic is fixed: double precision in a
// stated order, so the build must not fuse multiply-adds (-ffp-contract=off).
// Mode other than 0 is a nearest-neighbour stretch.
//
// The passes cut their rows into bands that the worker pool runs at once, and
// their inner loops add four channels (or four bytes of a row) side by side in
// vector registers. Every output byte is still the sum over its window in
// source order, each product and sum rounded as in scalar code, so the bytes
// depend neither on the number of threads nor on the instruction set.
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

// The polynomial coefficients of the cubic kernel, worked out from B and C:
// p0 + p2 t^2 + p3 t^3 for t < 1, q0 + q1 t + q2 t^2 + q3 t^3 for 1 <= t < 2.
struct CubicCoefficients {
  double p0, p2, p3, q0, q1, q2, q3;
};
CubicCoefficients cubic_coefficients();

// Mitchell-Netravali cubic, B = C = 1/3, at distance t >= 0.
double cubic_kernel(double t);
// Triangle of support 1: 1 - t below 1, else 0.
double linear_kernel(double t);

// One weight-table entry: the weights apply to source indices first..last.
// Weights outside active_first..active_last are zero; the passes skip them,
// which leaves every sum unchanged. `sum` is the weights' sum before
// normalisation.
struct WeightEntry {
  std::int32_t first = 0;
  std::int32_t last = -1;
  std::int32_t active_first = 0;
  std::int32_t active_last = -1;
  double sum = 0.0;
};

// Weights for every output index of one dimension, `capacity` doubles per
// entry (entry i's weight for source index k is weights_of(i)[k - first]).
struct WeightTable {
  std::vector<WeightEntry> entries;
  std::vector<double> weights;
  int capacity = 0;
  const double* weights_of(std::size_t i) const {
    return weights.data() + i * static_cast<std::size_t>(capacity);
  }
};

// Builds the table for `output_count` outputs over `input_count` inputs (both
// at least 1). Returns false for a count below 1 or when the memory cannot be
// had; the table is then empty.
bool make_weight_table(int output_count, int input_count, WeightTable& table,
                       Kernel kernel = Kernel::cubic);

// The instruction set of the passes' inner loops: plain doubles one lane at
// a time, or x86 vector registers. All give the same bytes.
enum class VectorPath { scalar, sse2, avx2 };

// The set in use: the chosen one (AVX2 unless another was chosen), or the
// best one below it that the build and the processor have.
VectorPath resample_vector_path();
// Chooses the set for the passes that start from now on and returns the set
// then in use. Not to be called while a pass runs.
VectorPath set_resample_vector_path(VectorPath path);

// Resamples rows: each input row of `input_width` pixels becomes an output
// row of `output_width` pixels, by the table for output_width over
// input_width. Pitches are in bytes; bytes_per_pixel is 1 to 4. Bytes past a
// row's pixels (padding) are neither read nor written. The input and output
// must not overlap. Returns false, writing nothing, for another
// bytes_per_pixel or when no row buffer (one input row as doubles, one for
// each thread) can be had.
bool horizontal_pass(const unsigned char* input, int input_width, int rows,
                     std::size_t input_pitch, unsigned char* output,
                     int output_width, std::size_t output_pitch,
                     int bytes_per_pixel, const WeightTable& table);

// Resamples columns: `input_rows` rows of `row_width` pixels become
// `output_rows` rows, by the table for output_rows over input_rows. Each
// output row is summed along the rows of the input, and the input and output
// must not overlap.
void vertical_pass(const unsigned char* input, int row_width, int input_rows,
                   std::size_t input_pitch, unsigned char* output,
                   int output_rows, std::size_t output_pitch,
                   int bytes_per_pixel, const WeightTable& table);

// True when the vertical pass runs first: its intermediate image
// (source width x destination height) is smaller than the other order's.
bool vertical_pass_first(int source_width, int source_height,
                         int destination_width, int destination_height);

// The separable cubic resample of a whole 32-bit picture, rows packed
// (4 * width bytes apart); the pass order follows vertical_pass_first. Returns
// 1 on success, 0 for a bit count other than 32, a size below 1, or when
// memory for the intermediate image or a weight table cannot be had.
int cubic_resample(const unsigned char* source, int source_width,
                   int source_height, unsigned char* destination,
                   int destination_width, int destination_height,
                   int bits_per_pixel);
