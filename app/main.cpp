// The program: one conversion run between start-up and shut-down.
#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "platform/platform.h"
#include "platform/program.h"

namespace {

// What the program says when it cannot go on: where memory is so short
// that not even the closing box can be shown, this one line on stderr and
// exit status 1 are all that is left.
int OutOfMemory() {
  std::fputs("rondelo: out of memory\n", stderr);
  return 1;
}

// The C++ runtime ends the program through here. It does so for a
// shortage only when it cannot even make the exception that would report
// one: it then has no exception at hand, and memory is still so short that
// no exception can be made now. That is asked by making one: where it
// fails the runtime ends the program through here again, and that second
// entry is the shortage. Everything else (an exception that nobody caught,
// a std::bad_alloc among them, or a fault of the program) aborts as ever.
[[noreturn]] void Terminated() {
  static bool asking = false;
  if (asking) std::_Exit(OutOfMemory());
  if (std::current_exception() != nullptr) std::abort();
  asking = true;
  abi::__cxa_free_exception(
      abi::__cxa_allocate_exception(sizeof(std::bad_alloc)));
  std::abort();
}

// The program between the platform's start-up and shut-down; its exit
// status. Nothing escapes into the caller: on Windows that is the system's
// entry code, which knows nothing of C++ exceptions.
int RunProgram() {
  try {
    bool told = true;  // the run's ending was shown, or needs no box
    if (ProgramStartup())
      ConversionRun();
    else
      told = ShortageBox();
    ProgramShutdown();
    return told ? 0 : OutOfMemory();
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
