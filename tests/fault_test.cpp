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
#include "tests/support/shown_lines.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Address-space limits and preloaded allocators do not work under the
// address and thread sanitizers, which reserve terabytes of shadow memory
// and must come first among the libraries.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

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

// The smallest address-space limit, in whole MiB, under which the program
// starts and ends a run cancelled in its first dialog: libraries, stacks and
// start-up allocations.
std::size_t program_base(const fs::path& folder) {
  const auto starts = [&](std::size_t limit) {
    ProgramOptions options;
    options.script = {"dialog"};
    options.address_space_limit = limit;
    const ProgramResult result = run_program(options, folder);
    return result.exit_status == 0 && result.shown.size() == 1;
  };
  std::size_t low = 1, high = 4096;  // in MiB: fails at low, starts at high
  if (!starts(high * kMiB)) return 0;
  while (high - low > 1) {
    const std::size_t middle = (low + high) / 2;
    (starts(middle * kMiB) ? high : low) = middle;
  }
  return high * kMiB;
}

// The address space the worker pool's threads take for their stacks: one
// thread fewer than the processors, each with the C library's default stack
// (the stack limit, or 32 MiB when it is unlimited) and a guard page.
std::size_t worker_stacks() {
  rlimit stack{};
  getrlimit(RLIMIT_STACK, &stack);
  const std::size_t size = stack.rlim_cur == RLIM_INFINITY
                               ? 32 * kMiB
                               : static_cast<std::size_t>(stack.rlim_cur);
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  return (processors - 1) * (size + 4096);
}

// A 3000 x 3000 picture, P = 9 million pixels, held as 24-bit 3P bytes.
// Enlarging makes a 48P store while the picture is held and a 12P
// intermediate image: 63P. The 64P result image is made while the 48P
// enlarged picture is held: 112P. Reducing holds the result and makes a 4P
// store and a 16P intermediate: 84P, less than the result image needed, so
// no address-space limit lets the result image be made and the reduction
// fail (the preloaded allocator below reaches that step).
constexpr int kSide = 3000;
constexpr std::size_t kPixels = std::size_t{kSide} * kSide;

struct MemoryCase {
  const char* name;
  // Bytes beyond the program's base: the threads' stacks and the picture.
  std::size_t (*limit_beyond_base)();
  const char* step;
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class MemoryFaults : public Faults,
                     public testing::WithParamInterface<MemoryCase> {};

TEST_P(MemoryFaults, EndAtTheStepThatFoundNoMemory) {
  if (kSanitized)
    GTEST_SKIP() << "the sanitizers' shadow memory defeats address-space "
                    "limits";
  write_bytes(dir.file("picture.jpg"), smooth_jpeg(kSide, kSide));
  const std::size_t base = program_base(dir.path());
  ASSERT_NE(base, 0u) << "the program does not start under 4 GiB";
  ProgramOptions options;
  options.address_space_limit = base + GetParam().limit_beyond_base();
  // One allocation arena: threads reserve none of their own.
  options.environment = {"MALLOC_ARENA_MAX=1"};
  expect_step(dir.file("out.png"), GetParam().step, options);
  EXPECT_FALSE(fs::exists(dir.file("out.png")));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, MemoryFaults,
    testing::Values(
        // The picture loads (3P and the file), its enlarged store does not.
        MemoryCase{"EnlargedStore", [] { return 20 * kPixels; }, "Upsample"},
        // Midway between the enlargement's 63P and the creation's 112P.
        MemoryCase{"ResultImage",
                   [] { return worker_stacks() + 87 * kPixels + kPixels / 2; },
                   "Create image"}),
    [](const auto& info) { return std::string(info.param.name); });

// A 400 x 300 picture: its reduced 32-bit store is the run's only block of
// 4 x 400 x 300 = 480000 bytes.
TEST_F(Faults, NoMemoryForTheReducedImageGivesDownsample) {
  if (kSanitized)
    GTEST_SKIP() << "a preloaded allocator cannot come before the "
                    "sanitizer's own";
  write_bytes(dir.file("picture.jpg"), smooth_jpeg(400, 300));
  ProgramOptions options;
  options.environment = {
      std::string("LD_PRELOAD=") + RONDELO_ALLOC_FAULT_LIBRARY,
      "RONDELO_FAIL_ALLOCATION_SIZE=480000"};
  expect_step(dir.file("out.png"), "Downsample", options);
  EXPECT_FALSE(fs::exists(dir.file("out.png")));
}

}  // namespace
