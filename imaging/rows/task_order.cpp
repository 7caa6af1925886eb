#include "imaging/rows/task_order.h"

#include <atomic>

namespace {

thread_local const TaskOrder::Running* t_running = nullptr;
std::atomic<std::uint64_t> g_serials{0};

}  // namespace

TaskOrder::TaskOrder(std::size_t count)
    : finished_(count, 0), serial_(++g_serials) {}

TaskOrder::Running::Running(TaskOrder& order, std::size_t index)
    : order_(order), index_(index), outer_(t_running) {
  t_running = this;
}

TaskOrder::Running::~Running() {
  t_running = outer_;
  order_.finish(index_);
}

void TaskOrder::finish(std::size_t index) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= finished_.size()) return;
    finished_[index] = 1;
    while (oldest_ < finished_.size() && finished_[oldest_] != 0) ++oldest_;
  }
  turn_.notify_all();
}

void TaskOrder::wait_for_turn(std::size_t index, std::size_t window) {
  std::unique_lock<std::mutex> lock(mutex_);
  turn_.wait(lock, [&] { return index < oldest_ + window; });
}

std::size_t TaskOrder::oldest_unfinished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return oldest_;
}

void TaskOrder::take_part(const FinishingSource& source) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const FinishingSource* taken : sources_)
    if (taken == &source) return;
  sources_.push_back(&source);
}

bool TaskOrder::finish_sources() const {
  std::vector<const FinishingSource*> sources;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sources = sources_;
  }
  for (const FinishingSource* source : sources)
    if (!source->finish_rows()) return false;
  return true;
}

bool TaskOrder::current(TaskOrder*& order, std::size_t& index) {
  if (t_running == nullptr) return false;
  order = &t_running->order_;
  index = t_running->index_;
  return true;
}
