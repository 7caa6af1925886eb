// The order of one job's tasks, for the work they share: a task runs inside
// a TaskOrder::Running scope, which tells the stages its rows come from
// which task of the job the calling thread runs, and which tasks are
// finished. The top of codecs/parallel_deflate.cpp tells how the save's
// blocks use it (the order window, the finish, the locks, who waits for
// whom).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// A stage that makes its rows in one order and may hold back a fault of
// its data until it has made its last row (a decoder): the job's tasks need
// not read every row, so the job asks it to finish once they are done.
class FinishingStage {
 public:
  // Makes the rows no task asked for; false when the stage's data fail.
  virtual bool finish_rows() const = 0;

 protected:
  ~FinishingStage() = default;
};

class TaskOrder {
 public:
  // An order of `count` tasks, none finished. Throws std::bad_alloc.
  explicit TaskOrder(std::size_t count);
  TaskOrder(const TaskOrder&) = delete;
  TaskOrder& operator=(const TaskOrder&) = delete;

  // The calling thread runs task `index` of `order` while this lives; the
  // task counts as finished when it goes, whatever ended it.
  class Running {
   public:
    Running(TaskOrder& order, std::size_t index);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    TaskOrder& order_;
    std::size_t index_;
    const Running* outer_;
    friend class TaskOrder;
  };

  // Waits until task `index` is fewer than `window` tasks after the oldest
  // unfinished one. The oldest never waits, so the tasks before `index`
  // (which started before it) always end the wait.
  void wait_for_turn(std::size_t index, std::size_t window);

  // The lowest index not finished yet (count() when all are).
  std::size_t oldest_unfinished() const;
  std::size_t count() const { return finished_.size(); }
  // A number no other order of the process has had.
  std::uint64_t serial() const { return serial_; }

  // Adds `stage` to the stages finish_stages() finishes (once each).
  // Throws std::bad_alloc.
  void take_part(const FinishingStage& stage);
  // Finishes the stages the tasks read from; false when one failed.
  bool finish_stages() const;

  // The order and task index of the calling thread's task; false when it
  // runs none.
  static bool current(TaskOrder*& order, std::size_t& index);

 private:
  void finish(std::size_t index);

  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::vector<char> finished_;
  std::vector<const FinishingStage*> stages_;
  std::size_t oldest_ = 0;
  std::uint64_t serial_;
};
