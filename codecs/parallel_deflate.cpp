// Parallel level-9 deflate of the PNG's rows: each fixed block is read from
// the pixel store and compressed by one task of the worker pool; the blocks
// are then joined in order behind the zlib header.
#include "codecs/parallel_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "imaging/worker_pool.h"

namespace {

// The zlib header for deflate with a 32 KiB window at the highest level:
// CMF 0x78, FLG 0xDA (level 3 of 0..3, no preset dictionary, check bits).
constexpr unsigned char kZlibHeader[2] = {0x78, 0xDA};
constexpr int kLevel = Z_BEST_COMPRESSION;
constexpr int kWindowBits = 15;
constexpr int kMemoryLevel = 8;

// The PNG's serialised rows, produced on demand from the pixel store.
class PngRows {
 public:
  PngRows(const unsigned char* pixels, std::size_t width, std::size_t height,
          std::size_t pitch, std::size_t bytes_per_pixel, bool bottom_up)
      : pixels_(pixels),
        height_(height),
        pitch_(pitch),
        bytes_per_pixel_(bytes_per_pixel),
        row_bytes_(1 + width * bytes_per_pixel),
        bottom_up_(bottom_up) {}

  std::size_t size() const { return row_bytes_ * height_; }

  // Writes the serialised bytes [offset, offset + length) to `out`.
  void copy(std::size_t offset, std::size_t length, unsigned char* out) const {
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

 private:
  // The stored bytes of picture row `row` (counted from the top).
  const unsigned char* stored_row(std::size_t row) const {
    const std::size_t stored = bottom_up_ ? height_ - 1 - row : row;
    return pixels_ + stored * pitch_;
  }

  // Serialised channel c of a pixel is stored byte kStoredChannel[c]:
  // B G R (A) becomes R G B (A).
  static constexpr std::size_t kStoredChannel[4] = {2, 1, 0, 3};

  // Serialised byte `k` of a row's pixel data (after the filter byte).
  unsigned char pixel_byte(const unsigned char* source, std::size_t k) const {
    const std::size_t channel = k % bytes_per_pixel_;
    return source[k - channel + kStoredChannel[channel]];
  }

  // Columns [begin, end) of one serialised row; column 0 is the filter byte.
  void copy_row_part(std::size_t row, std::size_t begin, std::size_t end,
                     unsigned char* out) const {
    if (begin == 0) {
      *out++ = 0;
      begin = 1;
    }
    const unsigned char* source = stored_row(row);
    std::size_t k = begin - 1;
    const std::size_t stop = end - 1;
    // A pixel cut by the start of the range, whole pixels, a pixel cut by
    // its end.
    for (; k < stop && k % bytes_per_pixel_ != 0; ++k)
      *out++ = pixel_byte(source, k);
    for (; k + bytes_per_pixel_ <= stop; k += bytes_per_pixel_) {
      for (std::size_t c = 0; c < bytes_per_pixel_; ++c)
        *out++ = source[k + kStoredChannel[c]];
    }
    for (; k < stop; ++k) *out++ = pixel_byte(source, k);
  }

  const unsigned char* pixels_;
  std::size_t height_;
  std::size_t pitch_;
  std::size_t bytes_per_pixel_;
  std::size_t row_bytes_;
  bool bottom_up_;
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

struct CompressedBlock {
  std::vector<unsigned char> bytes;
  uLong adler = 0;
  std::size_t length = 0;  // of the uncompressed block
  bool done = false;
};

// Deflates `length` bytes at `data` into `out`, ending with `flush`, growing
// `out` when the bound proves short. False on a zlib error; throws
// std::bad_alloc when `out` cannot grow.
bool deflate_into(RawDeflater& deflater, const unsigned char* data,
                  std::size_t length, int flush,
                  std::vector<unsigned char>& out) {
  z_stream& z = deflater.stream();
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(length);
  out.resize(deflateBound(&z, static_cast<uLong>(length)) + 64);
  std::size_t produced = 0;
  for (;;) {
    if (produced == out.size()) out.resize(out.size() * 2);
    z.next_out = out.data() + produced;
    z.avail_out = static_cast<uInt>(out.size() - produced);
    const int result = deflate(&z, flush);
    produced = out.size() - z.avail_out;
    if (result == Z_STREAM_ERROR) return false;
    const bool complete = flush == Z_FINISH
                              ? result == Z_STREAM_END
                              : z.avail_in == 0 && z.avail_out != 0;
    if (complete) break;
  }
  out.resize(produced);
  return true;
}

// Compresses block `index` of `count`. Throws std::bad_alloc when memory
// runs out.
bool compress_block(const PngRows& rows, std::size_t index, std::size_t count,
                    CompressedBlock& block) {
  const std::size_t start = index * kDeflateBlockSize;
  const std::size_t length = std::min(kDeflateBlockSize, rows.size() - start);
  const std::size_t dictionary = std::min(start, kDeflateDictionarySize);
  std::unique_ptr<unsigned char[]> input(
      new unsigned char[dictionary + length]);
  rows.copy(start - dictionary, dictionary + length, input.get());

  RawDeflater deflater;
  if (!deflater.ready()) return false;
  if (dictionary > 0 &&
      deflateSetDictionary(&deflater.stream(), input.get(),
                           static_cast<uInt>(dictionary)) != Z_OK)
    return false;
  const int flush = index + 1 == count ? Z_FINISH : Z_SYNC_FLUSH;
  if (!deflate_into(deflater, input.get() + dictionary, length, flush,
                    block.bytes))
    return false;
  block.adler = adler32(adler32(0, nullptr, 0), input.get() + dictionary,
                        static_cast<uInt>(length));
  block.length = length;
  return true;
}

// Joins the blocks behind the header and appends the Adler-32 of the whole
// data, releasing each block once copied.
void join_blocks(std::vector<CompressedBlock>& blocks,
                 std::vector<unsigned char>& stream) {
  std::size_t size = sizeof kZlibHeader + 4;
  for (const CompressedBlock& block : blocks) size += block.bytes.size();
  stream.reserve(size);
  stream.assign(kZlibHeader, kZlibHeader + sizeof kZlibHeader);
  uLong adler = adler32(0, nullptr, 0);
  for (CompressedBlock& block : blocks) {
    stream.insert(stream.end(), block.bytes.begin(), block.bytes.end());
    adler =
        adler32_combine(adler, block.adler, static_cast<z_off_t>(block.length));
    std::vector<unsigned char>().swap(block.bytes);
  }
  for (int shift = 24; shift >= 0; shift -= 8)
    stream.push_back(static_cast<unsigned char>(adler >> shift));
}

bool describes_picture(const unsigned char* pixels, int width, int height,
                       std::size_t pitch, int bytes_per_pixel) {
  if (width < 0 || height < 0) return false;
  if (bytes_per_pixel != 3 && bytes_per_pixel != 4) return false;
  const auto columns = static_cast<std::size_t>(width);
  const auto rows = static_cast<std::size_t>(height);
  const std::size_t most = std::numeric_limits<std::size_t>::max();
  const auto pixel_size = static_cast<std::size_t>(bytes_per_pixel);
  if (columns > (most - 1) / pixel_size) return false;
  const std::size_t row_bytes = 1 + columns * pixel_size;
  if (rows != 0 && row_bytes > most / rows) return false;
  if (pitch < columns * pixel_size) return false;
  return pixels != nullptr || columns == 0 || rows == 0;
}

}  // namespace

bool deflate_rows_parallel(const unsigned char* pixels, int width, int height,
                           std::size_t pitch, int bytes_per_pixel,
                           bool bottom_up, std::vector<unsigned char>& stream) {
  stream.clear();
  if (!describes_picture(pixels, width, height, pitch, bytes_per_pixel))
    return false;
  const PngRows rows(pixels, static_cast<std::size_t>(width),
                     static_cast<std::size_t>(height), pitch,
                     static_cast<std::size_t>(bytes_per_pixel), bottom_up);
  // An empty picture still needs one (empty, final) block.
  const std::size_t count = std::max<std::size_t>(
      1, (rows.size() + kDeflateBlockSize - 1) / kDeflateBlockSize);
  try {
    std::vector<CompressedBlock> blocks(count);
    const bool ran = parallel_for(count, [&](std::size_t index) {
      blocks[index].done = compress_block(rows, index, count, blocks[index]);
    });
    const bool all_done =
        std::all_of(blocks.begin(), blocks.end(),
                    [](const CompressedBlock& block) { return block.done; });
    if (!ran || !all_done) return false;
    join_blocks(blocks, stream);
    return true;
  } catch (const std::bad_alloc&) {
    stream.clear();
    return false;
  }
}

void write_idat_and_iend(png_structp png, const unsigned char* stream,
                         std::size_t length) {
  for (std::size_t offset = 0; offset < length; offset += kIdatChunkSize) {
    const std::size_t part = std::min(kIdatChunkSize, length - offset);
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"),
                    stream + offset, part);
  }
  png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
}
