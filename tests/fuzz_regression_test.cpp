// Replays every input that ever made a fuzz target fail
// (tests/fuzz_regressions/TARGET/) through the function the target fuzzes,
// with the target's own checks. Names beginning with "loads-" or
// "refused-" also fix the outcome of a picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/codecs.h"
#include "imaging/image.h"
#include "platform/common/command_line.h"
#include "tests/support/loaded_image.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

fs::path regressions_folder() {
  if (const char* source = std::getenv("RONDELO_SOURCE_DIR"))
    return fs::path(source) / "tests" / "fuzz_regressions";
  return fs::path(__FILE__).parent_path() / "fuzz_regressions";
}

std::vector<std::string> inputs_of(const std::string& target) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry :
       fs::directory_iterator(regressions_folder() / target, ignored))
    if (entry.is_regular_file()) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

bool starts_with(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

std::string test_name(const testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

class ImageLoadRegression : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { start_codecs(); }
  void TearDown() override { image_shutdown(); }
};

TEST_P(ImageLoadRegression, LoadsWithinTheStoreOrLeavesNoImage) {
  const std::string& name = GetParam();
  const std::vector<unsigned char> bytes =
      read_bytes(regressions_folder() / "image_load" / name);
  const int loaded = load_exact(0, bytes);
  const ImageRecord* record = image_lookup(0);
  if (loaded != 0) {
    ASSERT_NE(record, nullptr);
    const Image& store = *record->image;
    EXPECT_GE(record->width, 1);
    EXPECT_GE(record->height, 1);
    EXPECT_EQ(record->width, store.width());
    EXPECT_EQ(record->height, store.height());
    EXPECT_EQ(record->depth, store.bits_per_pixel());
  } else {
    EXPECT_EQ(record, nullptr);
  }
  if (starts_with(name, "loads-")) {
    EXPECT_NE(loaded, 0);
  } else if (starts_with(name, "refused-")) {
    EXPECT_EQ(loaded, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ImageLoadRegression,
                         testing::ValuesIn(inputs_of("image_load")), test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ImageLoadRegression);

class CommandLineRegression : public testing::TestWithParam<std::string> {};

TEST_P(CommandLineRegression, SplitsIntoParametersWithoutQuotes) {
  const std::vector<unsigned char> bytes =
      read_bytes(regressions_folder() / "command_line" / GetParam());
  Text line;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    line.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  std::size_t characters = 0;
  for (const Text& parameter : split_command_line(line)) {
    EXPECT_EQ(parameter.find(u'"'), Text::npos);
    characters += parameter.size();
  }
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
