// Faults of the system under a whole run of the program: a disk that fills
// up while the PNG is written, an output folder that cannot be written, and
// memory that cannot be had for the enlargement, the result image or the
// reduction. Each ends with the failed step's box, no output file, no crash
// and exit status 0. Then the ends through std::terminate: a shortage only
// where not even an exception can be made, every other one an abort.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "tests/support/fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/sanitizers.h"
#include "tests/support/shown_lines.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A picture whose colours change from pixel to pixel, so that its PNG hardly
// compresses.
std::vector<unsigned char> noise_jpeg(int side) {
  std::vector<unsigned char> samples;
  std::srand(5);
  for (int i = 0; i < side * side * 3; ++i)
    samples.push_back(static_cast<unsigned char>(std::rand()));
  return encode_jpeg(side, side, samples, JCS_RGB, JCS_YCbCr, false, 95);
}

std::vector<unsigned char> smooth_jpeg(int width, int height) {
  return encode_jpeg(
      width, height,
      [](int x, int y) {
        return std::array<unsigned char, 4>{
            static_cast<unsigned char>(x), static_cast<unsigned char>(y),
            static_cast<unsigned char>(x + y), 0};
      },
      JCS_RGB, JCS_YCbCr, false, 90);
}

bool is_empty_folder(const fs::path& folder) { return fs::is_empty(folder); }

// A tmpfs mounted on a folder for the life of the object (root only).
class TmpfsMount {
 public:
  TmpfsMount(const fs::path& folder, unsigned long flags, const char* options)
      : folder_(folder) {
    mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", flags, options) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~TmpfsMount() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  fs::path folder_;
  bool mounted_ = false;
  std::string error_;
};

// The bytes of an old file at the output's name.
const std::vector<unsigned char> kOldFile = {'o', 'l', 'd', 0, 1, 2};

class Faults : public testing::Test {
 protected:
  // Converts `picture` into `output` and expects the box of `step`. With
  // `old_file` an old file is at the name first, "OK" replaces it, and it
  // must stand unchanged after the failure.
  void expect_step(const fs::path& output, const std::string& step,
                   ProgramOptions options = {}, bool old_file = false) {
    options.script = {"dialog " + dir.file("picture.jpg").string(),
                      "dialog " + output.string()};
    std::vector<ShownLine> expected = {shown::open_dialog(),
                                       shown::save_dialog()};
    if (old_file) {
      options.script.push_back("box 1");
      expected.push_back(shown::confirm_box());
    }
    expected.push_back(shown::error_box(step));
    const ProgramResult result = run_program(options, dir.path());
    EXPECT_EQ(result.exit_status, 0) << "signal " << result.signal;
    EXPECT_EQ(result.shown, expected);
    if (old_file) {
      EXPECT_EQ(read_bytes(output), kOldFile);
    }
  }
  TempDir dir;
};

// --- The disk and the folder ------------------------------------------------

// A full disk: no new file, and an old one at the name stays as it was.
TEST_F(Faults, AFullDiskDuringThePngWriteGivesSaveImageAndLeavesNoFile) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to mount a small tmpfs as the full disk";
  write_bytes(dir.file("picture.jpg"), noise_jpeg(200));  // a 160 KB PNG
  fs::create_directory(dir.file("disk"));
  const TmpfsMount disk(dir.file("disk"), 0, "size=64k");
  if (!disk.mounted())
    GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
  expect_step(dir.file("disk/out.png"), "Save image");
  EXPECT_TRUE(is_empty_folder(dir.file("disk")));

  write_bytes(dir.file("disk/old.png"), kOldFile);
  expect_step(dir.file("disk/old.png"), "Save image", {}, true);
  EXPECT_EQ(file_names(dir.file("disk")), std::vector<std::string>{"old.png"});
}

// A folder that cannot be written (as root, whom permissions do not stop, a
// read-only file system): with nothing at the name the save fails; an old
// file there cannot be replaced, which is found before the image work.
class ClosedFolder : public Faults {
 protected:
  // Closes the folder, with an old file in it when `old_file`.
  void close(bool old_file) {
    fs::create_directory(folder);
    if (geteuid() != 0) {
      if (old_file) write_bytes(folder / "out.png", kOldFile);
      fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
      return;
    }
    mount_.emplace(folder, 0, "size=64k");
    if (!mount_->mounted())
      GTEST_SKIP() << "as root, needs a read-only tmpfs, and it cannot be "
                      "mounted here: "
                   << mount_->error();
    if (old_file) write_bytes(folder / "out.png", kOldFile);
    if (mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY,
              "size=64k") != 0)
      GTEST_SKIP() << "cannot make the tmpfs read-only: "
                   << std::strerror(errno);
  }
  void TearDown() override {
    if (geteuid() != 0 && fs::exists(folder))
      fs::permissions(folder, fs::perms::owner_all);
  }

  const fs::path folder = dir.file("closed");
  std::optional<TmpfsMount> mount_;
};

TEST_F(ClosedFolder, GivesSaveImageAndGetsNoFile) {
  write_bytes(dir.file("picture.jpg"), smooth_jpeg(48, 48));
  close(false);
  if (IsSkipped()) return;
  expect_step(folder / "out.png", "Save image");
  EXPECT_TRUE(is_empty_folder(folder));
}

