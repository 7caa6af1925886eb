// One process-wide pool of worker threads for work that splits into
// independent pieces.
//
// The pool is made on first use with one thread fewer than the worker count
// (the calling thread is the last worker) and joined at process exit or by
// worker_pool_shutdown. A call hands out the indices of one job to the pool's
// threads and the calling thread, and returns once every index has run. Jobs
// from different threads run one after the other; a job started from inside a
// task runs on that task's thread alone.
//
// A task runs at the same time as other tasks of its job, so it must touch
// nothing that another index writes. Which thread runs an index is not fixed;
// results that must not depend on the thread count must depend only on the
// index.
//
// How the save's blocks run on the pool, with their locks and who waits
// for whom, is told once, at the top of codecs/parallel_deflate.cpp.
#pragma once

#include <cstddef>
#include <memory>

// The number of threads a job uses, the calling thread included: the value
// last given to set_worker_count, or else the number of processors the
// process may run on (at least 1).
std::size_t worker_count();

// Sets the number of threads a job uses; 1 runs every task on the calling
// thread, 0 returns to the processors the process may run on. Waits for a
// running job, joins the current pool; the next job makes one of the new size.
// Not to be called from inside a task (nor worker_pool_shutdown): it would wait
// for its own job.
void set_worker_count(std::size_t count);

// Joins the pool's threads now. A later job makes the pool again.
void worker_pool_shutdown();

namespace worker_pool_detail {
using TaskCall = void (*)(const void* task, std::size_t index);
// What the calling thread runs between its indices: false stops the job.
struct Watch {
  const void* object = nullptr;
  bool (*call)(const void* object) = nullptr;
};
bool run_job(std::size_t count, const void* task, TaskCall call,
             Watch watch = {}) noexcept;
}  // namespace worker_pool_detail

// Runs task(index) once for every index in [0, count) and waits for all of
// them. `task` is called through a const reference from several threads at
// once. False when a task threw (the other indices still run); true
// otherwise. When the pool's threads cannot be made, every index runs on the
// calling thread.
template <class Task>
bool parallel_for(std::size_t count, const Task& task) {
  return worker_pool_detail::run_job(
      count, std::addressof(task), [](const void* object, std::size_t index) {
        (*static_cast<const Task*>(object))(index);
      });
}

// parallel_for for a long job that someone waits for: keep_going() is called
// on the calling thread before each index it takes itself, once more when
// none is left, and every few hundredths of a second while it waits for the
// pool's threads, so that the caller can show progress and answer its user
// meanwhile. Once keep_going() returns false it is not called again, no
// further index starts (the ones running end) and the call returns false.
// An exception from keep_going() counts as true.
template <class Task, class KeepGoing>
bool parallel_for_watched(std::size_t count, const Task& task,
                          const KeepGoing& keep_going) {
  worker_pool_detail::Watch watch;
  watch.object = std::addressof(keep_going);
  watch.call = [](const void* object) {
    return static_cast<bool>((*static_cast<const KeepGoing*>(object))());
  };
  return worker_pool_detail::run_job(
      count, std::addressof(task),
      [](const void* object, std::size_t index) {
        (*static_cast<const Task*>(object))(index);
      },
      watch);
}

// Cuts [0, total) into bands of at least `min_band` items (fewer when total
// is smaller) and runs task(begin, end) for each band, in parallel. The
// bands depend on the worker count; a task's results must not.
template <class Task>
bool parallel_bands(std::size_t total, std::size_t min_band, const Task& task) {
  if (total == 0) return true;
  if (min_band == 0) min_band = 1;
  // A few bands per thread even out bands of unequal cost.
  const std::size_t most_bands = worker_count() * 4;
  std::size_t bands = total / min_band;
  if (bands < 1) bands = 1;
  if (bands > most_bands) bands = most_bands;
  // Band b starts at floor(total * b / bands), computed without the product.
  const std::size_t quotient = total / bands;
  const std::size_t remainder = total % bands;
  const auto start = [&](std::size_t band) {
    return quotient * band + remainder * band / bands;
  };
  return parallel_for(
      bands, [&](std::size_t band) { task(start(band), start(band + 1)); });
}

// The least a band of rows is worth: a band of fewer bytes costs more to
// hand out than it saves, so small pictures stay on the calling thread.
inline constexpr std::size_t kBandGrainBytes = std::size_t{1} << 15;

// Cuts rows [0, rows) of `row_bytes` bytes each into bands of at least
// kBandGrainBytes and runs task(first_row, end_row) for each, in parallel.
template <class Task>
bool row_bands(std::size_t rows, std::size_t row_bytes, const Task& task) {
  const std::size_t per_band =
      kBandGrainBytes / (row_bytes == 0 ? 1 : row_bytes);
  return parallel_bands(rows, per_band == 0 ? 1 : per_band, task);
}
