// Memory that runs out at every allocation of a whole run, one run each: a
// small conversion through the scripted program with a preloaded allocator
// that fails the Nth allocation, or every one from the Nth on (all of them,
// or those of 64 KiB and more), for every N up to the count of an unfailed
// run. Nothing is tried again. Each run must end in its step's box with no
// PNG, in the box saying that memory ran out before the image work (at
// start-up too), or in "Done." with the bytes of the unfailed run; where not
// even a box can be shown (at start-up, before the language and that box's
// texts are made, or with memory short for good), in exit status 1 and one
// line on stderr, never over a PNG. Never
// a signal. Each test prints how many runs ended each way and checks that
// tally: a sweep whose failures missed the run would end in "Done." every
// time and pass every check of a single run. A batch of three pictures is
// swept as well: its closing box names the pictures not made, and every
// other one stands with the bytes of the unfailed run.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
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

constexpr std::size_t kLargeRequest = std::size_t{64} << 10;

const std::vector<std::string> kSteps = {"Load image",   "Upsample",
                                         "Create image", "Draw",
                                         "Downsample",   "Save image"};
const std::string kOutOfMemory = "Out of memory";
// The ends of a run in the order of its work, from the first step's box to
// the success box.
const std::vector<std::string> kRunOrder = [] {
  std::vector<std::string> order = kSteps;
  order.push_back("Done");
  return order;
}();
// Every way a run can end: a step's box, the success box, the box saying
// that memory ran out, and the one line on stderr.
const std::set<std::string> kEveryEnd = [] {
  std::set<std::string> every(kRunOrder.begin(), kRunOrder.end());
  every.insert({kOutOfMemory, "exit 1"});
  return every;
}();
const std::vector<unsigned char> kOldFile = {'o', 'l', 'd', 0, 1, 2};

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// One run of the program in its own folder.
struct Outcome {
  ProgramResult result;
  bool png_exists = false;
  std::string png;
  std::vector<std::string> other_files;  // beside the picture and the PNG
  std::map<std::string, std::string> batch_pngs;  // by picture, in a batch
  std::string folder;
};

// The pictures of the batch, without their ".jpg".
const std::vector<std::string> kBatchPictures = {"a", "b", "c"};

class AllocationSweep : public testing::Test {
 protected:
  void SetUp() override {
    if (kSanitized)
      GTEST_SKIP() << "a preloaded allocator cannot come before the "
                      "sanitizer's own";
    picture_ = encode_jpeg(
        400, 300,
        [](int x, int y) {
          return std::array<unsigned char, 4>{
              static_cast<unsigned char>(x * 7 + y * 3),
              static_cast<unsigned char>(x + y),
              static_cast<unsigned char>(x * y), 0};
        },
        JCS_RGB, JCS_YCbCr, false, 90);
  }

