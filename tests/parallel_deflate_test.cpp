#include "codecs/parallel_deflate.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "codecs/bytes.h"
#include "codecs/png_chunks.h"
#include "codecs/png_writer_testing.h"
#include "imaging/rows/memory_stage.h"
#include "imaging/rows/worker_pool.h"
#include "tests/support/fixtures.h"

namespace {

// A pixel store as the image layer keeps it: B G R (A) pixels, rows `pitch`
// bytes apart, padded to 4 bytes for 3-byte pixels.
struct Store {
  int width = 0;
  int height = 0;
  int bytes_per_pixel = 4;
  bool bottom_up = true;
  std::size_t pitch = 0;
  std::vector<unsigned char> bytes;
};

// Gradients with sparse specks, so that deflate finds matches both within a
// block and in the dictionary before it, but not everywhere.
Store make_store(int width, int height, int bytes_per_pixel, bool bottom_up,
                 std::size_t extra_pitch = 0) {
  Store store;
  store.width = width;
  store.height = height;
  store.bytes_per_pixel = bytes_per_pixel;
  store.bottom_up = bottom_up;
  const std::size_t row = static_cast<std::size_t>(width) * bytes_per_pixel;
  store.pitch = (row + 3) / 4 * 4 + extra_pitch;
  // One byte more, so that even an empty picture has a store address.
  store.bytes.resize(store.pitch * static_cast<std::size_t>(height) + 1);
  const std::size_t line = std::max<std::size_t>(store.pitch, 1);
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < store.bytes.size(); ++i) {
    noise = noise * 1103515245u + 12345u;
    const std::size_t x = i % line, y = i / line;
    const unsigned speck = (noise >> 28) == 0 ? 1 : 0;
    store.bytes[i] = static_cast<unsigned char>((x / 5 + y / 3) * 3 + speck);
  }
  return store;
}

// The PNG's row data written out the plain way: top row first, filter byte
// 0, then R G B (A) per pixel.
std::vector<unsigned char> png_rows(const Store& store) {
  static constexpr int kStored[4] = {2, 1, 0, 3};
  std::vector<unsigned char> rows;
  for (int y = 0; y < store.height; ++y) {
    const int stored = store.bottom_up ? store.height - 1 - y : y;
    const unsigned char* row =
        store.bytes.data() + static_cast<std::size_t>(stored) * store.pitch;
    rows.push_back(0);
    for (int x = 0; x < store.width; ++x)
      for (int c = 0; c < store.bytes_per_pixel; ++c)
        rows.push_back(row[x * store.bytes_per_pixel + kStored[c]]);
  }
  return rows;
}

// The store's rows read in place, compressed, the stream's parts joined.
std::vector<unsigned char> deflate_store(const Store& store) {
  const StagePtr rows =
      make_memory_stage(store.bytes.data(), store.width, store.height,
                        store.pitch, store.bytes_per_pixel, store.bottom_up);
  ZlibStream stream;
  EXPECT_TRUE(rows && deflate_rows_parallel(*rows, stream));
  std::vector<unsigned char> joined(stream.size());
  stream.copy(0, joined.size(), joined.data());
  return joined;
}

struct Case {
  const char* name;
  int width, height, bytes_per_pixel;
  bool bottom_up;
  std::size_t extra_pitch;
};

// The row data of each case: 5 bytes; odd sizes with padded 3-byte rows;
// 1.4 MB in two blocks; exactly one and exactly two blocks (341 * 3 + 1 =
// 1024 bytes a row); rows wider than the dictionary and a pitch longer than
// the row; rows of filter bytes only; nothing.
const Case kCases[] = {
    {"1x1", 1, 1, 4, true, 0},
    {"3x7 RGBA", 3, 7, 4, true, 0},
    {"3x7 RGB", 3, 7, 3, true, 0},
    {"3x7 top-down", 3, 7, 4, false, 0},
    {"700x500 RGBA", 700, 500, 4, true, 0},
    {"one block", 341, 1024, 3, true, 0},
    {"two blocks", 341, 2048, 3, false, 0},
    {"wide rows, long pitch", 9001, 70, 4, true, 12},
    {"zero width", 0, 3, 4, true, 0},
    {"zero height", 5, 0, 4, true, 0},
};

