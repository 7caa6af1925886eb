// The PNG writer through image_save_png: every property of the written file
// read back by libpng and from its chunks, the refusals, and failures that
// must leave no file behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>

#include "codecs/codecs.h"
#include "codecs/codecs_testing.h"
#include "codecs/registry.h"
#include "imaging/image.h"
#include "imaging/rows/worker_pool.h"
#include "tests/support/fixtures.h"
#include "tests/support/loaded_image.h"
#include "tests/support/pixel_writers.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class PngWriting : public testing::Test {
 protected:
  void SetUp() override { start_codecs(); }
  void TearDown() override { image_shutdown(); }

  // Image `number`, created 32-bit, with each stored pixel set by
  // pixel(x, row in memory) as B, G, R, A.
  template <typename Pixel>
  static void make_image(int number, int width, int height, int depth,
                         Pixel pixel) {
    ASSERT_NE(image_create(number, width, height, depth), 0);
    Image& store = *image_lookup(number)->image;
    const std::size_t bytes = static_cast<std::size_t>(depth) / 8;
    for (int row = 0; row < height; ++row)
      for (int x = 0; x < width; ++x) {
        const std::array<unsigned char, 4> value = pixel(x, row);
        std::memcpy(store.bits() + row * store.pitch() + bytes * x,
                    value.data(), bytes);
      }
  }

  // A picture that compresses badly, so that its PNG is large.
  static void make_noise(int number, int side) {
    std::mt19937 random(5);
    make_image(number, side, side, 32, [&](int, int) {
      const std::uint32_t v = random();
      return std::array<unsigned char, 4>{static_cast<unsigned char>(v),
                                          static_cast<unsigned char>(v >> 8),
                                          static_cast<unsigned char>(v >> 16),
                                          static_cast<unsigned char>(v >> 24)};
    });
  }

  Text path(const std::string& name) const { return to_text(dir.file(name)); }

  TempDir dir;
};

// Stored pixel (x, row) of the 3 x 2 test picture; every pixel is visible,
// so every colour is written as it is.
std::array<unsigned char, 4> test_pixel(int x, int row) {
  return {static_cast<unsigned char>(10 + x),
          static_cast<unsigned char>(20 + row),
          static_cast<unsigned char>(30 + 40 * x),
          static_cast<unsigned char>(100 + 100 * row)};
}

TEST_F(PngWriting, WritesRgbaRowsTopFirstAsLibpngReadsThem) {
  make_image(1, 3, 2, 32, test_pixel);
  ASSERT_NE(image_save_png(1, path("out.png")), 0);
  const std::optional<DecodedPng> png = read_png(dir.file("out.png"));
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->width, 3);
  EXPECT_EQ(png->height, 2);
  EXPECT_EQ(png->color_type, 6);
  EXPECT_EQ(png->bit_depth, 8);
  EXPECT_EQ(png->interlace, 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      // The top row of the file is the last row in memory.
      const std::array<unsigned char, 4> stored = test_pixel(x, 1 - y);
      EXPECT_EQ(png->rgba(x, y),
                (std::array<unsigned char, 4>{stored[2], stored[1], stored[0],
                                              stored[3]}))
          << x << "," << y;
    }
}

TEST_F(PngWriting, HoldsOnlyIhdrIdatAndIendWithTheIhdrAsStated) {
  make_noise(1, 200);
  ASSERT_NE(image_save_png(1, path("out.png")), 0);
  const std::vector<unsigned char> file = read_bytes(dir.file("out.png"));
  const std::vector<PngChunk> chunks = png_chunks(file);
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ(chunks.front().type, "IHDR");
  EXPECT_EQ(chunks.back().type, "IEND");
  EXPECT_TRUE(chunks.back().data.empty());
  std::size_t length = 8;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(chunks[i].crc_ok);
    if (i > 0 && i + 1 < chunks.size()) {
      EXPECT_EQ(chunks[i].type, "IDAT");
    }
    // The writer cuts the image data as libpng's default buffer would:
    // every IDAT but the last holds 8192 bytes.
    if (i > 0 && i + 2 < chunks.size()) {
      EXPECT_EQ(chunks[i].data.size(), 8192u);
    }
    length += 12 + chunks[i].data.size();
  }
  EXPECT_GT(chunks.size(), 4u);    // the noise needs several IDAT chunks
  EXPECT_EQ(length, file.size());  // nothing after IEND
  const std::vector<unsigned char> ihdr = {0,   0, 0, 200, 0, 0, 0,
                                           200, 8, 6, 0,   0, 0};
  EXPECT_EQ(chunks.front().data, ihdr);
}