  // Converts the picture in folder `run` with these allocator settings, on
  // one processor (chosen by `index`), so that the allocations come in the
  // same order every time.
  Outcome convert(std::size_t index, const std::vector<std::string>& settings) {
    const fs::path folder = dir_.file("run" + std::to_string(index));
    fs::create_directories(folder);
    write_bytes(folder / "picture.jpg", picture_);
    ProgramOptions options;
    options.script = {"dialog " + (folder / "picture.jpg").string(),
                      "dialog " + (folder / "out.png").string()};
    if (batch_) {
      std::string chosen;
      for (const std::string& name : kBatchPictures) {
        write_bytes(folder / (name + ".jpg"), picture_);
        chosen +=
            (chosen.empty() ? "" : "\t") + (folder / name).string() + ".jpg";
      }
      options.script = {"dialog " + chosen, "folder " + folder.string()};
    }
    if (old_file_) {
      write_bytes(folder / "out.png", kOldFile);
      options.script.push_back("box 1");
    }
    // The progress window makes allocations of its own, and it appears only
    // when a run takes longer than its delay, as a loaded machine's may: it
    // stays away, so that the numbers mean the same in every run.
    options.environment = {
        std::string("LD_PRELOAD=") + RONDELO_ALLOC_FAULT_LIBRARY,
        "RONDELO_PROGRESS_DELAY_MS=3600000"};
    options.environment.insert(options.environment.end(), settings.begin(),
                               settings.end());
    options.one_processor = index;
    Outcome outcome;
    outcome.result = run_program(options, folder);
    outcome.png_exists = fs::exists(folder / "out.png");
    if (outcome.png_exists) outcome.png = file_bytes(folder / "out.png");
    for (const std::string& name : kBatchPictures)
      if (fs::exists(folder / (name + ".PNG")))
        outcome.batch_pngs[name] = file_bytes(folder / (name + ".PNG"));
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      const std::string stem = name.substr(0, name.rfind('.'));
      const bool batch_file =
          batch_ &&
          std::count(kBatchPictures.begin(), kBatchPictures.end(), stem) != 0;
      if (name != "picture.jpg" && name != "out.png" && !batch_file)
        outcome.other_files.push_back(name);
    }
    outcome.folder = folder.string();
    fs::remove_all(folder);
    return outcome;
  }

  // The number of allocations (of at least `counted_size` bytes) of an
  // unfailed run; keeps its PNG as the right bytes.
  std::size_t count_allocations(std::size_t counted_size) {
    const fs::path count_file = dir_.file("count");
    const Outcome outcome =
        convert(0, {"RONDELO_COUNTED_SIZE=" + std::to_string(counted_size),
                    "RONDELO_ALLOCATION_COUNT_FILE=" + count_file.string()});
    EXPECT_EQ(outcome.result.exit_status, 0);
    EXPECT_EQ(closing(outcome), "Done");
    if (batch_) {
      EXPECT_EQ(outcome.batch_pngs.size(), kBatchPictures.size());
      right_png_ = outcome.batch_pngs.at("a");
    } else {
      EXPECT_TRUE(outcome.png_exists);
      right_png_ = outcome.png;
    }
    return std::stoul(file_bytes(count_file));
  }

  // Runs every N in 1 .. last with `setting`=N (and `extra`), several at a
  // time, and gives each outcome by N.
  std::map<std::size_t, Outcome> sweep(const std::string& setting,
                                       std::size_t last,
                                       const std::vector<std::string>& extra) {
    std::vector<Outcome> outcomes(last + 1);
    std::atomic<std::size_t> next{1};
    const std::size_t threads = std::max<unsigned>(
        1, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        for (std::size_t n; (n = next.fetch_add(1)) <= last;) {
          std::vector<std::string> settings = extra;
          settings.push_back(setting + "=" + std::to_string(n));
          outcomes[n] = convert(n, settings);
        }
      });
    for (std::thread& worker : workers) worker.join();
    std::map<std::size_t, Outcome> by_number;
    for (std::size_t n = 1; n <= last; ++n)
      by_number.emplace(n, std::move(outcomes[n]));
    return by_number;
  }

  // How a run ended: the step whose box it showed, "Done" for the success
  // box, "exit 1" for the one line, or "" when it showed anything else. A
  // step's box comes after both dialogs (and the question); the box saying
  // that memory ran out may come before any of them.
  std::string closing(const Outcome& outcome) const {
    const std::vector<ShownLine>& shown = outcome.result.shown;
    if (outcome.result.exit_status == 1) return "exit 1";
    if (batch_) return batch_closing(outcome);
    std::vector<ShownLine> asked{shown::open_dialog(), shown::save_dialog()};
    if (old_file_) asked.push_back(shown::confirm_box());
    if (shown.empty() || shown.size() > asked.size() + 1 ||
        !std::equal(shown.begin(), shown.end() - 1, asked.begin()))
      return "";
    const ShownLine& box = shown.back();
    if (box == shown::error_box(kOutOfMemory)) return kOutOfMemory;
    if (shown.size() != asked.size() + 1) return "";
    if (box == shown::done_box()) return "Done";
    for (const std::string& step : kSteps)
      if (box == shown::error_box(step)) return step;
    return "";
  }

  // The ways the runs ended, each once.
  static std::set<std::string> reached(const std::map<std::string, int>& ends) {
    std::set<std::string> each;
    for (const auto& [end, runs] : ends) each.insert(end);
    return each;
  }

  // The ends in the order of N that come out of the run's order: a step's
  // box or "Done" after the box of a later step. With memory short for good
  // from allocation N, a run ends at the step under way when N is asked for,
  // so a later N cannot end at an earlier step.
  static std::vector<std::string> out_of_run_order(
      const std::map<std::size_t, std::string>& end_of) {
    std::vector<std::string> wrong;
    std::size_t latest = 0;
    for (const auto& [n, end] : end_of) {
      const auto at = std::find(kRunOrder.begin(), kRunOrder.end(), end);
      if (at == kRunOrder.end()) continue;
      const auto index = static_cast<std::size_t>(at - kRunOrder.begin());
      if (index < latest)
        wrong.push_back("N " + std::to_string(n) + ": " + end + " after " +
                        kRunOrder[latest]);
      latest = std::max(latest, index);
    }
    return wrong;
  }

  // How a batch ended: "Done" for its success box, the memory box before
  // the work, "Failed" for the box naming the pictures not made (at their
  // steps), "" for anything else.
  std::string batch_closing(const Outcome& outcome) const {
    const std::vector<ShownLine>& shown = outcome.result.shown;
    const std::vector<ShownLine> asked{shown::open_dialog(),
                                       shown::folder_dialog(outcome.folder)};
    if (shown.empty() || shown.size() > asked.size() + 1 ||
        !std::equal(shown.begin(), shown.end() - 1, asked.begin()))
      return "";
    const ShownLine& box = shown.back();
    if (box == shown::error_box(kOutOfMemory)) return kOutOfMemory;
    if (shown.size() != asked.size() + 1) return "";
    if (box == shown::batch_done_box(3)) return "Done";
    const std::vector<std::string> lines = failed_lines(outcome);
    if (!lines.empty() &&
        box == shown::batch_error_box(static_cast<int>(lines.size()), 3, lines))
      return "Failed";
    return "";
  }

  // The closing box's line of each picture that has no PNG, at the step
  // the box names, when that is one of the steps.
  static std::vector<std::string> failed_lines(const Outcome& outcome) {
    const std::string& text = outcome.result.shown.back().text;
    std::vector<std::string> lines;
    for (const std::string& name : kBatchPictures) {
      if (outcome.batch_pngs.count(name) != 0) continue;
      for (const std::string& step : kSteps) {
        const std::string line = name + ".jpg: " + step;
        if (text.find("\\n" + line) != std::string::npos) lines.push_back(line);
      }
    }
    return lines;
  }

  // The number of runs that ended each way, for the record.
  static void print_ends(const std::map<std::string, int>& ends) {
    std::string line;
    for (const auto& [end, runs] : ends)
      line += (line.empty() ? "" : ", ") + (end.empty() ? "other" : end) +
              ": " + std::to_string(runs);
    std::printf("%s\n", line.c_str());
  }

  // A box of the step under way with no PNG, or Done over the right bytes;
  // exit status 0, nothing on stderr, nothing else left in the folder. At
  // start-up, before the texts of any box are made, a shortage can only be
  // said on stderr: exit status 1 with the one line, and nothing shown.
  void expect_box_or_done(std::size_t n, const Outcome& outcome) {
    const ProgramResult& result = outcome.result;
    const std::string end = closing(outcome);
    EXPECT_NE(end, "") << "N " << n;
    if (end == "exit 1") {
      EXPECT_TRUE(result.shown.empty()) << "N " << n << ": exit 1 after a box";
      expect_one_line(n, result.error_output);
    } else {
      EXPECT_EQ(result.exit_status, 0)
          << "N " << n << ", signal " << result.signal << ": "
          << result.error_output;
      EXPECT_EQ(result.error_output, "") << "N " << n;
    }
    for (const auto& [name, png] : outcome.batch_pngs)
      EXPECT_EQ(png, right_png_) << "N " << n << ": " << name << " at " << end;
    if (batch_ && end == "Done")
      EXPECT_EQ(outcome.batch_pngs.size(), kBatchPictures.size()) << "N " << n;
    else if (batch_ && end != "Failed")
      EXPECT_TRUE(outcome.batch_pngs.empty()) << "N " << n << " at " << end;
    else if (batch_)
      ;  // the box names each picture without a PNG
    else if (end == "Done")
      EXPECT_TRUE(outcome.png_exists && outcome.png == right_png_)
          << "N " << n << ": Done over other bytes";
    else if (old_file_)
      EXPECT_TRUE(outcome.png_exists && outcome.png == old_bytes())
          << "N " << n << ": the old file changed, at " << end;
    else
      EXPECT_FALSE(outcome.png_exists) << "N " << n << ": a PNG beside " << end;
    EXPECT_TRUE(outcome.other_files.empty()) << "N " << n;
  }

  // The one line of a run that ran out of memory (the scripted program says
  // so of its script in its own words).
  static void expect_one_line(std::size_t n, const std::string& output) {
    EXPECT_EQ(line_count(output), 1u) << "N " << n << ": " << output;
    EXPECT_EQ(output.rfind("rondelo: out of memory", 0), 0u)
        << "N " << n << ": " << output;
  }

  // With memory short for good: as above, or, where not even the box could
  // be shown, exit status 1 with one line on stderr and no PNG: a PNG that
  // stands whole ends in "Done.". The scripted program's log needs memory
  // to be opened: a log it could not open is said on stderr.
  void expect_box_or_one_line(std::size_t n, const Outcome& outcome) {
    const ProgramResult& result = outcome.result;
    EXPECT_EQ(result.signal, 0) << "N " << n << ": " << result.error_output;
    const bool log_lost =
        result.error_output.rfind("rondelo: cannot write the log", 0) == 0;
    if (result.exit_status == 0 && !log_lost) {
      expect_box_or_done(n, outcome);
      return;
    }
    EXPECT_TRUE(result.exit_status == 1 || log_lost) << "N " << n;
    // The program's own line, after the scripted backend's about its log.
    const std::size_t own_lines = result.exit_status == 1 ? 1u : 0u;
    EXPECT_EQ(line_count(result.error_output), own_lines + (log_lost ? 1 : 0))
        << "N " << n << ": " << result.error_output;
    if (result.exit_status == 1) {
      EXPECT_NE(result.error_output.find("rondelo: out of memory"),
                std::string::npos)
          << "N " << n << ": " << result.error_output;
      EXPECT_FALSE(outcome.png_exists) << "N " << n << ": exit 1 over a PNG";
    } else if (outcome.png_exists) {
      EXPECT_EQ(outcome.png, right_png_) << "N " << n << ": a broken PNG";
    }
    EXPECT_TRUE(outcome.other_files.empty()) << "N " << n;
  }

  static std::string old_bytes() {
    return std::string(kOldFile.begin(), kOldFile.end());
  }

  TempDir dir_;
  // An old file at the output's name, which "OK" lets the PNG replace.
  bool old_file_ = false;
  // Three pictures in one run instead of one.
  bool batch_ = false;
  std::vector<unsigned char> picture_;
  std::string right_png_;
};

