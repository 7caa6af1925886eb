// The bitmap reader: the table of bit counts and compressions, row order,
// files cut short or with fields past their data, sizes the store refuses;
// and bitmaps written by the tests' own writer, read back by the reader.
#include <gtest/gtest.h>

#include <cstring>

#include "codecs/codecs.h"
#include "codecs/registry.h"
#include "imaging/image.h"
#include "tests/support/bad_files.h"
#include "tests/support/fixtures.h"
#include "tests/support/loaded_image.h"
#include "tests/support/pixel_writers.h"
#include "tests/support/temp_dir.h"

namespace {

using Rows = std::vector<std::vector<std::uint32_t>>;

class BitmapReading : public testing::Test {
 protected:
  void SetUp() override { start_codecs(); }
  void TearDown() override { image_shutdown(); }
};

// A palette colour whose three bytes differ from entry to entry.
std::uint32_t pal(std::uint32_t i) {
  return (((i * 7 + 1) & 0xFF) << 16) | (((i * 13 + 2) & 0xFF) << 8) |
         ((i * 29 + 3) & 0xFF);
}

std::vector<std::uint32_t> palette_of(int entries) {
  std::vector<std::uint32_t> palette;
  for (int i = 0; i < entries; ++i) palette.push_back(pal(i));
  return palette;
}

struct BitmapCase {
  std::string name;
  int width;
  int height;
  int bit_count;
  std::uint32_t compression;
  std::vector<std::uint32_t> palette;
  std::vector<unsigned char> pixel_data;
  Rows expected;  // top row first, 0xRRGGBB

