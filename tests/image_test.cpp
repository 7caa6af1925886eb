// The image store: creation and its fills, the row pitch, the table of
// numbers, the size queries and the alpha test.
#include "imaging/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

#include "imaging/canvas.h"
#include "tests/support/printed_name.h"

namespace {

class ImageStore : public testing::Test {
 protected:
  void SetUp() override { image_startup(); }
  void TearDown() override {
    canvas_close();
    image_shutdown();
  }

  // The pixel bytes of an image that the test expects to exist.
  static std::vector<unsigned char> bytes_of(int number) {
    const ImageRecord* record = image_lookup(number);
    if (record == nullptr) return {};
    const Image& store = *record->image;
    return {store.bits(), store.bits() + store.size_bytes()};
  }
};

TEST_F(ImageStore, ResultImageIsOpaqueBlack) {
  ASSERT_NE(image_create(1, 8, 2, 32), 0);
  EXPECT_EQ(image_width(1), 8);
  EXPECT_EQ(image_height(1), 2);
  const std::vector<unsigned char> bytes = bytes_of(1);
  ASSERT_EQ(bytes.size(), 64u);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bytes[i], 0);
    EXPECT_EQ(bytes[i + 1], 0);
    EXPECT_EQ(bytes[i + 2], 0);
    EXPECT_EQ(bytes[i + 3], 255);
  }
  const ImageRecord* record = image_lookup(1);
  EXPECT_EQ(record->image->bits_per_pixel(), 32);
  EXPECT_EQ(record->declared_bits_per_pixel, 32);
  EXPECT_EQ(record->format_tag, 0u);
  EXPECT_EQ(record->frame_count, 1);
}

struct FillCase {
  Colour background;
  unsigned char blue, green, red, alpha;
};

void PrintTo(const FillCase& c, std::ostream* out) {
  *out << "background 0x" << std::hex << c.background << std::dec;
}

class Fill32 : public ImageStore,
               public testing::WithParamInterface<FillCase> {};

TEST_P(Fill32, EveryPixelGetsTheFillInStoredOrder) {
  const FillCase& fill = GetParam();
  ASSERT_NE(image_create(3, 5, 3, 32, fill.background), 0);
  const std::vector<unsigned char> bytes = bytes_of(3);
  ASSERT_EQ(bytes.size(), 5u * 4 * 3);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bytes[i], fill.blue);
    EXPECT_EQ(bytes[i + 1], fill.green);
    EXPECT_EQ(bytes[i + 2], fill.red);
    EXPECT_EQ(bytes[i + 3], fill.alpha);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Backgrounds, Fill32,
    testing::Values(
        // -1 is transparent black.
        FillCase{0xFFFFFFFFu, 0, 0, 0, 0},
        FillCase{0x000000FFu, 0, 0, 255, 255},  // red
        // Any other alpha is replaced by 255.
        FillCase{0x80000000u, 0, 0, 0, 255},
        FillCase{0x80123456u, 0x12, 0x34, 0x56, 255},
        // All colour bits set but alpha 254: not the transparent value.
        FillCase{0xFEFFFFFFu, 255, 255, 255, 255},
        FillCase{0x00FFFFFFu, 255, 255, 255, 255},
        // Opaque backgrounds other than -1 stay opaque.
        FillCase{0xFF123456u, 0x12, 0x34, 0x56, 255},
        FillCase{0xFFFFFFFEu, 255, 255, 254, 255}),
    PrintedName());

TEST_F(ImageStore, TwentyFourBitFillPaintsColoursAndLeavesPaddingZero) {
  // Red 0x33, green 0x22, blue 0x11; width 5 gives 15 bytes of pixels and one
  // of padding per row.
  ASSERT_NE(image_create(2, 5, 3, 24, 0x00112233u), 0);
  const std::vector<unsigned char> bytes = bytes_of(2);
  ASSERT_EQ(bytes.size(), 16u * 3);
  for (std::size_t row = 0; row < 3; ++row) {
    for (std::size_t x = 0; x < 5; ++x) {
      const std::size_t at = row * 16 + 3 * x;
      SCOPED_TRACE(at);
      EXPECT_EQ(bytes[at], 0x11);
      EXPECT_EQ(bytes[at + 1], 0x22);
      EXPECT_EQ(bytes[at + 2], 0x33);
    }
    EXPECT_EQ(bytes[row * 16 + 15], 0);
  }
}

