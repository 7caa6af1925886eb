// The conversion's calls made row by row, as the program makes them: the
// reduced picture and the PNG written from it against the oracle's
// whole-image steps (tests/support/oracle), for pictures of extreme shapes,
// 1, 2 and all threads and every instruction set, and with the large photos
// for a camera-size picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "codecs/codecs.h"
#include "imaging/canvas.h"
#include "imaging/image.h"
#include "imaging/resample.h"
#include "imaging/resample_stages.h"
#include "imaging/rows/worker_pool.h"
#include "tests/support/fixtures.h"
#include "tests/support/oracle.h"
#include "tests/support/oracle_cases.h"
#include "tests/support/temp_dir.h"

namespace {

using oracle::Picture;

// A 24-bit picture of flat areas and noise as image 0, padding zero.
bool make_source_picture(int width, int height, unsigned seed) {
  if (image_create(0, width, height, 24) == 0) return false;
  Image& store = *image_lookup(0)->image;
  const std::vector<unsigned char> bytes =
      picture_bytes(store.pitch(), 3 * width, height, seed);
  std::memcpy(store.bits(), bytes.data(), bytes.size());
  clear_padding(store, 3 * width);
  return true;
}

// The run's calls on image 0, which leave the reduced picture in image 1;
// no row of a stage is made by them.
void run_the_conversion_calls() {
  const int big_width = 4 * image_width(0), big_height = 4 * image_height(0);
  EXPECT_NE(image_resize(0, big_width, big_height, ResizeMode::kSmooth), 0);
  EXPECT_NE(image_create(1, big_width, big_height, 32), 0);
  EXPECT_NE(canvas_open(1), 0);
  canvas_draw_image(0, 0, 0);
  image_free(0);
  canvas_set_filter(ClearFilter);
  canvas_box(0, 0, big_width, big_height);
  canvas_set_filter(OpaqueFilter);
  canvas_circle(big_width / 2, big_height / 2,
                (std::min(big_width, big_height) - 64) / 2);
  canvas_close();
  EXPECT_NE(image_resize(1, big_width / 4, big_height / 4, ResizeMode::kSmooth),
            0);
}

// The reduced picture's bytes, its rows asked for only now.
std::vector<unsigned char> streamed_conversion() {
  run_the_conversion_calls();
  const Image& result = *image_lookup(1)->image;
  return {result.bits(), result.bits() + result.size_bytes()};
}

struct StreamCase {
  int width, height;
  ResampleSetting setting;
};

void PrintTo(const StreamCase& c, std::ostream* out) {
  *out << c.width << " x " << c.height << ", ";
  PrintTo(c.setting, out);
}

class StreamedConversion : public testing::TestWithParam<StreamCase> {
 protected:
  void SetUp() override {
    set_worker_count(GetParam().setting.threads.count);
    set_resample_instruction_set(GetParam().setting.instruction_set);
    image_startup();
  }
  void TearDown() override {
    canvas_close();
    image_shutdown();
    set_resample_instruction_set(InstructionSet::avx2);
    set_worker_count(0);
  }
};

TEST_P(StreamedConversion, GivesTheBytesOfTheWholeImageSteps) {
  const StreamCase& c = GetParam();
  ASSERT_TRUE(make_source_picture(c.width, c.height, c.width * 7 + c.height));
  EXPECT_TRUE(streamed_conversion() ==
              oracle::conversion(Picture::of(0)).result.bytes);
}

// The run's calls again, then the PNG written straight from the reduced
// image's rows: the writer makes only the columns that may be visible, and
// replaces the colours of the transparent pixels. Alpha must be the whole
// image steps' everywhere, and every visible pixel their colour too.
TEST_P(StreamedConversion, WritesTheVisiblePixelsOfTheWholeImageSteps) {
  const StreamCase& c = GetParam();
  codecs_startup();
  register_png_writer();
  ASSERT_TRUE(make_source_picture(c.width, c.height, c.width * 7 + c.height));
  const Picture expected = oracle::conversion(Picture::of(0)).result;

  run_the_conversion_calls();
  TempDir dir;
  ASSERT_NE(image_save_png(1, to_text(dir.file("round.png"))), 0);

  const std::optional<DecodedPng> png = read_png(dir.file("round.png"));
  ASSERT_TRUE(png.has_value());
  int mismatches = 0;
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      // Both count rows from the top here; the oracle's pixel is B G R A.
      const unsigned char* want = expected.pixel(x, y);
      const std::array<unsigned char, 4> got = png->rgba(x, y);
      const bool same =
          got[3] == want[3] &&
          (want[3] == 0 ||
           (got[0] == want[2] && got[1] == want[1] && got[2] == want[0]));
      if (!same && ++mismatches <= 5)
        ADD_FAILURE() << "pixel " << x << ", " << y;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

std::vector<StreamCase> stream_cases() {
  const std::pair<int, int> sizes[] = {
      {1, 1}, {3, 1000}, {1000, 3}, {17, 16}, {257, 513}, {8191, 2}, {2, 8191}};
  const Threads threads[] = {{"one", 1}, {"two", 2}, {"all", 0}};
  std::vector<StreamCase> cases;
  for (const auto& [width, height] : sizes)
    for (const Threads& thread : threads)
      for (const InstructionSet set :
           {InstructionSet::scalar, InstructionSet::sse2, InstructionSet::avx2})
        cases.push_back({width, height, {thread, set}});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Sizes, StreamedConversion,
                         testing::ValuesIn(stream_cases()),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height) + "_" +
                                  setting_name(
                                      {info.param.setting, info.index});
                         });

// A camera-size picture (3000 x 2000, 96 megapixels when enlarged) made row
// by row against the whole-image steps. The oracle's whole images take
// about 700 MB and seconds, so it runs with the large photos.
class LargePhotoStreamed : public StreamedConversion {};

TEST_P(LargePhotoStreamed, GivesTheBytesOfTheWholeImageSteps) {
  const char* enabled = std::getenv("RONDELO_LARGE_TESTS");
  if (enabled == nullptr || std::string(enabled) != "1")
    GTEST_SKIP() << "the whole-image steps of a camera-size picture take "
                    "seconds; set RONDELO_LARGE_TESTS=1 to run it";
  const StreamCase& c = GetParam();
  ASSERT_TRUE(make_source_picture(c.width, c.height, 2024));
  EXPECT_TRUE(streamed_conversion() ==
              oracle::conversion(Picture::of(0)).result.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    CameraSize, LargePhotoStreamed,
    testing::Values(StreamCase{3000, 2000, {{"all", 0}, InstructionSet::avx2}},
                    StreamCase{3000, 2000, {{"all", 0}, InstructionSet::sse2}},
                    StreamCase{3000, 2000, {{"two", 2}, InstructionSet::avx2}}),
    [](const testing::TestParamInfo<StreamCase>& info) {
      return setting_name({info.param.setting, info.index});
    });

}  // namespace
