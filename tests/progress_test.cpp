// The progress window of a long conversion, through the scripted backend:
// the program run as a process with the window forced on
// (RONDELO_PROGRESS_DELAY_MS=0), and the run in this process at several
// worker counts for the bytes it writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "imaging/rows/worker_pool.h"
#include "platform/common/progress_delay.h"
#include "platform/posix/posix.h"
#include "platform/program.h"
#include "platform/scripted/scripted.h"
#include "tests/support/file_bytes.h"
#include "tests/support/fixtures.h"
#include "tests/support/program_run.h"
#include "tests/support/run_program.h"
#include "tests/support/shown_lines.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// 1100 x 900 pixels: 4 MB of PNG rows, four deflate blocks.
constexpr int kWidth = 1100;
constexpr int kHeight = 900;

const char* const kShowAtOnce = "RONDELO_PROGRESS_DELAY_MS=0";

void write_photo(const fs::path& path, int width = kWidth,
                 int height = kHeight) {
  write_bytes(path, jpeg_of_colour(width, height, 30, 140, 220));
}

struct Step {
  unsigned long done, total;
};

// The progress window's lines of a log, in order, and where they fall
// among the other lines.
struct ProgressSeen {
  std::vector<ShownLine> windows;  // "progress" lines
  std::vector<Step> steps;
  int cancels = 0;
  int closes = 0;
  std::optional<std::size_t> closed_at;  // index in the log
};

ProgressSeen progress_in(const std::vector<ShownLine>& log) {
  ProgressSeen seen;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const ShownLine& line = log[i];
    if (line.kind == "progress") seen.windows.push_back(line);
    if (line.kind == "progress-cancel") ++seen.cancels;
    if (line.kind == "progress-closed") {
      ++seen.closes;
      seen.closed_at = i;
    }
    if (line.kind == "progress-step") {
      Step step{};
      EXPECT_EQ(
          std::sscanf(line.text.c_str(), "%lu/%lu", &step.done, &step.total), 2)
          << line.text;
      seen.steps.push_back(step);
    }
  }
  return seen;
}

void expect_rising_to(const std::vector<Step>& steps, unsigned long whole,
                      bool to_the_whole) {
  ASSERT_FALSE(steps.empty());
  unsigned long last = 0;
  for (const Step& step : steps) {
    EXPECT_EQ(step.total, whole);
    EXPECT_GE(step.done, last);
    EXPECT_LE(step.done, whole);
    last = step.done;
  }
  if (to_the_whole) {
    EXPECT_EQ(steps.back().done, whole);
  } else {
    EXPECT_LT(steps.back().done, whole);
  }
}

// Runs with the window shown at once, unless a test clears the setting.
class Progress : public ProgramRun {
 protected:
  void SetUp() override { defaults.environment = {kShowAtOnce}; }
};

struct LanguageCase {
  const char* name;
  std::vector<std::string> arguments;
  bool swedish;
  const char* text;
  const char* cancel;
};

void PrintTo(const LanguageCase& c, std::ostream* out) { *out << c.name; }

class ProgressLanguages : public Progress,
                          public testing::WithParamInterface<LanguageCase> {};

TEST_P(ProgressLanguages, TheWindowRisesToTheWholeAndGoesBeforeTheBox) {
  const LanguageCase& c = GetParam();
  write_photo(dir.file("photo.jpg"));
  const ProgramResult result = run(
      {"dialog " + path("photo.jpg"), "dialog " + path("round")}, c.arguments);
  ASSERT_EQ(result.shown.size(), 3u);
  EXPECT_EQ(result.shown[2], shown::done_box(c.swedish));
  const ProgressSeen seen = progress_in(result.log);
  // Titled with its text, which is not the boxes' title.
  ASSERT_EQ(seen.windows.size(), 1u);
  EXPECT_EQ(seen.windows[0], (ShownLine{"progress", c.text, c.text, c.cancel}));
  EXPECT_NE(seen.windows[0].title, shown::title(c.swedish));
  expect_rising_to(seen.steps, kHeight, true);
  EXPECT_EQ(seen.cancels, 0);
  // Closed once, right before the closing box.
  EXPECT_EQ(seen.closes, 1);
  EXPECT_EQ(seen.closed_at, result.log.size() - 2);
  EXPECT_TRUE(fs::is_regular_file(dir.file("round.PNG")));
}

INSTANTIATE_TEST_SUITE_P(
    Languages, ProgressLanguages,
    testing::Values(
        LanguageCase{
            "English", {}, false, "Making the round picture\u2026", "Cancel"},
        LanguageCase{"Swedish",
                     {"/SWEDISH"},
                     true,
                     "G\u00f6r den runda bilden\u2026",
                     "Avbryt"}),
    [](const auto& info) { return std::string(info.param.name); });

// A cancel at any point of the work, even when the last block is done:
// nothing is written and no box comes, as after a cancelled dialog.
TEST_F(Progress, ACancelLeavesNoFileAndNoBox) {
  for (const char* fraction : {"0", "0.5", "1"}) {
    SCOPED_TRACE(fraction);
    write_photo(dir.file("photo.jpg"));
    const ProgramResult result =
        run({"dialog " + path("photo.jpg"), "dialog " + path("round"),
             std::string("progress cancel ") + fraction});
    EXPECT_EQ(result.shown, (std::vector<ShownLine>{shown::open_dialog(),
                                                    shown::save_dialog()}));
    const ProgressSeen seen = progress_in(result.log);
    EXPECT_EQ(seen.windows.size(), 1u);
    EXPECT_EQ(seen.cancels, 1);
    EXPECT_EQ(seen.closes, 1);
    EXPECT_EQ(seen.closed_at, result.log.size() - 1);
    EXPECT_EQ(file_names(dir.path()), std::vector<std::string>{"photo.jpg"});
  }
}

