/*
 * Resamples an image in two one-dimensional passes, each output byte being a weighted sum over one
 * window of source bytes. Both passes share the same summing helper and differ only in how they
 * turn a source index into an address: along a row or down a column. The whole resample makes one
 * weight table per direction first, then chooses the order of the passes and joins them by an
 * intermediate image. That image holds bytes, so sums are rounded and clamped after each pass, and
 * the order of the passes can change the result.
 */
#include "tests/support/resample_reference.h"

#include <vector>

namespace {

// The cast cuts towards zero after the half is added: 254.5 becomes 255 and 254.4 becomes 254.
// Overshoot is clamped afterwards, so 300.0 gives 255 and -3.2 gives 0.
unsigned char to_byte(double accumulated) {
  const int v = static_cast<int>(accumulated + 0.5);
  return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The sum of output index i over the whole window first .. last, the byte
// of source index k given by byte_at(k).
template <class ByteAt>
unsigned char window_sum(const WeightTable& table, int i, ByteAt byte_at) {
  const WeightEntry& entry = table.entries[i];
  // These weights start at the window's first position, not at source index 0, hence the k -
  // entry.first below.
  const double* weights = table.weights_of(i);
  double acc = 0.0;
  // The order of the additions is part of the result: floating-point sums depend on it, and a
  // last-bit difference can tip a byte at a rounding boundary.
  for (int k = entry.first; k <= entry.last; ++k)
    acc = byte_at(k) * weights[k - entry.first] + acc;
  return to_byte(acc);
}

}  // namespace

void reference_horizontal_pass(const unsigned char* input, int input_width,
                               int rows, std::size_t input_pitch,
                               unsigned char* output, int output_width,
                               std::size_t output_pitch, int bytes_per_pixel,
                               const WeightTable& table) {
  (void)input_width;
  const std::size_t q = bytes_per_pixel;
  for (int y = 0; y < rows; ++y) {
    const unsigned char* in = input + y * input_pitch;
    unsigned char* out = output + y * output_pitch;
    for (int j = 0; j < output_width; ++j) {
      for (std::size_t ch = 0; ch < q; ++ch)
        out[j * q + ch] =
            window_sum(table, j, [&](int k) { return in[k * q + ch]; });
    }
  }
}

void reference_vertical_pass(const unsigned char* input, int row_width,
                             std::size_t input_pitch, unsigned char* output,
                             int output_rows, std::size_t output_pitch,
                             int bytes_per_pixel, const WeightTable& table) {
  const std::size_t q = bytes_per_pixel;
  for (int x = 0; x < row_width; ++x) {
    for (int i = 0; i < output_rows; ++i) {
      for (std::size_t ch = 0; ch < q; ++ch) {
        // The width does not change in this pass, so one byte offset serves both the input and the
        // output row.
        const std::size_t column = x * q + ch;
        output[i * output_pitch + column] = window_sum(
            table, i, [&](int k) { return input[k * input_pitch + column]; });
      }
    }
  }
}

bool reference_resample(const unsigned char* source, int source_width,
                        int source_height, std::size_t source_pitch,
                        unsigned char* destination, int destination_width,
                        int destination_height, std::size_t destination_pitch,
                        int bytes_per_pixel, Kernel kernel) {
  WeightTable columns;
  WeightTable rows;
  // Both tables are made before any pixel is written, so a failure leaves the destination
  // untouched.
  if (!make_weight_table(destination_width, source_width, columns, kernel) ||
      !make_weight_table(destination_height, source_height, rows, kernel))
    return false;
  const std::size_t q = bytes_per_pixel;
  if (vertical_pass_first(source_width, source_height, destination_width,
                          destination_height)) {
    // The intermediate image has the source's width and already the destination's height.
    const std::size_t middle_pitch = q * source_width;
    std::vector<unsigned char> middle(middle_pitch * destination_height);
    reference_vertical_pass(source, source_width, source_pitch, middle.data(),
                            destination_height, middle_pitch, bytes_per_pixel,
                            rows);
    reference_horizontal_pass(middle.data(), source_width, destination_height,
                              middle_pitch, destination, destination_width,
                              destination_pitch, bytes_per_pixel, columns);
  } else {
    // Here it has the destination's width and still the source's height, so the vertical pass has
    // all its input rows.
    const std::size_t middle_pitch = q * destination_width;
    std::vector<unsigned char> middle(middle_pitch * source_height);
    reference_horizontal_pass(source, source_width, source_height, source_pitch,
                              middle.data(), destination_width, middle_pitch,
                              bytes_per_pixel, columns);
    reference_vertical_pass(middle.data(), destination_width, middle_pitch,
                            destination, destination_height, destination_pitch,
                            bytes_per_pixel, rows);
  }
  return true;
}