TEST_F(ClosedFolder, KeepsTheOldFileAndSaysItCannotBeDeleted) {
  write_bytes(dir.file("picture.jpg"), smooth_jpeg(48, 48));
  close(true);
  if (IsSkipped()) return;
  expect_step(folder / "out.png", "Delete file", {}, true);
  EXPECT_EQ(file_names(folder), std::vector<std::string>{"out.png"});
}

// --- Memory ------------------------------------------------------------------

// Memory that cannot be had at a step ends the run with that step's name.
// No step holds a whole enlarged image: each reserves what it will need to
// make its rows, its weight tables and row buffers, when it runs. The
// preloaded allocator fails the first allocation made within the functions
// named, which says what it is for: the picture's rows (the source that
// decodes them as they are read, with its ring of rows), the first
// weight table of a resize (the enlargement's), the result image, and the
// first weight table made after the result image was created (the
// reduction's).
struct MemoryCase {
  const char* name;
  const char* within;  // the functions on the stack, by their names
  const char* after;   // a function the run went through before, or ""
  const char* step;
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

// The preloaded allocator's settings that fail the allocation made within
// the functions `within`, after one made within `after` when it is given.
std::vector<std::string> failing_within(const std::string& within,
                                        const std::string& after = "") {
  std::vector<std::string> settings = {
      std::string("LD_PRELOAD=") + RONDELO_ALLOC_FAULT_LIBRARY,
      "RONDELO_FAIL_ALLOCATION_WITHIN=" + within};
  if (!after.empty())
    settings.push_back("RONDELO_FAIL_ALLOCATION_AFTER=" + after);
  return settings;
}

// The functions by which the cases below find the picture's rows.
constexpr const char* kPictureRows = "image_load,jpeg_rows";

class MemoryFaults : public Faults,
                     public testing::WithParamInterface<MemoryCase> {};

TEST_P(MemoryFaults, EndAtTheStepThatFoundNoMemory) {
  if (kSanitized)
    GTEST_SKIP() << "a preloaded allocator cannot come before the "
                    "sanitizer's own";
  write_bytes(dir.file("picture.jpg"), smooth_jpeg(400, 300));
  ProgramOptions options;
  options.environment = failing_within(GetParam().within, GetParam().after);
  expect_step(dir.file("out.png"), GetParam().step, options);
  EXPECT_FALSE(fs::exists(dir.file("out.png")));
  // An old file at the name stays as it was.
  write_bytes(dir.file("out.png"), kOldFile);
  expect_step(dir.file("out.png"), GetParam().step, options, true);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, MemoryFaults,
    testing::Values(
        MemoryCase{"PictureRows", kPictureRows, "", "Load image"},
        MemoryCase{"EnlargementTable", "image_resize,make_weight_table", "",
                   "Upsample"},
        MemoryCase{"ResultImage", "image_create", "", "Create image"},
        MemoryCase{"ReductionTable", "image_resize,make_weight_table",
                   "image_create", "Downsample"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The end through std::terminate ------------------------------------------

// The C++ runtime ends the program through std::terminate. Only where it
// cannot even make the exception that would report a shortage is that memory
// running out: exit status 1 and the one line on stderr. Every other end
// through it is a fault of the program and aborts, with nothing said of
// memory. Both come at the picture's rows, as above.
struct TerminateCase {
  const char* name;
  std::vector<std::string> faults;  // NAME=VALUE: how the store fails
  int exit_status;                  // -1 where the program does not exit
  int signal;
  const char* error_output;
};

void PrintTo(const TerminateCase& c, std::ostream* os) { *os << c.name; }

class Terminate : public Faults,
                  public testing::WithParamInterface<TerminateCase> {};

TEST_P(Terminate, IsAShortageOnlyWhereNoExceptionCanBeMade) {
  if (kSanitized)
    GTEST_SKIP() << "a preloaded allocator cannot come before the "
                    "sanitizer's own";
  write_bytes(dir.file("picture.jpg"), smooth_jpeg(400, 300));
  ProgramOptions options;
  options.script = {"dialog " + dir.file("picture.jpg").string(),
                    "dialog " + dir.file("out.png").string()};
  options.environment = failing_within(kPictureRows);
  options.environment.insert(options.environment.end(),
                             GetParam().faults.begin(),
                             GetParam().faults.end());
  const ProgramResult result = run_program(options, dir.path());
  EXPECT_EQ(result.exit_status, GetParam().exit_status);
  EXPECT_EQ(result.signal, GetParam().signal);
  EXPECT_EQ(result.error_output, GetParam().error_output);
  EXPECT_EQ(result.shown, (std::vector<ShownLine>{shown::open_dialog(),
                                                  shown::save_dialog()}));
  EXPECT_FALSE(fs::exists(dir.file("out.png")));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, Terminate,
    testing::Values(TerminateCase{"NoExceptionForTheShortage",
                                  {"RONDELO_FAIL_EXCEPTION_ALLOCATION=1"},
                                  1,
                                  0,
                                  "rondelo: out of memory\n"},
                    TerminateCase{"FaultWithMemoryToSpare",
                                  {"RONDELO_TERMINATE_INSTEAD=1"},
                                  -1,
                                  SIGABRT,
                                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
