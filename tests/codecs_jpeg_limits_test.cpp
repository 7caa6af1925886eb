// How the JPEG reader bounds the work of a file: every valid file, whatever
// its coding and its scan script, decodes whole, and a file cut short gives
// the rows libjpeg itself makes of it; a picture wider or taller than 8191
// pixels, a file of more than 500 scans and one whose scans add up to more
// work than any file libjpeg's own tools write are refused.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "codecs/codecs.h"
#include "codecs/codecs_testing.h"
#include "codecs/registry.h"
#include "imaging/image.h"
#include "tests/support/fixtures.h"
#include "tests/support/loaded_image.h"
#include "tests/support/temp_dir.h"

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
        // 600 scans of a picture of 8191 x 8191: near-empty scans of one
        // coefficient, each a pass over a million blocks (1024 rows of 1024)
        // worth 1 + 4 coefficients a block. Stopped as scan 221 begins, when
        // the work passes the 1104 coefficients a block of the costliest
        // valid script, instead of after all 600 scans.
        LimitCase{"ProgressiveOf600ScansDeclaring8191Square",
                  [] {
                    return declaring(grey_jpeg_of_scans(16, 16, 600), 8191,
                                     8191);
                  },
                  false, 0, std::nullopt, 221 * (1024 + 1)}),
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

// 4096 x 4096 grey is 262144 blocks. A scan of one coefficient costs 1 + 4
// coefficients a block: 220 such scans stay within the 1104 a block of the
// costliest valid script, 221 exceed them.
TEST_F(JpegLimits, TheScansOfALargePictureMayDoOnlyAsMuchAsAValidScript) {
  EXPECT_NE(
      load_exact(0, declaring(grey_jpeg_of_scans(16, 16, 220), 4096, 4096)), 0);
  EXPECT_EQ(
      load_exact(0, declaring(grey_jpeg_of_scans(16, 16, 221), 4096, 4096)), 0);
}

// --- Files libjpeg's own tools write ----------------------------------------

// 98 scans for three components: the DC coefficients of all three to bit 1,
// then bit 0; then for each component its AC coefficients in 16 bands of 4,
// each to bit 1, then each bit 0. Each component's blocks are passed over
// 34 times.
std::vector<jpeg_scan_info> ninety_eight_scans() {
  std::vector<jpeg_scan_info> scans = {jpeg_scan({0, 1, 2}, 0, 0, 0, 1),
                                       jpeg_scan({0, 1, 2}, 0, 0, 1, 0)};
  for (int component = 0; component < 3; ++component)
    for (int bit = 1; bit >= 0; --bit)
      for (int first = 1; first < 64; first += 4)
        scans.push_back(jpeg_scan({component}, first, std::min(first + 3, 63),
                                  bit == 1 ? 0 : 1, bit));
  return scans;
}

// The costliest valid script of libjpeg's 100 scans for one component: its
// DC coefficient sent 11 times, from bit 10 down, and its AC coefficients
// too, in 8 bands at each bit and one band halved. 704 coefficients and 100
// passes a block: the most work the reader takes.
std::vector<jpeg_scan_info> costliest_grey_scans() {
  std::vector<jpeg_scan_info> scans;
  for (int bit = 10; bit >= 0; --bit)
    scans.push_back(jpeg_scan({0}, 0, 0, bit == 10 ? 0 : bit + 1, bit));
  for (int bit = 10; bit >= 0; --bit) {
    const int high = bit == 10 ? 0 : bit + 1;
    if (bit == 0) scans.push_back(jpeg_scan({0}, 1, 4, high, bit));
    for (int first = bit == 0 ? 5 : 1; first < 64; first += 8)
      scans.push_back(
          jpeg_scan({0}, first, std::min(first + 7, 63), high, bit));
  }
  return scans;
}

// cjpeg's scan script (its -scans file) of `scans`.
std::string scan_script(const std::vector<jpeg_scan_info>& scans) {
  std::string script;
  for (const jpeg_scan_info& s : scans) {
    for (int i = 0; i < s.comps_in_scan; ++i)
      script += (i == 0 ? "" : ",") + std::to_string(s.component_index[i]);
    script += ": " + std::to_string(s.Ss) + "-" + std::to_string(s.Se) + ", " +
              std::to_string(s.Ah) + ", " + std::to_string(s.Al) + ";\n";
  }
  return script;
}

bool cjpeg_found() { return std::system("command -v cjpeg >/dev/null") == 0; }

