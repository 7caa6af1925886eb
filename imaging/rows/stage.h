// Pixel rows made when they are asked for. Memory is taken as the core
// takes it (see out_of_memory.h): what cannot be had throws std::bad_alloc.
//
// A stage is one step of making rows: each image's rows come from a stage,
// which makes each of its rows from rows of the stage before it (an
// enlarged picture from two rows of the picture, a canvas row from its base
// row and the shapes recorded on it, a reduced row from its window of
// canvas rows), or gives rows that already lie in memory, a stored block of
// pixels among them (memory_stage.h). Nothing but the stored blocks holds a
// whole image; a stage's memory is a few rows for each thread that reads
// it. Every maker of a stage is named make_..._stage.
//
// Rows are counted as they lie in a stored block: row 0 is the bottom row
// of the picture. A row is `row_bytes()` bytes of pixels (B G R or B G R A);
// the padding of a 24-bit stored row is not part of it.
//
// A stage never changes once it is shared: an image that is changed after
// another stage was built on it gets a new stage of its own (see Image), so
// every stage sees the pixels as they were when it was made.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "imaging/rows/worker_pool.h"
#include "platform/out_of_memory.h"

class Stage;

// A reader whose stage cannot make its rows at all (a decoder that met
// damage in its file) throws RowsUnreadable (see out_of_memory.h): the face
// of the procedure catches it and reports the failure, its cause kept; the
// stage itself keeps what happened, for the caller to ask.

// The failure of a job of the worker pool, which keeps no exception of its
// tasks: a task made with watch() marks it when it meets rows that cannot
// be made, so that the job's failure goes on as what it was, RowsUnreadable,
// and not as a shortage.
class JobFailure {
 public:
  template <class Task>
  auto watch(const Task& task) const {
    return [this, &task](auto&&... arguments) {
      try {
        task(arguments...);
      } catch (const RowsUnreadable&) {
        unreadable_.store(true, std::memory_order_relaxed);
        throw;
      }
    };
  }

  // Throws RowsUnreadable where a task met such rows, else std::bad_alloc.
  [[noreturn]] void raise() const {
    if (unreadable_.load(std::memory_order_relaxed)) throw RowsUnreadable();
    throw std::bad_alloc();
  }

 private:
  mutable std::atomic<bool> unreadable_{false};
};

// Columns first .. end - 1 of a row.
struct ColumnRange {
  int first = 0;
  int end = 0;
  bool empty() const { return first >= end; }
  bool holds(ColumnRange other) const {
    return other.empty() || (first <= other.first && other.end <= end);
  }
};

// The smallest range holding both.
inline ColumnRange hull(ColumnRange a, ColumnRange b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {a.first < b.first ? a.first : b.first, a.end > b.end ? a.end : b.end};
}

// Makes rows of one stage for one thread at a time. Rows asked for in
// order, upward or downward, are the cheapest: a reader keeps the rows of
// the stage before it that the next row shares with this one.
class RowReader {
 public:
  virtual ~RowReader() = default;
  // Writes row y's row_bytes() bytes to `out`.
  virtual void read(int y, unsigned char* out) = 0;
  // Writes the pixels first_x .. end_x - 1 of row y to their places in
  // `out`, a whole row's buffer; what the other pixels of `out` get is not
  // fixed. A reader that cannot make part of a row makes all of it.
  virtual void read_part(int y, int /*first_x*/, int /*end_x*/,
                         unsigned char* out) {
    read(y, out);
  }
  // Row y where it already lies in memory, valid until the next call on this
  // reader; null when the row must be made with read().
  virtual const unsigned char* stored_row(int /*y*/) { return nullptr; }
};

// Hands a reader back to its stage's spare readers when it goes.
struct ReaderReturn {
  std::shared_ptr<const Stage> stage;
  void operator()(RowReader* reader) const;
};
using ReaderHandle = std::unique_ptr<RowReader, ReaderReturn>;

class Stage : public std::enable_shared_from_this<Stage> {
 public:
  Stage(int width, int height, int bits_per_pixel);
  virtual ~Stage() = default;
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  int bits_per_pixel() const { return bits_per_pixel_; }
  std::size_t row_bytes() const { return row_bytes_; }

  // The name its readers' time is counted under (see row_timing.h).
  virtual const char* stage_name() const = 0;

  // The columns of row y of a 32-bit stage outside which every pixel has
  // alpha 0 (none may be visible there): the whole row unless the stage
  // knows better.
  virtual ColumnRange visible_columns(int /*y*/) const { return {0, width_}; }

  // True for a stage that makes its rows in one order, from the top row
  // down (a decoder): read far out of that order it must start again, so
  // a reader of all its rows reads them top first.
  virtual bool top_down_only() const { return false; }

  // A reader for the calling thread: a spare one, or a new one.
  ReaderHandle reader() const;
  // Makes readers until `count` are spare, so that the memory the rows will
  // need is taken now.
  void reserve_readers(std::size_t count) const;

 protected:
  // A new reader.
  virtual std::unique_ptr<RowReader> make_reader() const = 0;

 private:
  friend struct ReaderReturn;
  // make_reader(), wrapped by the row timing when one is set.
  std::unique_ptr<RowReader> new_reader() const;
  void give_back(RowReader* reader) const;

  int width_;
  int height_;
  int bits_per_pixel_;
  std::size_t row_bytes_;
  mutable std::mutex spare_mutex_;
  mutable std::vector<std::unique_ptr<RowReader>> spare_;
};

using StagePtr = std::shared_ptr<const Stage>;

// Runs make(reader, first_row, end_row) over rows [0, rows) cut into bands
// of the worker pool (see row_bands), each band with a reader of `stage`.
// False when a band ran out of memory (its task threw).
template <class Make>
bool read_in_bands(const Stage& stage, std::size_t rows, std::size_t row_bytes,
                   const Make& make) {
  return row_bands(rows, row_bytes, [&](std::size_t first, std::size_t end) {
    ReaderHandle reader = stage.reader();
    make(*reader, first, end);
  });
}
