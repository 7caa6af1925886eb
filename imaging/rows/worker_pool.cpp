// The worker pool: threads that sleep until a job is published, take its
// indices one at a time from a shared counter, and report back when they are
// done with it.
#include "imaging/rows/worker_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace {

struct Job {
  std::size_t count = 0;
  const void* task = nullptr;
  worker_pool_detail::TaskCall call = nullptr;
  worker_pool_detail::Watch watch;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::atomic<bool> stopped{false};
};

// The stack of a pool thread: what its tasks need (libjpeg, zlib and the
// row stages keep their state on the heap; a sanitizer's build takes
// several times as much stack as the program), far less than the system's
// default of megabytes, which would take address space from the work.
constexpr std::size_t kWorkerStackBytes = std::size_t{512} << 10;

// How often a calling thread that waits for the pool's threads looks at its
// job's watch.
constexpr std::chrono::milliseconds kWatchInterval{40};

// Asks the job's watch, if it has one, whether to go on; a watch that says
// no stops the job and is not asked again.
void look_at_watch(Job& job) noexcept {
  if (job.watch.call == nullptr || job.stopped.load(std::memory_order_relaxed))
    return;
  bool keep_going = true;
  try {
    keep_going = job.watch.call(job.watch.object);
  } catch (...) {
  }
  if (!keep_going) job.stopped.store(true, std::memory_order_relaxed);
}

// Set while a thread runs tasks, so that a job started by a task runs on that
// thread instead of waiting for a pool that is busy with the outer job.
thread_local bool t_running_tasks = false;

class RunningTasks {
 public:
  RunningTasks() : outer_(t_running_tasks) { t_running_tasks = true; }
  ~RunningTasks() { t_running_tasks = outer_; }
  RunningTasks(const RunningTasks&) = delete;
  RunningTasks& operator=(const RunningTasks&) = delete;

 private:
  bool outer_;
};

// Runs indices of the job until none is left or the job is stopped. The
// thread that started the job (`watching`) looks at its watch before each.
void run_indices(Job& job, bool watching) noexcept {
  RunningTasks running;
  for (;;) {
    if (watching) look_at_watch(job);
    if (job.stopped.load(std::memory_order_relaxed)) return;
    const std::size_t index = job.next.fetch_add(1, std::memory_order_relaxed);
    if (index >= job.count) return;
    try {
      job.call(job.task, index);
    } catch (...) {
      job.failed.store(true, std::memory_order_relaxed);
    }
  }
}

// 0 means the processors the process may use.
std::atomic<std::size_t> g_configured_count{0};

class Pool {
 public:
  Pool() = default;
  ~Pool() { stop(); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs the job on the pool's threads and this one; returns when all of
  // them have left it.
  void run(Job& job) {
    std::lock_guard<std::mutex> one_job_at_a_time(control_mutex_);
    if (!started_) start_threads();
    if (threads_.empty()) {
      run_indices(job, true);
      return;
    }
    publish(&job);
    run_indices(job, true);
    wait_until_idle(job);
  }

  // Joins every thread and sets the worker count; the next job starts the
  // threads again.
  void restart(std::size_t configured_count) {
    std::lock_guard<std::mutex> one_job_at_a_time(control_mutex_);
    join_threads();
    g_configured_count.store(configured_count, std::memory_order_relaxed);
  }

  void stop() {
    std::lock_guard<std::mutex> one_job_at_a_time(control_mutex_);
    join_threads();
  }

 private:
  // Makes worker_count() - 1 threads, or as many as the system grants: a
  // thread that cannot be made leaves its part of the work to the others,
  // and with none, jobs run on the caller.
  void start_threads() {
    started_ = true;
    const std::size_t wanted = worker_count() - 1;
    try {
      threads_.reserve(wanted);
    } catch (...) {
      return;
    }
    first_generation_ = generation_;
    for (std::size_t i = 0; i < wanted; ++i) {
      PlatformThread* thread =
          platform_start_thread(kWorkerStackBytes, &Pool::run_worker, this);
      if (thread == nullptr) break;
      threads_.push_back(thread);
    }
  }

  void join_threads() {
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (PlatformThread* thread : threads_) platform_join_thread(thread);
    threads_.clear();
    started_ = false;
    std::lock_guard<std::mutex> lock(state_mutex_);
    stopping_ = false;
  }

  void publish(Job* job) {
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      job_ = job;
      ++generation_;
    }
    wake_.notify_all();
  }

  // Waits for the threads that took the job; a job with a watch has it
  // looked at every kWatchInterval meanwhile.
  void wait_until_idle(Job& job) {
    std::unique_lock<std::mutex> lock(state_mutex_);
    const auto idle = [this] { return busy_ == 0; };
    if (job.watch.call == nullptr) idle_.wait(lock, idle);
    while (!idle_.wait_for(lock, kWatchInterval, idle)) {
      lock.unlock();
      look_at_watch(job);
      lock.lock();
    }
    // A thread that wakes only now finds no job and sleeps again.
    job_ = nullptr;
  }

  static void run_worker(void* pool) { static_cast<Pool*>(pool)->work(); }

  // A pool thread. `seen` is the generation of the last job it has taken;
  // a new thread starts at the generation current when it was made, so it
  // takes part in the next job however late it starts.
  void work() {
    std::unique_lock<std::mutex> lock(state_mutex_);
    std::uint64_t seen = first_generation_;
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      Job* job = job_;
      if (job == nullptr) continue;
      ++busy_;
      lock.unlock();
      run_indices(*job, false);
      lock.lock();
      if (--busy_ == 0) idle_.notify_all();
    }
  }

  // Held for a whole job and while the threads are joined; guards threads_,
  // started_, and the writes of generation_.
  std::mutex control_mutex_;
  std::vector<PlatformThread*> threads_;
  bool started_ = false;
  // The generation when the threads were made, which they start from; set
  // before they are made and kept until they are joined.
  std::uint64_t first_generation_ = 0;

  std::mutex state_mutex_;  // guards the fields below
  std::condition_variable wake_;
  std::condition_variable idle_;
  Job* job_ = nullptr;
  std::uint64_t generation_ = 0;
  std::size_t busy_ = 0;
  bool stopping_ = false;
};

Pool& pool() {
  static Pool instance;
  return instance;
}

}  // namespace

std::size_t worker_count() {
  const std::size_t configured =
      g_configured_count.load(std::memory_order_relaxed);
  if (configured != 0) return configured;
  // Asked once: the processors the process may use do not change while it
  // converts.
  static const std::size_t usable = platform_usable_processors();
  return usable;
}

void set_worker_count(std::size_t count) { pool().restart(count); }

void worker_pool_shutdown() { pool().stop(); }

namespace worker_pool_detail {

bool run_job(std::size_t count, const void* task, TaskCall call,
             Watch watch) noexcept {
  Job job;
  job.count = count;
  job.task = task;
  job.call = call;
  job.watch = watch;
  if (count <= 1 || t_running_tasks || worker_count() == 1) {
    run_indices(job, true);
  } else {
    try {
      pool().run(job);
    } catch (...) {
      // std::mutex::lock throws only on a system fault; whatever indices
      // are left then run here.
      run_indices(job, true);
    }
  }
  return !job.failed.load(std::memory_order_relaxed) &&
         !job.stopped.load(std::memory_order_relaxed);
}

}  // namespace worker_pool_detail
