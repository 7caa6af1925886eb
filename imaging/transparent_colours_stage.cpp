#include "imaging/transparent_colours_stage.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "imaging/rows/worker_pool.h"

namespace {

constexpr std::size_t kPixel = 4;

bool visible(const unsigned char* row, int x) {
  return row[static_cast<std::size_t>(x) * kPixel + 3] != 0;
}

void copy_colour(unsigned char* row, int to, int from) {
  std::memcpy(row + static_cast<std::size_t>(to) * kPixel,
              row + static_cast<std::size_t>(from) * kPixel, 3);
}

// Gives the pixels first .. end - 1, all transparent, the colours of the
// visible pixels `left` and `right` beside them (-1 where there is none),
// each pixel the nearer one's, the left one on a tie.
void fill_gap(unsigned char* row, int first, int end, int left, int right) {
  for (int x = first; x < end; ++x) {
    const bool take_left = right < 0 || (left >= 0 && x - left <= right - x);
    copy_colour(row, x, take_left ? left : right);
  }
}

// A transparent row with the colours of a visible row's extension.
void transparent_copy(const unsigned char* extended, std::size_t bytes,
                      unsigned char* out) {
  std::memcpy(out, extended, bytes);
  for (std::size_t k = 3; k < bytes; k += kPixel) out[k] = 0;
}

// Row y of the picture with its alpha as the picture has it and its colours
// as the picture has them wherever alpha may be above 0: the columns the
// picture knows to hold alpha 0 are not made, only given alpha 0, since
// their colours are replaced anyway.
void read_visible_part(RowReader& reader, const Stage& picture, int y,
                       unsigned char* out) {
  ColumnRange visible = picture.visible_columns(y);
  visible.first = std::max(visible.first, 0);
  visible.end = std::min(visible.end, picture.width());
  if (!visible.empty()) reader.read_part(y, visible.first, visible.end, out);
  for (int x = 0; x < picture.width(); ++x)
    if (x < visible.first || x >= visible.end)
      out[static_cast<std::size_t>(x) * kPixel + 3] = 0;
}

class TransparentColoursStage final : public Stage {
 public:
  explicit TransparentColoursStage(StagePtr picture)
      : Stage(picture->width(), picture->height(), 32),
        picture_(std::move(picture)) {}

  const char* stage_name() const override { return "transparent colours"; }

  // Finds the top visible row; the lowest one is found when first needed
  // (see lowest_visible), so that a stage made top first is not read to
  // its end before its first rows are used.
  void find_visible_rows();

 protected:
  std::unique_ptr<RowReader> make_reader() const override;

 private:
  friend class ReplacedReader;
  bool any_visible() const { return highest_ >= 0; }
  // Makes rows from `from` in steps of `step` until one has a visible pixel
  // and keeps that row, extended, in `row`; its index, or -1 when none has.
  int find_from(int from, int step, std::vector<unsigned char>& row);
  // The lowest visible row, when `reader` meets row y without a visible
  // pixel: known once a reader met such a row with no visible row below it.
  // Until then, -1 when a visible row lies below y (y lies between visible
  // rows) and `nearest_below` is set to the first one.
  int lowest_visible(RowReader& reader, int y, int& nearest_below) const;

