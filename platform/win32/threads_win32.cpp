// Threads with a stack of a chosen size, reserved as such: the program's
// default reservation would be taken for every worker.
#include <process.h>
#include <windows.h>

#include <cstdint>
#include <new>

#include "platform/platform.h"

struct PlatformThread {
  HANDLE handle;
  void (*main)(void*);
  void* argument;
};

namespace {

unsigned __stdcall run_thread(void* thread) {
  auto* self = static_cast<PlatformThread*>(thread);
  self->main(self->argument);
  return 0;
}

}  // namespace

PlatformThread* platform_start_thread(std::size_t stack_bytes,
                                      void (*main)(void* argument),
                                      void* argument) {
  auto* thread = new (std::nothrow) PlatformThread{nullptr, main, argument};
  if (thread == nullptr) return nullptr;
  const std::uintptr_t handle =
      _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), run_thread,
                     thread, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) {
    delete thread;
    return nullptr;
  }
  thread->handle = reinterpret_cast<HANDLE>(handle);
  return thread;
}

void platform_join_thread(PlatformThread* thread) {
  if (thread == nullptr) return;
  WaitForSingleObject(thread->handle, INFINITE);
  CloseHandle(thread->handle);
  delete thread;
}
