// What the scripted program shows in a conversion run, as the lines its log
// records: the two dialogs and the English boxes.
#pragma once

#include <string>

#include "tests/support/run_program.h"

namespace shown {

inline constexpr const char* kTitle = "Vemo-Rondelo 1.0";

inline ShownLine open_dialog() {
  return {"open", "Browse", "", "*.JPG;*.JPEG|*.JPG;*.JPEG", 0};
}
inline ShownLine save_dialog() {
  return {"save", "Save as", "", "*.PNG|*.PNG", 0};
}
inline ShownLine confirm_box() {
  return {"box", kTitle, "The file will be overwritten. Press OK to accept.",
          "", 0x41};
}
inline ShownLine done_box() { return {"box", kTitle, "Done.", "", 0x40}; }
inline ShownLine error_box(const std::string& step) {
  return {"box", kTitle, "Error: " + step + ".", "", 0x10};
}

}  // namespace shown
