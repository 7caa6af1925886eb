#include "imaging/resample.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/image.h"
#include "imaging/row_source.h"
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

// --- Choosing the inner loops ------------------------------------------------

// The inner loops of one instruction set.
struct PassLoops {
  void (*horizontal_rows)(const HorizontalPass&, int, int, double*);
  void (*vertical_row)(const unsigned char* const*, const double*, int,
                       std::size_t, unsigned char*);
};

constexpr PassLoops kSse2Loops{sse2::horizontal_rows, sse2::vertical_row};
constexpr PassLoops kAvx2Loops{avx2::horizontal_rows, avx2::vertical_row};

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

// The part of an entry's window whose weights are not zero.
struct Window {
  int first = 0;
  int taps = 0;
  const double* weights = nullptr;
};

Window active_window(const WeightTable& table, int index) {
  const WeightEntry& entry = table.entries[static_cast<std::size_t>(index)];
  Window window;
  window.first = entry.active_first;
  window.taps = std::max(0, entry.active_last - entry.active_first + 1);
  window.weights = table.weights_of(static_cast<std::size_t>(index)) +
                   (entry.active_first - entry.first);
  return window;
}

// --- Rows of a resized image
// ---------------------------------------------------

// A separable resize of the rows of `input`: a horizontal pass over each
// row and a vertical pass over the window of rows, in the order that makes
// the smaller intermediate image (vertical_pass_first). Each row of the
// intermediate image is a row of bytes, as a whole intermediate image would
// hold it, so the bytes are those of the two passes over whole images.
class ResizedRows final : public RowSource {
 public:
  ResizedRows(RowSourcePtr input, int width, int height, Kernel kernel)
      : RowSource(width, height, input->bits_per_pixel()),
        input_(std::move(input)),
        bytes_per_pixel_(bits_per_pixel() / 8),
        vertical_first_(vertical_pass_first(input_->width(), input_->height(),
                                            width, height)) {
    if (!make_weight_table(width, input_->width(), columns_, kernel) ||
        !make_weight_table(height, input_->height(), rows_, kernel))
      throw std::bad_alloc();
  }

 protected:
  std::unique_ptr<RowReader> make_reader() const override;

 private:
  friend class ResizedReader;
  RowSourcePtr input_;
  int bytes_per_pixel_;
  bool vertical_first_;
  WeightTable columns_;
  WeightTable rows_;
};

// Keeps the window of rows that the vertical pass adds: rows of the input
// (vertical pass first) or the input's rows after the horizontal pass, in a
// ring as long as the longest window, each made once while consecutive
// output rows share it.
class ResizedReader final : public RowReader {
 public:
  explicit ResizedReader(const ResizedRows& rows)
      : rows_(rows),
        input_(rows.input_->reader()),
        ring_rows_(static_cast<std::size_t>(rows.rows_.capacity)),
        window_bytes_(rows.vertical_first_ ? rows.input_->row_bytes()
                                           : rows.row_bytes()),
        ring_(ring_rows_ * window_bytes_),
        ring_tags_(ring_rows_, -1),
        window_(ring_rows_),
        input_row_(rows.input_->row_bytes()),
        lanes_(4 * static_cast<std::size_t>(rows.input_->width())) {
    if (!input_) throw std::bad_alloc();
  }

  void read(int y, unsigned char* out) override {
    const Window window = active_window(rows_.rows_, y);
    for (int t = 0; t < window.taps; ++t)
      window_[static_cast<std::size_t>(t)] = window_row(window.first + t);
    const PassLoops& loops = pass_loops();
    if (!rows_.vertical_first_) {
      loops.vertical_row(window_.data(), window.weights, window.taps,
                         rows_.row_bytes(), out);
      return;
    }
    loops.vertical_row(window_.data(), window.weights, window.taps,
                       rows_.input_->row_bytes(), input_row_.data());
    horizontal(input_row_.data(), out);
  }

