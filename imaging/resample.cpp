#include "imaging/resample.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <type_traits>

#include "imaging/image.h"

namespace {

constexpr double kMitchellB = 1.0 / 3.0;
constexpr double kMitchellC = 1.0 / 3.0;

constexpr CubicCoefficients coefficients_for(double b, double c) {
  return CubicCoefficients{
      (6 - 2 * b) / 6,          (-18 + 12 * b + 6 * c) / 6,
      (12 - 9 * b - 6 * c) / 6, (8 * b + 24 * c) / 6,
      (-12 * b - 48 * c) / 6,   (6 * b + 30 * c) / 6,
      (-b - 6 * c) / 6,
  };
}

constexpr CubicCoefficients kMitchell =
    coefficients_for(kMitchellB, kMitchellC);

// Half the width of a kernel's non-zero part at scale 1.
double kernel_support(Kernel kernel) {
  return kernel == Kernel::cubic ? 2.0 : 1.0;
}

double kernel_value(Kernel kernel, double t) {
  return kernel == Kernel::cubic ? cubic_kernel(t) : linear_kernel(t);
}

// Fills one entry: the window around centre `centre` with support `support`
// and stretch `stretch`, clipped to the inputs and cut to `capacity`
// positions, and its weights (normalised unless their sum is exactly 1 or
// not positive).
void fill_entry(double centre, double support, double stretch, int capacity,
                int input_count, Kernel kernel, WeightEntry& entry,
                double* weights) {
  int first = static_cast<int>(std::floor(centre - support));
  int last = static_cast<int>(std::ceil(centre + support));
  if (first < 0) first = 0;
  if (last > input_count - 1) last = input_count - 1;
  // At most one position too many, the first one; it lies at distance
  // `support` or more from the centre, so its weight would be 0.
  if (last - first + 1 > capacity) ++first;

  double sum = 0.0;
  for (int k = first; k <= last; ++k) {
    const double t = std::fabs((centre - k) * stretch);
    const double w = kernel_value(kernel, t) * stretch;
    weights[k - first] = w;
    sum += w;
  }
  if (sum > 0.0 && sum != 1.0) {
    for (int k = first; k <= last; ++k) weights[k - first] /= sum;
  }

  int active_first = first;
  int active_last = last;
  while (active_first <= active_last && weights[active_first - first] == 0.0)
    ++active_first;
  while (active_last >= active_first && weights[active_last - first] == 0.0)
    --active_last;

  entry.first = first;
  entry.last = last;
  entry.active_first = active_first;
  entry.active_last = active_last;
  entry.sum = sum;
}

// An accumulated channel value as a byte: plus 0.5, truncated toward zero,
// then 0 when negative and 255 when 255 or more. The magnitudes of a window's
// normalised weights add up to less than 1.5, so an accumulated value lies
// within -383 .. 383 and the conversion to int is always in range.
inline unsigned char to_byte(double accumulated) {
  const int v = static_cast<int>(accumulated + 0.5);
  return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Loops over many bytes run in chunks of this many. The full chunks get their
// count as a compile-time constant, so the compiler vectorises them without a
// scalar remainder.
constexpr std::size_t kChunk = 512;
using FullChunk = std::integral_constant<std::size_t, kChunk>;

// Calls body(offset, count) for consecutive chunks covering 0 .. total - 1;
// count is a FullChunk for every chunk but a shorter last one.
template <class Body>
inline void for_each_chunk(std::size_t total, Body body) {
  std::size_t x = 0;
  for (; x + kChunk <= total; x += kChunk) body(x, FullChunk{});
  if (x < total) body(x, total - x);
}

// --- Horizontal pass ---------------------------------------------------------

// Doubles a pixel takes in the horizontal pass's row buffer: a 3-byte pixel
// gets a fourth, unused lane, so that every pixel is two whole pairs of
// doubles.
template <int Channels>
constexpr int kLanes = Channels == 3 ? 4 : Channels;

// One input row as doubles (exact), kLanes<Channels> a pixel, so that each
// byte is converted once however many windows it lies in.
template <int Channels>
void row_to_lanes(const unsigned char* __restrict input, int width,
                  double* __restrict row) {
  constexpr int kL = kLanes<Channels>;
  const auto count = static_cast<std::size_t>(width);
  if constexpr (kL == Channels) {
    for_each_chunk(count * Channels, [&](std::size_t x, auto n) {
      for (std::size_t i = 0; i < n; ++i) row[x + i] = input[x + i];
    });
  } else {
    for (std::size_t x = 0; x < count; ++x) {
      for (int ch = 0; ch < kL; ++ch)
        row[x * kL + ch] = ch < Channels ? input[x * Channels + ch] : 0.0;
    }
  }
}

// One output row from one input row (as lanes). Each output pixel has one
// accumulator per lane, added to in source order.
template <int Channels>
void resample_row(const double* row, unsigned char* output, int output_width,
                  const WeightTable& table) {
  constexpr int kL = kLanes<Channels>;
  for (int j = 0; j < output_width; ++j) {
    const WeightEntry& entry = table.entries[j];
    const double* w = table.weights_of(j) + (entry.active_first - entry.first);
    const double* pixel =
        row + static_cast<std::size_t>(entry.active_first) * kL;
    const int taps = entry.active_last - entry.active_first + 1;
    double acc[kL] = {};
    for (int k = 0; k < taps; ++k, pixel += kL) {
      for (int lane = 0; lane < kL; ++lane)
        acc[lane] = pixel[lane] * w[k] + acc[lane];
    }
    unsigned char* out = output + static_cast<std::size_t>(j) * Channels;
    for (int ch = 0; ch < Channels; ++ch) out[ch] = to_byte(acc[ch]);
  }
}

// Rows first_row .. last_row - 1 of the horizontal pass. `row` holds
// input_width * kLanes<Channels> doubles.
template <int Channels>
void horizontal_pass_rows(const unsigned char* input, int input_width,
                          std::size_t input_pitch, unsigned char* output,
                          int output_width, std::size_t output_pitch,
                          const WeightTable& table, int first_row, int last_row,
                          double* row) {
  for (int y = first_row; y < last_row; ++y) {
    const auto r = static_cast<std::size_t>(y);
    row_to_lanes<Channels>(input + r * input_pitch, input_width, row);
    resample_row<Channels>(row, output + r * output_pitch, output_width, table);
  }
}

// --- Vertical pass -----------------------------------------------------------

// One chunk of one output row: each byte's sum runs over the window's input
// rows in ascending order, exactly as a walk down its column would add them,
// while memory is read row by row.
template <class Count>
void resample_chunk(const unsigned char* input, std::size_t input_pitch,
                    const WeightEntry& entry, const double* weights,
                    unsigned char* output, Count count) {
  double acc[kChunk];
  for (std::size_t x = 0; x < count; ++x) acc[x] = 0.0;
  for (int k = entry.active_first; k <= entry.active_last; ++k) {
    const unsigned char* source =
        input + static_cast<std::size_t>(k) * input_pitch;
    const double weight = weights[k - entry.first];
    for (std::size_t x = 0; x < count; ++x)
      acc[x] = source[x] * weight + acc[x];
  }
  for (std::size_t x = 0; x < count; ++x) output[x] = to_byte(acc[x]);
}

// Output rows first_row .. last_row - 1 of the vertical pass; each row has
// `row_bytes` pixel bytes.
void vertical_pass_rows(const unsigned char* input, std::size_t input_pitch,
                        std::size_t row_bytes, unsigned char* output,
                        std::size_t output_pitch, const WeightTable& table,
                        int first_row, int last_row) {
  for (int y = first_row; y < last_row; ++y) {
    const auto r = static_cast<std::size_t>(y);
    const WeightEntry& entry = table.entries[r];
    const double* weights = table.weights_of(r);
    unsigned char* out = output + r * output_pitch;
    for_each_chunk(row_bytes, [&](std::size_t x, auto count) {
      resample_chunk(input + x, input_pitch, entry, weights, out + x, count);
    });
  }
}

// --- Whole pictures ----------------------------------------------------------

// Both passes through one intermediate image of packed rows. False when a
// weight table or the intermediate image cannot be had.
bool separable_resample(const unsigned char* source, int source_width,
                        int source_height, std::size_t source_pitch,
                        unsigned char* destination, int destination_width,
                        int destination_height, std::size_t destination_pitch,
                        int bytes_per_pixel, Kernel kernel) {
  WeightTable columns;
  WeightTable rows;
  if (!make_weight_table(destination_width, source_width, columns, kernel) ||
      !make_weight_table(destination_height, source_height, rows, kernel))
    return false;

  const bool vertical_first = vertical_pass_first(
      source_width, source_height, destination_width, destination_height);
  const int middle_width = vertical_first ? source_width : destination_width;
  const int middle_height = vertical_first ? destination_height : source_height;
  const std::size_t middle_pitch = static_cast<std::size_t>(bytes_per_pixel) *
                                   static_cast<std::size_t>(middle_width);
  std::unique_ptr<unsigned char[]> middle(new (
      std::nothrow) unsigned char[middle_pitch *
                                  static_cast<std::size_t>(middle_height)]);
  if (!middle) return false;

  if (vertical_first) {
    vertical_pass(source, source_width, source_height, source_pitch,
                  middle.get(), destination_height, middle_pitch,
                  bytes_per_pixel, rows);
    return horizontal_pass(middle.get(), source_width, destination_height,
                           middle_pitch, destination, destination_width,
                           destination_pitch, bytes_per_pixel, columns);
  }
  if (!horizontal_pass(source, source_width, source_height, source_pitch,
                       middle.get(), destination_width, middle_pitch,
                       bytes_per_pixel, columns))
    return false;
  vertical_pass(middle.get(), destination_width, source_height, middle_pitch,
                destination, destination_height, destination_pitch,
                bytes_per_pixel, rows);
  return true;
}

// Source index of output index i of m over n inputs: floor((i + 0.5) n / m).
std::size_t nearest_index(std::int64_t i, std::int64_t m, std::int64_t n) {
  const std::int64_t k = ((2 * i + 1) * n) / (2 * m);
  return static_cast<std::size_t>(std::clamp<std::int64_t>(k, 0, n - 1));
}

// The raw stretch: every output pixel is a copy of the nearest source pixel.
bool nearest_stretch(const PixelStore& source, PixelStore& destination) {
  const int bytes_per_pixel = source.bits_per_pixel() / 8;
  const int width = destination.width();
  const int height = destination.height();
  std::unique_ptr<std::size_t[]> columns(new (std::nothrow) std::size_t[width]);
  if (!columns) return false;
  for (int x = 0; x < width; ++x)
    columns[x] = nearest_index(x, width, source.width()) * bytes_per_pixel;

  const auto q = static_cast<std::size_t>(bytes_per_pixel);
  for (int y = 0; y < height; ++y) {
    const unsigned char* in =
        source.bits() +
        nearest_index(y, height, source.height()) * source.pitch();
    unsigned char* out =
        destination.bits() + static_cast<std::size_t>(y) * destination.pitch();
    for (int x = 0; x < width; ++x, out += q)
      std::copy(in + columns[x], in + columns[x] + q, out);
  }
  return true;
}

// Fills `destination` (same depth) from `source` by the method the mode and
// the image's alpha choose.
bool fill_resized(const PixelStore& source, PixelStore& destination, int mode) {
  if (source.bits_per_pixel() != destination.bits_per_pixel()) return false;
  if (mode != 0) return nearest_stretch(source, destination);
  if (image_has_alpha(&source))
    return cubic_resample(source.bits(), source.width(), source.height(),
                          destination.bits(), destination.width(),
                          destination.height(), source.bits_per_pixel()) != 0;
  return separable_resample(
      source.bits(), source.width(), source.height(), source.pitch(),
      destination.bits(), destination.width(), destination.height(),
      destination.pitch(), source.bits_per_pixel() / 8, Kernel::linear);
}

}  // namespace

CubicCoefficients cubic_coefficients() { return kMitchell; }

double cubic_kernel(double t) {
  const CubicCoefficients& k = kMitchell;
  if (t < 1.0) return (k.p3 * t + k.p2) * (t * t) + k.p0;
  if (t < 2.0) return ((k.q3 * t + k.q2) * t + k.q1) * t + k.q0;
  return 0.0;
}

double linear_kernel(double t) { return t < 1.0 ? 1.0 - t : 0.0; }

bool make_weight_table(int output_count, int input_count, WeightTable& table,
                       Kernel kernel) {
  table = WeightTable{};
  if (output_count < 1 || input_count < 1) return false;

  const double scale =
      static_cast<double>(output_count) / static_cast<double>(input_count);
  double support = kernel_support(kernel);
  double stretch = 1.0;
  if (scale < 1.0) {
    support = support / scale;
    stretch = scale;
  }
  const int capacity = 2 * static_cast<int>(std::ceil(support)) + 1;

  WeightTable built;
  try {
    built.entries.resize(static_cast<std::size_t>(output_count));
    built.weights.assign(static_cast<std::size_t>(output_count) *
                             static_cast<std::size_t>(capacity),
                         0.0);
  } catch (...) {
    return false;
  }
  built.capacity = capacity;

  const double offset = 0.5 / scale - 0.5;
  for (int i = 0; i < output_count; ++i) {
    const double centre = i / scale + offset;
    const auto index = static_cast<std::size_t>(i);
    fill_entry(centre, support, stretch, capacity, input_count, kernel,
               built.entries[index], built.weights.data() + index * capacity);
  }
  table = std::move(built);
  return true;
}

bool horizontal_pass(const unsigned char* input, int input_width, int rows,
                     std::size_t input_pitch, unsigned char* output,
                     int output_width, std::size_t output_pitch,
                     int bytes_per_pixel, const WeightTable& table) {
  if (bytes_per_pixel < 1 || bytes_per_pixel > 4) return false;
  // Four lanes a pixel cover every pixel size.
  std::unique_ptr<double[]> row(
      new (std::nothrow) double[static_cast<std::size_t>(input_width) * 4]);
  if (!row) return false;
  const auto run = [&](auto channels) {
    horizontal_pass_rows<decltype(channels)::value>(
        input, input_width, input_pitch, output, output_width, output_pitch,
        table, 0, rows, row.get());
  };
  switch (bytes_per_pixel) {
    case 1:
      run(std::integral_constant<int, 1>{});
      break;
    case 2:
      run(std::integral_constant<int, 2>{});
      break;
    case 3:
      run(std::integral_constant<int, 3>{});
      break;
    default:
      run(std::integral_constant<int, 4>{});
      break;
  }
  return true;
}

void vertical_pass(const unsigned char* input, int row_width,
                   int /*input_rows*/, std::size_t input_pitch,
                   unsigned char* output, int output_rows,
                   std::size_t output_pitch, int bytes_per_pixel,
                   const WeightTable& table) {
  const std::size_t row_bytes = static_cast<std::size_t>(bytes_per_pixel) *
                                static_cast<std::size_t>(row_width);
  vertical_pass_rows(input, input_pitch, row_bytes, output, output_pitch, table,
                     0, output_rows);
}

bool vertical_pass_first(int source_width, int source_height,
                         int destination_width, int destination_height) {
  return static_cast<std::int64_t>(source_width) * destination_height <
         static_cast<std::int64_t>(source_height) * destination_width;
}

int cubic_resample(const unsigned char* source, int source_width,
                   int source_height, unsigned char* destination,
                   int destination_width, int destination_height,
                   int bits_per_pixel) {
  if (bits_per_pixel != 32) return 0;
  const auto pitch = [](int width) {
    return 4 * static_cast<std::size_t>(width);
  };
  return separable_resample(source, source_width, source_height,
                            pitch(source_width), destination, destination_width,
                            destination_height, pitch(destination_width), 4,
                            Kernel::cubic)
             ? 1
             : 0;
}

int image_resize(int number, int width, int height, int mode) {
  ImageRecord* record = image_lookup(number);
  if (record == nullptr || !record->store->has_pixels()) return 0;
  if (width == kKeepSize) width = record->width;
  if (height == kKeepSize) height = record->height;
  if (width == record->width && height == record->height) return 1;

  std::unique_ptr<PixelStore> resized =
      PixelStore::make_bitmap(width, height, record->depth);
  if (resized && !fill_resized(*record->store, *resized, mode)) resized.reset();

  if (!resized) {
    record->clear();  // releases the old store; the number holds no image
    return 0;
  }
  record->width = static_cast<std::int16_t>(width);
  record->height = static_cast<std::int16_t>(height);
  record->store = std::move(resized);  // releases the old store
  return 1;
}
