// How far the JPEG reader decodes a file whose header declares more than
// its data can hold: a single-scan file down to the last row its bytes can
// reach (the rest black), a multi-scan file not at all unless its bytes can
// cover every block, and no file with more scans than the limit. Ordinary
// files, cut ones included, are decoded whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "codecs/codecs.h"
#include "imaging/image.h"
#include "tests/support/fixtures.h"
#include "tests/support/loaded_image.h"

namespace {

class JpegLimits : public testing::Test {
 protected:
  void SetUp() override { start_codecs(); }
  void TearDown() override { image_shutdown(); }
};

using Bytes = std::vector<unsigned char>;

Bytes pattern_jpeg(int width, int height, J_COLOR_SPACE space,
                   bool progressive) {
  std::vector<unsigned char> samples;
  std::srand(11);
  const int components = jpeg_components(space);
  for (int i = 0; i < width * height * components; ++i)
    samples.push_back(static_cast<unsigned char>(std::rand()));
  return encode_jpeg(width, height, samples, space,
                     space == JCS_RGB ? JCS_YCbCr : space, progressive, 90);
}

// Rewrites the size in the start-of-frame segment.
void declare_size(Bytes& file, int width, int height) {
  for (std::size_t i = 2; i + 9 < file.size(); ++i) {
    if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2)) {
      file[i + 5] = static_cast<unsigned char>(height >> 8);
      file[i + 6] = static_cast<unsigned char>(height);
      file[i + 7] = static_cast<unsigned char>(width >> 8);
      file[i + 8] = static_cast<unsigned char>(width);
      return;
    }
  }
  throw std::logic_error("no start-of-frame marker");
}

// Repeats the last scan (its SOS segment and entropy-coded data) `times`
// more times before the end-of-image marker. libjpeg warns about the bogus
// progression and decodes on.
Bytes with_repeated_last_scan(const Bytes& file, int times) {
  std::size_t last_scan = 0;
  for (std::size_t i = 2; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == 0xDA) last_scan = i;
  const std::size_t end = file.size() - 2;  // the end-of-image marker
  Bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(end));
  for (int i = 0; i < times; ++i)
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(last_scan),
               file.begin() + static_cast<std::ptrdiff_t>(end));
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

bool is_black(std::uint32_t rgb) { return rgb == 0; }

// libjpeg fills blocks without data with the mid value.
bool is_mid_grey(std::uint32_t rgb) {
  for (int channel : rgb_of(rgb))
    if (channel < 120 || channel > 136) return false;
  return true;
}

TEST_F(JpegLimits, AFileCutInItsDataDecodesEveryRow) {
  Bytes file = pattern_jpeg(96, 64, JCS_RGB, false);
  file.resize(file.size() / 3);
  ASSERT_NE(load_exact(0, file), 0);
  ASSERT_EQ(image_height(0), 64);
  // The bottom rows come from no data: libjpeg's grey, not the black of
  // rows left undecoded.
  EXPECT_TRUE(is_mid_grey(picture_rgb(0, 50, 63)))
      << std::hex << picture_rgb(0, 50, 63);
}

// A flat 64 x 64 picture's data declared as 12000 x 12000, in well under
// 2 KiB: 8 blocks a byte reach a few MCU rows of that width.
TEST_F(JpegLimits, ASingleScanFileIsDecodedDownToTheRowsItsDataReach) {
  Bytes file = jpeg_of_colour(64, 64, 200, 100, 50);
  ASSERT_LT(file.size(), 2000u);
  declare_size(file, 12000, 12000);
  ASSERT_NE(load_exact(0, file), 0);
  EXPECT_EQ(image_width(0), 12000);
  EXPECT_EQ(image_height(0), 12000);
  // The picture's 16 MCUs of 16 x 16 (4:2:0, 6 blocks each) come first.
  const std::array<int, 3> first = rgb_of(picture_rgb(0, 8, 8));
  EXPECT_NEAR(first[0], 200, 4);
  EXPECT_NEAR(first[1], 100, 4);
  EXPECT_NEAR(first[2], 50, 4);
  // 750 MCUs a row. The rows within reach are decoded, grey past the
  // picture's data; the others are black.
  const int reach_rows = static_cast<int>((8 * file.size() / 6 / 750 + 2) * 16);
  EXPECT_TRUE(is_mid_grey(picture_rgb(0, 6000, 20)));
  EXPECT_TRUE(is_mid_grey(picture_rgb(0, 6000, reach_rows - 1)));
  EXPECT_TRUE(is_black(picture_rgb(0, 6000, reach_rows)));
  EXPECT_TRUE(is_black(picture_rgb(0, 0, 11999)));
}

// The progressive grey picture padded to exactly 500 bytes can cover 4000
// blocks: 32000 x 8 pixels, but not 32008 x 8.
TEST_F(JpegLimits, AMultiScanFileMustHoldDataForEveryBlock) {
  Bytes file = pattern_jpeg(8, 8, JCS_GRAYSCALE, true);
  ASSERT_LT(file.size(), 500u);
  file.resize(500, 0);  // after the end-of-image marker: not read
  Bytes covered = file;
  declare_size(covered, 32000, 8);
  EXPECT_NE(load_exact(0, covered), 0);
  EXPECT_EQ(image_width(0), 32000);
  Bytes short_of_one = file;
  declare_size(short_of_one, 32008, 8);
  EXPECT_EQ(load_exact(0, short_of_one), 0);
  EXPECT_EQ(image_lookup(0), nullptr);
}

// The progressive grey picture has 6 scans of its own.
TEST_F(JpegLimits, AFileWithMoreThanAHundredScansIsRefused) {
  const Bytes file = pattern_jpeg(16, 16, JCS_GRAYSCALE, true);
  EXPECT_NE(load_exact(0, with_repeated_last_scan(file, 94)), 0);
  EXPECT_EQ(load_exact(0, with_repeated_last_scan(file, 95)), 0);
  EXPECT_EQ(image_lookup(0), nullptr);
}

TEST_F(JpegLimits, AProgressivePictureLargerThanTheStoreIsRefused) {
  Bytes file = pattern_jpeg(16, 16, JCS_RGB, true);
  file.resize(200000, 0);  // data enough for the blocks
  declare_size(file, 32768, 16);
  EXPECT_EQ(load_exact(0, file), 0);
  declare_size(file, 32767, 16);
  EXPECT_NE(load_exact(0, file), 0);
}

}  // namespace
