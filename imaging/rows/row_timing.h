// The one hook for measuring where the work of making rows goes. Only the
// benchmarks and their tests set it (tests/support/stage_clock.h); the
// program never does, and then no reader is wrapped and nothing is timed.
#pragma once

#include <memory>

class RowReader;

class RowTiming {
 public:
  virtual ~RowTiming() = default;
  // The reader to use for `reader`, just made for the stage `stage_name` (a
  // string that lives as long as the program): itself, or one that times
  // its reads.
  virtual std::unique_ptr<RowReader> wrap(std::unique_ptr<RowReader> reader,
                                          const char* stage_name) = 0;
  // A piece of work that is no stage of rows (compressing, for instance)
  // begins on the calling thread; what it returns is handed to end_work
  // when the piece ends there.
  virtual void* begin_work(const char* name) = 0;
  virtual void end_work(void* begun) = 0;
};

// Sets the hook for the readers made and the work begun from now on; null
// takes it away.
void set_row_timing(RowTiming* timing);
RowTiming* row_timing();

// Times the work from its making to its end under `name` while a hook is
// set.
class TimedWork {
 public:
  explicit TimedWork(const char* name)
      : timing_(row_timing()),
        begun_(timing_ != nullptr ? timing_->begin_work(name) : nullptr) {}
  ~TimedWork() {
    if (timing_ != nullptr) timing_->end_work(begun_);
  }
  TimedWork(const TimedWork&) = delete;
  TimedWork& operator=(const TimedWork&) = delete;

 private:
  RowTiming* timing_;
  void* begun_;
};