TEST_F(ImageStore, TwentyFourBitDefaultIsBlack) {
  ASSERT_NE(image_create(0, 3, 2), 0);
  EXPECT_EQ(image_lookup(0)->image->bits_per_pixel(), 24);
  const std::vector<unsigned char> bytes = bytes_of(0);
  EXPECT_EQ(bytes, std::vector<unsigned char>(12 * 2, 0));
}

class ShallowDepth : public ImageStore,
                     public testing::WithParamInterface<int> {};

TEST_P(ShallowDepth, IsRaisedTo24Bits) {
  ASSERT_NE(image_create(0, 5, 2, GetParam(), 0x000000FFu), 0);
  const ImageRecord* record = image_lookup(0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->image->bits_per_pixel(), 24);
  EXPECT_EQ(record->declared_bits_per_pixel, 24);
  EXPECT_EQ(record->image->bits_per_pixel(), 24);
  EXPECT_EQ(record->image->pitch(), 16u);
  // Painted red: B G R = 0 0 255.
  const std::vector<unsigned char> bytes = bytes_of(0);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[2], 255);
}

INSTANTIATE_TEST_SUITE_P(Depths, ShallowDepth,
                         testing::Values(1, 8, 16, 23, 24),
                         PrintedName{"depth"});

class UnsupportedDepth : public ImageStore,
                         public testing::WithParamInterface<int> {};

TEST_P(UnsupportedDepth, IsRefusedAndLeavesTheNumberEmpty) {
  ASSERT_NE(image_create(4, 2, 2, 32), 0);
  EXPECT_EQ(image_create(4, 2, 2, GetParam()), 0);
  EXPECT_EQ(image_lookup(4), nullptr);
  EXPECT_EQ(image_width(4), 0);
}

INSTANTIATE_TEST_SUITE_P(Depths, UnsupportedDepth,
                         testing::Values(25, 31, 33, 48, 64),
                         PrintedName{"depth"});

struct PitchCase {
  int width, bits;
  std::size_t pitch;
};

void PrintTo(const PitchCase& c, std::ostream* out) {
  *out << c.width << " pixels at " << c.bits << " bits";
}

class RowPitch : public testing::TestWithParam<PitchCase> {};

TEST_P(RowPitch, MatchesTheLayout) {
  EXPECT_EQ(row_pitch(GetParam().width, GetParam().bits), GetParam().pitch);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, RowPitch,
    testing::Values(PitchCase{1, 24, 4}, PitchCase{5, 24, 16},
                    PitchCase{5, 32, 20}, PitchCase{2, 24, 8},
                    PitchCase{3, 24, 12}, PitchCase{4, 24, 12},
                    PitchCase{1, 32, 4},
                    // The widest image: 98301 bytes of pixels, padded.
                    PitchCase{32767, 24, 98304}, PitchCase{32767, 32, 131068}),
    PrintedName());

// The largest images pass 2^31 and 2^32 bytes: their sizes are counted in
// 64 bits. A made image takes its block only when its bits are asked for,
// so nothing is allocated here.
TEST_F(ImageStore, TheLargestImagesCountTheirBytesInSixtyFourBits) {
  for (const auto& [bits, bytes] :
       {std::pair{32, std::size_t{4294705156}},
        std::pair{24, std::size_t{98304} * 32767}}) {
    SCOPED_TRACE(bits);
    ASSERT_NE(image_create(0, 32767, 32767, bits), 0);
    EXPECT_EQ(image_lookup(0)->image->size_bytes(), bytes);
  }
}