 private:
  // Row k of the vertical pass's input, from the ring or made now.
  const unsigned char* window_row(int k) {
    const std::size_t slot = static_cast<std::size_t>(k) % ring_rows_;
    unsigned char* row = ring_.data() + slot * window_bytes_;
    if (ring_tags_[slot] == k) return row;
    if (rows_.vertical_first_) {
      input_->read(k, row);
    } else {
      const unsigned char* input = input_->stored_row(k);
      if (input == nullptr) {
        input_->read(k, input_row_.data());
        input = input_row_.data();
      }
      horizontal(input, row);
    }
    ring_tags_[slot] = k;
    return row;
  }

  // One row of the input's width through the horizontal pass.
  void horizontal(const unsigned char* input, unsigned char* out) {
    const HorizontalPass pass{input,
                              rows_.input_->width(),
                              0,
                              out,
                              rows_.width(),
                              0,
                              rows_.bytes_per_pixel_,
                              &rows_.columns_};
    pass_loops().horizontal_rows(pass, 0, 1, lanes_.data());
  }

  const ResizedRows& rows_;
  ReaderHandle input_;
  std::size_t ring_rows_;
  std::size_t window_bytes_;
  std::vector<unsigned char> ring_;
  std::vector<int> ring_tags_;
  std::vector<const unsigned char*> window_;
  std::vector<unsigned char> input_row_;
  std::vector<double> lanes_;
};

std::unique_ptr<RowReader> ResizedRows::make_reader() const {
  return std::make_unique<ResizedReader>(*this);
}

// Source index of output index i of m over n inputs: floor((i + 0.5) n / m).
int nearest_index(std::int64_t i, std::int64_t m, std::int64_t n) {
  const std::int64_t k = ((2 * i + 1) * n) / (2 * m);
  return static_cast<int>(std::clamp<std::int64_t>(k, 0, n - 1));
}

// The raw stretch: every output pixel is a copy of the nearest input pixel.
class NearestRows final : public RowSource {
 public:
  NearestRows(RowSourcePtr input, int width, int height)
      : RowSource(width, height, input->bits_per_pixel()),
        input_(std::move(input)),
        columns_(static_cast<std::size_t>(width)) {
    const std::size_t pixel = static_cast<std::size_t>(bits_per_pixel() / 8);
    for (int x = 0; x < width; ++x)
      columns_[static_cast<std::size_t>(x)] =
          static_cast<std::size_t>(nearest_index(x, width, input_->width())) *
          pixel;
  }

 protected:
  std::unique_ptr<RowReader> make_reader() const override {
    return std::make_unique<Reader>(*this);
  }

 private:
  class Reader final : public RowReader {
   public:
    explicit Reader(const NearestRows& rows)
        : rows_(rows),
          input_(rows.input_->reader()),
          row_(rows.input_->row_bytes()) {
      if (!input_) throw std::bad_alloc();
    }
    void read(int y, unsigned char* out) override {
      const int k = nearest_index(y, rows_.height(), rows_.input_->height());
      const unsigned char* in = input_->stored_row(k);
      if (in == nullptr) {
        input_->read(k, row_.data());
        in = row_.data();
      }
      const std::size_t q =
          static_cast<std::size_t>(rows_.bits_per_pixel() / 8);
      for (std::size_t column : rows_.columns_) {
        std::copy(in + column, in + column + q, out);
        out += q;
      }
    }

   private:
    const NearestRows& rows_;
    ReaderHandle input_;
    std::vector<unsigned char> row_;
  };

  RowSourcePtr input_;
  std::vector<std::size_t> columns_;
};

