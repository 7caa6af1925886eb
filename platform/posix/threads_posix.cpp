// Threads with a stack of a chosen size: the default (the stack limit,
// often 8 MB) reserves far more address space than a worker uses, which a
// limit on the address space then refuses.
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

// Attributes for a stack of `bytes`; false when they cannot be set.
bool stack_of(pthread_attr_t& attributes, std::size_t bytes) {
  if (pthread_attr_init(&attributes) != 0) return false;
  if (pthread_attr_setstacksize(
          &attributes, std::max<std::size_t>(bytes, PTHREAD_STACK_MIN)) == 0)
    return true;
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
