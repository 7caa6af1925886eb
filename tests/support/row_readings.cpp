#include "tests/support/row_readings.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <new>
#include <string_view>

#include "imaging/rows/task_order.h"
#include "imaging/rows/worker_pool.h"

namespace {

// Rows a band reads above its own: the reach of a few stages' windows.
constexpr int kBandOverlap = 3;

std::uint64_t digest(const std::vector<unsigned char>& row) {
  return std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(row.data()), row.size()));
}

RowReading empty_reading(const Stage& stage) {
  RowReading reading;
  const auto rows = static_cast<std::size_t>(stage.height());
  reading.read.assign(rows, 0);
  reading.digests.assign(rows, 0);
  reading.rows_wanted = rows;
  return reading;
}

// Runs `read`, noting in `end` how it ended when it did not end whole: the
// first note stays.
template <class Read>
void noting_the_end(std::atomic<int>& end, const Read& read) {
  int ended = static_cast<int>(RowReading::End::whole);
  try {
    read();
    return;
  } catch (const RowsUnreadable&) {
    ended = static_cast<int>(RowReading::End::unreadable);
  } catch (const std::bad_alloc&) {
    ended = static_cast<int>(RowReading::End::short_of_memory);
  }
  int expected = static_cast<int>(RowReading::End::whole);
  end.compare_exchange_strong(expected, ended);
}

// Reads rows top_first .. top_end - 1 (counted from the top) with `reader`,
// giving each row's index (from the bottom) and digest to `keep`.
template <class Keep>
void read_rows(const Stage& stage, RowReader& reader, int top_first,
               int top_end, const Keep& keep) {
  std::vector<unsigned char> row(stage.row_bytes());
  for (int top = top_first; top < top_end; ++top) {
    const int y = stage.height() - 1 - top;
    reader.read(y, row.data());
    keep(y, digest(row));
  }
}

}  // namespace

std::size_t RowReading::rows_read() const {
  return static_cast<std::size_t>(std::count(read.begin(), read.end(), 1));
}

RowReading read_in_one_pass(const Stage& stage) {
  RowReading reading = empty_reading(stage);
  std::atomic<int> end{static_cast<int>(RowReading::End::whole)};
  noting_the_end(end, [&] {
    ReaderHandle reader = stage.reader();
    read_rows(stage, *reader, 0, stage.height(), [&](int y, std::uint64_t d) {
      reading.read[static_cast<std::size_t>(y)] = 1;
      reading.digests[static_cast<std::size_t>(y)] = d;
    });
  });
  reading.end = static_cast<RowReading::End>(end.load());
  return reading;
}

RowReading read_top_again(const Stage& stage, int count) {
  RowReading reading = empty_reading(stage);
  const int rows = std::clamp(count, 0, stage.height());
  reading.rows_wanted = static_cast<std::size_t>(rows);
  std::atomic<int> end{static_cast<int>(RowReading::End::whole)};
  noting_the_end(end, [&] {
    ReaderHandle reader = stage.reader();
    read_rows(stage, *reader, 0, rows, [&](int y, std::uint64_t d) {
      reading.read[static_cast<std::size_t>(y)] = 1;
      reading.digests[static_cast<std::size_t>(y)] = d;
    });
  });
  reading.end = static_cast<RowReading::End>(end.load());
  return reading;
}

RowReading read_in_bands(const Stage& stage) {
  RowReading reading = empty_reading(stage);
  const int height = stage.height();
  const std::size_t bands = std::min<std::size_t>(
      static_cast<std::size_t>(height), 4 * worker_count());
  const auto top_of = [&](std::size_t band) {
    return static_cast<int>(static_cast<std::size_t>(height) * band / bands);
  };
  reading.overlaps.resize(bands);
  reading.overlap_tops.resize(bands);
  std::atomic<int> end{static_cast<int>(RowReading::End::whole)};
  noting_the_end(end, [&] {
    TaskOrder order(bands);
    const bool ran = parallel_for(bands, [&](std::size_t band) {
      order.wait_for_turn(band, worker_count() + 2);
      const TaskOrder::Running running(order, band);
      noting_the_end(end, [&] {
        const int top = top_of(band);
        const int above = std::max(0, top - kBandOverlap);
        reading.overlap_tops[band] = above;
        ReaderHandle reader = stage.reader();
        read_rows(stage, *reader, above, top, [&](int, std::uint64_t d) {
          reading.overlaps[band].push_back(d);
        });
        read_rows(stage, *reader, top, top_of(band + 1),
                  [&](int y, std::uint64_t d) {
                    reading.read[static_cast<std::size_t>(y)] = 1;
                    reading.digests[static_cast<std::size_t>(y)] = d;
                  });
      });
    });
    // A task that met an end noted it; a job that could not finish its
    // stages failed in rows no task read.
    if (ran && !order.finish_stages()) {
      int expected = static_cast<int>(RowReading::End::whole);
      end.compare_exchange_strong(
          expected, static_cast<int>(RowReading::End::unreadable));
    }
  });
  reading.end = static_cast<RowReading::End>(end.load());
  return reading;
}

std::string disagreement(const RowReading& a, const RowReading& b) {
  const auto name = [](RowReading::End end) {
    switch (end) {
      case RowReading::End::whole:
        return "whole";
      case RowReading::End::unreadable:
        return "unreadable";
      case RowReading::End::short_of_memory:
        return "short of memory";
    }
    return "?";
  };
  const bool short_of_memory = a.end == RowReading::End::short_of_memory ||
                               b.end == RowReading::End::short_of_memory;
  if (a.end != b.end && !short_of_memory)
    return std::string("one reading ended ") + name(a.end) + ", the other " +
           name(b.end);
  if (a.read.size() != b.read.size()) return "readings of different heights";
  for (const RowReading* reading : {&a, &b})
    if (reading->end == RowReading::End::whole &&
        reading->rows_read() != reading->rows_wanted)
      return "a whole reading left rows unread";
  for (std::size_t y = 0; y < a.read.size(); ++y)
    if (a.read[y] && b.read[y] && a.digests[y] != b.digests[y])
      return "row " + std::to_string(y) + " differs";
  // A band's rows above its own, where the other reading read them too.
  for (const RowReading* banded : {&a, &b}) {
    const RowReading& other = banded == &a ? b : a;
    const auto height = static_cast<int>(banded->read.size());
    for (std::size_t band = 0; band < banded->overlaps.size(); ++band)
      for (std::size_t i = 0; i < banded->overlaps[band].size(); ++i) {
        const auto y = static_cast<std::size_t>(
            height - 1 - banded->overlap_tops[band] - static_cast<int>(i));
        if (other.read[y] && other.digests[y] != banded->overlaps[band][i])
          return "row " + std::to_string(y) + " differs where band " +
                 std::to_string(band) + " reads it again";
      }
  }
  return "";
}
