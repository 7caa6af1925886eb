/*
 * Starts each run from a copy of the shared defaults, so one run's script and arguments do not
 * reach the next.
 */
#include "tests/support/program_run.h"

#include <utility>

ProgramResult ProgramRun::run(std::vector<std::string> script,
                              std::vector<std::string> arguments) {
  ProgramOptions options = defaults;
  options.script = std::move(script);
  options.arguments = std::move(arguments);
  ProgramResult result = run_program(options, dir.path());
  // An expectation, not an assertion: the caller still gets the result after a failure.
  EXPECT_EQ(result.exit_status, 0) << "signal " << result.signal;
  return result;
}

std::string ProgramRun::path(const std::string& name) const {
  return dir.file(name).string();
}

std::vector<std::string> ProgramRun::files() const {
  return file_names(dir.path());
}
