// Parallel level-9 deflate of the PNG's rows: each fixed block is read from
// the pixel store and compressed by one task of the worker pool; the blocks
// are then joined in order behind the zlib header.
#include "codecs/parallel_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/rows/stage_clock.h"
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
  PngRows(RowReader& reader, const RowSource& picture)
      : reader_(reader),
        height_(static_cast<std::size_t>(picture.height())),
        bytes_per_pixel_(
            static_cast<std::size_t>(picture.bits_per_pixel() / 8)),
        row_bytes_(1 + picture.row_bytes()),
        pixels_(picture.row_bytes()) {}

  static std::size_t size_of(const RowSource& picture) {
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
bool compress_block(const RowSource& picture, std::size_t index,
                    std::size_t count, CompressedBlock& block) {
  const StageTimer timer("compression");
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

// The stream as its parts: the header, the blocks (moved, not copied) and
// the Adler-32 of the whole data.
void gather_blocks(std::vector<CompressedBlock>& blocks, ZlibStream& stream) {
  stream.parts.clear();
  stream.parts.reserve(blocks.size() + 2);
  stream.parts.emplace_back(kZlibHeader, kZlibHeader + sizeof kZlibHeader);
  uLong adler = adler32(0, nullptr, 0);
  for (CompressedBlock& block : blocks) {
    adler =
        adler32_combine(adler, block.adler, static_cast<z_off_t>(block.length));
    stream.parts.push_back(std::move(block.bytes));
  }
  std::vector<unsigned char> check;
  for (int shift = 24; shift >= 0; shift -= 8)
    check.push_back(static_cast<unsigned char>(adler >> shift));
  stream.parts.push_back(std::move(check));
}

// Tells `progress` the picture rows that the finished blocks' bytes cover.
class RowsDone {
 public:
  RowsDone(const RowSource& picture, WorkProgress& progress)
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

// Compresses every block on the worker pool, reporting to `progress` when
// there is one. False when a block failed or the work was stopped.
bool compress_blocks(const RowSource& picture,
                     std::vector<CompressedBlock>& blocks,
                     WorkProgress* progress) {
  const std::size_t count = blocks.size();
  const auto compress = [&](std::size_t index) {
    blocks[index].done = compress_block(picture, index, count, blocks[index]);
  };
  if (progress == nullptr) return parallel_for(count, compress);
  RowsDone rows(picture, *progress);
  const bool ran = parallel_for_watched(
      count,
      [&](std::size_t index) {
        compress(index);
        if (blocks[index].done) rows.add(blocks[index].length);
      },
      [&] { return rows.report(); });
  return ran && rows.report_whole();
}

}  // namespace

bool deflate_rows_parallel(const RowSource& picture, ZlibStream& stream,
                           WorkProgress* progress) {
  stream.parts.clear();
  const std::size_t size = PngRows::size_of(picture);
  // An empty picture still needs one (empty, final) block.
  const std::size_t count = std::max<std::size_t>(
      1, (size + kDeflateBlockSize - 1) / kDeflateBlockSize);
  const bool done = or_when_out_of_memory(false, [&] {
    std::vector<CompressedBlock> blocks(count);
    const bool ran = compress_blocks(picture, blocks, progress);
    if (!ran || !std::all_of(blocks.begin(), blocks.end(),
                             [](const CompressedBlock& b) { return b.done; }))
      return false;
    gather_blocks(blocks, stream);
    return true;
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
