// Splitting a command line into program parameters: the rules of the
// Windows command line, kept free of any toolkit so that every backend and
// the tests can use them.
#pragma once

#include <vector>

#include "platform/text.h"

// The program parameters of `command_line`: separated by runs of spaces,
// double quotes open and close quoted sections and are removed; the first
// parameter (the program's own path) is not included.
std::vector<Text> split_command_line(const Text& command_line);
