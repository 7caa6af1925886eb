// What the tests that hold the pixel stages to tests/support/oracle share:
// their pictures of flat areas and noise, and the thread counts and
// instruction sets they run under, each with a readable name.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "imaging/image.h"
#include "imaging/resample_stages.h"

// Bytes with flat 0 and 255 areas (whose hard edges make the cubic overshoot
// and clamp) between patches of noise; rows `pitch` bytes apart, of which
// `row_bytes` are pixels and the rest padding 0xEE.
std::vector<unsigned char> picture_bytes(std::size_t pitch, int row_bytes,
                                         int rows, unsigned seed);

// Sets the padding after the first `row_bytes` bytes of each row to 0, as
// in a made image.
void clear_padding(Image& store, int row_bytes);

struct Threads {
  const char* name;
  std::size_t count;
};
void PrintTo(const Threads& threads, std::ostream* out);

// One, two and many threads.
extern const Threads kThreadCounts[3];

struct ResampleSetting {
  Threads threads;
  InstructionSet instruction_set;
};
void PrintTo(const ResampleSetting& setting, std::ostream* out);

const char* instruction_set_name(InstructionSet set);
// "<threads>_threads_<instruction set>".
std::string setting_name(const testing::TestParamInfo<ResampleSetting>& info);
// Every instruction set with every one of kThreadCounts.
std::vector<ResampleSetting> resample_settings();
