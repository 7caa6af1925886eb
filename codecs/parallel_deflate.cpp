// Parallel level-9 deflate of the PNG's rows. This is where the rows of a
// conversion are made, and the one place that tells how its threads work
// together: the blocks, the order window, the finish, the locks, and who
// waits for whom. (Every step before the save only builds stages; the few
// jobs they run, a stored stage filled in bands and the transparent
// colours' search for the first and last visible rows, are plain
// parallel_for jobs outside any order.)
//
// The blocks. The PNG's row data (per row from the top: filter byte 0, then
// R G B (A)) is cut into fixed blocks of kDeflateBlockSize bytes; block k
// is primed with the kDeflateDictionarySize bytes before it and ends with a
// sync flush (the last with Z_FINISH), so the cut, and every byte, is the
// same for any number of threads. Block k is index k of one parallel_for
// job on the worker pool (imaging/rows/worker_pool.h): the pool's threads
// and the saving thread take the indices in rising order from one counter,
// so a block starts only after every block before it has started. A block
// makes the rows it covers, and those its dictionary reaches back into,
// with readers of its own (PngRows, through the
// transparent colours, reduce, canvas and enlarge stages down to the
// JPEG's), so the rows are made and deflated at once and no stage holds a
// whole image.
//
// The order window. Only the JPEG's stage cannot make rows in any order:
// libjpeg decodes top down, into a ring of rows (JpegStage,
// codecs/jpeg_reader.cpp). Each block runs inside a TaskOrder::Running
// scope (imaging/rows/task_order.h), through which the ring learns which
// block the calling thread reads for and which block is the oldest
// unfinished one, and keeps the rows that one may still read. Before it
// starts, a block waits (TaskOrder::wait_for_turn) until it is fewer than
// block_window(), the worker count plus two, after the oldest unfinished
// block: that bounds both the rows the ring holds and the finished blocks
// that wait to be written.
//
// The finish. A finished block goes to InOrderBlocks::finish, which hands
// to the sink every finished block that follows those handed on, in order:
// the zlib header before the first, the combined Adler-32 after the last.
// The sink (IdatChunks, codecs/png_writer.cpp) writes them as IDAT chunks
// into the new file, which has no name yet. When the job is done, the
// saving thread calls TaskOrder::finish_stages: the JPEG's stage decodes
// the rows no block read, because libjpeg may meet a fault of the file
// only at its end; such a fault fails the save although every block was
// written, and the file never gets its name. A block that fails, a sink
// that refuses its bytes or a shortage (std::bad_alloc, which the pool
// turns into the job's false) marks the blocks failed, and the blocks that
// start after it return at once.
//
// The locks:
// - InOrderBlocks::mutex_: the blocks' done marks, the next block to hand
//   on and the Adler-32; the sink's writes are made under it, one at a time.
// - JpegStage' decoder_mutex_, then its ring_mutex_ (always in that order):
//   the first while libjpeg decodes one band of rows into the ring, the
//   second while the ring is read or changed, so that the rows it already
//   holds are copied while a band is decoded.
// - TaskOrder::mutex_: the finished marks and the oldest unfinished block;
//   the ring asks for them under ring_mutex_, and nothing is locked under it.
// - The transparent colours' lowest_mutex_: held by the first reader that
//   needs the lowest visible row while it reads the rows below for it,
//   through the stages below (so the decoder's locks are taken under it).
// - A stage's spare readers (Stage::reader) and the noted cause of a
//   failure (platform/common/causes.cpp): taken under any of the above,
//   nothing under them.
// - The pool's: one held by the saving thread for the whole job, one while
//   a job is handed out and its threads report back.
//
// Who waits for whom:
// - A block too far ahead waits for the oldest unfinished block. That one
//   has been taken (the indices go out in order), never waits for its turn,
//   and what else it may wait for (below) waits for no block's turn, so
//   the wait ends.
// - A block that needs a row not decoded yet waits for the decoder's lock,
//   that is, for the block decoding a band. Decoding waits for no block:
//   where the ring has no row to spare, it grows instead.
// - A block that finishes while another hands blocks to the sink waits for
//   that write.
// - A block that needs the lowest visible row while another looks for it
//   waits for that one, which waits only as above.
// - The saving thread runs blocks too; before each it takes, and every
//   40 ms while it waits for the pool's threads to leave the job, it tells
//   the progress window the rows done (RowsDone) and asks whether to go
//   on. After a Cancel no further block starts, the running ones end, and
//   the save fails with no file left.
// - A job started inside a block runs on that block's thread alone, so no
//   block ever waits for the pool.
#include "codecs/parallel_deflate.h"
#include "codecs/parallel_deflate_testing.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "imaging/rows/row_timing.h"
#include "imaging/rows/task_order.h"
#include "imaging/rows/worker_pool.h"
#include "platform/out_of_memory.h"

