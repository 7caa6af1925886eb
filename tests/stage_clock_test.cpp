#include "tests/support/stage_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "imaging/resample_stages.h"
#include "imaging/rows/memory_stage.h"
#include "imaging/rows/row_timing.h"
#include "imaging/rows/stage.h"

namespace {

// An 8 x 8 picture enlarged to 32 x 32, then reduced to 8 x 8: three
// stages read through each other.
StagePtr enlarged_then_reduced() {
  const unsigned char pixel[4] = {10, 20, 30, 255};
  const StagePtr picture = make_uniform_stage(8, 8, 32, pixel);
  const StagePtr enlarged = make_resized_stage(picture, 32, 32, Kernel::cubic);
  return make_resized_stage(enlarged, 8, 8, Kernel::cubic);
}

void read_every_row(const Stage& rows) {
  std::vector<unsigned char> row(rows.row_bytes());
  ReaderHandle reader = rows.reader();
  for (int y = 0; y < rows.height(); ++y) reader->read(y, row.data());
}

double counted_seconds() {
  double sum = 0.0;
  for (const StageTime& stage : stage_clock_totals()) sum += stage.seconds;
  return sum;
}

class StageClock : public ::testing::Test {
 protected:
  // The clock is reached through free functions and outlives the fixture, so counts and the switch
  // would otherwise carry over into the next test.
  void TearDown() override {
    stage_clock_enable(false);
    stage_clock_reset();
  }
};

TEST_F(StageClock, CountsNothingWhileOff) {
  stage_clock_reset();
  stage_clock_enable(false);
  read_every_row(*enlarged_then_reduced());
  { const TimedWork timed("compression"); }
  EXPECT_EQ(counted_seconds(), 0.0);
}

TEST_F(StageClock, GivesEveryStageOfAChainItsOwnCounter) {
  stage_clock_enable(true);
  read_every_row(*enlarged_then_reduced());
  std::vector<std::string> names;
  for (const StageTime& stage : stage_clock_totals())
    names.push_back(stage.name);
  for (const char* name : {"enlarge", "reduce", "rows in memory"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

TEST_F(StageClock, ReadersMadeBeforeItWasOnStayUncounted) {
  stage_clock_reset();
  stage_clock_enable(false);
  const StagePtr rows = enlarged_then_reduced();
  rows->reserve_readers(1);
  stage_clock_enable(true);
  read_every_row(*rows);
  EXPECT_EQ(counted_seconds(), 0.0);
}

}  // namespace