class ParallelDeflateTest : public ::testing::Test {
 protected:
  void TearDown() override { set_worker_count(0); }
};

TEST_F(ParallelDeflateTest, StreamInflatesToTheRowsAndIsTheSameForAnyThreads) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Store store = make_store(c.width, c.height, c.bytes_per_pixel,
                                   c.bottom_up, c.extra_pitch);
    const std::vector<unsigned char> rows = png_rows(store);
    set_worker_count(1);
    const std::vector<unsigned char> stream = deflate_store(store);
    ASSERT_GE(stream.size(), 6u);

    // A zlib header for a 32 KiB window and level 9, without a preset
    // dictionary.
    EXPECT_EQ(stream[0], 0x78);
    EXPECT_EQ(stream[1], 0xDA);
    EXPECT_EQ(read_u32_be(stream.data(), stream.size() - 4),
              adler32(adler32(0, nullptr, 0), rows.data(),
                      static_cast<uInt>(rows.size())));
    EXPECT_EQ(inflate_zlib(stream), rows);

    for (std::size_t threads : {2u, 3u, 16u}) {
      set_worker_count(threads);
      EXPECT_EQ(deflate_store(store), stream) << threads << " threads";
    }
  }
}

// A progress that records what it is told and stops the work once `stop_at`
// rows are reported done.
class RecordedProgress final : public WorkProgress {
 public:
  explicit RecordedProgress(std::size_t stop_at = SIZE_MAX)
      : stop_at_(stop_at) {}
  bool report(std::size_t done, std::size_t total) override {
    reports.emplace_back(done, total);
    return done < stop_at_;
  }
  std::vector<std::pair<std::size_t, std::size_t>> reports;

 private:
  std::size_t stop_at_;
};

