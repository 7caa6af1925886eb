#include "imaging/rows/worker_pool.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/printed_name.h"

namespace {

// Runs each test once per worker count and returns to the hardware's count
// afterwards, so that the rest of the test program is not affected.
class WorkerPoolTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override { set_worker_count(GetParam()); }
  void TearDown() override { set_worker_count(0); }
};

std::vector<int> run_counts(std::size_t count) {
  std::vector<std::atomic<int>> runs(count);
  const bool ok = parallel_for(count, [&](std::size_t index) {
    runs[index].fetch_add(1, std::memory_order_relaxed);
  });
  EXPECT_TRUE(ok);
  std::vector<int> result;
  for (const auto& run : runs) result.push_back(run.load());
  return result;
}

TEST_P(WorkerPoolTest, RunsEveryIndexExactlyOnce) {
  EXPECT_EQ(worker_count(), GetParam());
  for (std::size_t count : {0u, 1u, 2u, 3u, 17u, 1000u, 100000u}) {
    SCOPED_TRACE(count);
    EXPECT_EQ(run_counts(count), std::vector<int>(count, 1));
  }
}

TEST_P(WorkerPoolTest, BandsCoverTheRangeOnceInBandsOfTheLeastSize) {
  struct Case {
    std::size_t total, min_band;
  };
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{3, 4}, Case{4, 4},
                       Case{1001, 7}, Case{100000, 1}, Case{5, 0}}) {
    SCOPED_TRACE(testing::Message() << c.total << " / " << c.min_band);
    std::vector<std::atomic<int>> covered(c.total);
    std::mutex mutex;
    std::vector<std::size_t> band_sizes;
    EXPECT_TRUE(parallel_bands(c.total, c.min_band,
                               [&](std::size_t begin, std::size_t end) {
                                 for (std::size_t i = begin; i < end; ++i)
                                   covered[i].fetch_add(1);
                                 std::lock_guard<std::mutex> lock(mutex);
                                 band_sizes.push_back(end - begin);
                               }));
    for (std::size_t i = 0; i < c.total; ++i) ASSERT_EQ(covered[i].load(), 1);
    if (c.total < c.min_band && c.total > 0) {
      EXPECT_EQ(band_sizes, std::vector<std::size_t>{c.total});
    } else {
      for (std::size_t size : band_sizes) EXPECT_GE(size, c.min_band);
    }
  }
}

TEST_P(WorkerPoolTest, UsesAsManyThreadsAsTheWorkerCount) {
  // Every task waits until all of them have started, so each needs a
  // thread of its own; a generous deadline only keeps a broken pool from
  // hanging the test.
  const std::size_t threads = GetParam();
  std::atomic<std::size_t> started{0};
  std::atomic<bool> all_met{true};
  std::mutex mutex;
  std::set<std::thread::id> ids;
  parallel_for(threads, [&](std::size_t) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ids.insert(std::this_thread::get_id());
    }
    started.fetch_add(1);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (started.load() < threads) {
      if (std::chrono::steady_clock::now() > deadline) {
        all_met = false;
        return;
      }
      std::this_thread::yield();
    }
  });
  EXPECT_TRUE(all_met.load());
  EXPECT_EQ(ids.size(), threads);
}

TEST_P(WorkerPoolTest, ReportsATaskThatThrewAndRunsTheOthers) {
  std::vector<std::atomic<int>> runs(50);
  const bool ok = parallel_for(runs.size(), [&](std::size_t index) {
    runs[index].fetch_add(1);
    if (index == 7) throw std::runtime_error("task failed");
  });
  EXPECT_FALSE(ok);
  for (const auto& run : runs) EXPECT_EQ(run.load(), 1);
  // The pool still serves.
  EXPECT_EQ(run_counts(20), std::vector<int>(20, 1));
}

TEST_P(WorkerPoolTest, RunsAJobStartedInsideATask) {
  constexpr std::size_t kOuter = 8, kInner = 64;
  std::vector<std::atomic<int>> runs(kOuter * kInner);
  EXPECT_TRUE(parallel_for(kOuter, [&](std::size_t outer) {
    EXPECT_TRUE(parallel_for(kInner, [&](std::size_t inner) {
      runs[outer * kInner + inner].fetch_add(1);
    }));
  }));
  for (const auto& run : runs) EXPECT_EQ(run.load(), 1);
}