// A noisy picture, where any other filter would pay, still has filter type
// 0 on every row; the zlib header names the highest compression level.
TEST_F(PngWriting, EveryRowIsUnfilteredAndCompressedAtLevelNine) {
  make_noise(1, 64);
  make_image(2, 64, 64, 32, [](int x, int row) {
    return std::array<unsigned char, 4>{static_cast<unsigned char>(x),
                                        static_cast<unsigned char>(x + row),
                                        static_cast<unsigned char>(row), 255};
  });
  for (int number : {1, 2}) {
    SCOPED_TRACE(number);
    ASSERT_NE(image_save_png(number, path("out.png")), 0);
    const std::vector<unsigned char> file = read_bytes(dir.file("out.png"));
    EXPECT_EQ(png_row_filters(file), std::vector<int>(64, 0));
    const std::vector<unsigned char> stream = png_zlib_stream(file);
    ASSERT_GE(stream.size(), 2u);
    EXPECT_EQ(stream[0] & 0x0F, 8);  // deflate
    EXPECT_EQ(stream[1] >> 6, 3);    // FLEVEL: maximum compression
    EXPECT_EQ((stream[0] * 256 + stream[1]) % 31, 0);
  }
}

TEST_F(PngWriting, StoredBytesGoIntoTheFileInRgbaOrderUnchanged) {
  // B 10, G 20, R 30, A 1: a visible pixel keeps its colour.
  make_image(1, 1, 1, 32, [](int, int) {
    return std::array<unsigned char, 4>{10, 20, 30, 1};
  });
  ASSERT_NE(image_save_png(1, path("one.png")), 0);
  const std::vector<unsigned char> file = read_bytes(dir.file("one.png"));
  const std::vector<unsigned char> signature = {0x89, 'P',  'N',  'G',
                                                0x0D, 0x0A, 0x1A, 0x0A};
  ASSERT_GE(file.size(), 8u);
  EXPECT_EQ(std::vector<unsigned char>(file.begin(), file.begin() + 8),
            signature);
  const std::vector<PngChunk> chunks = png_chunks(file);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  EXPECT_EQ(chunks[1].type, "IDAT");
  EXPECT_EQ(chunks[2].type, "IEND");
  EXPECT_EQ(chunks[0].data, (std::vector<unsigned char>{0, 0, 0, 1, 0, 0, 0, 1,
                                                        8, 6, 0, 0, 0}));
  EXPECT_EQ(png_image_data(file),
            (std::vector<unsigned char>{0, 30, 20, 10, 1}));
}

TEST_F(PngWriting, ATwentyFourBitImageIsWrittenAsRgb) {
  make_image(1, 5, 2, 24, [](int x, int row) {
    return std::array<unsigned char, 4>{
        static_cast<unsigned char>(x), static_cast<unsigned char>(row), 200, 0};
  });
  ASSERT_NE(image_save_png(1, path("rgb.png")), 0);
  const std::vector<unsigned char> file = read_bytes(dir.file("rgb.png"));
  const std::vector<PngChunk> chunks = png_chunks(file);
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks[0].data[9], 2);  // colour type RGB
  // Rows top first without the store's padding: filter byte, then R, G, B.
  std::vector<unsigned char> expected;
  for (int row : {1, 0}) {
    expected.push_back(0);
    for (int x = 0; x < 5; ++x)
      expected.insert(expected.end(), {200, static_cast<unsigned char>(row),
                                       static_cast<unsigned char>(x)});
  }
  EXPECT_EQ(png_image_data(file), expected);
}

TEST_F(PngWriting, TheFileIsTheSameForAnyNumberOfThreads) {
  // Big enough for several compression blocks, with an odd width.
  make_noise(1, 701);
  std::vector<std::vector<unsigned char>> files;
  for (std::size_t threads : {1, 2, 0}) {
    set_worker_count(threads);
    const std::string name = "t" + std::to_string(threads) + ".png";
    ASSERT_NE(image_save_png(1, path(name)), 0);
    files.push_back(read_bytes(dir.file(name)));
  }
  set_worker_count(0);
  EXPECT_GT(files[0].size(), 1u << 20);
  EXPECT_EQ(files[1], files[0]);
  EXPECT_EQ(files[2], files[0]);
  const std::optional<DecodedPng> png = read_png(files[0]);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->width, 701);
}

TEST_F(PngWriting, AnExistingFileIsReplacedWhole) {
  write_bytes(dir.file("out.png"), std::vector<unsigned char>(100000, 'x'));
  make_image(1, 1, 1, 32, [](int, int) {
    return std::array<unsigned char, 4>{1, 2, 3, 4};
  });
  ASSERT_NE(image_save_png(1, path("out.png")), 0);
  EXPECT_TRUE(read_png(dir.file("out.png")).has_value());
  EXPECT_LT(fs::file_size(dir.file("out.png")), 200u);
}

