// Rows of a resized image: the separable resampler as a stage.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "imaging/pass_loops.h"
#include "imaging/resample_stages.h"

namespace {

using namespace resample_detail;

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
class ResizeStage final : public Stage {
  // The first and the last column of the other row that a column reaches.
  struct Reach {
    int first, last;
  };

 public:
  ResizeStage(StagePtr input, int width, int height, Kernel kernel)
      : Stage(width, height, input->bits_per_pixel()),
        input_(std::move(input)),
        bytes_per_pixel_(bits_per_pixel() / 8),
        vertical_first_(vertical_pass_first(input_->width(), input_->height(),
                                            width, height)) {
    if (!make_weight_table(width, input_->width(), column_weights_, kernel) ||
        !make_weight_table(height, input_->height(), row_weights_, kernel))
      throw std::bad_alloc();
    map_columns();
    measure_column_pieces();
  }

  const char* stage_name() const override {
    const auto area = [](const Stage& rows) {
      return static_cast<std::int64_t>(rows.width()) * rows.height();
    };
    return area(*this) > area(*input_) ? "enlarge" : "reduce";
  }

  ColumnRange visible_columns(int y) const override {
    if (bits_per_pixel() != 32) return Stage::visible_columns(y);
    const Window window = active_window(row_weights_, y);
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
    outputs_reading_.assign(static_cast<std::size_t>(inputs),
                            Reach{outputs, -1});
    inputs_read_by_.resize(static_cast<std::size_t>(outputs));
    for (int x = 0; x < outputs; ++x) {
      const WeightEntry& entry =
          column_weights_.entries[static_cast<std::size_t>(x)];
      inputs_read_by_[static_cast<std::size_t>(x)] =
          Reach{entry.first, entry.last};
      for (int j = std::max(entry.first, 0);
           j <= std::min(entry.last, inputs - 1); ++j) {
        Reach& reach = outputs_reading_[static_cast<std::size_t>(j)];
        reach.first = std::min(reach.first, x);
        reach.last = std::max(reach.last, x);
      }
    }
    widen(outputs_reading_);
    widen(inputs_read_by_);
  }

  // The most input columns that the output columns of one piece read: the
  // horizontal pass makes a row a piece at a time, so that it holds only
  // that many input pixels as lanes.
  void measure_column_pieces() {
    for (int first = 0; first < width(); first += kColumnPiece) {
      const ColumnRange in =
          inputs_read_by({first, std::min(first + kColumnPiece, width())});
      piece_inputs_ = std::max(piece_inputs_, in.end - in.first);
    }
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
        outputs_reading_[static_cast<std::size_t>(in.first)].first,
        outputs_reading_[static_cast<std::size_t>(in.end - 1)].last + 1};
    return out.empty() ? ColumnRange{} : out;
  }

  // The input columns that the windows of the output columns `out` hold.
  ColumnRange inputs_read_by(ColumnRange out) const {
    if (out.empty()) return {};
    return {
        std::max(inputs_read_by_[static_cast<std::size_t>(out.first)].first, 0),
        std::min(
            inputs_read_by_[static_cast<std::size_t>(out.end - 1)].last + 1,
            input_->width())};
  }

  // The columns of the intermediate row made from input row k that any
  // output row may need of it, when the input tells which of its pixels may
  // be visible: every output row whose window holds row k lies within a
  // window's length of it.
  ColumnRange intermediate_bound(int k) const {
    const int reach = row_weights_.capacity;
    ColumnRange visible;
    for (int j = std::max(k - reach, 0);
         j <= std::min(k + reach, input_->height() - 1); ++j)
      visible = hull(visible, input_->visible_columns(j));
    return outputs_reading(visible);
  }