// What cjpeg writes of a `width` x `height` picture of 1 (grey) or 3 (colour)
// components, gradients that every scan has some data of, at full
// resolution and progressive with these scans. Empty when cjpeg fails.
Bytes cjpeg_progressive(int width, int height, int components,
                        const std::vector<jpeg_scan_info>& scans) {
  const TempDir dir;
  write_bytes(dir.file("scans.txt"), [&] {
    const std::string script = scan_script(scans);
    return Bytes(script.begin(), script.end());
  }());
  const std::string command = "cjpeg -quality 90 -sample 1x1 -scans '" +
                              dir.file("scans.txt").string() + "' -outfile '" +
                              dir.file("out.jpg").string() + "'";
  FILE* pipe = popen(command.c_str(), "w");
  if (pipe == nullptr) return {};
  std::fprintf(pipe, "P%d\n%d %d\n255\n", components == 1 ? 5 : 6, width,
               height);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * components);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c)
        row[static_cast<std::size_t>(x) * components + c] =
            static_cast<unsigned char>(x / 3 + y / 5 + c * 85 + (x ^ y) % 7);
    std::fwrite(row.data(), 1, row.size(), pipe);
  }
  if (pclose(pipe) != 0) return {};
  return read_bytes(dir.file("out.jpg"));
}

struct ReferenceDecoder {
  jpeg_decompress_struct decompress{};
  jpeg_error_mgr error{};
  std::jmp_buf jump;
};

[[noreturn]] void reference_failed(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ReferenceDecoder*>(info->client_data)->jump, 1);
}

// Plain code only between the jump point and the library calls. The first
// row, counted from the top, of the store that is not B, G, R as libjpeg
// decodes it with JDCT_ISLOW; the height when all are; -1 when libjpeg fails.
long first_row_unlike_libjpegs(ReferenceDecoder& decoder, const Bytes& file,
                               const Image& store, unsigned char* row) {
  jpeg_decompress_struct& decompress = decoder.decompress;
  decompress.err = jpeg_std_error(&decoder.error);
  decoder.error.error_exit = reference_failed;
  decompress.client_data = &decoder;
  if (setjmp(decoder.jump) != 0) return -1;
  jpeg_create_decompress(&decompress);
  jpeg_mem_src(&decompress, file.data(),
               static_cast<unsigned long>(file.size()));
  jpeg_read_header(&decompress, TRUE);
  decompress.out_color_space = JCS_EXT_BGR;
  decompress.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&decompress);
  const std::size_t bytes = static_cast<std::size_t>(store.width()) * 3;
  for (long y = 0; y < store.height(); ++y) {
    JSAMPROW rows[1] = {row};
    jpeg_read_scanlines(&decompress, rows, 1);
    const unsigned char* stored =
        store.bits() +
        static_cast<std::size_t>(store.height() - 1 - y) * store.pitch();
    if (std::memcmp(stored, row, bytes) != 0) return y;
  }
  return store.height();
}

// Loads `file` under number 0 and compares every row with libjpeg's.
testing::AssertionResult loads_with_libjpegs_rows(const Bytes& file) {
  if (load_exact(0, file) == 0)
    return testing::AssertionFailure() << "the file is refused";
  const Image& store = *image_lookup(0)->image;
  if (store.bits() == nullptr)
    return testing::AssertionFailure() << "its rows cannot be made";
  ReferenceDecoder decoder;
  std::vector<unsigned char> row(static_cast<std::size_t>(store.width()) * 3);
  const long first =
      first_row_unlike_libjpegs(decoder, file, store, row.data());
  jpeg_destroy_decompress(&decoder.decompress);
  if (first != store.height())
    return testing::AssertionFailure()
           << (first < 0 ? "libjpeg refuses it"
                         : "row " + std::to_string(first) + " differs");
  return testing::AssertionSuccess();
}

// Files written by cjpeg within its own limit of 100 scans, up to the
// largest picture, load whole whatever their script. They take a few
// seconds and hundreds of megabytes each, and run with the large photos.
class LargePhotoScanScripts : public JpegLimits {
 protected:
  void SetUp() override {
    const char* enabled = std::getenv("RONDELO_LARGE_TESTS");
    if (enabled == nullptr || std::string(enabled) != "1")
      GTEST_SKIP() << "writes and decodes pictures of up to 8191 x 8191 "
                      "pixels; set RONDELO_LARGE_TESTS=1 to run it";
    if (!cjpeg_found())
      GTEST_SKIP() << "cjpeg (Debian: libjpeg-turbo-progs) is not installed";
    JpegLimits::SetUp();
  }
};

// 2.25 million blocks, each passed over 34 times by 98 scans.
TEST_F(LargePhotoScanScripts, NinetyEightScansOf8000By6000FullColourLoad) {
  const Bytes file = cjpeg_progressive(8000, 6000, 3, ninety_eight_scans());
  ASSERT_FALSE(file.empty()) << "cjpeg failed";
  EXPECT_TRUE(loads_with_libjpegs_rows(file));
  EXPECT_EQ(jpeg_last_read_work().scans, 98);
}

TEST_F(LargePhotoScanScripts, TheCostliestScriptOf8191By8191GreyLoads) {
  const std::vector<jpeg_scan_info> scans = costliest_grey_scans();
  ASSERT_EQ(scans.size(), 100u);
  const Bytes file = cjpeg_progressive(8191, 8191, 1, scans);
  ASSERT_FALSE(file.empty()) << "cjpeg failed";
  EXPECT_TRUE(loads_with_libjpegs_rows(file));
  EXPECT_EQ(jpeg_last_read_work().scans, 100);
}

}  // namespace