// After "OK" on the overwrite question the old output stays until the new
// PNG replaces it: a cancel at any point leaves its bytes, and nothing else.
TEST_F(Progress, ACancelAfterTheOverwriteLeavesTheOldFile) {
  write_photo(dir.file("photo.jpg"));
  const std::vector<unsigned char> old = {'o', 'l', 'd', 0, 1, 2};
  write_bytes(dir.file("out.png"), old);
  for (const char* fraction : {"0", "0.5", "1"}) {
    SCOPED_TRACE(fraction);
    const ProgramResult result =
        run({"dialog " + path("photo.jpg"), "dialog " + path("out.png"),
             "box 1", std::string("progress cancel ") + fraction},
            {"/SWEDISH"});
    EXPECT_EQ(result.shown,
              (std::vector<ShownLine>{shown::open_dialog("Bl\u00e4ddra"),
                                      shown::save_dialog("Spara som"),
                                      shown::confirm_box(true)}));
    EXPECT_EQ(progress_in(result.log).cancels, 1);
    EXPECT_EQ(file_names(dir.path()),
              (std::vector<std::string>{"out.png", "photo.jpg"}));
    EXPECT_EQ(read_bytes(dir.file("out.png")), old);
  }
}

// The window waits its delay: a picture done before it is the usual two
// dialogs and the box. (The delay is an hour here, so that a loaded machine
// or a sanitizer's slowness cannot outlast it.)
TEST_F(Progress, APictureDoneWithinTheDelayShowsNoWindow) {
  write_photo(dir.file("photo.jpg"), 64, 48);
  defaults.environment = {"RONDELO_PROGRESS_DELAY_MS=3600000"};
  const ProgramResult result =
      run({"dialog " + path("photo.jpg"), "dialog " + path("round"),
           "progress cancel 0"});
  EXPECT_EQ(result.log,
            (std::vector<ShownLine>{shown::open_dialog(), shown::save_dialog(),
                                    shown::done_box()}));
}

// A file that cannot be made fails before any work: no window, and the
// box names the step as before.
TEST_F(Progress, ASaveThatFailsAtOnceShowsNoWindowAndNamesItsStep) {
  write_photo(dir.file("photo.jpg"));
  fs::create_directory(dir.file("taken.PNG"));
  const ProgramResult result =
      run({"dialog " + path("photo.jpg"), "dialog " + path("taken")});
  EXPECT_EQ(result.log,
            (std::vector<ShownLine>{shown::open_dialog(), shown::save_dialog(),
                                    shown::error_box("Save image")}));
}

// The delay setting: milliseconds as digits only; anything else leaves the
// usual delay.
TEST(ProgressDelay, IsANumberOfMillisecondsOrTheUsualDelay) {
  struct Case {
    const char* value;
    unsigned delay;
  };
  for (const Case c :
       {Case{"0", 0}, Case{"250", 250}, Case{"3600000", 3600000},
        Case{"3600001", 500}, Case{"99999999999999", 500}, Case{"", 500},
        Case{"-1", 500}, Case{"1.5", 500}, Case{" 7", 500}, Case{"7s", 500}}) {
    EXPECT_EQ(progress_delay_from(c.value, 500), c.delay) << c.value;
  }
}

// --- The same bytes with and without the window ------------------------------

class ProgressBytes : public testing::Test {
 protected:
  void TearDown() override {
    set_worker_count(0);
    unsetenv("RONDELO_PROGRESS_DELAY_MS");
    scripted::reset();
  }

  // Converts the photo in this process; the PNG's bytes, and whether the
  // progress window was shown.
  std::vector<unsigned char> convert(const char* delay, bool& window_shown) {
    setenv("RONDELO_PROGRESS_DELAY_MS", delay, 1);
    const fs::path output = dir.file("round.png");
    fs::remove(output);
    scripted::reset();
    scripted::answer_dialog(
        posix::text_from_native(dir.file("photo.jpg").string()));
    scripted::answer_dialog(posix::text_from_native(output.string()));
    ProgramStartup();
    EXPECT_TRUE(ConversionRun());
    ProgramShutdown();
    window_shown = false;
    for (const scripted::Shown& shown : scripted::shown())
      if (shown.kind == scripted::Kind::progress_window) window_shown = true;
    return read_bytes(output);
  }

  TempDir dir;
};

TEST_F(ProgressBytes, AreTheSameWithAndWithoutTheWindowForAnyWorkerCount) {
  write_photo(dir.file("photo.jpg"));
  bool shown = true;
  set_worker_count(1);
  const std::vector<unsigned char> plain = convert("3600000", shown);
  EXPECT_FALSE(shown);
  ASSERT_FALSE(plain.empty());
  for (std::size_t workers : {1u, 2u, 7u}) {
    SCOPED_TRACE(testing::Message() << workers << " workers");
    set_worker_count(workers);
    EXPECT_EQ(convert("0", shown), plain);
    EXPECT_TRUE(shown);
  }
}

}  // namespace