  StagePtr input_;
  int bytes_per_pixel_;
  bool vertical_first_;
  // The horizontal pass's weights (an entry for each output column) and the
  // vertical pass's (an entry for each output row).
  WeightTable column_weights_;
  WeightTable row_weights_;
  // For each input column the output columns whose windows hold it, and for
  // each output column the input columns its window holds, both widened.
  std::vector<Reach> outputs_reading_;
  std::vector<Reach> inputs_read_by_;
  // The output columns of a piece of the horizontal pass (pieces begin at
  // multiples of it), and the most input columns a piece reads.
  static constexpr int kColumnPiece = 1024;
  int piece_inputs_ = 0;
};

// Keeps the window of rows that the vertical pass adds: rows of the input
// (vertical pass first) or the input's rows after the horizontal pass, in a
// ring as long as the longest window, each made once, with the columns made
// of it, while consecutive output rows share it.
class ResizedReader final : public RowReader {
 public:
  explicit ResizedReader(const ResizeStage& resized)
      : resized_(resized),
        input_reader_(resized.input_->reader()),
        slot_count_(static_cast<std::size_t>(resized.row_weights_.capacity)),
        slot_bytes_(resized.vertical_first_ ? resized.input_->row_bytes()
                                            : resized.row_bytes()),
        ring_(slot_count_ * slot_bytes_),
        slot_row_(slot_count_, -1),
        slot_columns_(slot_count_),
        window_rows_(slot_count_),
        scratch_row_(resized.input_->row_bytes()),
        lanes_(4 * static_cast<std::size_t>(resized.piece_inputs_)) {}

  void read(int y, unsigned char* out) override {
    read_part(y, 0, resized_.width(), out);
  }

  void read_part(int y, int first_x, int end_x, unsigned char* out) override {
    const ColumnRange part{first_x, end_x};
    if (part.empty()) return;
    const Window window = active_window(resized_.row_weights_, y);
    const PassLoops& loops = pass_loops();
    const auto q = static_cast<std::size_t>(resized_.bytes_per_pixel_);
    if (!resized_.vertical_first_) {
      const std::size_t offset = static_cast<std::size_t>(first_x) * q;
      for (int t = 0; t < window.taps; ++t)
        window_rows_[static_cast<std::size_t>(t)] =
            intermediate_row(window.first + t, part) + offset;
      loops.vertical_row(window_rows_.data(), window.weights, window.taps,
                         static_cast<std::size_t>(end_x - first_x) * q,
                         out + offset);
      return;
    }
    const ColumnRange in = resized_.inputs_read_by(part);
    const std::size_t offset = static_cast<std::size_t>(in.first) * q;
    for (int t = 0; t < window.taps; ++t)
      window_rows_[static_cast<std::size_t>(t)] =
          input_row(window.first + t, in) + offset;
    loops.vertical_row(window_rows_.data(), window.weights, window.taps,
                       static_cast<std::size_t>(in.end - in.first) * q,
                       scratch_row_.data() + offset);
    horizontal(scratch_row_.data(), out, part);
  }

 private:
  // The ring slot of row k, and whether it holds the columns `need` of it.
  std::size_t slot_of(int k, ColumnRange need, bool& holds) const {
    const std::size_t slot = static_cast<std::size_t>(k) % slot_count_;
    holds = slot_row_[slot] == k && slot_columns_[slot].holds(need);
    return slot;
  }

  // Input row k after the horizontal pass, made at least on `need`.
  const unsigned char* intermediate_row(int k, ColumnRange need) {
    bool holds = false;
    const std::size_t slot = slot_of(k, need, holds);
    unsigned char* row = ring_.data() + slot * slot_bytes_;
    if (holds) return row;
    ColumnRange made = need;
    if (resized_.bits_per_pixel() == 32)
      made = hull(made, resized_.intermediate_bound(k));
    else
      made = with_margin(slot_row_[slot] == k ? hull(made, slot_columns_[slot])
                                              : made);
    const ColumnRange in = resized_.inputs_read_by(made);
    const unsigned char* input = input_reader_->stored_row(k);
    if (input == nullptr) {
      input_reader_->read_part(k, in.first, in.end, scratch_row_.data());
      input = scratch_row_.data();
    }
    horizontal(input, row, made);
    slot_row_[slot] = k;
    slot_columns_[slot] = made;
    return row;
  }

