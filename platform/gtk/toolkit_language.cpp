// The language of GTK's own texts (toolkit_language.h).
#include "platform/gtk/toolkit_language.h"

#include <glib.h>

#include <clocale>
#include <cstring>

#include "platform/platform.h"

namespace {

// The gettext language of the one switch given, or null.
const char* switched_language(const std::vector<Text>& parameters) {
  bool swedish = false;
  bool english = false;
  for (const Text& parameter : parameters) {
    const Text upper = platform_upper(parameter);
    if (upper == u"/SWEDISH") swedish = true;
    if (upper == u"/ENGLISH") english = true;
  }
  if (swedish == english) return nullptr;
  return swedish ? "sv" : "en";
}

bool g_language_chosen = false;

bool is_c_locale(const char* name) {
  return name == nullptr || std::strcmp(name, "C") == 0 ||
         std::strcmp(name, "POSIX") == 0;
}

}  // namespace

namespace gtk_backend {

void choose_toolkit_language(const std::vector<Text>& parameters) {
  try {
    const char* language = switched_language(parameters);
    g_language_chosen =
        language != nullptr && g_setenv("LANGUAGE", language, TRUE);
  } catch (...) {
    // no memory to compare the switches: GTK follows the user's locale
  }
}

void keep_toolkit_language() {
  if (g_language_chosen && is_c_locale(std::setlocale(LC_MESSAGES, nullptr)))
    std::setlocale(LC_MESSAGES, "C.UTF-8");
}

}  // namespace gtk_backend