TEST_F(ImageStore, RecreatingReleasesTheOldImageAndReportsTheNewSize) {
  ASSERT_NE(image_create(1, 4, 3, 24, 0x00FFFFFFu), 0);
  ASSERT_NE(image_create(1, 7, 5, 32), 0);
  EXPECT_EQ(image_width(1), 7);
  EXPECT_EQ(image_height(1), 5);
  const ImageRecord* record = image_lookup(1);
  EXPECT_EQ(record->image->bits_per_pixel(), 32);
  EXPECT_EQ(record->image->size_bytes(), 7u * 4 * 5);
  // The new pixels are the new fill, nothing of the old white picture.
  std::vector<unsigned char> expected;
  for (int i = 0; i < 7 * 5; ++i)
    expected.insert(expected.end(), {0, 0, 0, 255});
  EXPECT_EQ(bytes_of(1), expected);
}

struct BadSize {
  int width, height;
};

void PrintTo(const BadSize& c, std::ostream* out) {
  *out << c.width << " x " << c.height;
}

class RefusedSize : public ImageStore,
                    public testing::WithParamInterface<BadSize> {};

TEST_P(RefusedSize, ReturnsZeroAndEmptiesTheNumber) {
  ASSERT_NE(image_create(2, 3, 3, 32), 0);
  EXPECT_EQ(image_create(2, GetParam().width, GetParam().height, 32), 0);
  EXPECT_EQ(image_lookup(2), nullptr);
  EXPECT_EQ(image_width(2), 0);
  EXPECT_EQ(image_height(2), 0);
  image_free(2);  // nothing to release
  EXPECT_EQ(image_width(2), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RefusedSize,
                         testing::Values(BadSize{0, 5}, BadSize{5, 0},
                                         BadSize{-1, 5}, BadSize{5, -3},
                                         BadSize{32768, 1}, BadSize{1, 32768}),
                         PrintedName());

TEST_F(ImageStore, LargestSideIsAccepted) {
  ASSERT_NE(image_create(0, 32767, 1, 32), 0);
  EXPECT_EQ(image_width(0), 32767);
  ASSERT_NE(image_create(0, 1, 32767, 24), 0);
  EXPECT_EQ(image_height(0), 32767);
  EXPECT_EQ(image_lookup(0)->image->size_bytes(), 4u * 32767);
}

TEST_F(ImageStore, NumbersNeverUsedAnswerZero) {
  EXPECT_EQ(image_width(0), 0);
  EXPECT_EQ(image_height(15), 0);
  EXPECT_EQ(image_width(12345), 0);
  EXPECT_EQ(image_width(-1), 0);
  EXPECT_EQ(image_lookup(12345), nullptr);
  image_free(12345);
  image_free(-4);
}

TEST_F(ImageStore, LargeNumberGrowsTheTable) {
  ASSERT_NE(image_create(3, 2, 2, 24), 0);
  ASSERT_NE(image_create(1000, 6, 4, 32), 0);
  EXPECT_EQ(image_width(1000), 6);
  EXPECT_EQ(image_height(1000), 4);
  // The entries up to 1000 + 16 exist and are empty; earlier images stay.
  EXPECT_EQ(image_width(999), 0);
  EXPECT_EQ(image_width(1015), 0);
  EXPECT_EQ(image_width(3), 2);
  ASSERT_NE(image_create(1015, 1, 1, 24), 0);
  EXPECT_EQ(image_width(1015), 1);
  EXPECT_EQ(image_width(1000), 6);
}

TEST_F(ImageStore, NegativeNumberIsRefused) {
  EXPECT_EQ(image_create(-1, 2, 2, 24), 0);
  EXPECT_EQ(image_find_or_add(-1), nullptr);
}

TEST_F(ImageStore, FreeClearsTheRecordButKeepsIt) {
  ASSERT_NE(image_create(5, 3, 2, 32), 0);
  ImageRecord* record = image_find_or_add(5);
  image_free(5);
  EXPECT_EQ(image_width(5), 0);
  EXPECT_EQ(image_height(5), 0);
  EXPECT_EQ(image_lookup(5), nullptr);
  EXPECT_EQ(image_find_or_add(5), record);
  EXPECT_FALSE(record->image);
  EXPECT_EQ(record->declared_bits_per_pixel, 0);
  EXPECT_EQ(record->format_tag, 0u);
}

TEST_F(ImageStore, AlphaFollowsTheBitCount) {
  ASSERT_NE(image_create(0, 2, 2, 32), 0);
  ASSERT_NE(image_create(1, 2, 2, 24), 0);
  ASSERT_NE(image_create(2, 2, 2, 32, 0xFFFFFFFFu), 0);
  EXPECT_TRUE(image_has_alpha(image_lookup(0)->image.get()));  // all 255
  EXPECT_FALSE(image_has_alpha(image_lookup(1)->image.get()));
  EXPECT_TRUE(image_has_alpha(image_lookup(2)->image.get()));  // all 0
  EXPECT_FALSE(image_has_alpha(nullptr));
}

// A store made for a reader to fill starts with every byte 0, alpha
// included, whatever its bit count (an image_create background of 0 is
// opaque black instead).
TEST_F(ImageStore, AStoreMadeForAReaderStartsAllZero) {
  for (const int bits : {24, 32}) {
    SCOPED_TRACE(bits);
    const std::unique_ptr<Image> store = Image::make_bitmap(5, 3, bits);
    ASSERT_TRUE(store);
    const unsigned char* begin = store->bits();
    ASSERT_NE(begin, nullptr);
    EXPECT_TRUE(std::all_of(begin, begin + store->size_bytes(),
                            [](unsigned char b) { return b == 0; }));
  }
}

TEST_F(ImageStore, IconHasNoAlphaAndNoPixels) {
  const std::unique_ptr<Image> icon = Image::make_icon(16, 16, 32);
  ASSERT_TRUE(icon);
  EXPECT_FALSE(icon->has_pixels());
  EXPECT_FALSE(image_has_alpha(icon.get()));
}

TEST_F(ImageStore, BottomLeftPixelComesFirstInMemory) {
  // 3 x 2, transparent: mark the bottom-left pixel through the canvas
  // (canvas rows count from the top), then the top-right one.
  ASSERT_NE(image_create(1, 3, 2, 32, 0xFFFFFFFFu), 0);
  ASSERT_NE(canvas_open(1), 0);
  canvas_set_filter(OpaqueFilter);
  canvas_box(0, 1, 1, 1);
  canvas_set_filter([](int, int, Colour, Colour) -> Colour {
    return 0x80332211u;  // red 0x11, green 0x22, blue 0x33, alpha 0x80
  });
  canvas_box(2, 0, 1, 1);
  canvas_close();
  std::vector<unsigned char> expected(24, 0);
  expected[3] = 255;  // first pixel in memory: bottom-left
  // Last pixel in memory: top-right, B G R A.
  expected[20] = 0x33;
  expected[21] = 0x22;
  expected[22] = 0x11;
  expected[23] = 0x80;
  EXPECT_EQ(bytes_of(1), expected);
}

TEST_F(ImageStore, DrawnPictureLiesBottomUpInTwentyFourBitRows) {
  // A 2 x 2 source with distinct top and bottom rows, copied onto a 24-bit
  // canvas of width 2 (pitch 8, two bytes of padding).
  ASSERT_NE(image_create(0, 2, 2, 32, 0xFFFFFFFFu), 0);
  unsigned char* source = image_lookup(0)->image->bits();
  // Memory row 0 is the bottom row: blue 10, 11; row 1 (top): blue 20, 21.
  source[0] = 10;
  source[4] = 11;
  source[8] = 20;
  source[12] = 21;
  ASSERT_NE(image_create(1, 2, 2, 24), 0);
  ASSERT_NE(canvas_open(1), 0);
  canvas_draw_image(0, 0, 0);
  canvas_close();
  const std::vector<unsigned char> expected = {10, 0, 0, 11, 0, 0, 0, 0,
                                               20, 0, 0, 21, 0, 0, 0, 0};
  EXPECT_EQ(bytes_of(1), expected);
}

TEST_F(ImageStore, ShutdownReleasesEveryImage) {
  ASSERT_NE(image_create(0, 2, 2, 24), 0);
  ASSERT_NE(image_create(40, 2, 2, 32), 0);
  image_shutdown();
  image_startup();
  EXPECT_EQ(image_width(0), 0);
  EXPECT_EQ(image_width(40), 0);
}

}  // namespace