// The stage that makes `store` at the new size by the method the mode and
// the image's alpha choose, with a reader for every worker made now. Null
// when memory runs out.
RowSourcePtr resized_content(const PixelStore& store, int width, int height,
                             int mode) {
  try {
    RowSourcePtr rows;
    if (mode != 0)
      rows = std::make_shared<NearestRows>(store.content(), width, height);
    else
      rows = std::make_shared<ResizedRows>(
          store.content(), width, height,
          image_has_alpha(&store) ? Kernel::cubic : Kernel::linear);
    if (!rows->reserve_readers(worker_count())) return nullptr;
    return rows;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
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
  } catch (const std::bad_alloc&) {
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
  if (rows <= 0) return true;
  const HorizontalPass pass{input,           input_width,  input_pitch,
                            output,          output_width, output_pitch,
                            bytes_per_pixel, &table};
  const PassLoops& loops = pass_loops();
  // Four lanes a pixel cover every pixel size.
  const std::size_t lanes =
      static_cast<std::size_t>(input_width) * 4 * kMostRowsAtOnce;
  std::atomic<bool> all_rows{true};
  row_bands(
      static_cast<std::size_t>(rows),
      static_cast<std::size_t>(output_width) *
          static_cast<std::size_t>(bytes_per_pixel),
      [&](std::size_t first, std::size_t end) {
        std::unique_ptr<double[]> scratch(new (std::nothrow) double[lanes]);
        if (!scratch) {
          all_rows.store(false, std::memory_order_relaxed);
          return;
        }
        loops.horizontal_rows(pass, static_cast<int>(first),
                              static_cast<int>(end), scratch.get());
      });
  return all_rows.load(std::memory_order_relaxed);
}

void vertical_pass(const unsigned char* input, int row_width,
                   int /*input_rows*/, std::size_t input_pitch,
                   unsigned char* output, int output_rows,
                   std::size_t output_pitch, int bytes_per_pixel,
                   const WeightTable& table) {
  if (output_rows <= 0) return;
  const std::size_t row_bytes = static_cast<std::size_t>(bytes_per_pixel) *
                                static_cast<std::size_t>(row_width);
  const PassLoops& loops = pass_loops();
  row_bands(static_cast<std::size_t>(output_rows), row_bytes,
            [&](std::size_t first, std::size_t end) {
              std::vector<const unsigned char*> rows(
                  static_cast<std::size_t>(table.capacity));
              for (std::size_t y = first; y < end; ++y) {
                const Window window = active_window(table, static_cast<int>(y));
                for (int t = 0; t < window.taps; ++t)
                  rows[static_cast<std::size_t>(t)] =
                      input +
                      static_cast<std::size_t>(window.first + t) * input_pitch;
                loops.vertical_row(rows.data(), window.weights, window.taps,
                                   row_bytes, output + y * output_pitch);
              }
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
  if (bits_per_pixel != 32 || source_width < 1 || source_height < 1 ||
      destination_width < 1 || destination_height < 1)
    return 0;
  std::shared_ptr<StoredRows> input =
      StoredRows::make(source_width, source_height, 32);
  if (!input) return 0;
  std::memcpy(input->bits(), source,
              input->pitch() * static_cast<std::size_t>(source_height));
  try {
    const auto rows = std::make_shared<ResizedRows>(
        input, destination_width, destination_height, Kernel::cubic);
    const std::size_t pitch = rows->row_bytes();
    return read_in_bands(
               *rows, static_cast<std::size_t>(destination_height), pitch,
               [&](RowReader& reader, std::size_t first, std::size_t end) {
                 for (std::size_t y = first; y < end; ++y)
                   reader.read(static_cast<int>(y), destination + y * pitch);
               })
               ? 1
               : 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int image_resize(int number, int width, int height, int mode) {
  ImageRecord* record = image_lookup(number);
  if (record == nullptr || !record->store->has_pixels()) return 0;
  if (width == kKeepSize) width = record->width;
  if (height == kKeepSize) height = record->height;
  if (width == record->width && height == record->height) return 1;

  std::unique_ptr<PixelStore> resized;
  const PixelStore& store = *record->store;
  if (width >= 1 && height >= 1 && width <= kMaxImageSide &&
      height <= kMaxImageSide && record->depth == store.bits_per_pixel())
    resized =
        PixelStore::make_from(resized_content(store, width, height, mode));

  if (!resized) {
    record->clear();  // releases the old store; the number holds no image
    return 0;
  }
  record->width = static_cast<std::int16_t>(width);
  record->height = static_cast<std::int16_t>(height);
  record->store = std::move(resized);  // the new content keeps what it reads
  return 1;
}
