// Replays every input that ever made a fuzz target fail
// (tests/fuzz_regressions/TARGET/) through the function the target fuzzes,
// with the target's own checks: a JPEG that loads has every row read in
// one pass and in the worker pool's bands, and both give the same rows.
// Names beginning with "loads-" or "refused-" also fix the outcome of a
// picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "codecs/codecs.h"
#include "codecs/codecs_testing.h"
#include "imaging/image.h"
#include "imaging/rows/worker_pool.h"
#include "platform/common/command_line.h"
#include "tests/support/fixtures.h"
#include "tests/support/loaded_image.h"
#include "tests/support/row_readings.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The environment variable wins, so that a built test can be pointed at another source tree. The
// fallback is the path the compiler was given for this source; if that was relative, it resolves
// against the working directory of the run.
fs::path regressions_folder() {
  if (const char* source = std::getenv("RONDELO_SOURCE_DIR"))
    return fs::path(source) / "tests" / "fuzz_regressions";
  return fs::path(__FILE__).parent_path() / "fuzz_regressions";
}

// File names only, without their folder; the tests join them to the folder again. A folder that is
// missing or cannot be opened gives an empty list instead of an exception, because the error code
// takes the failure.
std::vector<std::string> inputs_of(const std::string& target) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry :
       fs::directory_iterator(regressions_folder() / target, ignored))
    if (entry.is_regular_file()) names.push_back(entry.path().filename());
  // Directory order is unspecified; sorting keeps the order of the tests the same on every
  // machine.
  std::sort(names.begin(), names.end());
  return names;
}

bool starts_with(const std::string& text, const char* prefix) {
  // Searching backwards from position 0 can match only at the start, so the rest of the text is
  // not scanned.
  return text.rfind(prefix, 0) == 0;
}

// GoogleTest takes only letters, digits and underscores here: "loads-a.jpg" becomes "loads_a_jpg".
// Names must also be unique, so two inputs may not differ in punctuation alone.
std::string test_name(const testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// The fuzz target's threads.
constexpr std::size_t kWorkers = 4;

class RowsRead : public testing::Test {
 protected:
  void SetUp() override {
    start_codecs();
    set_worker_count(kWorkers);
  }
  void TearDown() override {
    set_worker_count(0);
    image_shutdown();
  }

  // Loads `bytes` under number 0 and reads every row as the fuzz target
  // does: in one pass, then the top rows again, and after a new load in
  // bands. The readings; none when the bytes are refused.
  struct Readings {
    RowReading one_pass, again, bands;
  };
  std::optional<Readings> read_as_the_fuzz_target(
      const std::vector<unsigned char>& bytes) {
    if (load_exact(0, bytes) == 0) return std::nullopt;
    Readings readings;
    readings.one_pass = read_in_one_pass(*image_lookup(0)->image->stage());
    readings.again = read_top_again(*image_lookup(0)->image->stage(), 20);
    EXPECT_NE(load_exact(0, bytes), 0);
    readings.bands = read_in_bands(*image_lookup(0)->image->stage());
    return readings;
  }
};

// The readings see the decoder's rows: a progressive picture's, libjpeg's
// own, on several threads; a picture whose decoder fails past its header
// (a bogus table after its data) ends unreadable both ways, its rows read
// as far as they go alike.
TEST_F(RowsRead, TheFuzzTargetsReadingsSeeTheDecodersRowsAndFaults) {
  const auto picture = [](bool progressive) {
    return encode_jpeg(
        97, 61,
        [](int x, int y) {
          return std::array<unsigned char, 4>{
              static_cast<unsigned char>(x * 5 + y),
              static_cast<unsigned char>(x ^ y),
              static_cast<unsigned char>(y * 3), 0};
        },
        JCS_RGB, JCS_YCbCr, progressive, 90);
  };
  const std::vector<unsigned char> good = picture(true);
  const auto readings = read_as_the_fuzz_target(good);
  ASSERT_TRUE(readings.has_value());
  EXPECT_EQ(readings->one_pass.end, RowReading::End::whole);
  EXPECT_EQ(readings->bands.end, RowReading::End::whole);
  EXPECT_EQ(readings->bands.rows_read(), 61u);
  EXPECT_EQ(disagreement(readings->one_pass, readings->bands), "");
  EXPECT_EQ(disagreement(readings->one_pass, readings->again), "");
  EXPECT_GT(readings->bands.overlaps.size(), 1u);
  // libjpeg's own rows, as the store made of the same file holds them.
  ASSERT_NE(load_exact(0, good), 0);
  ASSERT_NE(image_lookup(0)->image->bits(), nullptr);
  EXPECT_EQ(disagreement(readings->bands,
                         read_in_one_pass(*image_lookup(0)->image->stage())),
            "");
  EXPECT_EQ(picture_rows(0), *libjpeg_rgb_rows(good));

  // Sequential: libjpeg meets the table only as it finishes the rows.
  std::vector<unsigned char> bad = picture(false);
  std::vector<unsigned char> table = {0xFF, 0xDB, 0x00, 0x43, 0x0F};
  table.resize(table.size() + 64, 1);
  bad.insert(bad.end() - 2, table.begin(), table.end());
  const auto failed = read_as_the_fuzz_target(bad);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->one_pass.end, RowReading::End::unreadable);
  EXPECT_EQ(failed->bands.end, RowReading::End::unreadable);
  EXPECT_EQ(disagreement(failed->one_pass, failed->bands), "");
  EXPECT_EQ(image_decoding_failed(0), 1);
  // Rows of another picture disagree.
  EXPECT_NE(disagreement(readings->one_pass, failed->bands), "");
}