namespace {

// The zlib header for deflate with a 32 KiB window at the highest level:
// CMF 0x78, FLG 0xDA (level 3 of 0..3, no preset dictionary, check bits).
constexpr unsigned char kZlibHeader[2] = {0x78, 0xDA};
constexpr int kLevel = Z_BEST_COMPRESSION;
constexpr int kWindowBits = 15;
constexpr int kMemoryLevel = 8;

// Serialised channel c of a pixel is stored byte kStoredChannel[c]:
// B G R (A) becomes R G B (A).
constexpr std::size_t kStoredChannel[4] = {2, 1, 0, 3};

// The PNG's serialised rows (per picture row from the top: filter byte 0,
// then the pixels as R G B (A)), made on demand by one thread from the
// picture's rows.
class PngRows {
 public:
  PngRows(RowReader& reader, const Stage& picture)
      : reader_(reader),
        height_(static_cast<std::size_t>(picture.height())),
        bytes_per_pixel_(
            static_cast<std::size_t>(picture.bits_per_pixel() / 8)),
        row_bytes_(1 + picture.row_bytes()),
        pixels_(picture.row_bytes()) {}

  static std::size_t size_of(const Stage& picture) {
    return (1 + picture.row_bytes()) *
           static_cast<std::size_t>(picture.height());
  }

  // Writes the serialised bytes [offset, offset + length) to `out`.
  void copy(std::size_t offset, std::size_t length, unsigned char* out) {
    while (length > 0) {
      const std::size_t row = offset / row_bytes_;
      const std::size_t column = offset % row_bytes_;
      const std::size_t part = std::min(length, row_bytes_ - column);
      copy_row_part(row, column, column + part, out);
      offset += part;
      out += part;
      length -= part;
    }
  }

  std::size_t row_bytes() const { return row_bytes_; }

 private:
  // The stored bytes of picture row `row` (counted from the top), made once
  // however many parts of it are copied.
  const unsigned char* stored_row(std::size_t row) {
    if (row == current_) return current_row_;
    const int y = static_cast<int>(height_ - 1 - row);
    current_row_ = reader_.stored_row(y);
    if (current_row_ == nullptr) {
      reader_.read(y, pixels_.data());
      current_row_ = pixels_.data();
    }
    current_ = row;
    return current_row_;
  }

  // Serialised byte `k` of a row's pixel data (after the filter byte).
  unsigned char pixel_byte(const unsigned char* source, std::size_t k) const {
    const std::size_t channel = k % bytes_per_pixel_;
    return source[k - channel + kStoredChannel[channel]];
  }

