#include "imaging/resample.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/image.h"
#include "imaging/out_of_memory.h"
#include "imaging/resample_loops.h"
#include "imaging/rows/row_source.h"
#include "imaging/rows/worker_pool.h"

namespace {

using namespace resample_detail;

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

// --- Choosing the inner loops ------------------------------------------------

std::atomic<VectorPath> g_vector_path{VectorPath::avx2};

// The loops of the chosen set, or of the best set below it that the
// processor has.
const PassLoops& loops_for(VectorPath path) {
  if (path == VectorPath::avx2 && avx2_loops() != nullptr) return *avx2_loops();
  if (path != VectorPath::scalar && sse2_loops() != nullptr)
    return *sse2_loops();
  return kScalarLoops;
}

const PassLoops& pass_loops() {
  return loops_for(g_vector_path.load(std::memory_order_relaxed));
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

// --- Rows of a resized image -------------------------------------------------

// A separable resize of the rows of `input`: a horizontal pass over each
// row and a vertical pass over the window of rows, in the order that makes
// the smaller intermediate image (vertical_pass_first). Each row of the
// intermediate image is a row of bytes, as a whole intermediate image would
// hold it, so the bytes are those of the two passes over whole images.
//
// A row can be made in part: the bytes of its pixels first .. end - 1 then
// come from the parts of the intermediate and input rows that their windows
// read, and are the same bytes. Where the input tells which of its pixels may
// be visible (alpha above 0), a 32-bit resize tells it too: an output pixel
// whose windows read no such pixel sums alpha 0 times its weights, so its
// alpha is 0.
class ResizedRows final : public RowSource {
  // The first and the last column of the other row that a column reaches.
  struct Reach {
    int first, last;
  };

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
    map_columns();
  }

  ColumnRange visible_columns(int y) const override {
    if (bits_per_pixel() != 32) return RowSource::visible_columns(y);
    const Window window = active_window(rows_, y);
    ColumnRange read;
    for (int t = 0; t < window.taps; ++t)
      read = hull(read, input_->visible_columns(window.first + t));
    return outputs_reading(read);
  }

 protected:
  std::unique_ptr<RowReader> make_reader() const override;

 private:
  friend class ResizedReader;

  // Finds which output columns read which input columns.
  void map_columns() {
    const int inputs = input_->width();
    const int outputs = width();
    readers_.assign(static_cast<std::size_t>(inputs), Reach{outputs, -1});
    reads_.resize(static_cast<std::size_t>(outputs));
    for (int x = 0; x < outputs; ++x) {
      const WeightEntry& entry = columns_.entries[static_cast<std::size_t>(x)];
      reads_[static_cast<std::size_t>(x)] = Reach{entry.first, entry.last};
      for (int j = std::max(entry.first, 0);
           j <= std::min(entry.last, inputs - 1); ++j) {
        Reach& reach = readers_[static_cast<std::size_t>(j)];
        reach.first = std::min(reach.first, x);
        reach.last = std::max(reach.last, x);
      }
    }
    widen(readers_);
    widen(reads_);
  }

  // Each entry's first lowered to the least first from it on, and its last
  // raised to the greatest last up to it, so that the first of a range's
  // first entry and the last of its last entry bound the whole range.
  static void widen(std::vector<Reach>& reaches) {
    for (std::size_t i = reaches.size(); i-- > 1;)
      reaches[i - 1].first = std::min(reaches[i - 1].first, reaches[i].first);
    for (std::size_t i = 1; i < reaches.size(); ++i)
      reaches[i].last = std::max(reaches[i].last, reaches[i - 1].last);
  }

  // The output columns whose windows hold any of the input columns `in`.
  ColumnRange outputs_reading(ColumnRange in) const {
    if (in.empty()) return {};
    const ColumnRange out{
        readers_[static_cast<std::size_t>(in.first)].first,
        readers_[static_cast<std::size_t>(in.end - 1)].last + 1};
    return out.empty() ? ColumnRange{} : out;
  }

  // The input columns that the windows of the output columns `out` hold.
  ColumnRange inputs_read_by(ColumnRange out) const {
    if (out.empty()) return {};
    return {std::max(reads_[static_cast<std::size_t>(out.first)].first, 0),
            std::min(reads_[static_cast<std::size_t>(out.end - 1)].last + 1,
                     input_->width())};
  }

  // The columns of the intermediate row made from input row k that any
  // output row may need of it, when the input tells which of its pixels may
  // be visible: every output row whose window holds row k lies within a
  // window's length of it.
  ColumnRange intermediate_bound(int k) const {
    const int reach = rows_.capacity;
    ColumnRange visible;
    for (int j = std::max(k - reach, 0);
         j <= std::min(k + reach, input_->height() - 1); ++j)
      visible = hull(visible, input_->visible_columns(j));
    return outputs_reading(visible);
  }

  RowSourcePtr input_;
  int bytes_per_pixel_;
  bool vertical_first_;
  WeightTable columns_;
  WeightTable rows_;
  // For each input column the output columns whose windows hold it, and for
  // each output column the input columns its window holds, both widened.
  std::vector<Reach> readers_;
  std::vector<Reach> reads_;
};

// Keeps the window of rows that the vertical pass adds: rows of the input
// (vertical pass first) or the input's rows after the horizontal pass, in a
// ring as long as the longest window, each made once, with the columns made
// of it, while consecutive output rows share it.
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
        ring_columns_(ring_rows_),
        window_(ring_rows_),
        input_row_(rows.input_->row_bytes()),
        lanes_(4 * static_cast<std::size_t>(rows.input_->width())) {}

