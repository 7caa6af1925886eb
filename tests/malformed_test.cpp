// Files that are not pictures, or damaged ones, chosen in a whole run of the
// program: each ends with the box of the step that refused it (or with
// "Done." when what was readable converts), no output file but a converted
// one, the old output file deleted after the confirmation, exit status 0.
// The rows are those of the catalogue of bad files (tests/support/
// bad_files.cpp) whose run shows more than loading them does; the codec
// tables load every row.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/bad_files.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/shown_lines.h"
#include "tests/support/temp_dir.h"

namespace {

class MalformedFiles : public testing::TestWithParam<BadFile> {
 protected:
  std::vector<std::string> files() const { return file_names(dir.path()); }
  TempDir dir;
};

// The old output file is there to be replaced: the run asks, and the old
// file stays until a whole new PNG replaces it; a failure leaves its bytes.
TEST_P(MalformedFiles, EndWithTheirStepAndNoFileButAConvertedOne) {
  const BadFile& c = GetParam();
  write_bytes(dir.file("picture.jpg"), c.bytes());
  write_bytes(dir.file("out.png"), {'o', 'l', 'd'});
  ProgramOptions options;
  options.script = {"dialog " + dir.file("picture.jpg").string(),
                    "dialog " + dir.file("out.png").string(), "box 1"};
  const ProgramResult result = run_program(options, dir.path());
  EXPECT_EQ(result.exit_status, 0) << "signal " << result.signal;

  const std::string step = c.run_step;
  EXPECT_EQ(
      result.shown,
      (std::vector<ShownLine>{
          shown::open_dialog(), shown::save_dialog(), shown::confirm_box(),
          step.empty() ? shown::done_box() : shown::error_box(step)}));
  if (step.empty()) {
    EXPECT_EQ(files(), (std::vector<std::string>{"out.png", "picture.jpg"}));
    const std::optional<DecodedPng> png = read_png(dir.file("out.png"));
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->width, c.width);
    EXPECT_EQ(png->height, c.height);
  } else {
    EXPECT_EQ(files(), (std::vector<std::string>{"out.png", "picture.jpg"}));
    EXPECT_EQ(read_bytes(dir.file("out.png")),
              (std::vector<unsigned char>{'o', 'l', 'd'}));
  }
}

// A picture whose fault libjpeg meets only after its last row (a bogus
// quantisation table behind the image data), large enough that the PNG's
// first block is in the file by then: the run still ends in the load's box,
// and the old file keeps its bytes.
TEST(DecoderFaults, AFaultMetWhileTheRowsAreDecodedIsTheLoads) {
  TempDir dir;
  std::vector<unsigned char> file = encode_jpeg(
      800, 600,
      [](int x, int y) {
        return std::array<unsigned char, 4>{
            static_cast<unsigned char>(x * 7 + y),
            static_cast<unsigned char>(y), static_cast<unsigned char>(x ^ y),
            0};
      },
      JCS_RGB, JCS_YCbCr, false, 90);
  std::vector<unsigned char> table = {0xFF, 0xDB, 0x00, 0x43, 0x0F};
  table.resize(table.size() + 64, 1);
  file.insert(file.end() - 2, table.begin(), table.end());
  write_bytes(dir.file("picture.jpg"), file);
  write_bytes(dir.file("out.png"), {'o', 'l', 'd'});
  ProgramOptions options;
  options.script = {"dialog " + dir.file("picture.jpg").string(),
                    "dialog " + dir.file("out.png").string(), "box 1"};
  const ProgramResult result = run_program(options, dir.path());
  EXPECT_EQ(result.exit_status, 0) << "signal " << result.signal;
  EXPECT_EQ(result.shown,
            (std::vector<ShownLine>{shown::open_dialog(), shown::save_dialog(),
                                    shown::confirm_box(),
                                    shown::error_box("Load image")}));
  EXPECT_EQ(file_names(dir.path()),
            (std::vector<std::string>{"out.png", "picture.jpg"}));
  EXPECT_EQ(read_bytes(dir.file("out.png")),
            (std::vector<unsigned char>{'o', 'l', 'd'}));
}

INSTANTIATE_TEST_SUITE_P(Files, MalformedFiles,
                         testing::ValuesIn(whole_run_files()),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

class RefusedFiles : public MalformedFiles {};

// Every file loading refuses ends in the load's box, and the line beside it
// says what is wrong with it.
TEST_P(RefusedFiles, EndInTheLoadsBoxWithTheirCause) {
  const BadFile& c = GetParam();
  ASSERT_NE(c.cause, nullptr) << "no cause in the catalogue";
  write_bytes(dir.file("picture.jpg"), c.bytes());
  ProgramOptions options;
  options.script = {"dialog " + dir.file("picture.jpg").string(),
                    "dialog " + dir.file("out.png").string()};
  const ProgramResult result = run_program(options, dir.path());
  EXPECT_EQ(result.exit_status, 0) << "signal " << result.signal;
  EXPECT_EQ(result.shown.back(), shown::error_box("Load image"));
  EXPECT_EQ(result.error_output,
            std::string("rondelo: Load image: ") + c.cause + "\n");
}

std::string kind_name(BadFileKind kind) {
  switch (kind) {
    case BadFileKind::not_a_picture:
      return "NotAPicture";
    case BadFileKind::jpeg:
      return "Jpeg";
    case BadFileKind::bitmap:
      return "Bitmap";
    case BadFileKind::icon:
      return "Icon";
  }
  return "";
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedFiles,
                         testing::ValuesIn(refused_files(
                             {BadFileKind::not_a_picture, BadFileKind::jpeg,
                              BadFileKind::bitmap, BadFileKind::icon})),
                         [](const auto& info) {
                           return kind_name(info.param.kind) + "_" +
                                  info.param.name;
                         });

}  // namespace