TEST_F(ParallelDeflateTest, ReportsRisingRowsEndingAtTheWholeAndKeepsTheBytes) {
  // 2.8 MB of rows: three blocks.
  const Store store = make_store(1000, 700, 4, true);
  const StagePtr rows =
      make_memory_stage(store.bytes.data(), store.width, store.height,
                        store.pitch, store.bytes_per_pixel, store.bottom_up);
  ASSERT_TRUE(rows);
  ZlibStream plain;
  ASSERT_TRUE(deflate_rows_parallel(*rows, plain));
  for (std::size_t threads : {1u, 2u, 16u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    set_worker_count(threads);
    RecordedProgress progress;
    ZlibStream watched;
    ASSERT_TRUE(deflate_rows_parallel(*rows, watched, &progress));
    EXPECT_EQ(watched.parts, plain.parts);
    ASSERT_FALSE(progress.reports.empty());
    std::size_t last = 0;
    for (const auto& [done, total] : progress.reports) {
      EXPECT_EQ(total, 700u);
      EXPECT_GE(done, last);
      EXPECT_LE(done, total);
      last = done;
    }
    EXPECT_EQ(progress.reports.back().first, 700u);
    // One worker finishes the blocks one by one: a report for each.
    if (threads == 1) {
      EXPECT_GE(progress.reports.size(), 4u);
    }
  }
}

TEST_F(ParallelDeflateTest, AStopLeavesNoStream) {
  const Store store = make_store(1000, 700, 4, true);
  const StagePtr rows =
      make_memory_stage(store.bytes.data(), store.width, store.height,
                        store.pitch, store.bytes_per_pixel, store.bottom_up);
  ASSERT_TRUE(rows);
  // At once, after some rows, and when the whole is done.
  for (std::size_t stop_at : {0u, 1u, 700u}) {
    for (std::size_t threads : {1u, 3u}) {
      SCOPED_TRACE(testing::Message()
                   << "stop at " << stop_at << ", " << threads << " threads");
      set_worker_count(threads);
      RecordedProgress progress(stop_at);
      ZlibStream stream;
      EXPECT_FALSE(deflate_rows_parallel(*rows, stream, &progress));
      EXPECT_TRUE(stream.parts.empty());
      ASSERT_FALSE(progress.reports.empty());
      // Nothing is asked once the work was stopped.
      EXPECT_GE(progress.reports.back().first, stop_at);
      for (std::size_t i = 0; i + 1 < progress.reports.size(); ++i)
        EXPECT_LT(progress.reports[i].first, stop_at);
    }
  }
}

// Noise that repeats every `period` rows: deflate finds nothing but the
// repeats, so a block that could not look back into the rows before it
// would cost a whole period more.
Store make_repeating_noise(int width, int height, int period) {
  Store store = make_store(width, height, 4, true);
  std::uint32_t noise = 987654321;
  for (int y = 0; y < height; ++y) {
    unsigned char* row = store.bytes.data() + y * store.pitch;
    if (y < period) {
      for (std::size_t i = 0; i < store.pitch; ++i) {
        noise = noise * 1103515245u + 12345u;
        row[i] = static_cast<unsigned char>(noise >> 24);
      }
    } else {
      std::memcpy(row, row - period * store.pitch, store.pitch);
    }
  }
  return store;
}

TEST_F(ParallelDeflateTest, CompressesAboutAsWellAsOneStream) {
  // Three blocks each; in the noise, 50 rows of 401 bytes repeat, within
  // the dictionary's reach.
  const Store pictures[] = {make_store(1000, 700, 4, true),
                            make_repeating_noise(100, 6000, 50)};
  for (const Store& store : pictures) {
    SCOPED_TRACE(store.width);
    const std::vector<unsigned char> rows = png_rows(store);
    ASSERT_GT(rows.size(), 2 * kDeflateBlockSize);
    std::vector<unsigned char> single(compressBound(rows.size()));
    uLongf single_size = single.size();
    ASSERT_EQ(compress2(single.data(), &single_size, rows.data(), rows.size(),
                        Z_BEST_COMPRESSION),
              Z_OK);
    const std::size_t parallel = deflate_store(store).size();
    EXPECT_LT(parallel, single_size + single_size / 100);
  }
}

// The caller's pixels that the compression reads in place.
TEST(RowsInMemory, RefuseWhatIsNoPicture) {
  const Store store = make_store(4, 4, 4, true);
  struct Refused {
    const char* name;
    const unsigned char* pixels;
    int width, height;
    std::size_t pitch;
    int bytes_per_pixel;
  };
  const Refused refused[] = {
      {"negative width", store.bytes.data(), -1, 4, 16, 4},
      {"negative height", store.bytes.data(), 4, -4, 16, 4},
      {"two-byte pixels", store.bytes.data(), 4, 4, 16, 2},
      {"pitch shorter than a row", store.bytes.data(), 4, 4, 15, 4},
      {"no store", nullptr, 4, 4, 16, 4},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(make_memory_stage(r.pixels, r.width, r.height, r.pitch,
                                r.bytes_per_pixel, true),
              nullptr);
  }
}

// --- Writing the chunks through libpng --------------------------------------

struct MemoryFile {
  std::vector<unsigned char> bytes;
  std::size_t fail_after = SIZE_MAX;  // bytes accepted before a write fails
};

void write_to_memory(png_structp png, png_bytep data, std::size_t length) {
  auto* file = static_cast<MemoryFile*>(png_get_io_ptr(png));
  if (file->bytes.size() + length > file->fail_after)
    png_error(png, "write failed");
  file->bytes.insert(file->bytes.end(), data, data + length);
}

// Signature, IHDR by png_write_info, then the stream's chunks. False when
// libpng raised an error. Nothing with a destructor lives in this frame.
bool encode(png_structp png, png_infop info, const Store& store,
            const ZlibStream& stream, MemoryFile* file) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_write_fn(png, file, write_to_memory, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(store.width),
               static_cast<png_uint_32>(store.height), 8,
               store.bytes_per_pixel == 4 ? PNG_COLOR_TYPE_RGB_ALPHA
                                          : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  write_idat_and_iend(png, stream);
  return true;
}

bool write_png(const Store& store, const std::vector<unsigned char>& stream,
               MemoryFile& file) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  const ZlibStream parts{{stream}};
  const bool written =
      info != nullptr && encode(png, info, store, parts, &file);
  png_destroy_write_struct(&png, &info);
  return written;
}

