// A conversion of a small photo under a limit on the address space (what
// `prlimit --as` sets), from a limit too small for the program to start
// upwards, on one processor, two and all: more memory never fails where
// less converted. Below what the start-up needs the program does not run
// or says on stderr that memory ran out; then the runs end in an error box
// (a step's, or the one saying that memory ran out); from some limit on,
// every run ends in "Done.". The worker pool's threads must take little
// address space (a thread with the system's default stack reserves
// megabytes), and a thread that cannot be made leaves its part of the work
// to the others instead of failing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/sanitizers.h"
#include "tests/support/shown_lines.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The limits tried: from one the program cannot start with, in steps of
// 2 MiB, then wider, to one every run converts with, whatever the
// processor count.
std::vector<std::size_t> limits() {
  std::vector<std::size_t> limits;
  for (std::size_t mib = 4; mib <= 48; mib += 2) limits.push_back(mib * kMiB);
  for (std::size_t mib : {56, 64, 80, 96, 128}) limits.push_back(mib * kMiB);
  return limits;
}

const std::vector<std::string> kSteps = {"Load image",   "Upsample",
                                         "Create image", "Draw",
                                         "Downsample",   "Save image"};

// How a run ended, in the order the limits must bring them.
enum class End { not_started, error_box, done, other };

const char* name_of(End end) {
  switch (end) {
    case End::not_started:
      return "not started";
    case End::error_box:
      return "error box";
    case End::done:
      return "Done";
    case End::other:
      return "other";
  }
  return "?";
}

End end_of(const ProgramResult& result) {
  if (result.signal != 0) return End::other;
  // The loader's own refusal, or the one line of a start-up short of
  // memory, before any dialog.
  if (result.exit_status != 0)
    return result.shown.empty() ? End::not_started : End::other;
  const std::vector<ShownLine>& shown = result.shown;
  if (shown.size() == 1 && shown[0] == shown::error_box("Out of memory"))
    return End::error_box;
  if (shown.size() != 3 || shown[0] != shown::open_dialog() ||
      shown[1] != shown::save_dialog())
    return End::other;
  if (shown[2] == shown::done_box()) return End::done;
  if (shown[2] == shown::error_box("Out of memory")) return End::error_box;
  for (const std::string& step : kSteps)
    if (shown[2] == shown::error_box(step)) return End::error_box;
  return End::other;
}

class AddressSpaceSweep : public testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    if (kSanitized)
      GTEST_SKIP() << "a sanitizer reserves terabytes of address space";
    write_bytes(dir_.file("photo.jpg"),
                encode_jpeg(
                    800, 600,
                    [](int x, int y) {
                      return std::array<unsigned char, 4>{
                          static_cast<unsigned char>(x * 7 + y * 3),
                          static_cast<unsigned char>(x + y),
                          static_cast<unsigned char>(x ^ y), 0};
                    },
                    JCS_RGB, JCS_YCbCr, false, 90));
  }

  // Converts the photo in a folder of its own under `limit`.
  End convert(std::size_t limit) const {
    const fs::path folder = dir_.file("run" + std::to_string(limit));
    fs::create_directories(folder);
    ProgramOptions options;
    options.script = {"dialog " + dir_.file("photo.jpg").string(),
                      "dialog " + (folder / "out.png").string()};
    options.address_space_limit = limit;
    options.processors = GetParam();
    const End end = end_of(run_program(options, folder));
    fs::remove_all(folder);
    return end;
  }

  TempDir dir_;
};

TEST_P(AddressSpaceSweep, ErrorBoxesThenDoneForEveryLargerLimit) {
  const std::vector<std::size_t> limits = ::limits();
  std::vector<End> ends(limits.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> runners;
  const unsigned at_once =
      std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  for (unsigned t = 0; t < at_once; ++t)
    runners.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < limits.size();)
        ends[i] = convert(limits[i]);
    });
  for (std::thread& runner : runners) runner.join();

  std::string outcomes;
  for (std::size_t i = 0; i < limits.size(); ++i)
    outcomes +=
        std::to_string(limits[i] / kMiB) + " MiB: " + name_of(ends[i]) + "\n";
  std::printf("%s", outcomes.c_str());
  EXPECT_EQ(ends.front(), End::not_started) << outcomes;
  EXPECT_EQ(ends.back(), End::done) << outcomes;
  EXPECT_EQ(std::count(ends.begin(), ends.end(), End::other), 0) << outcomes;
  EXPECT_TRUE(std::is_sorted(ends.begin(), ends.end())) << outcomes;
  EXPECT_GT(std::count(ends.begin(), ends.end(), End::error_box), 0)
      << outcomes;
}

// 0 is every processor the test may use.
INSTANTIATE_TEST_SUITE_P(Processors, AddressSpaceSweep,
                         testing::Values(1, 2, 0),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                           return info.param == 0 ? std::string("All")
                                                  : std::to_string(info.param);
                         });

}  // namespace
