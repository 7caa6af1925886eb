#include "app/picture.h"

#include <utility>

#include "text/boxes.h"
#include "text/language.h"

bool FileExists(const Text& path) { return file_size_of(path) >= 0; }

std::vector<Text> ChosenPaths(DialogResult result,
                              const TextPair*& failed_step) {
  if (result.outcome == DialogOutcome::kFailed)
    failed_step = &texts::kStepDialog;
  if (result.outcome != DialogOutcome::kChosen) return {};
  return std::move(result.paths);
}

const TextPair* AbsentPictureFault(const Picture& picture) {
  if (FileExists(picture.path)) return nullptr;
  file_note_absence(picture.path);
  return &texts::kStepNoFile;
}

const TextPair* OutputNameFault(const Picture& picture) {
  switch (file_check_new_name(picture.png_path)) {
    case NewFileName::kUsable:
      return nullptr;
    case NewFileName::kTooLong:
    case NewFileName::kDeviceName:
      return &texts::kStepSave;
    case NewFileName::kBrokenLink:
    case NewFileName::kNotAFile:
      return &texts::kStepDelete;
  }
  return nullptr;
}

void NoteOutputIsThePicture() {
  platform_note_cause(
      "the PNG's name leads to a picture that is still to be read");
}

void PlaceWaitingPng(Picture& picture) {
  NewFilePtr png = std::move(picture.waiting);
  try {
    if (!file_replaceable(picture.png_path))
      picture.failed_step = &texts::kStepDelete;
    else if (file_put_in_place(std::move(png)))
      picture.made = true;
    else
      picture.failed_step = &texts::kStepSave;
  } catch (const std::bad_alloc&) {
    picture.failed_step = &texts::kStepMemory;
  }
}

namespace {

void TellCause(const TextPair& step, const Text* name) {
  if (&step == &texts::kStepMemory) {
    platform_forget_cause();
    return;
  }
  platform_tell_cause(step[texts::Language::kEnglish],
                      name != nullptr ? name->c_str() : nullptr);
}

}  // namespace

void TellCause(const Picture& picture) {
  TellCause(*picture.failed_step,
            picture.name.empty() ? nullptr : &picture.name);
}

void ShowFailure(const TextPair& step) {
  TellCause(step, nullptr);
  ErrorBox(nullptr, ErrorText(step), Pick(texts::kRunTitle));
}
