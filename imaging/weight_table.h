// The resampler's weights: the kernels, and for each output index of one
// dimension the window of source indices it sums and their weights.
//
// The arithmetic is fixed: double precision in a stated order, so the build
// must not fuse multiply-adds (-ffp-contract=off).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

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

// The part of an entry's window whose weights are not zero.
struct Window {
  int first = 0;
  int taps = 0;
  const double* weights = nullptr;
};

inline Window active_window(const WeightTable& table, int index) {
  const WeightEntry& entry = table.entries[static_cast<std::size_t>(index)];
  Window window;
  window.first = entry.active_first;
  window.taps = std::max(0, entry.active_last - entry.active_first + 1);
  window.weights = table.weights_of(static_cast<std::size_t>(index)) +
                   (entry.active_first - entry.first);
  return window;
}