TEST_P(WorkerPoolTest, RunsJobsFromSeveralThreadsOneAfterTheOther) {
  constexpr std::size_t kCallers = 3, kCount = 5000;
  std::vector<std::vector<int>> results(kCallers);
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < kCallers; ++i)
    callers.emplace_back([&results, i] { results[i] = run_counts(kCount); });
  for (std::thread& caller : callers) caller.join();
  for (const auto& result : results)
    EXPECT_EQ(result, std::vector<int>(kCount, 1));
}

TEST_P(WorkerPoolTest, WorksAgainAfterShutdown) {
  EXPECT_EQ(run_counts(300), std::vector<int>(300, 1));
  worker_pool_shutdown();
  EXPECT_EQ(run_counts(300), std::vector<int>(300, 1));
}

// --- Watched jobs ----------------------------------------------------------

TEST_P(WorkerPoolTest, AWatchedJobRunsEveryIndexAndIsWatchedOnTheCaller) {
  for (std::size_t count : {0u, 1u, 5u, 3000u}) {
    SCOPED_TRACE(count);
    std::vector<std::atomic<int>> runs(count);
    const std::thread::id caller = std::this_thread::get_id();
    int looks = 0;
    bool elsewhere = false;
    const bool ok = parallel_for_watched(
        count,
        [&](std::size_t index) {
          runs[index].fetch_add(1, std::memory_order_relaxed);
        },
        [&] {
          elsewhere = elsewhere || std::this_thread::get_id() != caller;
          ++looks;
          return true;
        });
    EXPECT_TRUE(ok);
    EXPECT_FALSE(elsewhere);
    // Once before each index the caller takes and once when none is left.
    EXPECT_GE(looks, 1);
    for (const auto& run : runs) EXPECT_EQ(run.load(), 1);
  }
}

TEST_P(WorkerPoolTest, AWatchThatSaysNoStartsNoFurtherIndex) {
  constexpr std::size_t kCount = 100000;
  std::vector<std::atomic<int>> runs(kCount);
  std::atomic<std::size_t> ran{0};
  std::atomic<bool> said_no{false};
  const std::thread::id caller = std::this_thread::get_id();
  int looks = 0;
  const bool ok = parallel_for_watched(
      kCount,
      [&](std::size_t index) {
        runs[index].fetch_add(1, std::memory_order_relaxed);
        ran.fetch_add(1, std::memory_order_relaxed);
        // The pool's threads hold their first index until the watch has
        // said no, so that they cannot finish the job before it does.
        while (std::this_thread::get_id() != caller && !said_no.load())
          std::this_thread::yield();
      },
      [&] {
        if (++looks < 3) return true;
        said_no.store(true);
        return false;
      });
  EXPECT_FALSE(ok);
  EXPECT_EQ(looks, 3);
  EXPECT_LT(ran.load(), kCount);
  for (const auto& run : runs) EXPECT_LE(run.load(), 1);
  // With one worker the caller alone ran the two indices its watch let in.
  if (GetParam() == 1) {
    EXPECT_EQ(ran.load(), 2u);
  }
  // The pool still serves.
  EXPECT_EQ(run_counts(20), std::vector<int>(20, 1));
}

TEST_P(WorkerPoolTest, AWatchThatThrowsCountsAsGoingOn) {
  std::vector<std::atomic<int>> runs(40);
  const bool ok = parallel_for_watched(
      runs.size(), [&](std::size_t index) { runs[index].fetch_add(1); },
      []() -> bool { throw std::runtime_error("watch failed"); });
  EXPECT_TRUE(ok);
  for (const auto& run : runs) EXPECT_EQ(run.load(), 1);
}

// Touches `bytes` of the stack, a kibibyte a frame, and gives the sum of
// the frames' depths, so that no frame can be left out.
std::size_t touch_stack(std::size_t bytes) {
  volatile unsigned char frame[1024];
  const std::size_t depth = bytes / sizeof frame;
  for (std::size_t i = 0; i < sizeof frame; i += 64)
    frame[i] = static_cast<unsigned char>(depth);
  const std::size_t below = depth > 1 ? touch_stack(bytes - sizeof frame) : 0;
  return below + frame[0];
}