  void read(int y, unsigned char* out) override {
    read_part(y, 0, rows_.width(), out);
  }

  void read_part(int y, int first_x, int end_x, unsigned char* out) override {
    const ColumnRange part{first_x, end_x};
    if (part.empty()) return;
    const Window window = active_window(rows_.rows_, y);
    const PassLoops& loops = pass_loops();
    const auto q = static_cast<std::size_t>(rows_.bytes_per_pixel_);
    if (!rows_.vertical_first_) {
      const std::size_t offset = static_cast<std::size_t>(first_x) * q;
      for (int t = 0; t < window.taps; ++t)
        window_[static_cast<std::size_t>(t)] =
            intermediate_row(window.first + t, part) + offset;
      loops.vertical_row(window_.data(), window.weights, window.taps,
                         static_cast<std::size_t>(end_x - first_x) * q,
                         out + offset);
      return;
    }
    const ColumnRange in = rows_.inputs_read_by(part);
    const std::size_t offset = static_cast<std::size_t>(in.first) * q;
    for (int t = 0; t < window.taps; ++t)
      window_[static_cast<std::size_t>(t)] =
          input_row(window.first + t, in) + offset;
    loops.vertical_row(window_.data(), window.weights, window.taps,
                       static_cast<std::size_t>(in.end - in.first) * q,
                       input_row_.data() + offset);
    horizontal(input_row_.data(), out, part, in);
  }

 private:
  // The ring slot of row k, and whether it holds the columns `need` of it.
  std::size_t slot_of(int k, ColumnRange need, bool& holds) const {
    const std::size_t slot = static_cast<std::size_t>(k) % ring_rows_;
    holds = ring_tags_[slot] == k && ring_columns_[slot].holds(need);
    return slot;
  }

  // Input row k after the horizontal pass, made at least on `need`.
  const unsigned char* intermediate_row(int k, ColumnRange need) {
    bool holds = false;
    const std::size_t slot = slot_of(k, need, holds);
    unsigned char* row = ring_.data() + slot * window_bytes_;
    if (holds) return row;
    ColumnRange made = need;
    if (rows_.bits_per_pixel() == 32)
      made = hull(made, rows_.intermediate_bound(k));
    else
      made = with_margin(ring_tags_[slot] == k ? hull(made, ring_columns_[slot])
                                               : made);
    const ColumnRange in = rows_.inputs_read_by(made);
    const unsigned char* input = input_->stored_row(k);
    if (input == nullptr) {
      input_->read_part(k, in.first, in.end, input_row_.data());
      input = input_row_.data();
    }
    horizontal(input, row, made, in);
    ring_tags_[slot] = k;
    ring_columns_[slot] = made;
    return row;
  }

  // The columns an intermediate row of a stage that does not know its
  // visible columns is made on: the rows after it ask for a little more or
  // a little less (the visible part of a circle changes row by row), so it
  // is made with a margin rather than again.
  ColumnRange with_margin(ColumnRange range) const {
    if (range.empty()) return range;
    const int margin = std::max(64, rows_.width() / 32);
    return {std::max(range.first - margin, 0),
            std::min(range.end + margin, rows_.width())};
  }