TEST_F(AllocationSweep, OneFailedAllocationEndsInItsStepsBoxOrInDone) {
  const std::size_t count = count_allocations(0);
  ASSERT_GT(count, 20u);
  std::map<std::string, int> ends;
  for (const auto& [n, outcome] : sweep("RONDELO_FAIL_ALLOCATION", count, {})) {
    expect_box_or_done(n, outcome);
    ++ends[closing(outcome)];
  }
  print_ends(ends);
  // The sweep reached every step, the work before them, the start-up and
  // memory that the run can do without.
  EXPECT_EQ(reached(ends), kEveryEnd);
}

// An old file at the name stays as it was until the whole new PNG replaces
// it, whichever allocation fails.
TEST_F(AllocationSweep, OneFailedAllocationLeavesTheOldFileOrTheNewPng) {
  old_file_ = true;
  const std::size_t count = count_allocations(0);
  std::map<std::string, int> ends;
  for (const auto& [n, outcome] : sweep("RONDELO_FAIL_ALLOCATION", count, {})) {
    expect_box_or_done(n, outcome);
    ++ends[closing(outcome)];
  }
  print_ends(ends);
  // Every end, the save's box over the old file among them.
  EXPECT_EQ(reached(ends), kEveryEnd);
  EXPECT_GT(ends["Save image"], 0);
  EXPECT_GT(ends["Done"], 0);
}

