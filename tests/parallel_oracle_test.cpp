// The pixel stages run in bands on the worker pool with vectorised inner
// loops; here their bytes are checked against plain single-threaded
// definitions of tests/support/oracle: the scalar resampler with weights made
// anew from the kernels, and the pixel-by-pixel canvas. Every
// check runs for 1, 2 and many threads, and the resampler's also for both
// instruction sets. The pictures have odd sizes and padded rows, the windows
// are clipped at the edges and the shapes reach past the canvas, so that
// bands of every length and the scalar ends of rows all occur.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "codecs/codecs.h"
#include "imaging/canvas.h"
#include "imaging/image.h"
#include "imaging/resample.h"
#include "imaging/resample_stages.h"
#include "imaging/rows/memory_rows.h"
#include "imaging/rows/worker_pool.h"
#include "tests/support/fixtures.h"
#include "tests/support/oracle.h"
#include "tests/support/temp_dir.h"

namespace {

// Bytes with flat 0 and 255 areas (whose hard edges make the cubic overshoot
// and clamp) between patches of noise.
std::vector<unsigned char> picture_bytes(std::size_t pitch, int row_bytes,
                                         int rows, unsigned seed) {
  std::mt19937 generator(seed);
  std::vector<unsigned char> bytes(pitch * rows, 0xEE);  // 0xEE: padding
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < row_bytes; ++x) {
      const auto noise = static_cast<unsigned char>(generator() >> 24);
      const bool flat = ((x / 9) ^ (y / 7)) % 3 != 0;
      bytes[y * pitch + x] = flat ? (((x / 13 + y / 5) & 1) ? 255 : 0) : noise;
    }
  }
  return bytes;
}

struct Threads {
  const char* name;
  std::size_t count;
};

constexpr Threads kThreadCounts[] = {{"one", 1}, {"two", 2}, {"many", 16}};

void PrintTo(const Threads& threads, std::ostream* out) {
  *out << threads.count << " threads";
}

// --- The resampler -----------------------------------------------------------

struct ResampleSetting {
  Threads threads;
  InstructionSet path;
};

const char* path_name(InstructionSet path) {
  switch (path) {
    case InstructionSet::scalar:
      return "scalar";
    case InstructionSet::sse2:
      return "sse2";
    case InstructionSet::avx2:
      return "avx2";
  }
  return "?";
}

void PrintTo(const ResampleSetting& setting, std::ostream* out) {
  *out << setting.threads.count << " threads, " << path_name(setting.path);
}

std::string setting_name(const testing::TestParamInfo<ResampleSetting>& info) {
  return std::string(info.param.threads.name) + "_threads_" +
         path_name(info.param.path);
}

class ResampleOracle : public testing::TestWithParam<ResampleSetting> {
 protected:
  void SetUp() override {
    set_worker_count(GetParam().threads.count);
    if (set_resample_instruction_set(GetParam().path) != GetParam().path)
      GTEST_SKIP() << "the processor has no AVX2";
    image_startup();
  }
  void TearDown() override {
    image_shutdown();
    set_resample_instruction_set(InstructionSet::avx2);
    set_worker_count(0);
  }
};

struct PassCase {
  int width, height, out_width, out_height, bytes_per_pixel;
  Kernel kernel;
};

// Reductions by 4 and by non-integer ratios, enlargements, equal sizes, one
// pixel, every pixel size; rows whose byte count is no multiple of 16.
const PassCase kPassCases[] = {
    {400, 300, 100, 75, 4, Kernel::cubic},   // the conversion's 4x reduction
    {401, 303, 100, 75, 4, Kernel::cubic},   // 4.01x, 4.04x
    {333, 217, 250, 301, 4, Kernel::cubic},  // 0.75x across, 1.39x down
    {123, 77, 123, 77, 4, Kernel::cubic},    // equal size
    {97, 61, 388, 244, 3, Kernel::linear},   // the conversion's enlargement
    {301, 59, 1203, 40, 3, Kernel::linear},  // enlarge across, reduce down
    {257, 129, 111, 311, 2, Kernel::cubic},
    {259, 131, 517, 65, 1, Kernel::linear},
    {1, 1, 5, 3, 4, Kernel::cubic},
    {3, 2, 1, 1, 3, Kernel::cubic},
    {1000, 7, 13, 999, 4, Kernel::cubic},  // 77x narrower, 143x taller
    {300, 37, 71, 9, 4, Kernel::cubic},    // rows wider than a pass's chunk
    {301, 9, 1203, 40, 3, Kernel::linear},
    {171, 23, 171, 23, 4, Kernel::cubic},
    {5, 203, 2, 57, 3, Kernel::cubic},
};

