// Time spent making rows, counted per stage, for measuring where the work of
// a conversion goes (the benchmarks). Off unless turned on: then, through
// the core's row timing (imaging/rows/row_timing.h), every reader made from
// then on counts the time of its reads under its source's stage name, less
// the time spent in the reads of the stages it reads from, summed over all
// threads, and so does every piece of timed work. Off, no reader is counted
// and nothing is timed.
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
