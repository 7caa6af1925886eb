/*
 * Swaps empty wording for the defaults that Pick looks up, then hands each box to
 * platform_message_box; DecideLanguage must have run before, or those defaults are empty too.
 */
#include "text/boxes.h"

#include "platform/platform.h"
#include "text/language.h"

namespace {

constexpr unsigned kConfirmStyle = kBoxOkCancel | kBoxIconInformation;  // 0x41
constexpr unsigned kInfoStyle = kBoxOk | kBoxIconInformation;           // 0x40
constexpr unsigned kErrorStyle = kBoxOk | kBoxIconError;                // 0x10

}  // namespace

int ConfirmBox(void* owner, const Text& text, const Text& title) {
  // Both arms are const Text lvalues, so the reference binds without a copy; a Pick that returned
  // by value would make one here.
  const Text& shown_title = title.empty() ? Pick(texts::kConfirmTitle) : title;
  const Text& shown_text = text.empty() ? Pick(texts::kConfirmText) : text;
  return platform_message_box(owner, shown_text, shown_title, kConfirmStyle) ==
                 kBoxResultOk
             ? 1
             : 0;
}

int InfoBox(void* owner, const Text& text, const Text& title) {
  const Text& shown_title = title.empty() ? Pick(texts::kInfoTitle) : title;
  return platform_message_box(owner, text, shown_title, kInfoStyle);
}

// As in InfoBox, only the title has a default: an empty text is passed on as it is.
int ErrorBox(void* owner, const Text& text, const Text& title) {
  const Text& shown_title = title.empty() ? Pick(texts::kErrorTitle) : title;
  return platform_message_box(owner, text, shown_title, kErrorStyle);
}