// The resize stage on rows of every pixel size with padded rows, read in
// bands on the worker pool, against the oracle's two whole-image passes.
TEST_P(ResampleOracle, StagesGiveTheReferenceBytes) {
  for (const PassCase& c : kPassCases) {
    SCOPED_TRACE(testing::Message()
                 << c.width << "x" << c.height << " to " << c.out_width << "x"
                 << c.out_height << ", " << c.bytes_per_pixel << " bytes");
    const int q = c.bytes_per_pixel;
    const std::size_t in_pitch = q * c.width + 5;
    const std::vector<unsigned char> input =
        picture_bytes(in_pitch, q * c.width, c.height, c.width * 31 + c.height);
    const RowSourcePtr rows = make_resized_rows(
        std::make_shared<MemoryRows>(c.width, c.height, 8 * q, input.data(),
                                     static_cast<std::ptrdiff_t>(in_pitch)),
        c.out_width, c.out_height, c.kernel);

    // Padding after each output row shows a write past the row's pixels.
    const std::size_t out_pitch = q * c.out_width + 3;
    std::vector<unsigned char> made(out_pitch * c.out_height, 0xAB);
    std::vector<unsigned char> expected = made;
    ASSERT_TRUE(read_in_bands(
        *rows, c.out_height, rows->row_bytes(),
        [&](RowReader& reader, std::size_t first, std::size_t end) {
          for (std::size_t y = first; y < end; ++y)
            reader.read(static_cast<int>(y), made.data() + y * out_pitch);
        }));
    oracle::resample(input.data(), c.width, c.height, in_pitch, expected.data(),
                     c.out_width, c.out_height, out_pitch, q, c.kernel);
    EXPECT_TRUE(made == expected);
  }
}

// image_resize in the smooth mode: the cubic filter for a 32-bit image, the
// linear one for a 24-bit image with padded rows.
TEST_P(ResampleOracle, ResizeGivesTheReferenceBytes) {
  const struct {
    int width, height, out_width, out_height, depth;
  } cases[] = {{403, 301, 100, 75, 32},
               {101, 75, 404, 300, 24},
               {250, 187, 371, 93, 32},
               {77, 53, 21, 212, 24}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.width << "x" << c.height << " to " << c.out_width << "x"
                 << c.out_height << " at " << c.depth << " bits");
    ASSERT_NE(image_create(1, c.width, c.height, c.depth), 0);
    PixelStore& store = *image_lookup(1)->store;
    const int q = c.depth / 8;
    const std::vector<unsigned char> source =
        picture_bytes(store.pitch(), q * c.width, c.height, c.out_width);
    std::memcpy(store.bits(), source.data(), source.size());
    // Padding of a 24-bit store is zero in a made image.
    for (int y = 0; y < c.height; ++y)
      std::fill(store.bits() + y * store.pitch() + q * c.width,
                store.bits() + (y + 1) * store.pitch(), 0);
    const std::vector<unsigned char> before(store.bits(),
                                            store.bits() + store.size_bytes());

    const std::size_t out_pitch = row_pitch(c.out_width, c.depth);
    std::vector<unsigned char> expected(out_pitch * c.out_height, 0);
    oracle::resample(before.data(), c.width, c.height, store.pitch(),
                     expected.data(), c.out_width, c.out_height, out_pitch, q,
                     c.depth == 32 ? Kernel::cubic : Kernel::linear);

    ASSERT_NE(image_resize(1, c.out_width, c.out_height, 0), 0);
    const PixelStore& resized = *image_lookup(1)->store;
    ASSERT_EQ(resized.size_bytes(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), resized.bits()));
  }
}

std::vector<ResampleSetting> resample_settings() {
  std::vector<ResampleSetting> settings;
  for (const Threads& threads : kThreadCounts)
    for (InstructionSet path :
         {InstructionSet::scalar, InstructionSet::sse2, InstructionSet::avx2})
      settings.push_back({threads, path});
  return settings;
}

INSTANTIATE_TEST_SUITE_P(Settings, ResampleOracle,
                         testing::ValuesIn(resample_settings()), setting_name);

// --- The canvas --------------------------------------------------------------

using oracle::Picture;

// A pure filter that changes every channel, depends on where the pixel lies
// and what it holds, and gives another result when applied twice: a pixel
// skipped, processed twice or given the wrong coordinates shows.
Colour scramble(int x, int y, Colour source, Colour target) {
  return (target * 2654435761u) ^ (static_cast<Colour>(x) * 40503u) ^
         (static_cast<Colour>(y) * 9973u) ^ (source >> 7);
}

void clear_padding(PixelStore& store, int row_bytes) {
  for (int y = 0; y < store.height(); ++y)
    std::fill(store.bits() + y * store.pitch() + row_bytes,
              store.bits() + (y + 1) * store.pitch(), 0);
}

