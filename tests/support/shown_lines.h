// What the scripted program shows in a conversion run, as the lines its log
// records: the dialogs and the boxes, in English unless asked for Swedish.
#pragma once

#include <string>
#include <vector>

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

// The open dialog's check box naming `count` other pictures handed over.
inline ShownLine choice_line(int count, bool swedish = false) {
  const std::string n = std::to_string(count);
  std::string text;
  if (count == 1)
    text = swedish ? "Ta ocks\u00e5 med 1 annan bild som l\u00e4mnats \u00f6ver"
                   : "Also take 1 other picture handed over";
  else
    text = swedish ? "Ta ocks\u00e5 med " + n +
                         " andra bilder som l\u00e4mnats \u00f6ver"
                   : "Also take the " + n + " other pictures handed over";
  return {"choice", "", text, "", 0};
}

// The run of several pictures. A line break in a box is "\n" in the log.
inline ShownLine folder_dialog(const std::string& start_folder,
                               bool swedish = false) {
  return {"folder",
          swedish ? "Spara de runda bilderna i" : "Save the round pictures in",
          start_folder, "", 0};
}
// English speaks of one in the singular, Swedish alike for every number.
inline ShownLine batch_confirm_box(int old_files, bool swedish = false) {
  const std::string n = std::to_string(old_files);
  return {"box", title(swedish),
          swedish ? n + " av de runda bilderna finns redan och kommer att "
                        "skrivas \u00f6ver. Tryck OK f\u00f6r att acceptera."
          : old_files == 1
              ? "1 of the round pictures exists already and will be "
                "overwritten. Press OK to accept."
              : n + " of the round pictures exist already and will be "
                    "overwritten. Press OK to accept.",
          "", 0x41};
}
inline ShownLine batch_done_box(int count, bool swedish = false) {
  const std::string n = std::to_string(count);
  return {"box", title(swedish),
          swedish ? "Klart: " + n + " runda bilder."
                  : "Done: " + n + " round pictures.",
          "", 0x40};
}
// `failed` are the "NAME: STEP" lines of the pictures that failed before
// the cancel, and the line of the others where there is one: an error box
// then.
inline ShownLine batch_stopped_box(
    int made, int count, bool swedish = false,
    const std::vector<std::string>& failed = {}) {
  const std::string k = std::to_string(made), n = std::to_string(count);
  std::string text =
      swedish     ? "Avbrutet: " + k + " av " + n + " runda bilder gjordes."
      : made == 1 ? "Stopped: 1 of " + n + " round pictures was made."
                  : "Stopped: " + k + " of " + n + " round pictures were made.";
  for (const std::string& line : failed) text += "\\n" + line;
  return {"box", title(swedish), text, "", failed.empty() ? 0x40u : 0x10u};
}
// `lines` are "NAME: STEP", and the line of the others where there is one.
inline ShownLine batch_error_box(int failed, int count,
                                 const std::vector<std::string>& lines,
                                 bool swedish = false) {
  const std::string f = std::to_string(failed), n = std::to_string(count);
  std::string text =
      swedish ? "Fel: " + f + " av " + n + " bilder kunde inte g\u00f6ras:"
              : "Error: " + f + " of " + n + " pictures could not be made:";
  for (const std::string& line : lines) text += "\\n" + line;
  return {"box", title(swedish), text, "", 0x10};
}

}  // namespace shown
