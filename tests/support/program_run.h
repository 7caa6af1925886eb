// A test that runs the scripted program as a process in a folder of its
// own, and expects every run to end normally with exit status 0.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

class ProgramRun : public testing::Test {
 protected:
  // Runs the program with `script` and `arguments`, its other options as
  // `defaults` holds them.
  ProgramResult run(std::vector<std::string> script,
                    std::vector<std::string> arguments = {});
  // The full name of `name` in the folder.
  std::string path(const std::string& name) const;
  // The files the runs left in the folder, sorted.
  std::vector<std::string> files() const;

  ProgramOptions defaults;
  TempDir dir;
};