  std::vector<unsigned char> file() const {
    return make_bmp(width, height, bit_count, compression, palette, pixel_data);
  }
};

void PrintTo(const BitmapCase& c, std::ostream* os) { *os << c.name; }

Rows black(int width, int height) {
  return Rows(height, std::vector<std::uint32_t>(width, 0));
}

std::vector<BitmapCase> bitmap_cases() {
  std::vector<BitmapCase> cases;
  cases.push_back(
      {"OneBitIsBlackAndWhiteWhateverThePalette",
       10,
       2,
       1,
       0,
       {0xFF0000, 0x0000FF},
       bmp_rows(
           10, 1,
           {{1, 0, 1, 1, 0, 0, 0, 0, 1, 1}, {0, 1, 0, 0, 1, 1, 1, 1, 0, 1}}),
       {{0, 0xFFFFFF, 0, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0,
         0xFFFFFF},
        {0xFFFFFF, 0, 0xFFFFFF, 0xFFFFFF, 0, 0, 0, 0, 0xFFFFFF, 0xFFFFFF}}});
  cases.push_back({"FourBitsOddWidthHighNibbleFirst",
                   3,
                   2,
                   4,
                   0,
                   palette_of(16),
                   bmp_rows(3, 4, {{1, 15, 7}, {0, 9, 14}}),
                   {{pal(0), pal(9), pal(14)}, {pal(1), pal(15), pal(7)}}});
  cases.push_back({"FourBitsRunLengthStaysBlack",
                   4,
                   2,
                   4,
                   2,
                   palette_of(16),
                   {2, 0x12, 0, 0, 4, 0x33, 0, 1},
                   black(4, 2)});
  cases.push_back(
      {"EightBits",
       3,
       2,
       8,
       0,
       palette_of(256),
       bmp_rows(3, 8, {{0, 128, 255}, {17, 200, 3}}),
       {{pal(17), pal(200), pal(3)}, {pal(0), pal(128), pal(255)}}});
  cases.push_back({"EightBitsOtherCompressionIsPlain",
                   2,
                   1,
                   8,
                   2,
                   palette_of(256),
                   bmp_rows(2, 8, {{4, 5}}),
                   {{pal(4), pal(5)}}});
  // File rows 0 to 3 (bottom up): a run and an odd literal run; a run and a
  // move of 2 right and 1 row on; a run where the move landed; an even
  // literal run and a run, then the end of the picture, after which a run
  // must not be decoded.
  cases.push_back(
      {"EightBitsRunLength",
       6,
       4,
       8,
       1,
       palette_of(256),
       {3, 5, 0,  3,  1,  2,  3, 0,   0, 0,  // row 0
        2, 7, 0,  2,  2,  1,                 // row 1, then the move
        2, 9, 0,  0,                         // row 2 from x = 4
        0, 4, 10, 11, 12, 13, 1, 200, 0, 1,  // row 3, end of picture
        6, 1},
       {{pal(10), pal(11), pal(12), pal(13), pal(200), 0},
        {0, 0, 0, 0, pal(9), pal(9)},
        {pal(7), pal(7), 0, 0, 0, 0},
        {pal(5), pal(5), pal(5), pal(1), pal(2), pal(3)}}});
  cases.push_back({"EightBitsRunLengthStopsAtTheRightEdge",
                   3,
                   2,
                   8,
                   1,
                   palette_of(256),
                   {5, 4, 0, 0, 0, 5, 6, 7, 8, 9, 10, 0, 0, 1},
                   {{pal(6), pal(7), pal(8)}, {pal(4), pal(4), pal(4)}}});
  cases.push_back(
      {"Sixteen555",
       3,
       1,
       16,
       0,
       {},
       bmp_rows(3, 16, {{0x7FFF, 0x0421, (16 << 10) | (8 << 5) | 4}}),
       {{0xF8F8F8, 0x080808, 0x804020}}});
  // The masks declared are those of 5-5-5; they are not read.
  cases.push_back({"Sixteen565WhateverTheMasks",
                   2,
                   1,
                   16,
                   3,
                   {0x7C00, 0x03E0, 0x001F},
                   bmp_rows(2, 16, {{0xFFFF, (16 << 11) | (32 << 5) | 8}}),
                   {{0xF8FCF8, 0x808040}}});
  cases.push_back({"SixteenOtherCompressionStaysBlack",
                   2,
                   1,
                   16,
                   1,
                   {},
                   bmp_rows(2, 16, {{0xFFFF, 0x1234}}),
                   black(2, 1)});
  cases.push_back(
      {"TwentyFourCopied",
       3,
       2,
       24,
       0,
       {},
       bmp_rows(
           3, 24,
           {{0x102030, 0x405060, 0x708090}, {0xA0B0C0, 0xD0E0F0, 0x010203}}),
       {{0xA0B0C0, 0xD0E0F0, 0x010203}, {0x102030, 0x405060, 0x708090}}});
  cases.push_back(
      {"ThirtyTwoDropsTheFourthByte",
       2,
       2,
       32,
       0,
       {},
       bmp_rows(2, 32, {{0x55102030, 0xAA405060}, {0xFF708090, 0x00A0B0C0}}),
       {{0x708090, 0xA0B0C0}, {0x102030, 0x405060}}});
  cases.push_back({"TwoBitsStayBlack",
                   4,
                   1,
                   2,
                   0,
                   palette_of(4),
                   {0xE4, 0, 0, 0},
                   black(4, 1)});
  cases.push_back({"SixtyFourBitsStayBlack",
                   1,
                   1,
                   64,
                   0,
                   {},
                   std::vector<unsigned char>(8, 0xFF),
                   black(1, 1)});
  return cases;
}

class BitmapTable : public BitmapReading,
                    public testing::WithParamInterface<BitmapCase> {};

TEST_P(BitmapTable, DecodesByBitCountAndCompression) {
  const BitmapCase& c = GetParam();
  ASSERT_NE(load_exact(0, c.file()), 0);
  const ImageRecord* record = image_lookup(0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->image->width(), c.width);
  EXPECT_EQ(record->image->height(), c.height);
  EXPECT_EQ(record->image->bits_per_pixel(), 24);
  EXPECT_EQ(record->declared_bits_per_pixel, c.bit_count);
  EXPECT_EQ(record->format_tag, kTagBmp);
  EXPECT_EQ(record->frame_count, 1);
  EXPECT_EQ(picture_rows(0), c.expected);
  // Row padding carries no pixel and stays zero.
  const Image& store = *record->image;
  for (int row = 0; row < store.height(); ++row)
    for (std::size_t i = 3 * static_cast<std::size_t>(c.width);
         i < store.pitch(); ++i)
      EXPECT_EQ(store.bits()[row * store.pitch() + i], 0);
}

// Every prefix of each file: nothing is read past its end (the sanitizer
// build checks), a prefix too short for the header fields is refused, and
// every other one loads at the file's size with each pixel either black or
// what the whole file gives.
TEST_P(BitmapTable, EveryPrefixLoadsAsFarAsItsDataGo) {
  const BitmapCase& c = GetParam();
  const std::vector<unsigned char> file = c.file();
  for (std::size_t length = 0; length <= file.size(); ++length) {
    SCOPED_TRACE(length);
    const std::vector<unsigned char> prefix(file.begin(),
                                            file.begin() + length);
    const int loaded = load_exact(0, prefix);
    if (length < 34) {
      EXPECT_EQ(loaded, 0);
      continue;
    }
    ASSERT_NE(loaded, 0);
    const Rows rows = picture_rows(0);
    ASSERT_EQ(rows.size(), c.expected.size());
    for (std::size_t y = 0; y < rows.size(); ++y)
      for (std::size_t x = 0; x < rows[y].size(); ++x)
        if (rows[y][x] != 0) {
          ASSERT_EQ(rows[y][x], c.expected[y][x]) << x << "," << y;
        }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, BitmapTable, testing::ValuesIn(bitmap_cases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(BitmapReading, ACutRowIsDecodedUpToItsLastWholePixel) {
  const Rows file_rows = {{0x010203, 0x040506, 0x070809, 0x0A0B0C},
                          {0x111213, 0x141516, 0x171819, 0x1A1B1C},
                          {0x212223, 0x242526, 0x272829, 0x2A2B2C}};
  std::vector<unsigned char> file =
      make_bmp(4, 3, 24, 0, {}, bmp_rows(4, 24, file_rows));
  // The bottom row whole, then one pixel and two bytes of the next.
  file.resize(54 + 12 + 5);
  ASSERT_NE(load_exact(0, file), 0);
  EXPECT_EQ(picture_rows(0), (Rows{{0, 0, 0, 0},
                                   {0x111213, 0, 0, 0},
                                   {0x010203, 0x040506, 0x070809, 0x0A0B0C}}));
}

TEST_F(BitmapReading, APaletteOutsideTheFileGivesBlack) {
  std::vector<unsigned char> file =
      make_bmp(2, 1, 8, 0, palette_of(256), bmp_rows(2, 8, {{1, 2}}));
  file[14 + 2] = 0x01;  // information header size 65576: palette past the end
  ASSERT_NE(load_exact(0, file), 0);
  EXPECT_EQ(picture_rows(0), (Rows{{0, 0}}));
}

// Rows stored top row first (negative height) come out right side up.
TEST_F(BitmapReading, ANegativeHeightMeansTopRowFirst) {
  const Rows top_first = {
      {0x102030, 0x405060}, {0x708090, 0xA0B0C0}, {0xD0E0F0, 0x0F0E0D}};
  ASSERT_NE(
      load_exact(0, make_bmp(2, -3, 24, 0, {}, bmp_rows(2, 24, top_first))), 0);
  EXPECT_EQ(image_height(0), 3);
  EXPECT_EQ(picture_rows(0), top_first);

  // The same for run-length rows: the first file row is the top row.
  ASSERT_NE(load_exact(0, make_bmp(2, -2, 8, 1, palette_of(256),
                                   {2, 9, 0, 0, 1, 4, 0, 1})),
            0);
  EXPECT_EQ(picture_rows(0), (Rows{{pal(9), pal(9)}, {pal(4), 0}}));
}

// A large declared picture with a few bytes of data: only what the data
// cover is decoded, the rest stays black.
TEST_F(BitmapReading, ALargePictureInASmallFileDecodesItsFewPixels) {
  ASSERT_NE(load_exact(0, make_bmp(8000, 8000, 24, 0, {},
                                   {0x30, 0x20, 0x10, 0x60, 0x50, 0x40, 0x77})),
            0);
  EXPECT_EQ(image_width(0), 8000);
  EXPECT_EQ(picture_rgb(0, 0, 7999), 0x102030u);
  EXPECT_EQ(picture_rgb(0, 1, 7999), 0x405060u);
  EXPECT_EQ(picture_rgb(0, 2, 7999), 0u);
  EXPECT_EQ(picture_rgb(0, 0, 0), 0u);

  // Run-length moves far into the picture, then a run.
  ASSERT_NE(load_exact(0, make_bmp(8000, 8000, 8, 1, palette_of(256),
                                   {0, 2, 255, 255, 0, 2, 255, 255, 3, 1})),
            0);
  EXPECT_EQ(picture_rgb(0, 509, 7999 - 510), 0u);
  EXPECT_EQ(picture_rgb(0, 510, 7999 - 510), pal(1));
  EXPECT_EQ(picture_rgb(0, 512, 7999 - 510), pal(1));
  EXPECT_EQ(picture_rgb(0, 513, 7999 - 510), 0u);
}

// Run-length moves and runs past the picture's right edge and top are
// dropped, not wrapped.
TEST_F(BitmapReading, RunLengthCodesPastThePictureWriteNothing) {
  ASSERT_NE(load_exact(0, make_bmp(3, 2, 8, 1, palette_of(256),
                                   {0, 2, 200, 0, 255, 7, 0, 0,  // row 0
                                    0, 2, 0,   5, 255, 8, 0, 3, 1, 2, 3, 0})),
            0);
  EXPECT_EQ(picture_rows(0), black(3, 2));
}

class BitmapRefused : public BitmapReading,
                      public testing::WithParamInterface<BadFile> {};

TEST_P(BitmapRefused, FailsAndLeavesNoImage) {
  ASSERT_NE(image_create(0, 4, 4), 0);
  EXPECT_EQ(load_exact(0, GetParam().bytes()), 0);
  EXPECT_EQ(image_lookup(0), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BitmapRefused,
    testing::ValuesIn(refused_files({BadFileKind::bitmap})),
    [](const auto& info) { return std::string(info.param.name); });

// A 24-bit header of the given size over 16 bytes of pixel data.
std::vector<unsigned char> bmp_of_size(int width, int height) {
  return make_bmp(width, height, 24, 0, {},
                  std::vector<unsigned char>(16, 0x80));
}

TEST_F(BitmapReading, TheLargestSizesTheStoreHoldsLoad) {
  for (auto [width, height] : {std::pair{32767, 1}, {1, 32767}, {1, -32767}}) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    ASSERT_NE(load_exact(0, bmp_of_size(width, height)), 0);
    EXPECT_EQ(image_width(0), width);
    EXPECT_EQ(image_height(0), height < 0 ? -height : height);
  }
}

TEST_F(BitmapReading, AHeaderWithoutPixelDataLoadsBlack) {
  std::vector<unsigned char> file = bmp_of_size(3, 2);
  file.resize(34);
  ASSERT_NE(load_exact(0, file), 0);
  EXPECT_EQ(picture_rows(0), black(3, 2));
}

// --- Bitmaps written by the tests --------------------------------------------

class BitmapWriting : public BitmapReading {
 protected:
  // Fills image `number` with a pattern whose every pixel differs.
  static void paint(int number) {
    Image& store = *image_lookup(number)->image;
    const std::size_t bytes =
        static_cast<std::size_t>(store.bits_per_pixel()) / 8;
    for (int row = 0; row < store.height(); ++row)
      for (int x = 0; x < store.width(); ++x)
        for (std::size_t k = 0; k < bytes; ++k)
          store.bits()[row * store.pitch() + bytes * x + k] =
              static_cast<unsigned char>(row * 50 + x * 9 + k * 3 + 1);
  }
  TempDir dir;
};

TEST_F(BitmapWriting, WritesAFileTheReaderReadsBack) {
  for (int depth : {24, 32}) {
    SCOPED_TRACE(depth);
    ASSERT_NE(image_create(1, 5, 3, depth), 0);
    paint(1);
    const Image& store = *image_lookup(1)->image;
    const Text path = to_text(dir.file("out.bmp"));
    ASSERT_NE(
        write_bmp(path, store.bits(), 5, 3, store.pitch(), kBottomUp, depth),
        0);

    const std::vector<unsigned char> file = read_bytes(dir.file("out.bmp"));
    const std::size_t row_size = depth == 32 ? 20 : 16;
    ASSERT_EQ(file.size(), 54 + 3 * row_size);
    EXPECT_EQ(file[28], depth);
    ASSERT_NE(image_load(0, path), 0);
    EXPECT_EQ(image_width(0), 5);
    EXPECT_EQ(image_height(0), 3);
    EXPECT_EQ(image_lookup(0)->declared_bits_per_pixel, depth);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x)
        EXPECT_EQ(picture_rgb(0, x, y), picture_rgb(1, x, y)) << x << "," << y;
  }
}

TEST_F(BitmapWriting, ATopDownStoreIsWrittenBottomRowFirst) {
  ASSERT_NE(image_create(1, 2, 2, 24), 0);
  paint(1);
  const Image& store = *image_lookup(1)->image;
  const Text path = to_text(dir.file("flipped.bmp"));
  ASSERT_NE(write_bmp(path, store.bits(), 2, 2, store.pitch(), 0, 24), 0);
  ASSERT_NE(image_load(0, path), 0);
  EXPECT_EQ(picture_rgb(0, 0, 0), picture_rgb(1, 0, 1));
  EXPECT_EQ(picture_rgb(0, 1, 1), picture_rgb(1, 1, 0));
}

TEST_F(BitmapWriting, AFileThatCannotBeCreatedIsNoSuccess) {
  ASSERT_NE(image_create(1, 2, 2, 24), 0);
  const Image& store = *image_lookup(1)->image;
  EXPECT_EQ(write_bmp(to_text(dir.file("missing/out.bmp")), store.bits(), 2, 2,
                      store.pitch(), kBottomUp, 24),
            0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

}  // namespace
