// Threads with a stack of a chosen size: the default (the stack limit,
// often 8 MB) reserves far more address space than a worker uses, which a
// limit on the address space then refuses.
#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>

#include <algorithm>
#include <new>

#include "platform/platform.h"

struct PlatformThread {
  pthread_t id;
  void (*main)(void*);
  void* argument;
};

namespace {

void* run_thread(void* thread) {
  auto* self = static_cast<PlatformThread*>(thread);
  self->main(self->argument);
  return nullptr;
}

// What the C library takes of a thread's stack for itself beyond the least
// stack it allows: the thread's static thread-local storage, which it
// places in the stack (a few kilobytes; under the thread sanitizer, whose
// state of each thread lives there, up to a megabyte). The GNU C library
// tells it through __pthread_get_minstack; 0 where that is not found.
std::size_t taken_by_the_library(const pthread_attr_t& attributes) {
  using MinimumStack = std::size_t (*)(const pthread_attr_t*);
  static const auto minimum_stack = reinterpret_cast<MinimumStack>(
      dlsym(RTLD_DEFAULT, "__pthread_get_minstack"));
  if (minimum_stack == nullptr) return 0;
  const std::size_t least = minimum_stack(&attributes);
  const auto allowed = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  return least > allowed ? least - allowed : 0;
}

// Attributes for a stack of `bytes` for the thread's own use; false when
// they cannot be set.
bool stack_of(pthread_attr_t& attributes, std::size_t bytes) {
  if (pthread_attr_init(&attributes) != 0) return false;
  const std::size_t size =
      std::max(bytes, static_cast<std::size_t>(PTHREAD_STACK_MIN)) +
      taken_by_the_library(attributes);
  if (pthread_attr_setstacksize(&attributes, size) == 0) return true;
  pthread_attr_destroy(&attributes);
  return false;
}

}  // namespace

PlatformThread* platform_start_thread(std::size_t stack_bytes,
                                      void (*main)(void* argument),
                                      void* argument) {
  auto* thread = new (std::nothrow) PlatformThread{{}, main, argument};
  if (thread == nullptr) return nullptr;
  pthread_attr_t attributes;
  if (!stack_of(attributes, stack_bytes)) {
    delete thread;
    return nullptr;
  }
  const int made = pthread_create(&thread->id, &attributes, run_thread, thread);
  pthread_attr_destroy(&attributes);
  if (made != 0) {
    delete thread;
    return nullptr;
  }
  return thread;
}

void platform_join_thread(PlatformThread* thread) {
  if (thread == nullptr) return;
  pthread_join(thread->id, nullptr);
  delete thread;
}
