// The rows of a picture read the ways the conversion reads them: in one
// pass by one reader, top row first, and in the worker pool's bands on its
// threads, in the order of their tasks (see TaskOrder), each band reading a
// few rows of the band above it first, as the windows of the stages above
// a decoder do. A reading keeps a digest of every row it read and how it
// ended, so that two readings can be compared without holding the rows.
// No test framework here: the fuzz targets use it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/rows/stage.h"

struct RowReading {
  enum class End { whole, unreadable, short_of_memory };
  End end = End::whole;
  // By row as the stage counts them (0 at the bottom): whether it was read,
  // and its digest.
  std::vector<char> read;
  std::vector<std::uint64_t> digests;
  // The rows above each band read by that band's task, top first, by band.
  std::vector<std::vector<std::uint64_t>> overlaps;
  std::vector<int> overlap_tops;  // the top row of each band's overlap
  std::size_t rows_wanted = 0;    // the rows it was to read

  std::size_t rows_read() const;
};

// Every row, top first, by one reader on the calling thread.
RowReading read_in_one_pass(const Stage& stage);

// Every row in bands of the worker pool, several at a time when it has
// several threads.
RowReading read_in_bands(const Stage& stage);

// The top `count` rows once more, by a new reader: a decoder that has gone
// past them starts again from its file's start.
RowReading read_top_again(const Stage& stage, int count);

// What two readings of the same picture disagree in, empty when nothing:
// how they ended (unless one ran short of memory), a row both read, the
// rows a band read above its own. A reading that ended whole has read
// every row it was to read.
std::string disagreement(const RowReading& a, const RowReading& b);
