// The PNG's image data compressed on several threads at once.
//
// The rows as the PNG carries them (per picture row from the top: filter
// byte 0, then R G B or R G B A per pixel) are cut into fixed blocks of
// kDeflateBlockSize bytes. Each block is deflated at level 9 on its own,
// primed with the kDeflateDictionarySize bytes before it, and ends on a byte
// boundary (a sync flush; the last block finishes the stream). Joined behind
// one zlib header and followed by one Adler-32, the blocks are one valid
// zlib stream. The cut does not depend on the number of threads, so neither
// do the bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "imaging/rows/stage.h"
#include "platform/work_progress.h"

inline constexpr std::size_t kDeflateBlockSize = std::size_t{1} << 20;
inline constexpr std::size_t kDeflateDictionarySize = 32768;
// A zlib stream held as consecutive parts (header, blocks, check value),
// so that the blocks need not be copied into one.
struct ZlibStream {
  std::vector<std::vector<unsigned char>> parts;
  std::size_t size() const;
  // Copies bytes [offset, offset + length) of the stream to `out`.
  void copy(std::size_t offset, std::size_t length, unsigned char* out) const;
};

// Takes the zlib stream's bytes in order as its blocks are finished. Called
// from the worker pool's threads, one call at a time.
class ZlibSink {
 public:
  virtual ~ZlibSink() = default;
  // The next `length` bytes of the stream; false stops the compression,
  // which then fails.
  virtual bool take(const unsigned char* bytes, std::size_t length) = 0;
};

// Compresses the rows of `picture` as deflate_rows_parallel does and hands
// the stream to `sink` as it is made: the header with the first block, each
// block as soon as it and every block before it are finished, the Adler-32
// after the last. A block finished early waits for the ones before it, and
// no block starts more than a few blocks (about one for each worker) after
// the oldest unfinished one, so the blocks held at a time stay few. False
// when memory ran out, the sink refused its bytes or `progress` stopped the
// work; the sink may then have had part of the stream.
bool deflate_rows_streamed(const Stage& picture, ZlibSink& sink,
                           WorkProgress* progress = nullptr);

// When the last deflate_rows_streamed call began compressing its first
// block and handed on its last, for the bench: the serial stretches of a
// save lie before and after them.
struct DeflateSpan {
  std::chrono::steady_clock::time_point first_block_begun;
  std::chrono::steady_clock::time_point last_block_taken;
};
DeflateSpan deflate_last_span();

// Compresses the rows of `picture` into `stream` (which is replaced): a
// zlib stream of level 9 over the PNG's unfiltered row data. Runs on the
// worker pool: each block makes the rows it covers (and the ones its
// dictionary reaches back into) with a reader of its own, so the rows are
// made and compressed at once, block by block, and no more of the picture
// exists at a time than the blocks being compressed. False (and `stream`
// empty) when memory runs out.
// `progress`, when given, is told the picture rows that the finished blocks
// cover, of all rows (the whole once every block is done), and may stop the
// work: the result is then false too.
bool deflate_rows_parallel(const Stage& picture, ZlibStream& stream,
                           WorkProgress* progress = nullptr);