  // Columns [begin, end) of one serialised row; column 0 is the filter byte.
  void copy_row_part(std::size_t row, std::size_t begin, std::size_t end,
                     unsigned char* out) {
    if (begin == 0) {
      *out++ = 0;
      begin = 1;
    }
    if (begin >= end) return;
    const unsigned char* source = stored_row(row);
    std::size_t k = begin - 1;
    const std::size_t stop = end - 1;
    // A pixel cut by the start of the range, whole pixels, a pixel cut by
    // its end.
    for (; k < stop && k % bytes_per_pixel_ != 0; ++k)
      *out++ = pixel_byte(source, k);
    if (bytes_per_pixel_ == 4) {
      for (; k + 4 <= stop; k += 4, out += 4) {
        out[0] = source[k + 2];
        out[1] = source[k + 1];
        out[2] = source[k];
        out[3] = source[k + 3];
      }
    } else {
      for (; k + 3 <= stop; k += 3, out += 3) {
        out[0] = source[k + 2];
        out[1] = source[k + 1];
        out[2] = source[k];
      }
    }
    for (; k < stop; ++k) *out++ = pixel_byte(source, k);
  }

  RowReader& reader_;
  std::size_t height_;
  std::size_t bytes_per_pixel_;
  std::size_t row_bytes_;
  std::vector<unsigned char> pixels_;
  std::size_t current_ = static_cast<std::size_t>(-1);
  const unsigned char* current_row_ = nullptr;
};

// A raw deflate stream (no zlib header or trailer) at level 9.
class RawDeflater {
 public:
  RawDeflater() {
    ready_ = deflateInit2(&stream_, kLevel, Z_DEFLATED, -kWindowBits,
                          kMemoryLevel, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~RawDeflater() {
    if (ready_) deflateEnd(&stream_);
  }
  RawDeflater(const RawDeflater&) = delete;
  RawDeflater& operator=(const RawDeflater&) = delete;

  bool ready() const { return ready_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

constexpr std::size_t kFirstOutputBytes = std::size_t{1} << 17;

struct CompressedBlock {
  std::vector<unsigned char> bytes;
  uLong adler = 0;
  std::size_t length = 0;  // of the uncompressed block
  bool done = false;
};

// Feeds `length` serialised bytes from `offset` on to the deflater in
// pieces of about a row, the last with `flush`, and adds them to the
// block's Adler-32. zlib's output does not depend on how its input is cut.
bool deflate_range(PngRows& rows, RawDeflater& deflater, std::size_t offset,
                   std::size_t length, int flush, CompressedBlock& block) {
  std::vector<unsigned char> piece(std::min(length, rows.row_bytes()));
  std::vector<unsigned char>& out = block.bytes;
  z_stream& z = deflater.stream();
  std::size_t produced = 0;
  // Grown as the output needs: a block compresses to a fraction of its
  // size, and every byte reserved here is touched.
  out.resize(std::min<std::size_t>(
      deflateBound(&z, static_cast<uLong>(length)) + 64, kFirstOutputBytes));
  while (length > 0 || flush != Z_NO_FLUSH) {
    const std::size_t part = std::min(length, piece.size());
    rows.copy(offset, part, piece.data());
    if (part > 0)
      block.adler = adler32(block.adler, piece.data(), static_cast<uInt>(part));
    offset += part;
    length -= part;
    const int piece_flush = length == 0 ? flush : Z_NO_FLUSH;
    z.next_in = piece.data();
    z.avail_in = static_cast<uInt>(part);
    for (;;) {
      if (produced == out.size()) out.resize(out.size() * 2);
      z.next_out = out.data() + produced;
      z.avail_out = static_cast<uInt>(out.size() - produced);
      const int result = deflate(&z, piece_flush);
      produced = out.size() - z.avail_out;
      if (result == Z_STREAM_ERROR) return false;
      const bool complete = piece_flush == Z_FINISH
                                ? result == Z_STREAM_END
                                : z.avail_in == 0 && z.avail_out != 0;
      if (complete) break;
    }
    if (piece_flush != Z_NO_FLUSH) break;
  }
  out.resize(produced);
  out.shrink_to_fit();
  return true;
}

// Compresses block `index` of `count` of the picture's serialised rows.
// Throws std::bad_alloc when memory runs out.
bool compress_block(const Stage& picture, std::size_t index, std::size_t count,
                    CompressedBlock& block) {
  const TimedWork timed("compression");
  ReaderHandle reader = picture.reader();
  PngRows rows(*reader, picture);
  const std::size_t start = index * kDeflateBlockSize;
  const std::size_t length =
      std::min(kDeflateBlockSize, PngRows::size_of(picture) - start);
  const std::size_t dictionary = std::min(start, kDeflateDictionarySize);

  RawDeflater deflater;
  if (!deflater.ready()) return false;
  if (dictionary > 0) {
    std::vector<unsigned char> window(dictionary);
    rows.copy(start - dictionary, dictionary, window.data());
    if (deflateSetDictionary(&deflater.stream(), window.data(),
                             static_cast<uInt>(dictionary)) != Z_OK)
      return false;
  }
  block.adler = adler32(0, nullptr, 0);
  block.length = length;
  const int flush = index + 1 == count ? Z_FINISH : Z_SYNC_FLUSH;
  return deflate_range(rows, deflater, start, length, flush, block);
}

// Tells `progress` the picture rows that the finished blocks' bytes cover.
class RowsDone {
 public:
  RowsDone(const Stage& picture, WorkProgress& progress)
      : row_bytes_(1 + picture.row_bytes()),
        rows_(static_cast<std::size_t>(picture.height())),
        progress_(progress) {}

  void add(std::size_t block_bytes) {
    bytes_.fetch_add(block_bytes, std::memory_order_relaxed);
  }
  bool report() const {
    return progress_.report(bytes_.load(std::memory_order_relaxed) / row_bytes_,
                            rows_);
  }
  bool report_whole() const { return progress_.report(rows_, rows_); }

 private:
  std::size_t row_bytes_;
  std::size_t rows_;
  WorkProgress& progress_;
  std::atomic<std::size_t> bytes_{0};
};

using SpanClock = std::chrono::steady_clock;
std::atomic<SpanClock::rep> g_first_block_begun{0};
std::atomic<SpanClock::rep> g_last_block_taken{0};

// The blocks finished and not yet handed on, and the sink they go to in
// order. finish() is called by the task that finished a block.
class InOrderBlocks {
 public:
  InOrderBlocks(std::size_t count, ZlibSink& sink)
      : blocks_(count), sink_(sink) {}

  CompressedBlock& block(std::size_t index) { return blocks_[index]; }
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  void fail() { failed_.store(true, std::memory_order_relaxed); }
  bool all_taken() const { return next_ == blocks_.size(); }

  // Hands on every finished block that follows the ones handed on, and
  // after the last one the check value.
  void finish(std::size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_[index].done = true;
    try {
      while (!failed() && next_ < blocks_.size() && blocks_[next_].done) {
        if (!take(blocks_[next_])) fail();
        ++next_;
      }
    } catch (...) {
      // The sink ran out of memory: nothing more goes to it.
      fail();
      throw;
    }
  }

 private:
  bool take(CompressedBlock& block) {
    if (next_ == 0 && !sink_.take(kZlibHeader, sizeof kZlibHeader))
      return false;
    adler_ = adler32_combine(adler_, block.adler,
                             static_cast<z_off_t>(block.length));
    const bool taken = sink_.take(block.bytes.data(), block.bytes.size());
    std::vector<unsigned char>().swap(block.bytes);
    if (!taken || next_ + 1 < blocks_.size()) return taken;
    g_last_block_taken.store(SpanClock::now().time_since_epoch().count(),
                             std::memory_order_relaxed);
    unsigned char check[4];
    for (int k = 0; k < 4; ++k)
      check[k] = static_cast<unsigned char>(adler_ >> (24 - 8 * k));
    return sink_.take(check, sizeof check);
  }

  std::vector<CompressedBlock> blocks_;
  ZlibSink& sink_;
  std::mutex mutex_;
  std::size_t next_ = 0;
  uLong adler_ = adler32(0, nullptr, 0);
  std::atomic<bool> failed_{false};
};

// How many blocks past the oldest unfinished one may be under way: one for
// each worker and two more, so that a worker that finishes early finds
// work while the oldest is still being compressed.
std::size_t block_window() { return worker_count() + 2; }

// Compresses block `index` of `order` and hands it on in order.
void compress_in_order(const Stage& picture, TaskOrder& order,
                       InOrderBlocks& blocks, std::size_t index) {
  order.wait_for_turn(index, block_window());
  const TaskOrder::Running running(order, index);
  if (blocks.failed()) return;
  CompressedBlock& block = blocks.block(index);
  if (index == 0)
    g_first_block_begun.store(SpanClock::now().time_since_epoch().count(),
                              std::memory_order_relaxed);
  bool compressed = false;
  try {
    compressed = compress_block(picture, index, order.count(), block);
  } catch (...) {
    blocks.fail();
    throw;
  }
  if (compressed)
    blocks.finish(index);
  else
    blocks.fail();
}

// Compresses every block on the worker pool, reporting to `progress` when
// there is one. False when a block failed or the work was stopped.
bool compress_blocks(const Stage& picture, InOrderBlocks& blocks,
                     std::size_t count, WorkProgress* progress) {
  TaskOrder order(count);
  const auto compress = [&](std::size_t index) {
    compress_in_order(picture, order, blocks, index);
  };
  // The sources that hold back a fault until their last row are finished
  // once every block is done.
  if (progress == nullptr)
    return parallel_for(count, compress) && order.finish_stages();
  RowsDone rows(picture, *progress);
  const bool ran = parallel_for_watched(
      count,
      [&](std::size_t index) {
        compress(index);
        rows.add(blocks.block(index).length);
      },
      [&] { return rows.report(); });
  return ran && order.finish_stages() && rows.report_whole();
}

// Keeps the stream as its parts: the header, each block's bytes and the
// check value.
class StreamParts final : public ZlibSink {
 public:
  explicit StreamParts(ZlibStream& stream) : stream_(stream) {}
  bool take(const unsigned char* bytes, std::size_t length) override {
    stream_.parts.emplace_back(bytes, bytes + length);
    return true;
  }

 private:
  ZlibStream& stream_;
};

}  // namespace

bool deflate_rows_streamed(const Stage& picture, ZlibSink& sink,
                           WorkProgress* progress) {
  const std::size_t size = PngRows::size_of(picture);
  // An empty picture still needs one (empty, final) block.
  const std::size_t count = std::max<std::size_t>(
      1, (size + kDeflateBlockSize - 1) / kDeflateBlockSize);
  return or_when_out_of_memory(false, [&] {
    InOrderBlocks blocks(count, sink);
    const bool ran = compress_blocks(picture, blocks, count, progress);
    return ran && !blocks.failed() && blocks.all_taken();
  });
}

DeflateSpan deflate_last_span() {
  const auto at = [](const std::atomic<SpanClock::rep>& ticks) {
    return SpanClock::time_point(
        SpanClock::duration(ticks.load(std::memory_order_relaxed)));
  };
  return {at(g_first_block_begun), at(g_last_block_taken)};
}

bool deflate_rows_parallel(const Stage& picture, ZlibStream& stream,
                           WorkProgress* progress) {
  stream.parts.clear();
  const bool done = or_when_out_of_memory(false, [&] {
    StreamParts parts(stream);
    return deflate_rows_streamed(picture, parts, progress);
  });
  if (!done) stream.parts.clear();
  return done;
}

std::size_t ZlibStream::size() const {
  std::size_t total = 0;
  for (const std::vector<unsigned char>& part : parts) total += part.size();
  return total;
}

void ZlibStream::copy(std::size_t offset, std::size_t length,
                      unsigned char* out) const {
  for (const std::vector<unsigned char>& part : parts) {
    if (length == 0) return;
    if (offset >= part.size()) {
      offset -= part.size();
      continue;
    }
    const std::size_t piece = std::min(length, part.size() - offset);
    std::memcpy(out, part.data() + offset, piece);
    out += piece;
    length -= piece;
    offset = 0;
  }
}
