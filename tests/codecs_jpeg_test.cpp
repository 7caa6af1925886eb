// The JPEG reader through image_load_from_memory: colour spaces and their
// conversion to B, G, R, row order, files cut short or damaged, pictures
// the reader or the store refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/codecs.h"
#include "codecs/codecs_testing.h"
#include "codecs/registry.h"
#include "imaging/image.h"
#include "imaging/rows/worker_pool.h"
#include "tests/support/bad_files.h"
#include "tests/support/fixtures.h"
#include "tests/support/loaded_image.h"

namespace {

using Samples = std::array<unsigned char, 4>;

class JpegReading : public testing::Test {
 protected:
  void SetUp() override { start_codecs(); }
  void TearDown() override { image_shutdown(); }
};

// Six flat colours in 16 x 16 blocks (whole chroma-subsampled blocks), three
// across and two down, so that a mirrored, flipped or transposed picture and
// swapped channels all show.
constexpr std::uint32_t kBlockColours[2][3] = {{0xC8280A, 0x1E8C32, 0x2846DC},
                                               {0xF0F0F0, 0x141414, 0xB4A03C}};

std::uint32_t block_colour(int x, int y) {
  return kBlockColours[y / 16][x / 16];
}

Samples rgb_samples(int x, int y) {
  const std::array<int, 3> rgb = rgb_of(block_colour(x, y));
  return {static_cast<unsigned char>(rgb[0]),
          static_cast<unsigned char>(rgb[1]),
          static_cast<unsigned char>(rgb[2]), 0};
}

void expect_near_rgb(std::uint32_t actual, std::uint32_t expected,
                     int tolerance) {
  const std::array<int, 3> a = rgb_of(actual);
  const std::array<int, 3> e = rgb_of(expected);
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(a[c], e[c], tolerance) << "channel "
                                       << "RGB"[c];
}

struct ColourSpaceCase {
  const char* name;
  J_COLOR_SPACE input_space;
  J_COLOR_SPACE file_space;
  bool progressive;
  int declared_depth;
};

void PrintTo(const ColourSpaceCase& c, std::ostream* os) { *os << c.name; }

class JpegColourSpaces : public JpegReading,
                         public testing::WithParamInterface<ColourSpaceCase> {};

TEST_P(JpegColourSpaces, GiveTheBlocksRightSideUpInStoredOrder) {
  const ColourSpaceCase& c = GetParam();
  const std::vector<unsigned char> file = encode_jpeg(
      48, 32, rgb_samples, c.input_space, c.file_space, c.progressive, 100);
  ASSERT_FALSE(file.empty());
  ASSERT_NE(load_exact(0, file), 0);
  const ImageRecord* record = image_lookup(0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->image->width(), 48);
  EXPECT_EQ(record->image->height(), 32);
  EXPECT_EQ(record->image->bits_per_pixel(), 24);
  EXPECT_EQ(record->declared_bits_per_pixel, c.declared_depth);
  EXPECT_EQ(record->format_tag, kTagJpeg);
  EXPECT_EQ(record->frame_count, 1);
  for (int by = 0; by < 2; ++by)
    for (int bx = 0; bx < 3; ++bx) {
      SCOPED_TRACE(testing::Message() << "block " << bx << "," << by);
      expect_near_rgb(picture_rgb(0, 16 * bx + 8, 16 * by + 8),
                      kBlockColours[by][bx], 3);
    }
}

// Four-component samples whose products with K = 255 give the block colours
// back: C, M, Y = R, G, B.
Samples cmyk_samples(int x, int y) {
  const std::array<int, 3> rgb = rgb_of(block_colour(x, y));
  return {static_cast<unsigned char>(rgb[0]),
          static_cast<unsigned char>(rgb[1]),
          static_cast<unsigned char>(rgb[2]), 255};
}

INSTANTIATE_TEST_SUITE_P(
    Files, JpegColourSpaces,
    testing::Values(
        ColourSpaceCase{"YCbCr", JCS_RGB, JCS_YCbCr, false, 24},
        ColourSpaceCase{"StoredRgb", JCS_RGB, JCS_RGB, false, 24},
        ColourSpaceCase{"Progressive", JCS_RGB, JCS_YCbCr, true, 24},
        ColourSpaceCase{"ProgressiveRgb", JCS_RGB, JCS_RGB, true, 24}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JpegReading, FourComponentFilesGiveTheBlocksWithKAsScale) {
  for (J_COLOR_SPACE space : {JCS_CMYK, JCS_YCCK}) {
    SCOPED_TRACE(space == JCS_CMYK ? "CMYK" : "YCCK");
    const std::vector<unsigned char> file =
        encode_jpeg(48, 32, cmyk_samples, JCS_CMYK, space, false, 100);
    ASSERT_NE(load_exact(0, file), 0);
    EXPECT_EQ(image_lookup(0)->declared_bits_per_pixel, 32);
    EXPECT_EQ(image_lookup(0)->image->bits_per_pixel(), 24);
    for (int by = 0; by < 2; ++by)
      for (int bx = 0; bx < 3; ++bx)
        expect_near_rgb(picture_rgb(0, 16 * bx + 8, 16 * by + 8),
                        kBlockColours[by][bx], 3);
  }
}

// C 255, M 128, Y 0 with K 255 on the left and K 0 on the right.
TEST_F(JpegReading, CmykPixelsAreScaledByKWithoutInversion) {
  for (J_COLOR_SPACE space : {JCS_CMYK, JCS_YCCK}) {
    SCOPED_TRACE(space == JCS_CMYK ? "CMYK" : "YCCK");
    const std::vector<unsigned char> file = encode_jpeg(
        16, 8,
        [](int x, int) {
          return Samples{255, 128, 0,
                         static_cast<unsigned char>(x < 8 ? 255 : 0)};
        },
        JCS_CMYK, space, false, 100);
    ASSERT_NE(load_exact(0, file), 0);
    expect_near_rgb(picture_rgb(0, 3, 4), 0xFF8000, 2);
    expect_near_rgb(picture_rgb(0, 12, 4), 0x000000, 2);
  }
}

// Flat 8 x 8 blocks at quality 100 come back from libjpeg exactly, so the
// products are checked to the unit: C 128, M 255, Y 10 with K 200 gives
// R 100 (100.4), G 200, B 7 (7.8), truncated.
TEST_F(JpegReading, CmykProductsAreTruncated) {
  const std::vector<unsigned char> file = encode_jpeg(
      8, 8,
      [](int, int) {
        return Samples{128, 255, 10, 200};
      },
      JCS_CMYK, JCS_CMYK, false, 100);
  ASSERT_NE(load_exact(0, file), 0);
  EXPECT_EQ(picture_rgb(0, 4, 4), 0x64C807u);
}

TEST_F(JpegReading, GreyscaleGivesEqualChannels) {
  const std::vector<unsigned char> file = encode_jpeg(
      40, 24,
      [](int x, int y) {
        return Samples{static_cast<unsigned char>(5 * x + y), 0, 0, 0};
      },
      JCS_GRAYSCALE, JCS_GRAYSCALE, false, 100);
  ASSERT_NE(load_exact(0, file), 0);
  EXPECT_EQ(image_lookup(0)->declared_bits_per_pixel, 24);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x) {
      const std::array<int, 3> rgb = rgb_of(picture_rgb(0, x, y));
      ASSERT_EQ(rgb[0], rgb[1]) << x << "," << y;
      ASSERT_EQ(rgb[1], rgb[2]) << x << "," << y;
      ASSERT_NEAR(rgb[0], 5 * x + y, 2) << x << "," << y;
    }
}

// The top picture row is the last row in memory; row padding stays zero.
TEST_F(JpegReading, RowsGoBottomUpAndPaddingIsLeftAlone) {
  const std::vector<unsigned char> file = encode_jpeg(
      5, 16,
      [](int, int y) {
        return y < 8 ? Samples{250, 250, 250, 0} : Samples{0, 0, 250, 0};
      },
      JCS_RGB, JCS_RGB, false, 100);
  ASSERT_NE(load_exact(0, file), 0);
  const Image& store = *image_lookup(0)->image;
  ASSERT_EQ(store.pitch(), 16u);
  const unsigned char* bottom = store.bits();
  const unsigned char* top = store.bits() + 15 * store.pitch();
  EXPECT_NEAR(bottom[0], 250, 3);  // blue first
  EXPECT_NEAR(bottom[2], 0, 3);
  EXPECT_NEAR(top[0], 250, 3);
  EXPECT_NEAR(top[2], 250, 3);
  for (int row = 0; row < 16; ++row) {
    const unsigned char* padding = store.bits() + row * store.pitch() + 15;
    EXPECT_EQ(padding[0], 0) << row;
  }
}

TEST_F(JpegReading, AFileCutInItsDataLoadsAtFullSize) {
  std::vector<unsigned char> samples;
  std::srand(7);
  for (int i = 0; i < 96 * 64 * 3; ++i)
    samples.push_back(static_cast<unsigned char>(std::rand()));
  std::vector<unsigned char> file =
      encode_jpeg(96, 64, samples, JCS_RGB, JCS_YCbCr, false, 90);
  ASSERT_GT(file.size(), 4000u);
  for (std::size_t cut : {file.size() / 2, file.size() - 2, file.size() / 4}) {
    SCOPED_TRACE(cut);
    std::vector<unsigned char> part(file.begin(), file.begin() + cut);
    ASSERT_NE(load_exact(0, part), 0);
    EXPECT_EQ(image_width(0), 96);
    EXPECT_EQ(image_height(0), 64);
  }
}

std::vector<unsigned char> small_jpeg() {
  return encode_jpeg(16, 16, rgb_samples, JCS_RGB, JCS_YCbCr, false, 90);
}

class JpegRefused : public JpegReading,
                    public testing::WithParamInterface<BadFile> {};

// A refused load also releases what the number held before.
TEST_P(JpegRefused, FailsAndLeavesNoImage) {
  const std::vector<unsigned char> file = GetParam().bytes();
  if (std::string(GetParam().name) != "Empty") {
    ASSERT_FALSE(file.empty());
  }
  ASSERT_NE(image_create(0, 4, 4), 0);
  EXPECT_EQ(load_exact(0, file), 0);
  EXPECT_EQ(image_lookup(0), nullptr);
  EXPECT_EQ(image_width(0), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, JpegRefused,
                         testing::ValuesIn(refused_files(
                             {BadFileKind::not_a_picture, BadFileKind::jpeg})),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// The widest picture the conversion can enlarge fourfold loads; one pixel
// more is refused (WiderThan8191 in the limits).
TEST_F(JpegReading, APictureAsWideAsTheConversionAllowsLoads) {
  const std::vector<unsigned char> widest =
      encode_jpeg(8191, 8, std::vector<unsigned char>(8191 * 8 * 3, 90),
                  JCS_RGB, JCS_YCbCr, false, 50);
  ASSERT_NE(load_exact(0, widest), 0);
  EXPECT_EQ(image_width(0), 8191);
}

// An Exif segment right after the start-of-image marker with orientation 6
// (rotate 90 degrees): the picture still loads as stored.
TEST_F(JpegReading, AnOrientationTagIsIgnored) {
  std::vector<unsigned char> file =
      encode_jpeg(48, 32, rgb_samples, JCS_RGB, JCS_YCbCr, false, 100);
  const std::vector<unsigned char> exif = {
      0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,  // APP1, length 34
      'I',  'I',  42,   0,    8,   0,   0,   0,          // TIFF header
      1,    0,                                           // one entry
      0x12, 0x01, 3,    0,    1,   0,   0,   0,   6, 0, 0, 0,  // orientation 6
      0,    0,    0,    0};                                    // no next IFD
  file.insert(file.begin() + 2, exif.begin(), exif.end());
  ASSERT_NE(load_exact(0, file), 0);
  EXPECT_EQ(image_width(0), 48);
  EXPECT_EQ(image_height(0), 32);
  for (int by = 0; by < 2; ++by)
    for (int bx = 0; bx < 3; ++bx)
      expect_near_rgb(picture_rgb(0, 16 * bx + 8, 16 * by + 8),
                      kBlockColours[by][bx], 3);
}

// A bogus quantisation table after the image data: libjpeg meets it only
// when decoding finishes, and raises a fatal error there. The rows are
// decoded as they are read, so the load takes the file, making its rows
// fails, and the failure is known as the decoder's.
TEST_F(JpegReading, AFatalErrorWhileDecodingFailsTheRowsAsTheDecoders) {
  std::vector<unsigned char> file = small_jpeg();
  ASSERT_GE(file.size(), 2u);
  ASSERT_EQ(file[file.size() - 2], 0xFF);
  ASSERT_EQ(file[file.size() - 1], 0xD9);
  std::vector<unsigned char> table = {0xFF, 0xDB, 0x00, 0x43, 0x0F};
  table.resize(table.size() + 64, 1);
  file.insert(file.end() - 2, table.begin(), table.end());
  ASSERT_NE(load_exact(0, file), 0);
  EXPECT_EQ(image_decoding_failed(0), 0);
  EXPECT_EQ(image_lookup(0)->image->bits(), nullptr);
  EXPECT_EQ(image_decoding_failed(0), 1);
  // Still known once the image is gone, until the next load.
  image_free(0);
  EXPECT_EQ(image_decoding_failed(0), 1);
  // The same file without the bogus table loads, and its rows are made.
  ASSERT_NE(load_exact(0, small_jpeg()), 0);
  EXPECT_NE(image_lookup(0)->image->bits(), nullptr);
  EXPECT_EQ(image_decoding_failed(0), 0);
}

// Rows are decoded top first into a ring; rows read far out of that order
// (the bottom row first, then the top, then scattered) start the decoding
// again and still come out as libjpeg decodes them, on several threads at
// once too.
TEST_F(JpegReading, RowsReadInAnyOrderAreLibjpegsRows) {
  const int width = 64;
  const int height = 700;
  const std::vector<unsigned char> file = encode_jpeg(
      width, height,
      [](int x, int y) {
        return std::array<unsigned char, 4>{
            static_cast<unsigned char>(x * 3 + y),
            static_cast<unsigned char>(y), static_cast<unsigned char>(x ^ y),
            0};
      },
      JCS_RGB, JCS_YCbCr, false, 90);
  const auto expected = libjpeg_rgb_rows(file);
  ASSERT_TRUE(expected.has_value());
  ASSERT_NE(load_exact(0, file), 0);
  const StagePtr rows = image_lookup(0)->image->stage();
  const auto row_of = [&](RowReader& reader, int top_row) {
    std::vector<unsigned char> bgr(static_cast<std::size_t>(width) * 3);
    reader.read(height - 1 - top_row, bgr.data());
    std::vector<std::uint32_t> rgb;
    for (int x = 0; x < width; ++x)
      rgb.push_back(std::uint32_t{bgr[3 * x + 2]} << 16 |
                    std::uint32_t{bgr[3 * x + 1]} << 8 | bgr[3 * x]);
    return rgb;
  };
  ReaderHandle reader = rows->reader();
  for (const int top_row : {height - 1, 0, 650, 3, 400, 399, 2, height - 1})
    ASSERT_EQ(row_of(*reader, top_row), (*expected)[top_row]) << top_row;
  std::vector<int> wrong(16, 0);
  ASSERT_TRUE(parallel_for(16, [&](std::size_t k) {
    ReaderHandle mine = rows->reader();
    for (int i = 0; i < 40; ++i) {
      const int top_row = static_cast<int>((k * 277 + i * 131) % height);
      if (row_of(*mine, top_row) != (*expected)[top_row]) ++wrong[k];
    }
  }));
  EXPECT_EQ(wrong, std::vector<int>(16, 0));
}

TEST_F(JpegReading, LoadingAgainReplacesTheImage) {
  ASSERT_NE(image_create(0, 100, 100, 32), 0);
  ASSERT_NE(load_exact(0, jpeg_of_colour(24, 8, 10, 200, 30)), 0);
  EXPECT_EQ(image_width(0), 24);
  EXPECT_EQ(image_height(0), 8);
  EXPECT_EQ(image_lookup(0)->image->bits_per_pixel(), 24);
  expect_near_rgb(picture_rgb(0, 12, 4), 0x0AC81E, 4);
}

TEST_F(JpegReading, TheRegistryHoldsTheBitmapReaderThenOneJpegReader) {
  register_jpeg_reader();
  register_jpeg_reader();
  const std::vector<ReaderDescriptor>& readers = reader_registry();
  ASSERT_EQ(readers.size(), 2u);
  EXPECT_EQ(readers[0].format_tag, kTagBmp);
  EXPECT_EQ(readers[1].format_tag, kTagJpeg);
}

TEST_F(JpegReading, WithoutTheJpegReaderNoJpegLoads) {
  codecs_startup();
  EXPECT_EQ(load_exact(0, small_jpeg()), 0);
  register_jpeg_reader();
  EXPECT_NE(load_exact(0, small_jpeg()), 0);
}

}  // namespace
