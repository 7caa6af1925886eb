#include "imaging/rows/row_timing.h"

#include <atomic>

namespace {

std::atomic<RowTiming*> g_timing{nullptr};

}  // namespace

void set_row_timing(RowTiming* timing) { g_timing.store(timing); }

RowTiming* row_timing() { return g_timing.load(); }