  // Input row k, read at least on `need`.
  const unsigned char* input_row(int k, ColumnRange need) {
    bool holds = false;
    const std::size_t slot = slot_of(k, need, holds);
    unsigned char* row = ring_.data() + slot * window_bytes_;
    if (holds) return row;
    input_->read_part(k, need.first, need.end, row);
    ring_tags_[slot] = k;
    ring_columns_[slot] = need;
    return row;
  }

  // Output pixels `part` of one row through the horizontal pass, from the
  // input pixels `in` that their windows read.
  void horizontal(const unsigned char* input, unsigned char* out,
                  ColumnRange part, ColumnRange in) {
    const HorizontalPass pass{input,
                              rows_.input_->width(),
                              0,
                              out,
                              rows_.width(),
                              0,
                              rows_.bytes_per_pixel_,
                              &rows_.columns_,
                              part.first,
                              part.end,
                              in.first,
                              in.end};
    pass_loops().horizontal_rows(pass, 0, 1, lanes_.data());
  }

  const ResizedRows& rows_;
  ReaderHandle input_;
  std::size_t ring_rows_;
  std::size_t window_bytes_;
  std::vector<unsigned char> ring_;
  std::vector<int> ring_tags_;
  std::vector<ColumnRange> ring_columns_;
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
          row_(rows.input_->row_bytes()) {}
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
// the image's alpha choose, with a reader for every worker made now.
RowSourcePtr resized_content(const PixelStore& store, int width, int height,
                             int mode) {
  RowSourcePtr rows;
  if (mode != 0)
    rows = std::make_shared<NearestRows>(store.content(), width, height);
  else
    rows = std::make_shared<ResizedRows>(
        store.content(), width, height,
        image_has_alpha(&store) ? Kernel::cubic : Kernel::linear);
  rows->reserve_readers(worker_count());
  return rows;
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

  return or_when_out_of_memory(false, [&] {
    WeightTable built;
    built.entries.resize(static_cast<std::size_t>(output_count));
    built.weights.assign(static_cast<std::size_t>(output_count) *
                             static_cast<std::size_t>(capacity),
                         0.0);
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
  });
}

VectorPath resample_vector_path() {
  const PassLoops& loops = pass_loops();
  if (&loops == avx2_loops()) return VectorPath::avx2;
  if (&loops == sse2_loops()) return VectorPath::sse2;
  return VectorPath::scalar;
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
  const HorizontalPass pass{input,
                            input_width,
                            input_pitch,
                            output,
                            output_width,
                            output_pitch,
                            bytes_per_pixel,
                            &table,
                            0,
                            output_width,
                            0,
                            input_width};
  const PassLoops& loops = pass_loops();
  // Four lanes a pixel cover every pixel size.
  const std::size_t lanes =
      static_cast<std::size_t>(input_width) * 4 * kMostRowsAtOnce;
  // A band that finds no memory for its lanes throws, and the pool reports it.
  return row_bands(static_cast<std::size_t>(rows),
                   static_cast<std::size_t>(output_width) *
                       static_cast<std::size_t>(bytes_per_pixel),
                   [&](std::size_t first, std::size_t end) {
                     std::vector<double> scratch(lanes);
                     loops.horizontal_rows(pass, static_cast<int>(first),
                                           static_cast<int>(end),
                                           scratch.data());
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
  return or_when_out_of_memory(0, [&] {
    std::shared_ptr<StoredRows> input =
        StoredRows::make(source_width, source_height, 32);
    std::memcpy(input->bits(), source,
                input->pitch() * static_cast<std::size_t>(source_height));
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
  });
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
    resized = or_when_out_of_memory<std::unique_ptr<PixelStore>>(nullptr, [&] {
      return PixelStore::make_from(resized_content(store, width, height, mode));
    });

  if (!resized) {
    record->clear();  // releases the old store; the number holds no image
    return 0;
  }
  record->width = static_cast<std::int16_t>(width);
  record->height = static_cast<std::int16_t>(height);
  record->store = std::move(resized);  // the new content keeps what it reads
  return 1;
}
