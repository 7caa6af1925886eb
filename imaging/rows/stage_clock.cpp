#include "imaging/rows/stage_clock.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>

struct StageCounter {
  const char* name;
  std::atomic<long long> nanoseconds{0};
};

namespace {

std::atomic<bool> g_enabled{false};
std::mutex g_counters_mutex;
// A list keeps every counter where it is as more are added and, unlike a
// deque, takes no memory while empty: a static that allocated would do so
// before the program could report a shortage.
std::list<StageCounter> g_counters;
// The innermost timer running on this thread.
thread_local StageTimer* t_innermost = nullptr;

long long now_nanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

StageCounter* stage_counter(const char* name) {
  if (!stage_clock_enabled()) return nullptr;
  std::lock_guard<std::mutex> lock(g_counters_mutex);
  for (StageCounter& counter : g_counters)
    if (std::strcmp(counter.name, name) == 0) return &counter;
  g_counters.emplace_back();
  g_counters.back().name = name;
  return &g_counters.back();
}

void stage_clock_enable(bool on) { g_enabled.store(on); }

bool stage_clock_enabled() { return g_enabled.load(); }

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

StageTimer::StageTimer(StageCounter* counter) : counter_(counter) {
  if (counter_ == nullptr) return;
  outer_ = t_innermost;
  t_innermost = this;
  start_ = now_nanoseconds();
}

StageTimer::~StageTimer() {
  if (counter_ == nullptr) return;
  const long long elapsed = now_nanoseconds() - start_;
  counter_->nanoseconds.fetch_add(elapsed - enclosed_,
                                  std::memory_order_relaxed);
  if (outer_ != nullptr) outer_->enclosed_ += elapsed;
  t_innermost = outer_;
}
