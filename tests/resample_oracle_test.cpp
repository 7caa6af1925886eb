// The resize stage runs in bands on the worker pool with vectorised inner
// loops; here its bytes are checked against the oracle's plain
// single-threaded resampler (tests/support/oracle), whose weights are made
// anew from the kernels, for 1, 2 and many threads and every instruction
// set. The pictures have odd sizes and padded rows and the windows are
// clipped at the edges, so that bands of every length and the scalar ends of
// rows all occur.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/image.h"
#include "imaging/resample.h"
#include "imaging/resample_stages.h"
#include "imaging/rows/memory_stage.h"
#include "imaging/rows/worker_pool.h"
#include "tests/support/oracle.h"
#include "tests/support/oracle_cases.h"

namespace {

class ResampleOracle : public testing::TestWithParam<ResampleSetting> {
 protected:
  void SetUp() override {
    set_worker_count(GetParam().threads.count);
    if (set_resample_instruction_set(GetParam().instruction_set) !=
        GetParam().instruction_set)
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
    // Output rows made in several pieces of columns: a 4x reduction (the
    // horizontal pass first) and an enlargement (the vertical pass first).
    {8203, 13, 2051, 4, 4, Kernel::cubic},
    {1500, 40, 3001, 7, 3, Kernel::linear},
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
    const StagePtr rows = make_resized_stage(
        std::make_shared<MemoryStage>(c.width, c.height, 8 * q, input.data(),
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
    Image& store = *image_lookup(1)->image;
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

    ASSERT_NE(image_resize(1, c.out_width, c.out_height, ResizeMode::kSmooth),
              0);
    const Image& resized = *image_lookup(1)->image;
    ASSERT_EQ(resized.size_bytes(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), resized.bits()));
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, ResampleOracle,
                         testing::ValuesIn(resample_settings()), setting_name);

}  // namespace
