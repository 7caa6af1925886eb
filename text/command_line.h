// Splitting a command line into program parameters.
#pragma once

#include <vector>

#include "platform/platform.h"

// The program parameters of `command_line`: separated by runs of spaces,
// double quotes open and close quoted sections and are removed; the first
// parameter (the program's own path) is not included.
std::vector<Text> split_command_line(const Text& command_line);
