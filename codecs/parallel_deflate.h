// The PNG's image data compressed on several threads at once.
//
// The rows as the PNG carries them (per picture row from the top: filter
// byte 0, then R G B or R G B A per pixel) are cut into fixed blocks of
// kDeflateBlockSize bytes. Each block is deflated at level 9 on its own,
// primed with the kDeflateDictionarySize bytes before it, and ends on a byte
// boundary (a sync flush; the last block finishes the stream). Joined behind
// one zlib header and followed by one Adler-32, the blocks are one valid
// zlib stream. The cut does not depend on the number of threads, so neither
// do the bytes. How the threads share the work: parallel_deflate.cpp's top.
#pragma once

#include <cstddef>

#include "imaging/rows/stage.h"
#include "platform/work_progress.h"

inline constexpr std::size_t kDeflateBlockSize = std::size_t{1} << 20;
inline constexpr std::size_t kDeflateDictionarySize = 32768;

// Takes the zlib stream's bytes in order as its blocks are finished. Called
// from the worker pool's threads, one call at a time.
class ZlibSink {
 public:
  virtual ~ZlibSink() = default;
  // The next `length` bytes of the stream; false stops the compression,
  // which then fails.
  virtual bool take(const unsigned char* bytes, std::size_t length) = 0;
};

// Compresses the rows of `picture` into a zlib stream of level 9 over the
// PNG's unfiltered row data, handed to `sink` as it is made: the header with
// the first block, each block as soon as it and every block before it are
// finished, the Adler-32 after the last. Runs on the worker pool: each block
// makes the rows it covers (and the ones its dictionary reaches back into)
// with a reader of its own, so the rows are made and compressed at once,
// block by block. A block finished early waits for the ones before it, and
// no block starts more than a few blocks (about one for each worker) after
// the oldest unfinished one, so the blocks held at a time stay few.
// `progress`, when given, is told the picture rows that the finished blocks
// cover, of all rows (the whole once every block is done), and may stop the
// work. False when memory ran out, the sink refused its bytes or `progress`
// stopped the work; the sink may then have had part of the stream.
bool deflate_rows_streamed(const Stage& picture, ZlibSink& sink,
                           WorkProgress* progress = nullptr);
