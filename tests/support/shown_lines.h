// What the scripted program shows in a conversion run, as the lines its log
// records: the two dialogs and the boxes, in English unless asked for
// Swedish.
#pragma once

#include <string>

#include "tests/support/run_program.h"

namespace shown {

inline constexpr const char* kTitle = "Vemo-Rondelo 1.0";
inline constexpr const char* kTitleSwedish = "Rondelo 1.0";

inline const char* title(bool swedish) {
  return swedish ? kTitleSwedish : kTitle;
}

inline ShownLine open_dialog(const char* dialog_title = "Browse") {
  return {"open", dialog_title, "", "*.JPG;*.JPEG|*.JPG;*.JPEG", 0};
}
inline ShownLine save_dialog(const char* dialog_title = "Save as") {
  return {"save", dialog_title, "", "*.PNG|*.PNG", 0};
}
inline ShownLine confirm_box(bool swedish = false) {
  return {"box", title(swedish),
          swedish ? "Filen kommer att skrivas \u00f6ver. Tryck OK f\u00f6r "
                    "att acceptera."
                  : "The file will be overwritten. Press OK to accept.",
          "", 0x41};
}
inline ShownLine done_box(bool swedish = false) {
  return {"box", title(swedish), swedish ? "Klart." : "Done.", "", 0x40};
}
inline ShownLine error_box(const std::string& step, bool swedish = false) {
  return {"box", title(swedish), (swedish ? "Fel: " : "Error: ") + step + ".",
          "", 0x10};
}

}  // namespace shown
