// The choice of the instruction set that the passes' inner loops use.
#include <atomic>

#include "imaging/pass_loops.h"
#include "imaging/resample_stages.h"

using namespace resample_detail;

namespace {

std::atomic<InstructionSet> g_instruction_set{InstructionSet::avx2};

// The loops of the chosen set, or of the best set below it that the
// processor has.
const PassLoops& loops_for(InstructionSet set) {
  if (set == InstructionSet::avx2 && avx2_loops() != nullptr)
    return *avx2_loops();
  if (set != InstructionSet::scalar && sse2_loops() != nullptr)
    return *sse2_loops();
  return kScalarLoops;
}

}  // namespace

namespace resample_detail {

const PassLoops& pass_loops() {
  return loops_for(g_instruction_set.load(std::memory_order_relaxed));
}

}  // namespace resample_detail

InstructionSet resample_instruction_set() {
  const PassLoops& loops = pass_loops();
  if (&loops == avx2_loops()) return InstructionSet::avx2;
  if (&loops == sse2_loops()) return InstructionSet::sse2;
  return InstructionSet::scalar;
}

InstructionSet set_resample_instruction_set(InstructionSet set) {
  g_instruction_set.store(set, std::memory_order_relaxed);
  return resample_instruction_set();
}
