// A run killed at any moment leaves either no PNG or the whole PNG at the
// chosen name, and nothing else: the program is killed just before one
// after another of its calls that create, write, flush, link, rename or
// close files (a preloaded library counts them), and the folder is looked
// at after each kill. Its log, written as the dialogs and boxes appear,
// shows how far each run got.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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

class InterruptedSave : public testing::Test {
 protected:
  void SetUp() override {
    if (kSanitized)
      GTEST_SKIP() << "a preloaded library cannot come before the "
                      "sanitizer's own";
    write_bytes(dir.file("picture.jpg"), noise_jpeg(360));
    fs::create_directory(out_folder());
  }

  fs::path out_folder() const { return dir.file("out"); }
  fs::path output() const { return out_folder() / "round.png"; }

  ProgramResult run(const std::string& setting) const {
    ProgramOptions options;
    options.script = {"dialog " + dir.file("picture.jpg").string(),
                      "dialog " + output().string()};
    options.environment = {
        std::string("LD_PRELOAD=") + RONDELO_KILL_FAULT_LIBRARY, setting};
    return run_program(options, dir.path());
  }

  TempDir dir;
};

TEST_F(InterruptedSave, LeavesNoPngOrTheWholePngAndNothingElse) {
  const fs::path count_file = dir.file("count");
  const ProgramResult whole =
      run("RONDELO_COUNT_CALLS_TO=" + count_file.string());
  const std::vector<ShownLine> all_shown = {
      shown::open_dialog(), shown::save_dialog(), shown::done_box()};
  ASSERT_EQ(whole.exit_status, 0) << "signal " << whole.signal;
  ASSERT_EQ(whole.shown, all_shown);
  const std::vector<unsigned char> png = read_bytes(output());
  ASSERT_GT(png.size(), 200000u);
  unsigned long calls = 0;
  std::ifstream(count_file) >> calls;
  ASSERT_GT(calls, 100u);
  fs::remove(output());

  // Before every call of the run, from the reading of the script to the
  // shut-down.
  std::set<unsigned long> moments;
  for (unsigned long n = 1; n <= calls; ++n) moments.insert(n);

  const bool unnamed = makes_unnamed_files(out_folder());
  int without_png = 0;
  int with_png = 0;
  for (const unsigned long n : moments) {
    SCOPED_TRACE("killed before call " + std::to_string(n) + " of " +
                 std::to_string(calls));
    const ProgramResult killed =
        run("RONDELO_KILL_AT_CALL=" + std::to_string(n));
    EXPECT_EQ(killed.signal, SIGKILL);
    // The log holds what was shown up to the kill.
    ASSERT_LE(killed.shown.size(), all_shown.size());
    EXPECT_TRUE(std::equal(killed.shown.begin(), killed.shown.end(),
                           all_shown.begin()));
    bool found_png = false;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(out_folder())) {
      const std::string name = entry.path().filename().string();
      if (name == "round.png") {
        found_png = true;
        EXPECT_EQ(read_bytes(entry.path()), png) << "a PNG not whole";
        // Nothing is written at the name before the save dialog was shown.
        EXPECT_GE(killed.shown.size(), 2u);
      } else {
        EXPECT_FALSE(unnamed) << "stray file " << name;
        EXPECT_TRUE(is_temporary_of(name, "round.png"))
            << "stray file " << name;
      }
    }
    (found_png ? with_png : without_png) += 1;
    fs::remove(output());
  }
  // Both kinds of moment were met: before the PNG stood at its name and
  // after.
  EXPECT_GT(without_png, 0);
  EXPECT_GT(with_png, 0);

  // A run after the kills leaves the PNG alone in the folder: it removed
  // whatever hidden file a killed run may have left.
  const ProgramResult after = run("RONDELO_KILL_AT_CALL=0");
  EXPECT_EQ(after.shown, all_shown);
  EXPECT_EQ(file_names(out_folder()), std::vector<std::string>{"round.png"});
  EXPECT_EQ(read_bytes(output()), png);
}

}  // namespace
