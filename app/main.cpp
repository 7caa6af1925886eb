// The program: one conversion run between start-up and shut-down.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "app/run.h"
#include "platform/platform.h"

namespace {

// What the program says when it cannot go on: where memory is so short
// that not even the closing box can be shown, this one line on stderr and
// exit status 1 are all that is left.
int OutOfMemory() {
  std::fputs("rondelo: out of memory\n", stderr);
  return 1;
}

// The C++ runtime ends the program through here when it cannot even make
// the exception that would report a shortage (its reserve for exceptions
// could not be had at start-up): that too is memory running out, and ends
// as such. Anything else is a fault of the program, and aborts as ever.
[[noreturn]] void Terminated() {
  const std::exception_ptr current = std::current_exception();
  bool out_of_memory = current == nullptr;
  if (current != nullptr) {
    try {
      std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    } catch (...) {
    }
  }
  if (!out_of_memory) std::abort();
  std::_Exit(OutOfMemory());
}

// The program between the platform's start-up and shut-down; its exit
// status. Nothing escapes into the caller: on Windows that is the system's
// entry code, which knows nothing of C++ exceptions.
int RunProgram() {
  try {
    const bool started = ProgramStartup() != 0;
    if (started) ConversionRun();
    ProgramShutdown();
    return started ? 0 : OutOfMemory();
  } catch (const std::bad_alloc&) {
    ProgramShutdown();
    return OutOfMemory();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate(Terminated);
  // Without a desktop there is nothing to show; the platform layer has said
  // why on stderr.
  if (!platform_startup(argc, argv)) return 1;
  const int status = RunProgram();
  platform_shutdown();
  return status;
}