// A batch of three: a failed allocation ends one picture, or the run before
// the work; the others are made as ever.
TEST_F(AllocationSweep, OneFailedAllocationInABatchEndsOnePictureOrTheRun) {
  batch_ = true;
  const std::size_t count = count_allocations(0);
  std::map<std::string, int> ends;
  for (const auto& [n, outcome] : sweep("RONDELO_FAIL_ALLOCATION", count, {})) {
    expect_box_or_done(n, outcome);
    ++ends[closing(outcome)];
  }
  print_ends(ends);
  EXPECT_GT(ends["Failed"], 0);
  EXPECT_GT(ends["Done"], 0);
  EXPECT_GT(ends[kOutOfMemory], 0);
}

TEST_F(AllocationSweep, LargeRequestsFailingForGoodEndInTheStepsBox) {
  const std::size_t count = count_allocations(kLargeRequest);
  ASSERT_GT(count, 2u);
  const std::string counted =
      "RONDELO_COUNTED_SIZE=" + std::to_string(kLargeRequest);
  // One N past the last large request: nothing fails and the run is done.
  std::map<std::string, int> ends;
  std::map<std::size_t, std::string> end_of;
  for (const auto& [n, outcome] :
       sweep("RONDELO_FAIL_ALLOCATIONS_FROM", count + 1, {counted})) {
    expect_box_or_done(n, outcome);
    end_of[n] = closing(outcome);
    ++ends[end_of[n]];
  }
  print_ends(ends);
  EXPECT_EQ(end_of[count + 1], "Done");
  // The save's own large requests, failing, end it in its box,
  // and the runs end in the order of their work.
  EXPECT_GT(ends["Save image"], 0);
  EXPECT_EQ(out_of_run_order(end_of), std::vector<std::string>{});
}

TEST_F(AllocationSweep, EveryRequestFailingForGoodEndsInABoxOrOneLine) {
  const std::size_t count = count_allocations(0);
  std::map<std::string, int> ends;
  std::map<std::size_t, std::string> end_of;
  for (const auto& [n, outcome] :
       sweep("RONDELO_FAIL_ALLOCATIONS_FROM", count, {})) {
    expect_box_or_one_line(n, outcome);
    end_of[n] = closing(outcome);
    ++ends[end_of[n]];
  }
  print_ends(ends);
  // From the first allocation on, not even the box's texts can be made; from
  // a later one, each step's box, and at the last ones, which the run can do
  // without, "Done.". The runs end in the order of the run's work.
  EXPECT_EQ(end_of[1], "exit 1");
  EXPECT_EQ(reached(ends), kEveryEnd);
  EXPECT_EQ(out_of_run_order(end_of), std::vector<std::string>{});
}

}  // namespace
