// A run killed at any moment leaves at the chosen name what was there (no
// file, or an old file the new PNG is to replace) or the whole PNG: the program
// is killed just before one after another of its calls that create, write,
// flush, link, rename or close files (a preloaded library counts them), and the
// folder is looked at after each kill. Its log, written as the dialogs and
// boxes appear, shows how far each run got.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "tests/support/fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/sanitizers.h"
#include "tests/support/shown_lines.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Colours that change from pixel to pixel, so that the PNG hardly
// compresses: a PNG of about 300 kB.
std::vector<unsigned char> noise_jpeg(int side) {
  std::vector<unsigned char> samples;
  std::srand(11);
  for (int i = 0; i < side * side * 3; ++i)
    samples.push_back(static_cast<unsigned char>(std::rand()));
  return encode_jpeg(side, side, samples, JCS_RGB, JCS_YCbCr, false, 95);
}

// Whether the file system of `folder` makes files without a name; where it
// does not, a killed run leaves a hidden temporary file that the next run
// removes.
bool makes_unnamed_files(const fs::path& folder) {
#ifdef O_TMPFILE
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
#else
  return false;
#endif
}

bool is_temporary_of(const std::string& name, const std::string& target) {
  const std::string prefix = "." + target + ".";
  return name.size() == prefix.size() + 8 + 5 && name.starts_with(prefix) &&
         name.ends_with(".part");
}

// The bytes of an old file at the chosen name.
const std::vector<unsigned char> kOldFile = {'o', 'l', 'd', 0, 1, 2};

// Killed with nothing at the chosen name, or with an old file there that
// "OK" on the overwrite question lets the new PNG replace.
class InterruptedSave : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (kSanitized)
      GTEST_SKIP() << "a preloaded library cannot come before the "
                      "sanitizer's own";
    write_bytes(dir.file("picture.jpg"), noise_jpeg(360));
    fs::create_directory(out_folder());
  }

  bool old_file() const { return GetParam(); }
  fs::path out_folder() const { return dir.file("out"); }
  fs::path output() const { return out_folder() / "round.png"; }

  // What the name holds before a run: nothing, or the old file.
  void prepare() const {
    fs::remove(output());
    if (old_file()) write_bytes(output(), kOldFile);
  }

  ProgramResult run(const std::string& setting) const {
    ProgramOptions options;
    options.script = {"dialog " + dir.file("picture.jpg").string(),
                      "dialog " + output().string(), "box 1"};
    options.environment = {
        std::string("LD_PRELOAD=") + RONDELO_KILL_FAULT_LIBRARY, setting};
    return run_program(options, dir.path());
  }

  std::vector<ShownLine> all_shown() const {
    if (old_file())
      return {shown::open_dialog(), shown::save_dialog(), shown::confirm_box(),
              shown::done_box()};
    return {shown::open_dialog(), shown::save_dialog(), shown::done_box()};
  }

  TempDir dir;
};

// After every kill the name holds what it held before (nothing or the old
// bytes) or the whole new PNG. Where the file system makes files without a
// name, nothing else is left, but for one moment with an old file: the
// whole new PNG is linked in under a hidden name to be renamed over the old
// one (a name cannot be replaced by linking), and a kill between the two
// leaves that hidden file, which the next run removes.
TEST_P(InterruptedSave, LeavesTheOldContentOrTheWholePngAndNothingElse) {
  const fs::path count_file = dir.file("count");
  prepare();
  const ProgramResult whole =
      run("RONDELO_COUNT_CALLS_TO=" + count_file.string());
  ASSERT_EQ(whole.exit_status, 0) << "signal " << whole.signal;
  ASSERT_EQ(whole.shown, all_shown());
  const std::vector<unsigned char> png = read_bytes(output());
  ASSERT_GT(png.size(), 200000u);
  unsigned long calls = 0;
  std::ifstream(count_file) >> calls;
  ASSERT_GT(calls, 100u);

  const bool unnamed = makes_unnamed_files(out_folder());
  int before_png = 0;
  int with_png = 0;
  int hidden_left = 0;
  // Before every call of the run, from the reading of the script to the
  // shut-down.
  for (unsigned long n = 1; n <= calls; ++n) {
    SCOPED_TRACE("killed before call " + std::to_string(n) + " of " +
                 std::to_string(calls));
    prepare();
    const ProgramResult killed =
        run("RONDELO_KILL_AT_CALL=" + std::to_string(n));
    EXPECT_EQ(killed.signal, SIGKILL);
    // The log holds what was shown up to the kill.
    const std::vector<ShownLine> expected = all_shown();
    ASSERT_LE(killed.shown.size(), expected.size());
    EXPECT_TRUE(
        std::equal(killed.shown.begin(), killed.shown.end(), expected.begin()));
    bool found_png = false;
    bool found_hidden = false;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(out_folder())) {
      const std::string name = entry.path().filename().string();
      if (name == "round.png") {
        const std::vector<unsigned char> bytes = read_bytes(entry.path());
        found_png = bytes == png;
        EXPECT_TRUE(found_png || (old_file() && bytes == kOldFile))
            << "a PNG not whole";
        // Nothing is written at the name before the save dialog was shown.
        if (found_png) {
          EXPECT_GE(killed.shown.size(), 2u);
        }
      } else {
        EXPECT_TRUE(is_temporary_of(name, "round.png"))
            << "stray file " << name;
        found_hidden = true;
      }
    }
    if (old_file()) {
      EXPECT_TRUE(fs::exists(output())) << "nothing at the name";
    }
    hidden_left += found_hidden ? 1 : 0;
    (found_png ? with_png : before_png) += 1;
  }
  std::printf(
      "%lu kills: %d before the PNG stood, %d after, %d left a "
      "hidden file\n",
      calls, before_png, with_png, hidden_left);
  if (unnamed) {
    EXPECT_LE(hidden_left, old_file() ? 1 : 0);
  }
  // Both kinds of moment were met: before the PNG stood at its name and
  // after.
  EXPECT_GT(before_png, 0);
  EXPECT_GT(with_png, 0);

  // A run after the kills leaves the PNG alone in the folder: it removed
  // whatever hidden file a killed run may have left.
  prepare();
  const ProgramResult after = run("RONDELO_KILL_AT_CALL=0");
  EXPECT_EQ(after.shown, all_shown());
  EXPECT_EQ(file_names(out_folder()), std::vector<std::string>{"round.png"});
  EXPECT_EQ(read_bytes(output()), png);
}

INSTANTIATE_TEST_SUITE_P(AtTheName, InterruptedSave,
                         testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "AnOldFile" : "Nothing";
                         });

}  // namespace
