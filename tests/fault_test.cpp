// Faults of the system under a whole run of the program: a disk that fills
// up while the PNG is written, an output folder that cannot be written, and
// memory that cannot be had for the enlargement, the result image or the
// reduction. Each ends with the failed step's box, no output file, no crash
// and exit status 0.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

class Faults : public testing::Test {
 protected:
  // Converts `picture` into `output` and expects the box of `step`.
  void expect_step(const fs::path& output, const std::string& step,
                   ProgramOptions options = {}) {
    options.script = {"dialog " + dir.file("picture.jpg").string(),
                      "dialog " + output.string()};
    const ProgramResult result = run_program(options, dir.path());
    EXPECT_EQ(result.exit_status, 0) << "signal " << result.signal;
    EXPECT_EQ(result.shown, (std::vector<ShownLine>{shown::open_dialog(),
                                                    shown::save_dialog(),
                                                    shown::error_box(step)}));
  }
  TempDir dir;
};

// --- The disk and the folder ------------------------------------------------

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
}

// Root writes anywhere the permissions forbid, so as root the folder is a
// read-only file system.
TEST_F(Faults, AFolderThatCannotBeWrittenGivesSaveImageAndGetsNoFile) {
  write_bytes(dir.file("picture.jpg"), smooth_jpeg(48, 48));
  const fs::path folder = dir.file("closed");
  fs::create_directory(folder);
  std::optional<TmpfsMount> read_only;
  if (geteuid() == 0) {
    read_only.emplace(folder, MS_RDONLY, "size=64k");
    if (!read_only->mounted())
      GTEST_SKIP() << "as root, needs a read-only tmpfs, and it cannot be "
                      "mounted here: "
                   << read_only->error();
  } else {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  }
  expect_step(folder / "out.png", "Save image");
  EXPECT_TRUE(is_empty_folder(folder));
}

// --- Memory ------------------------------------------------------------------

// Memory that cannot be had at a step ends the run with that step's name.
// No step holds a whole enlarged image: each reserves what it will need to
// make its rows, its weight tables and row buffers, when it runs. A picture
// of 400 x 300 makes blocks of sizes that nothing else asks for: its own
// store of 300 rows of 1200 bytes (360000 bytes), the enlargement's table of
// 1600 columns of 3 weights (38400 bytes), the result image's uniform row of
// 1600 black pixels (6400 bytes) and the reduction's table of 400 columns of 17
// weights (54400 bytes).
struct MemoryCase {
  const char* name;
  std::size_t failing_size;
  const char* step;
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class MemoryFaults : public Faults,
                     public testing::WithParamInterface<MemoryCase> {};

TEST_P(MemoryFaults, EndAtTheStepThatFoundNoMemory) {
  if (kSanitized)
    GTEST_SKIP() << "a preloaded allocator cannot come before the "
                    "sanitizer's own";
  write_bytes(dir.file("picture.jpg"), smooth_jpeg(400, 300));
  ProgramOptions options;
  options.environment = {
      std::string("LD_PRELOAD=") + RONDELO_ALLOC_FAULT_LIBRARY,
      "RONDELO_FAIL_ALLOCATION_SIZE=" +
          std::to_string(GetParam().failing_size)};
  expect_step(dir.file("out.png"), GetParam().step, options);
  EXPECT_FALSE(fs::exists(dir.file("out.png")));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, MemoryFaults,
    testing::Values(MemoryCase{"PictureStore", 360000, "Load image"},
                    MemoryCase{"EnlargementTable", 38400, "Upsample"},
                    MemoryCase{"ResultImageRow", 6400, "Create image"},
                    MemoryCase{"ReductionTable", 54400, "Downsample"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
