#include "text/boxes.h"

#include "platform/platform.h"
#include "text/language.h"

int ConfirmBox(void* owner, const Text& text, const Text& title) {
  const Text& shown_title = title.empty() ? Pick(texts::kConfirmTitle) : title;
  const Text& shown_text = text.empty() ? Pick(texts::kConfirmText) : text;
  return platform_message_box(owner, shown_text, shown_title,
                              BoxButtons::kOkCancel,
                              BoxIcon::kInformation) == BoxAnswer::kOk
             ? 1
             : 0;
}

int InfoBox(void* owner, const Text& text, const Text& title) {
  const Text& shown_title = title.empty() ? Pick(texts::kInfoTitle) : title;
  return platform_message_box(owner, text, shown_title, BoxButtons::kOk,
                              BoxIcon::kInformation) != BoxAnswer::kNotShown
             ? 1
             : 0;
}

int ErrorBox(void* owner, const Text& text, const Text& title) {
  const Text& shown_title = title.empty() ? Pick(texts::kErrorTitle) : title;
  return platform_message_box(owner, text, shown_title, BoxButtons::kOk,
                              BoxIcon::kError) != BoxAnswer::kNotShown
             ? 1
             : 0;
}
