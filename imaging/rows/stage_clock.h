// Time spent making rows, counted per stage, for measuring where the work of
// a conversion goes. Off unless turned on: then every reader made from then
// on counts the time of its reads under its source's stage name, less the
// time spent in the reads of the stages it reads from, summed over all
// threads. Off, no reader is counted and nothing is timed.
#pragma once

#include <string>
#include <vector>

// Turns the counting on or off for the readers made from now on.
void stage_clock_enable(bool on);
bool stage_clock_enabled();

// What the counters hold, in the order the stages were first counted.
struct StageTime {
  std::string name;
  double seconds = 0.0;
};
std::vector<StageTime> stage_clock_totals();
// Sets every counter to 0.
void stage_clock_reset();

// The counter of the stage `name` (a string that lives as long as the
// program), made when first asked for; null while the clock is off.
struct StageCounter;
StageCounter* stage_counter(const char* name);

// Counts the time from its making to its end in `counter`, less that of the
// counted work it encloses on its thread. Counts nothing for a null counter.
class StageTimer {
 public:
  explicit StageTimer(StageCounter* counter);
  // For a piece of work that is no stage of rows (compressing, for
  // instance): counted under `name` while the clock is on.
  explicit StageTimer(const char* name) : StageTimer(stage_counter(name)) {}
  ~StageTimer();
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;

 private:
  StageCounter* counter_;
  StageTimer* outer_ = nullptr;
  long long start_ = 0;
  long long enclosed_ = 0;
};