// The file's chunks after the signature, each with its CRC right, reaching
// exactly to the end of the file.
std::vector<PngChunk> checked_chunks(const std::vector<unsigned char>& file) {
  const std::vector<PngChunk> chunks = png_chunks(file);
  std::size_t size = 8;
  for (const PngChunk& chunk : chunks) {
    EXPECT_TRUE(chunk.crc_ok) << chunk.type;
    size += 12 + chunk.data.size();
  }
  EXPECT_EQ(size, file.size());
  return chunks;
}

// The picture as libpng reads it back, in the store's channel order and
// size: R G B (A) rows from the top.
std::vector<unsigned char> read_back(const std::vector<unsigned char>& file,
                                     int bytes_per_pixel) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
    return {};
  image.format = bytes_per_pixel == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  return pixels;
}

// The rows without their filter bytes: what a reader hands back.
std::vector<unsigned char> without_filter_bytes(
    const std::vector<unsigned char>& rows, const Store& store) {
  const std::size_t row_bytes =
      1 + static_cast<std::size_t>(store.width) * store.bytes_per_pixel;
  std::vector<unsigned char> pixels;
  for (std::size_t at = 0; at < rows.size(); at += row_bytes)
    pixels.insert(pixels.end(), rows.begin() + at + 1,
                  rows.begin() + at + row_bytes);
  return pixels;
}

TEST_F(ParallelDeflateTest, WritesIdatChunksOf8192BytesAndIend) {
  for (const Case& c : kCases) {
    if (c.width == 0 || c.height == 0) continue;  // no valid PNG
    SCOPED_TRACE(c.name);
    const Store store = make_store(c.width, c.height, c.bytes_per_pixel,
                                   c.bottom_up, c.extra_pitch);
    const std::vector<unsigned char> stream = deflate_store(store);
    MemoryFile file;
    ASSERT_TRUE(write_png(store, stream, file));

    const std::vector<PngChunk> chunks = checked_chunks(file.bytes);
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.back().type, "IEND");
    EXPECT_TRUE(chunks.back().data.empty());
    std::vector<unsigned char> joined;
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].type, "IDAT");
      const bool last = i + 2 == chunks.size();
      if (last) {
        EXPECT_GE(chunks[i].data.size(), 1u);
        EXPECT_LE(chunks[i].data.size(), kIdatChunkSize);
      } else {
        EXPECT_EQ(chunks[i].data.size(), kIdatChunkSize);
      }
      joined.insert(joined.end(), chunks[i].data.begin(), chunks[i].data.end());
    }
    EXPECT_EQ(joined, stream);
    EXPECT_EQ(chunks.size(),
              2 + (stream.size() + kIdatChunkSize - 1) / kIdatChunkSize);

    EXPECT_EQ(read_back(file.bytes, c.bytes_per_pixel),
              without_filter_bytes(png_rows(store), store));
  }
}

TEST_F(ParallelDeflateTest, AWriteErrorAmidTheChunksReachesLibpng) {
  const Store store = make_store(700, 500, 4, true);
  const std::vector<unsigned char> stream = deflate_store(store);
  ASSERT_GT(stream.size(), 4 * kIdatChunkSize);
  MemoryFile file;
  file.fail_after = 3 * kIdatChunkSize;
  EXPECT_FALSE(write_png(store, stream, file));
  EXPECT_LE(file.bytes.size(), 3 * kIdatChunkSize);
}

}  // namespace