TEST_F(PngWriting, RefusalsCreateNothing) {
  ASSERT_NE(image_create(1, 4, 4, 32), 0);
  EXPECT_EQ(image_save_png(1, Text()), 0);
  EXPECT_EQ(image_save_png(7, path("none.png")), 0);  // no such image
  EXPECT_EQ(image_save_png(-1, path("none.png")), 0);
  EXPECT_EQ(image_save_png(1, path("missing/out.png")), 0);
  EXPECT_EQ(image_save_png(1, to_text(dir.path())), 0);  // a folder
  // An 8-bit bitmap loads 24-bit but declares 8 bits: no PNG of that depth.
  ASSERT_NE(load_exact(2, make_bmp(1, 1, 8, 0, {0xFFFFFF}, {0, 0, 0, 0})), 0);
  EXPECT_EQ(image_save_png(2, path("eight.png")), 0);
  // A CMYK picture loads 24-bit but declares 32 bits.
  ASSERT_NE(load_exact(3, encode_jpeg(
                              8, 8,
                              [](int, int) {
                                return std::array<unsigned char, 4>{1, 2, 3, 4};
                              },
                              JCS_CMYK, JCS_CMYK)),
            0);
  EXPECT_EQ(image_save_png(3, path("cmyk.png")), 0);
  // A width of 0 reaches libpng, which refuses it; the file goes again.
  const Image& store = *image_lookup(1)->image;
  EXPECT_EQ(write_png_pixels(path("zero.png"), store.bits(), 0, 4,
                             store.pitch(), kBottomUp, 32),
            0);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(PngWriting, WithoutThePngWriterNothingIsSaved) {
  codecs_startup();
  ASSERT_NE(image_create(1, 4, 4, 32), 0);
  EXPECT_EQ(image_save_png(1, path("out.png")), 0);
  EXPECT_FALSE(fs::exists(dir.file("out.png")));
  register_png_writer();
  EXPECT_NE(image_save_png(1, path("out.png")), 0);
}

TEST_F(PngWriting, RegisteringTwiceLeavesOnePngWriter) {
  register_png_writer();
  register_png_writer();
  const std::vector<WriterDescriptor>& writers = writer_registry();
  ASSERT_EQ(writers.size(), 1u);
  EXPECT_EQ(writers[0].format_tag, kTagPng);
  EXPECT_EQ(writer_registry_find(kTagPng), &writers[0]);
  EXPECT_EQ(writer_registry_find(kTagJpeg), nullptr);
}

// --- Write failures ----------------------------------------------------------

// Lowers the file-size limit of the process for its lifetime; writes past it
// fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    active_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_signal_);
  }
  bool active() const { return active_; }

 private:
  rlimit saved_{};
  void (*previous_signal_)(int) = nullptr;
  bool active_ = false;
};

// The file outgrows the limit while libpng writes its IDAT chunks.
TEST_F(PngWriting, AWriteErrorMidwayLeavesNoFile) {
  make_noise(1, 128);  // about 64 KiB of PNG
  int saved;
  {
    FileSizeLimit limit(16384);
    ASSERT_TRUE(limit.active());
    saved = image_save_png(1, path("out.png"));
  }
  EXPECT_EQ(saved, 0);
  EXPECT_FALSE(fs::exists(dir.file("out.png")));
}

// The whole PNG of a small picture sits in the stream's buffer until the
// file is closed; failing to write it then is a failure too.
TEST_F(PngWriting, AFailureOfTheLastBufferedBytesLeavesNoFile) {
  make_image(1, 2, 2, 32, test_pixel);
  int saved;
  {
    FileSizeLimit limit(16);
    ASSERT_TRUE(limit.active());
    saved = image_save_png(1, path("out.png"));
  }
  EXPECT_EQ(saved, 0);
  EXPECT_FALSE(fs::exists(dir.file("out.png")));
  // Without the limit the same save succeeds.
  EXPECT_NE(image_save_png(1, path("out.png")), 0);
}

// A full file system: a 64 KiB tmpfs and a PNG several times that size.
TEST_F(PngWriting, AFullDiskLeavesNoFile) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const fs::path mount_point = dir.file("small");
  fs::create_directory(mount_point);
  const std::string mount = "mount -t tmpfs -o size=64k tmpfs '" +
                            mount_point.string() + "' 2>/dev/null";
  if (std::system(mount.c_str()) != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (no mount permission)";
  make_noise(1, 256);  // about 256 KiB of PNG
  const int saved = image_save_png(1, to_text(mount_point / "out.png"));
  const bool left = fs::exists(mount_point / "out.png");
  const std::string unmount = "umount '" + mount_point.string() + "'";
  EXPECT_EQ(std::system(unmount.c_str()), 0);
  EXPECT_EQ(saved, 0);
  EXPECT_FALSE(left);
}

}  // namespace