  // The columns an intermediate row of a stage that does not know its
  // visible columns is made on: the rows after it ask for a little more or
  // a little less (the visible part of a circle changes row by row), so it
  // is made with a margin rather than again.
  ColumnRange with_margin(ColumnRange range) const {
    if (range.empty()) return range;
    const int margin = std::max(64, resized_.width() / 32);
    return {std::max(range.first - margin, 0),
            std::min(range.end + margin, resized_.width())};
  }

  // Input row k, read at least on `need`.
  const unsigned char* input_row(int k, ColumnRange need) {
    bool holds = false;
    const std::size_t slot = slot_of(k, need, holds);
    unsigned char* row = ring_.data() + slot * slot_bytes_;
    if (holds) return row;
    input_reader_->read_part(k, need.first, need.end, row);
    slot_row_[slot] = k;
    slot_columns_[slot] = need;
    return row;
  }

  // Output pixels `part` of one row through the horizontal pass, from an
  // input row that holds the input pixels their windows read, a piece of
  // the row at a time (each output pixel is the same sum in any piece).
  void horizontal(const unsigned char* input, unsigned char* out,
                  ColumnRange part) {
    constexpr int piece = ResizeStage::kColumnPiece;
    for (int first = part.first; first < part.end;) {
      const int end = std::min(part.end, (first / piece + 1) * piece);
      horizontal_piece(input, out, {first, end});
      first = end;
    }
  }

  // Output pixels `part`, all within one piece, through the horizontal pass.
  void horizontal_piece(const unsigned char* input, unsigned char* out,
                        ColumnRange part) {
    const ColumnRange in = resized_.inputs_read_by(part);
    // One row each way, so the pitches are never stepped by.
    const HorizontalPass pass{.input = input,
                              .input_width = resized_.input_->width(),
                              .input_pitch = 0,
                              .output = out,
                              .output_width = resized_.width(),
                              .output_pitch = 0,
                              .channels = resized_.bytes_per_pixel_,
                              .table = &resized_.column_weights_,
                              .first_output = part.first,
                              .end_output = part.end,
                              .first_input = in.first,
                              .end_input = in.end};
    pass_loops().horizontal_rows(pass, 0, 1, lanes_.data());
  }

  const ResizeStage& resized_;
  ReaderHandle input_reader_;
  // The ring: slot_count_ rows of slot_bytes_ each, one for each row of the
  // longest window; for each slot the row it holds (-1 for none) and the
  // columns made of it.
  std::size_t slot_count_;
  std::size_t slot_bytes_;
  std::vector<unsigned char> ring_;
  std::vector<int> slot_row_;
  std::vector<ColumnRange> slot_columns_;
  // The rows of the window of the output row being made, in the ring.
  std::vector<const unsigned char*> window_rows_;
  // A row as long as an input row: an input row read in part for the
  // horizontal pass, or the vertical pass's row before it (vertical pass
  // first).
  std::vector<unsigned char> scratch_row_;
  // The input pixels of a piece of the horizontal pass as doubles, four
  // lanes a pixel.
  std::vector<double> lanes_;
};

std::unique_ptr<RowReader> ResizeStage::make_reader() const {
  return std::make_unique<ResizedReader>(*this);
}

}  // namespace

StagePtr make_resized_stage(StagePtr input, int width, int height,
                            Kernel kernel) {
  return std::make_shared<ResizeStage>(std::move(input), width, height, kernel);
}

bool vertical_pass_first(int source_width, int source_height,
                         int destination_width, int destination_height) {
  return static_cast<std::int64_t>(source_width) * destination_height <
         static_cast<std::int64_t>(source_height) * destination_width;
}
