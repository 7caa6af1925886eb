#include "imaging/resample.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/image.h"
#include "imaging/worker_pool.h"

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

// --- What the inner loops work on --------------------------------------------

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
};

// One vertical pass: every output row is a weighted sum of input rows, byte
// by byte over row_bytes bytes.
struct VerticalPass {
  const unsigned char* input;
  std::size_t input_pitch;
  std::size_t row_bytes;
  unsigned char* output;
  std::size_t output_pitch;
  const WeightTable* table;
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
inline unsigned char vertical_byte(const VerticalPass& pass,
                                   const WeightEntry& entry,
                                   const double* weights, std::size_t column) {
  double acc = 0.0;
  for (int k = entry.active_first; k <= entry.active_last; ++k) {
    const unsigned char byte =
        pass.input[static_cast<std::size_t>(k) * pass.input_pitch + column];
    acc = byte * weights[k - entry.first] + acc;
  }
  return to_byte(acc);
}

// --- Vector lanes ------------------------------------------------------------

// The most input rows a horizontal pass holds as lanes at once.
constexpr int kMostRowsAtOnce = 2;

// The inner loops see a pixel's four channels (or four bytes of a row) as
// one value of four doubles. With SSE2, which every x86-64 processor has, the
// value is two __m128d; with AVX2 (below) it is one __m256d.
struct Sse2Lanes {
  struct Pixel {
    __m128d low, high;
  };
  using Weight = __m128d;
  // Rows the horizontal pass sums at once: one, whose four pixels' sums
  // already take half of the 16 registers.
  static constexpr int kRows = 1;

  static Pixel zero() { return {_mm_setzero_pd(), _mm_setzero_pd()}; }
  // Four bytes, the lowest first, as four doubles (exact).
  static Pixel from_bytes(std::uint32_t bytes) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i words =
        _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(bytes)), zero);
    const __m128i ints = _mm_unpacklo_epi16(words, zero);
    return {_mm_cvtepi32_pd(ints),
            _mm_cvtepi32_pd(_mm_shuffle_epi32(ints, _MM_SHUFFLE(1, 0, 3, 2)))};
  }
  static Pixel load(const double* p) {
    return {_mm_loadu_pd(p), _mm_loadu_pd(p + 2)};
  }
  static void store(double* p, Pixel v) {
    _mm_storeu_pd(p, v.low);
    _mm_storeu_pd(p + 2, v.high);
  }
  static Weight weight(double w) { return _mm_set1_pd(w); }
  // value * weight + acc in every lane: a multiply, then an add.
  static Pixel multiply_add(Pixel acc, Pixel value, Weight weight) {
    return {_mm_add_pd(_mm_mul_pd(value.low, weight), acc.low),
            _mm_add_pd(_mm_mul_pd(value.high, weight), acc.high)};
  }
  // The four sums as bytes, the first lowest, each as to_byte makes it: the
  // truncating conversion, then saturation to 16 and to unsigned 8 bits,
  // which clamps to 0 .. 255.
  static std::uint32_t to_bytes(Pixel acc) {
    const __m128d half = _mm_set1_pd(0.5);
    const __m128i low = _mm_cvttpd_epi32(_mm_add_pd(acc.low, half));
    const __m128i high = _mm_cvttpd_epi32(_mm_add_pd(acc.high, half));
    const __m128i ints = _mm_unpacklo_epi64(low, high);
    const __m128i words = _mm_packs_epi32(ints, ints);
    return static_cast<std::uint32_t>(
        _mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
  }
};

namespace sse2 {
using Lanes = Sse2Lanes;
#include "imaging/resample_kernels.inc"
}  // namespace sse2

// Every function from here to the matching pop is compiled for AVX2; it runs
// only when the processor has AVX2 (see resample_vector_path). AVX2 brings no
// fused multiply-add, and none is used. (The two compilers spell the same
// region differently.)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

struct Avx2Lanes {
  using Pixel = __m256d;
  using Weight = __m256d;
  static constexpr int kRows = 2;  // 8 sums of the 16 registers

  static Pixel zero() { return _mm256_setzero_pd(); }
  static Pixel from_bytes(std::uint32_t bytes) {
    return _mm256_cvtepi32_pd(
        _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(bytes))));
  }
  static Pixel load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, Pixel v) { _mm256_storeu_pd(p, v); }
  static Weight weight(double w) { return _mm256_set1_pd(w); }
  static Pixel multiply_add(Pixel acc, Pixel value, Weight weight) {
    return _mm256_add_pd(_mm256_mul_pd(value, weight), acc);
  }
  static std::uint32_t to_bytes(Pixel acc) {
    const __m128i ints =
        _mm256_cvttpd_epi32(_mm256_add_pd(acc, _mm256_set1_pd(0.5)));
    const __m128i words = _mm_packs_epi32(ints, ints);
    return static_cast<std::uint32_t>(
        _mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
  }
};

namespace avx2 {
using Lanes = Avx2Lanes;
#include "imaging/resample_kernels.inc"
}  // namespace avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