  StagePtr picture_;
  // Rows are counted bottom-up: highest_ is the top visible row.
  int highest_ = -1;
  std::vector<unsigned char> highest_row_;
  // Found by the first reader that needs them, guarded by lowest_mutex_.
  mutable std::mutex lowest_mutex_;
  mutable std::atomic<bool> lowest_known_{false};
  mutable int lowest_ = 0;
  mutable std::vector<unsigned char> lowest_row_;
};

int TransparentColoursStage::find_from(int from, int step,
                                       std::vector<unsigned char>& row) {
  const std::size_t bytes = row_bytes();
  // As many rows at a time as there are workers: the first visible row of
  // a tall picture may lie far in.
  const std::size_t batch = worker_count();
  std::vector<unsigned char> rows(batch * bytes);
  std::vector<char> found(batch);
  for (int start = from; start >= 0 && start < height();
       start += step * static_cast<int>(batch)) {
    std::fill(found.begin(), found.end(), 0);
    const JobFailure failure;
    const auto read_row = [&](std::size_t k) {
      const int y = start + step * static_cast<int>(k);
      if (y < 0 || y >= height()) return;
      ReaderHandle reader = picture_->reader();
      unsigned char* out = rows.data() + k * bytes;
      read_visible_part(*reader, *picture_, y, out);
      found[k] = extend_visible_colours(out, width()) ? 1 : 0;
    };
    if (!parallel_for(batch, failure.watch(read_row))) failure.raise();
    for (std::size_t k = 0; k < batch; ++k) {
      if (found[k] == 0) continue;
      row.assign(rows.begin() + static_cast<std::ptrdiff_t>(k * bytes),
                 rows.begin() + static_cast<std::ptrdiff_t>((k + 1) * bytes));
      return start + step * static_cast<int>(k);
    }
  }
  return -1;
}

void TransparentColoursStage::find_visible_rows() {
  highest_ = find_from(height() - 1, -1, highest_row_);
}

int TransparentColoursStage::lowest_visible(RowReader& reader, int y,
                                            int& nearest_below) const {
  if (lowest_known_.load(std::memory_order_acquire)) return lowest_;
  const std::lock_guard<std::mutex> lock(lowest_mutex_);
  if (lowest_known_.load(std::memory_order_relaxed)) return lowest_;
  std::vector<unsigned char> row(row_bytes());
  for (int k = y - 1; k >= 0; --k) {
    read_visible_part(reader, *picture_, k, row.data());
    if (extend_visible_colours(row.data(), width())) {
      nearest_below = k;
      return -1;
    }
  }
  // No row below y is visible: the lowest visible row is the first above.
  for (int k = y + 1;; ++k) {
    read_visible_part(reader, *picture_, k, row.data());
    if (extend_visible_colours(row.data(), width())) {
      lowest_ = k;
      lowest_row_ = std::move(row);
      lowest_known_.store(true, std::memory_order_release);
      return lowest_;
    }
  }
}

class ReplacedReader final : public RowReader {
 public:
  explicit ReplacedReader(const TransparentColoursStage& rows)
      : rows_(rows), picture_(rows.picture_->reader()) {}

  void read(int y, unsigned char* out) override {
    const std::size_t bytes = rows_.row_bytes();
    if (!rows_.any_visible()) {
      std::memset(out, 0, bytes);
    } else if (y > rows_.highest_) {
      transparent_copy(rows_.highest_row_.data(), bytes, out);
    } else if (rows_.lowest_known_.load(std::memory_order_acquire) &&
               y < rows_.lowest_) {
      transparent_copy(rows_.lowest_row_.data(), bytes, out);
    } else {
      read_visible_part(*picture_, *rows_.picture_, y, out);
      if (!extend_visible_colours(out, rows_.width())) take_other_row(y, out);
    }
  }

 private:
  // A row without a visible pixel: the lowest visible row's colours below
  // it, else those of the nearest visible row.
  void take_other_row(int y, unsigned char* out) {
    int nearest_below = 0;
    const int lowest = rows_.lowest_visible(*picture_, y, nearest_below);
    if (lowest > y)
      transparent_copy(rows_.lowest_row_.data(), rows_.row_bytes(), out);
    else
      take_nearest_visible_row(y, lowest >= 0 ? lowest : nearest_below, out);
  }

  // A row between visible rows that has none itself: the nearest visible
  // row above or below, the upper one on a tie. Rows `lowest` and highest_
  // are visible, so the search always ends.
  void take_nearest_visible_row(int y, int lowest, unsigned char* out) {
    const std::size_t bytes = rows_.row_bytes();
    other_.resize(bytes);
    for (int d = 1;; ++d) {
      for (const int k : {y + d, y - d}) {
        if (k < lowest || k > rows_.highest_) continue;
        read_visible_part(*picture_, *rows_.picture_, k, other_.data());
        if (extend_visible_colours(other_.data(), rows_.width())) {
          transparent_copy(other_.data(), bytes, out);
          return;
        }
      }
    }
  }

  const TransparentColoursStage& rows_;
  ReaderHandle picture_;
  std::vector<unsigned char> other_;
};

std::unique_ptr<RowReader> TransparentColoursStage::make_reader() const {
  return std::make_unique<ReplacedReader>(*this);
}

}  // namespace

bool extend_visible_colours(unsigned char* row, int width) {
  int left = -1;
  int x = 0;
  while (x < width) {
    if (visible(row, x)) {
      left = x++;
      continue;
    }
    int end = x;
    while (end < width && !visible(row, end)) ++end;
    const int right = end < width ? end : -1;
    if (left < 0 && right < 0) return false;
    fill_gap(row, x, end, left, right);
    x = end;
  }
  return true;
}

StagePtr make_transparent_colours_stage(StagePtr picture) {
  if (!picture || picture->bits_per_pixel() != 32) return nullptr;
  auto rows = std::make_shared<TransparentColoursStage>(std::move(picture));
  rows->find_visible_rows();
  return rows;
}