class ImageLoadRegression : public RowsRead,
                            public testing::WithParamInterface<std::string> {};

TEST_P(ImageLoadRegression, LoadsWithinTheStoreOrLeavesNoImage) {
  const std::string& name = GetParam();
  const std::vector<unsigned char> bytes =
      read_bytes(regressions_folder() / "image_load" / name);
  const int loaded = load_exact(0, bytes);
  const ImageRecord* record = image_lookup(0);
  if (loaded != 0) {
    ASSERT_NE(record, nullptr);
    const Image& store = *record->image;
    EXPECT_GE(store.width(), 1);
    EXPECT_GE(store.height(), 1);
  } else {
    EXPECT_EQ(record, nullptr);
  }
  if (starts_with(name, "loads-")) {
    EXPECT_NE(loaded, 0);
  } else if (starts_with(name, "refused-")) {
    EXPECT_EQ(loaded, 0);
  }
  if (loaded == 0 || record->format_tag != kTagJpeg) return;
  const auto readings = read_as_the_fuzz_target(bytes);
  ASSERT_TRUE(readings.has_value());
  EXPECT_EQ(disagreement(readings->one_pass, readings->bands), "");
  if (readings->one_pass.end == RowReading::End::whole) {
    EXPECT_EQ(disagreement(readings->one_pass, readings->again), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ImageLoadRegression,
                         testing::ValuesIn(inputs_of("image_load")), test_name);
// With no inputs, the failure comes from TheImageInputsAreFound, which prints the folder searched.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ImageLoadRegression);

class CommandLineRegression : public testing::TestWithParam<std::string> {};

TEST_P(CommandLineRegression, SplitsIntoParametersWithoutQuotes) {
  const std::vector<unsigned char> bytes =
      read_bytes(regressions_folder() / "command_line" / GetParam());
  Text line;
  // Low byte first: 0x34 0x12 becomes 0x1234. An odd last byte is dropped, and an empty file gives
  // an empty line.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    line.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  std::size_t characters = 0;
  for (const Text& parameter : split_command_line(line)) {
    EXPECT_EQ(parameter.find(u'"'), Text::npos);
    characters += parameter.size();
  }
  // Splitting may drop characters but not add or repeat them.
  EXPECT_LE(characters, line.size());
}

INSTANTIATE_TEST_SUITE_P(Inputs, CommandLineRegression,
                         testing::ValuesIn(inputs_of("command_line")),
                         test_name);

// The replay must find the committed inputs: a wrong folder would pass
// silently otherwise. (Without inputs the command lines' suite is reported
// as uninstantiated, which fails the run.)
TEST(FuzzRegressions, TheImageInputsAreFound) {
  EXPECT_FALSE(inputs_of("image_load").empty()) << regressions_folder();
}

}  // namespace
