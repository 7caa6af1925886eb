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

void TaskOrder::take_part(const FinishingStage& stage) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const FinishingStage* taken : stages_)
    if (taken == &stage) return;
  stages_.push_back(&stage);
}

bool TaskOrder::finish_stages() const {
  std::vector<const FinishingStage*> stages;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stages = stages_;
  }
  for (const FinishingStage* stage : stages)
    if (!stage->finish_rows()) return false;
  return true;
}

bool TaskOrder::current(TaskOrder*& order, std::size_t& index) {
  if (t_running == nullptr) return false;
  order = &t_running->order_;
  index = t_running->index_;
  return true;
}
