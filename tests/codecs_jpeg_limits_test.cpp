// How the JPEG reader bounds the work of a file: every valid file, whatever
// its coding, decodes whole, and a file cut short gives the rows libjpeg
// itself makes of it; a picture wider or taller than 8191 pixels, a file of
// more than 500 scans and one whose scans add up to too much work are
// refused.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

#include "codecs/codecs.h"
#include "codecs/codecs_testing.h"
#include "codecs/registry.h"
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

Bytes flat_jpeg(int width, int height, J_COLOR_SPACE space,
                const JpegOptions& options) {
  const std::size_t samples = static_cast<std::size_t>(width) * height *
                              static_cast<std::size_t>(jpeg_components(space));
  return encode_jpeg(width, height, Bytes(samples, 170), space,
                     space == JCS_RGB ? JCS_YCbCr : space, options);
}

JpegOptions arithmetic(bool progressive) {
  JpegOptions options;
  options.arithmetic = true;
  options.progressive = progressive;
  return options;
}

// A colourful picture, so that its data run to many kilobytes.
Bytes pattern_jpeg(int width, int height) {
  std::vector<unsigned char> samples;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        samples.push_back(
            static_cast<unsigned char>((x * 7 + y * 13) ^ (c * 91)));
  return encode_jpeg(width, height, samples, JCS_RGB, JCS_YCbCr, false, 90);
}

// The file up to its first `bytes` bytes of entropy-coded data.
Bytes cut_in_its_data(Bytes file, std::size_t bytes) {
  const std::size_t sos = jpeg_marker_offset(file, 0xDA);
  const std::size_t data =
      sos + 2 + (std::size_t{file[sos + 2]} << 8) + file[sos + 3];
  if (data + bytes >= file.size()) throw std::logic_error("file too short");
  file.resize(data + bytes);
  return file;
}

// Rewrites the size in the start-of-frame segment.
Bytes declaring(Bytes file, int width, int height) {
  for (std::size_t i = 2; i + 9 < file.size(); ++i) {
    if (file[i] == 0xFF && file[i + 1] >= 0xC0 && file[i + 1] <= 0xCA &&
        file[i + 1] != 0xC4 && file[i + 1] != 0xC8) {
      file[i + 5] = static_cast<unsigned char>(height >> 8);
      file[i + 6] = static_cast<unsigned char>(height);
      file[i + 7] = static_cast<unsigned char>(width >> 8);
      file[i + 8] = static_cast<unsigned char>(width);
      return file;
    }
  }
  throw std::logic_error("no start-of-frame marker");
}

// A valid progressive script of exactly `count` scans for one grey
// component: its DC, then coefficient after coefficient in single-
// coefficient bands, each sent at 11 successive approximations. (A picture
// need not send every coefficient.)
std::vector<jpeg_scan_info> grey_scans(int count) {
  std::vector<jpeg_scan_info> scans(1);
  scans[0].comps_in_scan = 1;
  for (int k = 1; k < 64; ++k)
    for (int al = 10; al >= 0; --al) {
      if (static_cast<int>(scans.size()) == count) return scans;
      jpeg_scan_info scan{};
      scan.comps_in_scan = 1;
      scan.Ss = scan.Se = k;
      scan.Ah = al == 10 ? 0 : al + 1;
      scan.Al = al;
      scans.push_back(scan);
    }
  throw std::logic_error("too many scans for one component");
}

Bytes grey_jpeg_of_scans(int width, int height, int scans) {
  JpegOptions options;
  options.scans = grey_scans(scans);
  return flat_jpeg(width, height, JCS_GRAYSCALE, options);
}

bool is_black(std::uint32_t rgb) { return rgb == 0; }