// A task has a stack of a few hundred kibibytes on every thread of the
// pool (which makes its threads with far less than the system's default).
TEST_P(WorkerPoolTest, ATaskHasTheStackItNeeds) {
  const std::size_t tasks = 4 * GetParam();
  std::atomic<std::size_t> sum{0};
  EXPECT_TRUE(parallel_for(tasks, [&](std::size_t) {
    sum.fetch_add(touch_stack(std::size_t{256} << 10));
  }));
  // Depths 256 down to 1, each as a byte.
  std::size_t each = 0;
  for (std::size_t depth = 1; depth <= 256; ++depth) each += depth & 0xFF;
  EXPECT_EQ(sum.load(), tasks * each);
}

INSTANTIATE_TEST_SUITE_P(ThreadCounts, WorkerPoolTest,
                         ::testing::Values(1, 2, 16), PrintedName{"threads"});

TEST(WorkerPool, OneWorkerRunsEverythingOnTheCallingThread) {
  set_worker_count(1);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> elsewhere{0};
  parallel_for(500, [&](std::size_t) {
    if (std::this_thread::get_id() != caller) elsewhere.fetch_add(1);
  });
  EXPECT_EQ(elsewhere.load(), 0);
  set_worker_count(0);
}

// Set in the environment of the copy of this test program that
// DefaultsToTheProcessorsOfItsAffinityMask starts.
constexpr const char* kOneProcessorChild = "RONDELO_WORKER_POOL_ONE_PROCESSOR";
constexpr const char* kDefaultTest =
    "WorkerPool.DefaultsToTheProcessorsOfItsAffinityMask";

// The threads that ran the indices of one job of `count` indices.
std::set<std::thread::id> threads_of_a_job(std::size_t count) {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  parallel_for(count, [&](std::size_t) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    const std::lock_guard<std::mutex> lock(mutex);
    threads.insert(std::this_thread::get_id());
  });
  return threads;
}

// True when the cgroup sets no CPU quota that could lower the count below
// the affinity mask's.
bool no_cpu_quota() {
  std::ifstream file("/sys/fs/cgroup/cpu.max");
  std::string quota;
  return !(file >> quota) || quota == "max";
}

// Starts this test program again, on the first processor of this process's
// mask alone, running this test; returns its exit status and output.
std::pair<int, std::string> run_on_one_processor(const cpu_set_t& mask) {
  int first = 0;
  while (!CPU_ISSET(first, &mask)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  const std::string program = std::filesystem::read_symlink("/proc/self/exe");
  const std::string filter = std::string("--gtest_filter=") + kDefaultTest;
  const std::string child = std::string(kOneProcessorChild) + "=1";
  std::vector<char*> arguments = {const_cast<char*>(program.c_str()),
                                  const_cast<char*>(filter.c_str()), nullptr};
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::string_view(*entry).substr(0, 6) != "GTEST_")
      environment.push_back(*entry);
  environment.push_back(const_cast<char*>(child.c_str()));
  environment.push_back(nullptr);

  int output[2];
  if (pipe(output) != 0) return {-1, "no pipe"};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(output[1], STDOUT_FILENO);
    close(output[0]);
    close(output[1]);
    if (sched_setaffinity(0, sizeof one, &one) == 0)
      execve(program.c_str(), arguments.data(), environment.data());
    _exit(127);
  }
  close(output[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  close(output[0]);
  int status = -1;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return {-1, "no child"};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// The default count is the number of processors in the affinity mask
// (unless a cgroup quota allows less): a process held to one processor
// runs its jobs on one thread, whatever the machine has.
TEST(WorkerPool, DefaultsToTheProcessorsOfItsAffinityMask) {
  set_worker_count(0);
  if (std::getenv(kOneProcessorChild) != nullptr) {
    EXPECT_EQ(worker_count(), 1u);
    EXPECT_EQ(threads_of_a_job(200).size(), 1u);
    return;
  }
  cpu_set_t mask;
  CPU_ZERO(&mask);
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  const std::size_t processors = CPU_COUNT(&mask);
  EXPECT_GE(worker_count(), 1u);
  EXPECT_LE(worker_count(), processors);
  if (no_cpu_quota()) {
    EXPECT_EQ(worker_count(), processors);
  }

  const auto [status, output] = run_on_one_processor(mask);
  EXPECT_EQ(status, 0) << output;
  // The child ran the test rather than finding nothing to run.
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

}  // namespace