class CanvasOracle : public testing::TestWithParam<Threads> {
 protected:
  void SetUp() override {
    set_worker_count(GetParam().count);
    image_startup();
  }
  void TearDown() override {
    canvas_close();
    image_shutdown();
    set_worker_count(0);
  }

  // Creates `number` at the size and depth and fills its bytes with
  // picture_bytes.
  static void make_picture(int number, int width, int height, int depth,
                           unsigned seed) {
    ASSERT_NE(image_create(number, width, height, depth), 0);
    PixelStore& store = *image_lookup(number)->store;
    const std::vector<unsigned char> bytes =
        picture_bytes(store.pitch(), (depth / 8) * width, height, seed);
    std::memcpy(store.bits(), bytes.data(), bytes.size());
    // Rows made from a drawing carry no padding of their own: zero it.
    clear_padding(store, (depth / 8) * width);
  }
};

constexpr int kCanvasWidth = 701, kCanvasHeight = 503;

TEST_P(CanvasOracle, BoxesMatchTheModel) {
  const struct {
    int x, y, w, h;
  } boxes[] = {{0, 0, kCanvasWidth, kCanvasHeight},
               {650, 480, -700, -600},  // back past the top-left corner
               {-30, 100, 800, 57},     // wider than the canvas
               {13, -9, 1, 600},        // one column
               {5, 400, 690, 1}};       // one row
  for (const int depth : {32, 24}) {
    for (const auto& b : boxes) {
      SCOPED_TRACE(testing::Message() << b.x << ", " << b.y << ", " << b.w
                                      << ", " << b.h << " at " << depth);
      make_picture(1, kCanvasWidth, kCanvasHeight, depth, b.x + 1000);
      Picture model = Picture::of(1);
      model.box(b.x, b.y, b.w, b.h, scramble);
      ASSERT_NE(canvas_open(1), 0);
      canvas_set_filter(scramble);
      canvas_box(b.x, b.y, b.w, b.h);
      canvas_close();
      EXPECT_TRUE(model.matches(1));
    }
  }
}

TEST_P(CanvasOracle, CirclesMatchTheModel) {
  const struct {
    int cx, cy, r;
  } circles[] = {
      {350, 251, 230},   // inside
      {650, 30, 400},    // past the top and right edges
      {-50, 480, 300},   // centre left of the canvas, past the bottom
      {350, 251, 600},   // past every edge
      {350, 251, 250},   // touching the top and bottom edges
      {350, 251, 0},     // the centre, twice
      {100, 100, -40},   // two pixels, each twice
      {690, 251, -20},   // one of them off the canvas
      {800, 900, 2000},  // centre beyond the bottom-right corner
  };
  for (const int depth : {32, 24}) {
    for (const auto& c : circles) {
      SCOPED_TRACE(testing::Message()
                   << c.cx << ", " << c.cy << ", r " << c.r << " at " << depth);
      make_picture(1, kCanvasWidth, kCanvasHeight, depth, c.r + 77);
      Picture model = Picture::of(1);
      model.circle(c.cx, c.cy, c.r, scramble);
      ASSERT_NE(canvas_open(1), 0);
      canvas_set_filter(scramble);
      canvas_circle(c.cx, c.cy, c.r);
      canvas_close();
      EXPECT_TRUE(model.matches(1));
    }
  }
}

TEST_P(CanvasOracle, DrawnImagesMatchTheModel) {
  const struct {
    int width, height, depth, x, y;
  } sources[] = {
      {kCanvasWidth, kCanvasHeight, 24, 0, 0},  // the conversion's copy
      {611, 433, 24, 50, -20},
      {800, 600, 32, -60, -45},  // larger than the canvas
      {333, 444, 32, 500, 300},  // past the bottom-right corner
  };
  for (const int canvas_depth : {32, 24}) {
    for (const auto& s : sources) {
      SCOPED_TRACE(testing::Message()
                   << s.width << "x" << s.height << " at " << s.depth << " to ("
                   << s.x << ", " << s.y << ") on " << canvas_depth);
      make_picture(0, s.width, s.height, s.depth, s.width);
      make_picture(1, kCanvasWidth, kCanvasHeight, canvas_depth, s.height);
      Picture model = Picture::of(1);
      model.draw(Picture::of(0), s.x, s.y);
      ASSERT_NE(canvas_open(1), 0);
      canvas_draw_image(0, s.x, s.y);
      canvas_close();
      EXPECT_TRUE(model.matches(1));
    }
  }
}

