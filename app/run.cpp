#include <cstddef>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "app/batch.h"
#include "app/batch_names.h"
#include "app/convert_picture.h"
#include "app/picture.h"
#include "codecs/codecs.h"
#include "imaging/canvas.h"
#include "imaging/image.h"
#include "platform/platform.h"
#include "platform/program.h"
#include "text/boxes.h"
#include "text/language.h"

namespace {

constexpr const char16_t* kSuffix = u".PNG";

// The file types of the open and the save dialog, each named by its
// patterns.
std::vector<FileType> PictureTypes() {
  return {{u"*.JPG;*.JPEG", {u"*.JPG", u"*.JPEG"}}};
}
std::vector<FileType> PngTypes() { return {{u"*.PNG", {u"*.PNG"}}}; }

// Whether the last characters of `text` equal `suffix`, upper-cased on both
// sides, so that "photo.png" keeps its own suffix.
bool EndsWithIgnoringCase(const Text& text, const Text& suffix) {
  const std::size_t n = suffix.size();
  const Text tail = text.size() <= n ? text : text.substr(text.size() - n);
  return platform_upper(tail) == platform_upper(suffix);
}

// The open dialog: the pictures chosen, none where the run ends here (a
// cancel, or a failure recorded as the failed step).
std::vector<Text> ChoosePictures(const TextPair*& failed_step) {
  const OtherPicturesChoice choice{Pick(texts::kOtherPicture),
                                   Pick(texts::kOtherPictures)};
  return ChosenPaths(
      file_dialog_open(Pick(texts::kOpenTitle), Text(), PictureTypes(), choice),
      failed_step);
}

// The save dialog. Returns false when the run ends here (a cancel, or a
// failure recorded as the failed step).
bool ChooseOutput(Picture& picture) {
  std::vector<Text> chosen =
      ChosenPaths(file_dialog_save(Pick(texts::kSaveTitle), Text(), PngTypes()),
                  picture.failed_step);
  if (chosen.empty()) return false;
  picture.png_path = std::move(chosen.front());
  if (!EndsWithIgnoringCase(picture.png_path, kSuffix))
    picture.png_path += kSuffix;
  return true;
}

// Asks before replacing an existing output file, and finds out at once
// whether it can be replaced, so that the user does not wait for the image
// work to learn that it cannot. The old file stays as it is until the new
// PNG replaces it whole (see the save): a cancel or a failure leaves it.
// The picture itself is never offered for replacing: it is still to be
// read.
bool ConfirmReplacingOutput(Picture& picture) {
  if (!FileExists(picture.png_path)) {
    // Nothing to replace was offered: nothing may be replaced unasked.
    file_keep_name_free(picture.png_path);
    return true;
  }
  if (file_same(picture.path, picture.png_path)) {
    NoteOutputIsThePicture();
    picture.failed_step = &texts::kStepSameFile;
    return false;
  }
  if (ConfirmBox(nullptr, Pick(texts::kOverwrite), Pick(texts::kRunTitle)) != 1)
    return false;
  if (!file_replaceable(picture.png_path)) {
    picture.failed_step = &texts::kStepDelete;
    return false;
  }
  return true;
}

// Whether the disk of the path's folder takes its name; where it refuses
// one of its characters, that is noted as the cause.
bool DiskTakesName(const Text& path) {
  const char16_t refused = RefusedCharacter(path_folder(path), path_name(path));
  if (refused == 0) return true;
  // A control character by its code, any other (below U+0080) itself.
  char character[8];
  if (refused < 0x20)
    std::snprintf(character, sizeof character, "U+%04X",
                  static_cast<unsigned>(refused));
  else
    std::snprintf(character, sizeof character, "'%c'",
                  static_cast<char>(refused));
  char cause[96];
  std::snprintf(cause, sizeof cause,
                "the folder's disk does not accept the character %s in a name",
                character);
  platform_note_cause(cause);
  return false;
}

// A name its disk refuses is found, as the other faults of the name
// (OutputNameFault), before the question and the image work.
bool OutputNameUsable(Picture& picture) {
  picture.failed_step = DiskTakesName(picture.png_path)
                            ? OutputNameFault(picture)
                            : &texts::kStepSave;
  return picture.failed_step == nullptr;
}

// Everything before the image work, after the open dialog: the test of the
// picture's file, the save dialog, the tests of the PNG's name and the
// overwrite question.
bool PrepareFiles(Picture& picture) {
  return WithoutShortage(picture.failed_step, [&] {
    picture.failed_step = AbsentPictureFault(picture);
    return picture.failed_step == nullptr && ChooseOutput(picture) &&
           OutputNameUsable(picture) && ConfirmReplacingOutput(picture);
  });
}

// The image work, with its progress window, which is gone when this
// returns.
void Convert(Picture& picture) {
  ProgressWindow progress(Pick(texts::kProgressText));
  ConvertPicture(picture, progress);
}

// A file appeared at the name, free when the user chose it, while the PNG
// was made: the overwrite question comes now, once the progress window is
// gone. OK replaces that file as any old file; Cancel discards the PNG and
// ends the run without a box.
void PlaceAfterAsking(Picture& picture) {
  bool agreed = false;
  try {
    agreed = ConfirmBox(nullptr, Pick(texts::kOverwrite),
                        Pick(texts::kRunTitle)) == 1;
  } catch (const std::bad_alloc&) {
    picture.failed_step = &texts::kStepMemory;
  }
  if (agreed)
    PlaceWaitingPng(picture);
  else
    picture.waiting.reset();
}

// The closing box: "Done." after a PNG was written, the failed step's name
// after a failure (its cause written first), none after a cancel.
void ShowPictureBox(const Picture& picture) {
  ShowClosingBox(picture.made, [&] {
    if (picture.made)
      InfoBox(nullptr, Pick(texts::kDone), Pick(texts::kRunTitle));
    else if (picture.failed_step != nullptr)
      ShowFailure(*picture.failed_step);
  });
}

}  // namespace

bool ProgramStartup() {
  const bool registries = codecs_startup();
  image_startup();
  register_jpeg_reader();
  register_png_writer();
  const bool texts = DecideLanguage() != 0;
  return registries && texts;
}

void ProgramShutdown() {
  canvas_close();
  image_shutdown();
}

bool ShortageBox() {
  const Text& text = ErrorText(texts::kStepMemory);
  const Text& title = Pick(texts::kRunTitle);
  if (text.empty() || title.empty()) return false;
  ErrorBox(nullptr, text, title);
  return true;
}

bool ConversionRun() {
  platform_forget_cause();
  Picture picture;
  std::vector<Text> chosen;
  WithoutShortage(picture.failed_step, [&] {
    chosen = ChoosePictures(picture.failed_step);
    return true;
  });
  if (chosen.size() > 1) return BatchRun(std::move(chosen));
  if (!chosen.empty()) {
    picture.path = std::move(chosen.front());
    if (PrepareFiles(picture)) Convert(picture);
    if (picture.waiting) PlaceAfterAsking(picture);
    if (picture.made) platform_file_saved(picture.png_path);
  }
  ShowPictureBox(picture);
  return picture.made;
}
