// The choice of the instruction set that the passes' inner loops use.
#include <atomic>

#include "imaging/resample_internal.h"
#include "imaging/resample_loops.h"

using namespace resample_detail;

namespace {

std::atomic<VectorPath> g_vector_path{VectorPath::avx2};

// The loops of the chosen set, or of the best set below it that the
// processor has.
const PassLoops& loops_for(VectorPath path) {
  if (path == VectorPath::avx2 && avx2_loops() != nullptr) return *avx2_loops();
  if (path != VectorPath::scalar && sse2_loops() != nullptr)
    return *sse2_loops();
  return kScalarLoops;
}

}  // namespace

namespace resample_detail {

const PassLoops& pass_loops() {
  return loops_for(g_vector_path.load(std::memory_order_relaxed));
}

}  // namespace resample_detail

VectorPath resample_vector_path() {
  const PassLoops& loops = pass_loops();
  if (&loops == avx2_loops()) return VectorPath::avx2;
  if (&loops == sse2_loops()) return VectorPath::sse2;
  return VectorPath::scalar;
}

VectorPath set_resample_vector_path(VectorPath path) {
  g_vector_path.store(path, std::memory_order_relaxed);
  return resample_vector_path();
}
