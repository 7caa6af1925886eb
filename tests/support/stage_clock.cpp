#include "tests/support/stage_clock.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include "imaging/rows/row_timing.h"
#include "imaging/rows/stage.h"

namespace {

struct StageCounter {
  const char* name;
  std::atomic<long long> nanoseconds{0};
};

std::mutex g_counters_mutex;
// A list keeps every counter where it is as more are added.
std::list<StageCounter> g_counters;

long long now_nanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The counter of the stage `name` (a string that lives as long as the
// program), made when first asked for.
StageCounter* stage_counter(const char* name) {
  std::lock_guard<std::mutex> lock(g_counters_mutex);
  for (StageCounter& counter : g_counters)
    if (std::strcmp(counter.name, name) == 0) return &counter;
  g_counters.emplace_back();
  g_counters.back().name = name;
  return &g_counters.back();
}

// Counts the time from its making to its end in `counter`, less that of the
// counted work it encloses on its thread.
class StageTimer {
 public:
  explicit StageTimer(StageCounter* counter)
      : counter_(counter), outer_(innermost()), start_(now_nanoseconds()) {
    innermost() = this;
  }
  ~StageTimer() {
    const long long elapsed = now_nanoseconds() - start_;
    counter_->nanoseconds.fetch_add(elapsed - enclosed_,
                                    std::memory_order_relaxed);
    if (outer_ != nullptr) outer_->enclosed_ += elapsed;
    innermost() = outer_;
  }
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;

 private:
  // The innermost timer running on this thread.
  static StageTimer*& innermost() {
    thread_local StageTimer* timer = nullptr;
    return timer;
  }

  StageCounter* counter_;
  StageTimer* outer_;
  long long start_;
  long long enclosed_ = 0;
};

// A reader whose reads count under its stage's name.
class TimedReader final : public RowReader {
 public:
  TimedReader(std::unique_ptr<RowReader> reader, StageCounter* counter)
      : reader_(std::move(reader)), counter_(counter) {}
  void read(int y, unsigned char* out) override {
    const StageTimer timer(counter_);
    reader_->read(y, out);
  }
  void read_part(int y, int first_x, int end_x, unsigned char* out) override {
    const StageTimer timer(counter_);
    reader_->read_part(y, first_x, end_x, out);
  }
  const unsigned char* stored_row(int y) override {
    return reader_->stored_row(y);
  }

 private:
  std::unique_ptr<RowReader> reader_;
  StageCounter* counter_;
};

class StageClock final : public RowTiming {
 public:
  std::unique_ptr<RowReader> wrap(std::unique_ptr<RowReader> reader,
                                  const char* stage_name) override {
    return std::make_unique<TimedReader>(std::move(reader),
                                         stage_counter(stage_name));
  }
  void* begin_work(const char* name) override {
    return new StageTimer(stage_counter(name));
  }
  void end_work(void* begun) override {
    delete static_cast<StageTimer*>(begun);
  }
};

StageClock g_clock;

}  // namespace

void stage_clock_enable(bool on) { set_row_timing(on ? &g_clock : nullptr); }

bool stage_clock_enabled() { return row_timing() == &g_clock; }

std::vector<StageTime> stage_clock_totals() {
  std::lock_guard<std::mutex> lock(g_counters_mutex);
  std::vector<StageTime> totals;
  for (const StageCounter& counter : g_counters)
    totals.push_back({counter.name, counter.nanoseconds.load() * 1e-9});
  return totals;
}

void stage_clock_reset() {
  std::lock_guard<std::mutex> lock(g_counters_mutex);
  for (StageCounter& counter : g_counters) counter.nanoseconds.store(0);
}
