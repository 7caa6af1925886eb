// What the parallel compression offers the tests and benchmarks beyond what
// the PNG writer calls (parallel_deflate.h): the whole stream held in
// memory, and the clock of the last compression.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "codecs/parallel_deflate.h"

// A zlib stream held as consecutive parts (header, blocks, check value),
// so that the blocks need not be copied into one.
struct ZlibStream {
  std::vector<std::vector<unsigned char>> parts;
  std::size_t size() const;
  // Copies bytes [offset, offset + length) of the stream to `out`.
  void copy(std::size_t offset, std::size_t length, unsigned char* out) const;
};

// Compresses the rows of `picture` as deflate_rows_streamed does, into
// `stream` (which is replaced), held whole. False (and `stream` empty) when
// memory runs out or `progress` stopped the work.
bool deflate_rows_parallel(const Stage& picture, ZlibStream& stream,
                           WorkProgress* progress = nullptr);

// When the last deflate_rows_streamed call began compressing its first
// block and handed on its last, for the bench: the serial stretches of a
// save lie before and after them.
struct DeflateSpan {
  std::chrono::steady_clock::time_point first_block_begun;
  std::chrono::steady_clock::time_point last_block_taken;
};
DeflateSpan deflate_last_span();