struct LimitCase {
  const char* name;
  std::function<Bytes()> content;
  bool loads;
  // For a file that loads: the colour of its bottom right pixel and, when
  // set, of its top left one, as libjpeg decodes them too.
  std::uint32_t bottom_right = 0;
  std::optional<std::uint32_t> top_left;
  // For a refused file: the most rows of blocks libjpeg may decode from its
  // scans before the refusal (its progress monitor's calls).
  std::uint64_t most_block_rows = 0;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class JpegLimitCases : public JpegLimits,
                       public testing::WithParamInterface<LimitCase> {};

// A file that loads gives libjpeg's own rows, every one of them; a refused
// one leaves no image and is refused at once: libjpeg decodes no more of its
// scans than the limits allow (counted in rows of blocks, so that a slow
// machine cannot fail the test).
TEST_P(JpegLimitCases, LoadLibjpegsRowsOrAreRefusedQuickly) {
  const LimitCase& c = GetParam();
  const Bytes file = c.content();
  const int loaded = load_exact(0, file);
  if (!c.loads) {
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(image_lookup(0), nullptr);
    const JpegReadWork work = jpeg_last_read_work();
    EXPECT_LE(work.monitor_calls, c.most_block_rows);
    return;
  }
  ASSERT_NE(loaded, 0);
  const auto expected = libjpeg_rgb_rows(file);
  ASSERT_TRUE(expected.has_value());
  const std::vector<std::vector<std::uint32_t>> rows = picture_rows(0);
  ASSERT_EQ(rows.size(), expected->size());
  for (std::size_t y = 0; y < rows.size(); ++y)
    ASSERT_EQ(rows[y], (*expected)[y]) << "row " << y;
  EXPECT_EQ(rows.back().back(), c.bottom_right);
  if (c.top_left) {
    EXPECT_EQ(rows.front().front(), *c.top_left);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, JpegLimitCases,
    testing::Values(
        // Arithmetic coding spends far less than a bit on a block of a flat
        // picture: 211 bytes for 640 x 480.
        LimitCase{
            "FlatArithmeticColour",
            [] { return flat_jpeg(640, 480, JCS_RGB, arithmetic(false)); },
            true, 0xAAAAAA, 0xAAAAAA},
        LimitCase{
            "FlatArithmeticColour2000Square",
            [] { return flat_jpeg(2000, 2000, JCS_RGB, arithmetic(false)); },
            true, 0xAAAAAA, 0xAAAAAA},
        LimitCase{"FlatArithmeticGrey2000Square",
                  [] {
                    return flat_jpeg(2000, 2000, JCS_GRAYSCALE,
                                     arithmetic(false));
                  },
                  true, 0xAAAAAA, 0xAAAAAA},
        LimitCase{"FlatArithmeticProgressiveGrey",
                  [] {
                    return flat_jpeg(1000, 1000, JCS_GRAYSCALE,
                                     arithmetic(true));
                  },
                  true, 0xAAAAAA, 0xAAAAAA},
        // Blocks past the cut come from no data: libjpeg's mid grey.
        LimitCase{"BaselineCutAfter3000BytesOfData",
                  [] { return cut_in_its_data(pattern_jpeg(640, 480), 3000); },
                  true, 0x808080, std::nullopt},
        // A header declaring far more than its data hold: every row, as
        // libjpeg fills it.
        LimitCase{"FlatColourDeclaring4000By3000",
                  [] {
                    return declaring(jpeg_of_colour(16, 16, 200, 100, 50), 4000,
                                     3000);
                  },
                  true, 0x808080, std::nullopt},
        LimitCase{
            "WiderThan8191",
            [] { return declaring(jpeg_of_colour(16, 16, 1, 2, 3), 8192, 16); },
            false, 0, std::nullopt},
        LimitCase{
            "TallerThan8191",
            [] { return declaring(jpeg_of_colour(16, 16, 1, 2, 3), 16, 8192); },
            false, 0, std::nullopt},
        // Stopped as scan 501 begins: 500 scans of 8 rows of blocks, and a
        // call as each scan begins.
        LimitCase{"ProgressiveOf600Scans",
                  [] { return grey_jpeg_of_scans(64, 64, 600); }, false, 0,
                  std::nullopt, 501 * (8 + 1)},
        // 600 scans of a picture of 8191 x 8191: near-empty scans, each a
        // pass over a million blocks (1024 rows of 1024). Stopped as scan 65
        // begins, when the passes reach 64 times the most blocks a
        // multi-scan picture may have, instead of after all 600 scans.
        LimitCase{"ProgressiveOf600ScansDeclaring8191Square",
                  [] {
                    return declaring(grey_jpeg_of_scans(16, 16, 600), 8191,
                                     8191);
                  },
                  false, 0, std::nullopt, 65 * (1024 + 1)}),
    [](const auto& info) { return std::string(info.param.name); });

// The first pixel of the cut file comes from its data.
TEST_F(JpegLimits, ACutFileKeepsTheRowsOfItsData) {
  const Bytes file = cut_in_its_data(pattern_jpeg(640, 480), 3000);
  ASSERT_NE(load_exact(0, file), 0);
  const auto expected = libjpeg_rgb_rows(pattern_jpeg(640, 480));
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(picture_rgb(0, 5, 5), (*expected)[5][5]);
  EXPECT_FALSE(is_black(picture_rgb(0, 5, 5)));
}

TEST_F(JpegLimits, FiveHundredScansLoadAndFiveHundredAndOneAreRefused) {
  EXPECT_NE(load_exact(0, grey_jpeg_of_scans(64, 64, 500)), 0);
  EXPECT_EQ(load_exact(0, grey_jpeg_of_scans(64, 64, 501)), 0);
  EXPECT_EQ(image_lookup(0), nullptr);
}

// 4096 x 4096 grey is 262144 blocks: 256 scans over all of them reach the
// 67.1 million blocks that all scans may pass over, 257 exceed them.
TEST_F(JpegLimits, TheScansOfALargePictureMayPassOverTheBlocksOnlySoOften) {
  EXPECT_NE(
      load_exact(0, declaring(grey_jpeg_of_scans(16, 16, 256), 4096, 4096)), 0);
  EXPECT_EQ(
      load_exact(0, declaring(grey_jpeg_of_scans(16, 16, 257), 4096, 4096)), 0);
}

}  // namespace