static_assert(Sse2Lanes::kRows <= kMostRowsAtOnce &&
              Avx2Lanes::kRows <= kMostRowsAtOnce);

// --- Running the passes on the worker pool -----------------------------------

// The inner loops of one instruction set.
struct PassLoops {
  void (*horizontal_rows)(const HorizontalPass&, int, int, double*);
  void (*vertical_rows)(const VerticalPass&, int, int);
};

constexpr PassLoops kSse2Loops{sse2::horizontal_rows, sse2::vertical_rows};
constexpr PassLoops kAvx2Loops{avx2::horizontal_rows, avx2::vertical_rows};

bool processor_has_avx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

std::atomic<VectorPath> g_vector_path{VectorPath::avx2};

const PassLoops& pass_loops() {
  return resample_vector_path() == VectorPath::avx2 ? kAvx2Loops : kSse2Loops;
}

// A band of a pass writes at least this many output bytes, so that small
// pictures stay on the calling thread and no band costs less than handing it
// out.
constexpr std::size_t kMinBandBytes = std::size_t{1} << 15;

std::size_t rows_per_band(std::size_t row_bytes) {
  return std::max<std::size_t>(
      1, kMinBandBytes / std::max<std::size_t>(1, row_bytes));
}

// Runs body(first_row, end_row, scratch) over rows 0 .. rows - 1 in chunks on
// the worker pool, each task with a scratch buffer of its own of
// `scratch_doubles` doubles. A task that cannot get its buffer takes no rows,
// and the others take them all; false when not one buffer could be had, and
// then no row has been processed.
template <class Body>
bool rows_with_scratch(int rows, std::size_t row_bytes,
                       std::size_t scratch_doubles, const Body& body) {
  if (rows <= 0) return true;
  const auto total = static_cast<std::size_t>(rows);
  const std::size_t most_chunks = 4 * worker_count();
  const std::size_t chunks =
      std::clamp<std::size_t>(total / rows_per_band(row_bytes), 1, most_chunks);
  const std::size_t chunk_rows = (total + chunks - 1) / chunks;
  const std::size_t tasks = std::min(worker_count(), chunks);
  std::atomic<std::size_t> next_row{0};
  std::atomic<bool> any_scratch{false};
  parallel_for(tasks, [&](std::size_t) {
    std::unique_ptr<double[]> scratch(
        new (std::nothrow) double[scratch_doubles]);
    if (!scratch) return;
    any_scratch.store(true, std::memory_order_relaxed);
    for (;;) {
      const std::size_t first =
          next_row.fetch_add(chunk_rows, std::memory_order_relaxed);
      if (first >= total) return;
      const std::size_t end = std::min(total, first + chunk_rows);
      body(static_cast<int>(first), static_cast<int>(end), scratch.get());
    }
  });
  return any_scratch.load(std::memory_order_relaxed);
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

VectorPath resample_vector_path() {
  const VectorPath chosen = g_vector_path.load(std::memory_order_relaxed);
  return chosen == VectorPath::avx2 && processor_has_avx2() ? VectorPath::avx2
                                                            : VectorPath::sse2;
}

VectorPath set_resample_vector_path(VectorPath path) {
  g_vector_path.store(path, std::memory_order_relaxed);
  return resample_vector_path();
}

bool horizontal_pass(const unsigned char* input, int input_width, int rows,
                     std::size_t input_pitch, unsigned char* output,
                     int output_width, std::size_t output_pitch,
                     int bytes_per_pixel, const WeightTable& table) {
  if (bytes_per_pixel < 1 || bytes_per_pixel > 4) return false;
  const HorizontalPass pass{input,           input_width,  input_pitch,
                            output,          output_width, output_pitch,
                            bytes_per_pixel, &table};
  const PassLoops& loops = pass_loops();
  const std::size_t row_bytes = static_cast<std::size_t>(output_width) *
                                static_cast<std::size_t>(bytes_per_pixel);
  // Four lanes a pixel cover every pixel size.
  const std::size_t lanes =
      static_cast<std::size_t>(input_width) * 4 * kMostRowsAtOnce;
  return rows_with_scratch(rows, row_bytes, lanes,
                           [&](int first, int end, double* scratch) {
                             loops.horizontal_rows(pass, first, end, scratch);
                           });
}

void vertical_pass(const unsigned char* input, int row_width,
                   int /*input_rows*/, std::size_t input_pitch,
                   unsigned char* output, int output_rows,
                   std::size_t output_pitch, int bytes_per_pixel,
                   const WeightTable& table) {
  if (output_rows <= 0) return;
  const std::size_t row_bytes = static_cast<std::size_t>(bytes_per_pixel) *
                                static_cast<std::size_t>(row_width);
  const VerticalPass pass{input,  input_pitch,  row_bytes,
                          output, output_pitch, &table};
  const PassLoops& loops = pass_loops();
  parallel_bands(static_cast<std::size_t>(output_rows),
                 rows_per_band(row_bytes),
                 [&](std::size_t first, std::size_t end) {
                   loops.vertical_rows(pass, static_cast<int>(first),
                                       static_cast<int>(end));
                 });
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
