// Readable names for the cases of a parameterised test, made from what its
// PrintTo prints: "Cases/BoxClipping.Covers/box_2_3_4_x_5_on_6_x_8" rather
// than a case's index. Every run of characters that a test name cannot hold
// becomes one underscore and a minus sign "minus", so that the name stays
// the same from run to run and tells the cases apart.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

struct PrintedName {
  // Put in front of the printed case, for a parameter that prints only a
  // number: "depth" gives "depth_24".
  const char* prefix = nullptr;

  template <class Param>
  std::string operator()(const testing::TestParamInfo<Param>& info) const {
    std::string printed = testing::PrintToString(info.param);
    if (prefix != nullptr) printed = std::string(prefix) + " " + printed;
    std::string name;
    bool gap = false;
    for (const char c : printed) {
      if (std::isalnum(static_cast<unsigned char>(c))) {
        if (gap && !name.empty()) name += '_';
        name += c;
        gap = false;
      } else if (c == '-') {
        if (!name.empty()) name += '_';
        name += "minus";
        gap = true;
      } else {
        gap = true;
      }
    }
    return name;
  }
};