// An image drawn onto itself, overlapping: the rows are copied one after the
// other from the top, each reading what the rows before it wrote.
TEST_P(CanvasOracle, ImageDrawnOntoItselfMatchesTheModel) {
  for (const int offset : {3, -3}) {
    SCOPED_TRACE(offset);
    make_picture(1, kCanvasWidth, kCanvasHeight, 32, 5);
    Picture walked = Picture::of(1);
    for (std::int64_t sy = 0; sy < walked.height; ++sy) {
      for (std::int64_t sx = 0; sx < walked.width; ++sx) {
        const std::int64_t tx = sx + offset, ty = sy + offset;
        if (tx < 0 || ty < 0 || tx >= walked.width || ty >= walked.height)
          continue;
        const unsigned char* from = walked.pixel(sx, sy);
        const unsigned char colours[3] = {from[0], from[1], from[2]};
        std::copy(colours, colours + 3, walked.pixel(tx, ty));
      }
    }
    ASSERT_NE(canvas_open(1), 0);
    canvas_draw_image(1, offset, offset);
    canvas_close();
    EXPECT_TRUE(walked.matches(1));
  }
}

TEST_P(CanvasOracle, FilledImagesHaveTheirColourEverywhere) {
  const struct {
    int width, height, depth;
    Colour background;
    unsigned char pixel[4];  // stored bytes: blue, green, red, alpha
  } cases[] = {{1001, 777, 32, 0, {0, 0, 0, 255}},
               {1001, 777, 32, 0x80123456u, {0x12, 0x34, 0x56, 255}},
               {1001, 777, 32, 0xFFFFFFFFu, {0, 0, 0, 0}},
               {1001, 777, 24, 0x00123456u, {0x12, 0x34, 0x56, 0}},
               {999, 1, 24, 0x00ABCDEFu, {0xAB, 0xCD, 0xEF, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at "
                                    << c.depth << ", " << c.background);
    ASSERT_NE(image_create(1, c.width, c.height, c.depth, c.background), 0);
    const PixelStore& store = *image_lookup(1)->store;
    const std::size_t q = c.depth / 8;
    std::vector<unsigned char> expected(store.size_bytes(), 0);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        std::copy(c.pixel, c.pixel + q,
                  expected.data() + y * store.pitch() + x * q);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), store.bits()));
  }
}

// The conversion's pixel stages end to end on an odd-sized picture: enlarge,
// create, draw, clear, circle, reduce.
TEST_P(CanvasOracle, ConversionStagesMatchTheReference) {
  const int width = 187, height = 141;
  make_picture(0, width, height, 24, 11);
  const int big_width = 4 * width, big_height = 4 * height;

  const oracle::Conversion expected = oracle::conversion(Picture::of(0));
  const int radius = (std::min(big_width, big_height) - 64) / 2;

  ASSERT_NE(image_resize(0, big_width, big_height, 0), 0);
  EXPECT_TRUE(expected.enlarged.matches(0)) << "enlargement";
  ASSERT_NE(image_create(1, big_width, big_height, 32), 0);
  ASSERT_NE(canvas_open(1), 0);
  canvas_draw_image(0, 0, 0);
  image_free(0);
  canvas_set_filter(ClearFilter);
  canvas_box(0, 0, big_width, big_height);
  canvas_set_filter(OpaqueFilter);
  canvas_circle(big_width / 2, big_height / 2, radius);
  canvas_close();
  EXPECT_TRUE(expected.mask.matches(1)) << "mask";
  ASSERT_NE(image_resize(1, width, height, 0), 0);
  EXPECT_TRUE(expected.result.matches(1)) << "reduction";
}

INSTANTIATE_TEST_SUITE_P(Threads, CanvasOracle,
                         testing::ValuesIn(kThreadCounts),
                         [](const testing::TestParamInfo<Threads>& info) {
                           return std::string(info.param.name) + "_threads";
                         });

// --- The conversion made row by row ------------------------------------------

// A 24-bit picture of flat areas and noise as image 0, padding zero.
bool make_source_picture(int width, int height, unsigned seed) {
  if (image_create(0, width, height, 24) == 0) return false;
  PixelStore& store = *image_lookup(0)->store;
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
  EXPECT_NE(image_resize(0, big_width, big_height, 0), 0);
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
  EXPECT_NE(image_resize(1, big_width / 4, big_height / 4, 0), 0);
}

// The reduced picture's bytes, its rows asked for only now.
std::vector<unsigned char> streamed_conversion() {
  run_the_conversion_calls();
  const PixelStore& result = *image_lookup(1)->store;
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
    set_resample_instruction_set(GetParam().setting.path);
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
      for (const InstructionSet path :
           {InstructionSet::scalar, InstructionSet::sse2, InstructionSet::avx2})
        cases.push_back({width, height, {thread, path}});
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
