#include "app/run.h"

#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "app/batch.h"
#include "app/batch_names.h"
#include "app/picture_work.h"
#include "app/run_testing.h"
#include "codecs/codecs.h"
#include "imaging/canvas.h"
#include "imaging/image.h"
#include "imaging/resample.h"
#include "platform/platform.h"
#include "platform/work_progress.h"
#include "text/boxes.h"
#include "text/language.h"

namespace {

constexpr const char16_t* kOpenPattern = u"*.JPG;*.JPEG|*.JPG;*.JPEG";
constexpr const char16_t* kSavePattern = u"*.PNG|*.PNG";
constexpr const char16_t* kSuffix = u".PNG";
constexpr int kScale = kConversionScale;
constexpr std::int64_t kCircleMargin = 64;
constexpr int kSmooth = 0;
// A conversion still running this long after the last answer shows its
// progress window.
constexpr unsigned kProgressDelayMs = 500;

StageObserver g_observer = nullptr;

void StageDone(const char* stage) {
  if (g_observer != nullptr) g_observer(stage);
}

// The path a dialog chose. False when the run ends here: a cancel, or a
// failed dialog recorded as the failed step.
bool Chosen(DialogResult result, RunState& run, Text& path) {
  if (result.outcome == DialogOutcome::kFailed)
    run.failed_step = &texts::kStepDialog;
  if (result.outcome != DialogOutcome::kChosen) return false;
  path = std::move(result.path);
  return true;
}

// The open dialog. Returns false when the run ends here (a cancel, or a
// failure recorded as the failed step). Several pictures chosen are left in
// `several`, for the run of several pictures.
bool ChoosePicture(RunState& run, std::vector<Text>& several) {
  const OtherPicturesChoice choice{Pick(texts::kOtherPicture),
                                   Pick(texts::kOtherPictures)};
  DialogResult result = file_dialog_open(Pick(texts::kOpenTitle), Text(),
                                         kOpenPattern, 0, choice);
  if (result.outcome == DialogOutcome::kChosen && result.paths.size() > 1) {
    several = std::move(result.paths);
    return true;
  }
  if (!Chosen(std::move(result), run, run.input_path)) return false;
  if (FileExists(run.input_path) != 1) {
    file_note_absence(run.input_path);
    run.failed_step = &texts::kStepNoFile;
    return false;
  }
  return true;
}

// The save dialog. Returns false when the run ends here (a cancel, or a
// failure recorded as the failed step).
bool ChooseOutput(RunState& run) {
  if (!Chosen(
          file_dialog_save(Pick(texts::kSaveTitle), Text(), kSavePattern, 0),
          run, run.output_path))
    return false;
  if (EndsWith(run.output_path, kSuffix, 0) == 0) run.output_path += kSuffix;
  return true;
}

// Asks before replacing an existing output file, and finds out at once
// whether it can be replaced, so that the user does not wait for the image
// work to learn that it cannot. The old file stays as it is until the new
// PNG replaces it whole (see the save): a cancel or a failure leaves it.
// The picture itself is never offered for replacing: it is still to be
// read.
bool ConfirmReplacingOutput(RunState& run) {
  if (FileExists(run.output_path) != 1) {
    // Nothing to replace was offered: nothing may be replaced unasked.
    file_keep_name_free(run.output_path);
    return true;
  }
  if (file_same(run.input_path, run.output_path)) {
    NoteOutputIsThePicture();
    run.failed_step = &texts::kStepSameFile;
    return false;
  }
  if (ConfirmBox(nullptr, Pick(texts::kOverwrite), Pick(texts::kRunTitle)) != 1)
    return false;
  if (!file_replaceable(run.output_path)) {
    run.failed_step = &texts::kStepDelete;
    return false;
  }
  return true;
}

// Whether the disk of the path's folder takes its name; where it refuses
// one of its characters, that is noted as the cause.
bool DiskTakesName(const Text& path) {
  const char16_t refused = RefusedCharacter(path_folder(path), path_name(path));
  if (refused == 0) return true;
  char cause[96];
  if (refused < 0x20)
    std::snprintf(cause, sizeof cause,
                  "the folder's disk does not accept the character U+%04X in "
                  "a name",
                  static_cast<unsigned>(refused));
  else
    std::snprintf(cause, sizeof cause,
                  "the folder's disk does not accept the character '%c' in a "
                  "name",
                  static_cast<char>(refused));
  platform_note_cause(cause);
  return false;
}

// A name its folder cannot hold, its disk refuses or the system keeps for a
// device ("Save image"), a link at it that leads to no file, or anything
// but a regular file there ("Delete file") is found before the question
// and the image work. What stands at the name is recorded here: the PNG
// replaces only that.
bool OutputNameUsable(RunState& run) {
  if (!DiskTakesName(run.output_path)) {
    run.failed_step = &texts::kStepSave;
    return false;
  }
  switch (file_check_new_name(run.output_path)) {
    case NewFileName::kUsable:
      return true;
    case NewFileName::kTooLong:
    case NewFileName::kDeviceName:
      run.failed_step = &texts::kStepSave;
      return false;
    case NewFileName::kBrokenLink:
    case NewFileName::kNotAFile:
      run.failed_step = &texts::kStepDelete;
      return false;
  }
  return false;
}

// Memory that runs short before the image work (for a path, a name with its
// suffix) ends the run in the box that says so; nothing is tried again,
// since a dialog the user answered must not come up a second time. Returns
// false when the run ends here.
template <class Step>
bool WithoutShortage(RunState& run, const Step& step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    run.failed_step = &texts::kStepMemory;
    return false;
  }
}

// Everything before the image work, after the open dialog: the save
// dialog, the file tests and the overwrite question.
bool PrepareFiles(RunState& run) {
  return WithoutShortage(run, [&] {
    return ChooseOutput(run) && OutputNameUsable(run) &&
           ConfirmReplacingOutput(run);
  });
}

// On the open canvas: copies the enlarged picture onto the result image,
// releases the source image, cuts the circle mask into the result's alpha
// (transparent everywhere, opaque inside the circle) and closes the canvas.
// These calls record the steps on the result image's rows; no pixel is
// drawn here (see the save). False when a drawing call found no memory and
// so left its part undrawn.
bool DrawPictureAndMask() {
  const std::int64_t width = image_width(kResultImage);
  const std::int64_t height = image_height(kResultImage);
  const std::int64_t radius = (MinOf(width, height) - kCircleMargin) / 2;
  const std::int64_t cx = width / 2;
  const std::int64_t cy = height / 2;
  canvas_draw_image(kSourceImage, 0, 0);
  image_free(kSourceImage);
  StageDone("draw (built)");
  canvas_set_filter(ClearFilter);
  canvas_box(0, 0, static_cast<int>(width), static_cast<int>(height));
  canvas_set_filter(OpaqueFilter);
  canvas_circle(static_cast<int>(cx), static_cast<int>(cy),
                static_cast<int>(radius));
  if (canvas_close() == 0) return false;
  StageDone("mask (built)");
  return true;
}

// Loads the picture into the source image (a JPEG's header read now, its
// rows decoded as the save reads them) and enlarges it.
// Returns false with the step name set.
bool LoadAndEnlarge(RunState& run) {
  if (image_load(kSourceImage, run.input_path) == 0) {
    run.failed_step = &texts::kStepLoad;
    return false;
  }
  StageDone("load");
  const int width = image_width(kSourceImage);
  const int height = image_height(kSourceImage);
  if (image_resize(kSourceImage, kScale * width, kScale * height, kSmooth) ==
      0) {
    NoteIfTooLargeToEnlarge(width, height);
    run.failed_step = &texts::kStepUpsample;
    return false;
  }
  StageDone("enlarge (built)");
  return true;
}

// Creates the result image at the enlarged size and draws the picture and
// the mask on it. Returns false with the step name set.
bool CreateMaskedResult(RunState& run) {
  if (image_create(kResultImage, image_width(kSourceImage),
                   image_height(kSourceImage), 32) == 0) {
    run.failed_step = &texts::kStepCreate;
    return false;
  }
  StageDone("create (built)");
  if (canvas_open(kResultImage) == 0 || !DrawPictureAndMask()) {
    run.failed_step = &texts::kStepDraw;
    return false;
  }
  return true;
}

// The step a failed save ends in: none after a cancel; the load when the
// picture's decoder met a fault of its file (its rows are decoded as the
// save reads them); else the save.
const TextPair* FailedSaveStep(const WorkWatch& progress) {
  if (progress.cancelled()) return nullptr;
  if (image_decoding_failed(kSourceImage) != 0) return &texts::kStepLoad;
  return &texts::kStepSave;
}

// Reduce and save; the result image is released whatever happens. The
// reduction, like the enlargement and the canvas before it, only builds a
// stage. The save adds the last one, the colours of the fully transparent
// pixels replaced, and makes every row of every stage as it compresses
// them (see image_save_png). A save cancelled in the progress window leaves
// no file and no step name: the run ends as a cancelled dialog ends it.
void ReduceAndSave(RunState& run, WorkWatch& progress) {
  const int width = image_width(kResultImage) / kScale;
  const int height = image_height(kResultImage) / kScale;
  if (image_resize(kResultImage, width, height, kSmooth) == 0) {
    run.failed_step = &texts::kStepDownsample;
  } else {
    StageDone("reduce (built)");
    if (image_save_png(kResultImage, run.output_path, &progress) == 0) {
      if (!progress.cancelled())
        run.waiting = file_waiting_for_name(run.output_path);
      if (!run.waiting) run.failed_step = FailedSaveStep(progress);
    } else {
      run.success = 1;
      StageDone("save (all rows made)");
    }
  }
  image_free(kResultImage);
}

// The image work, with its progress window, which is gone when this
// returns.
void Convert(RunState& run) {
  ProgressWindow progress(Pick(texts::kProgressText));
  ConvertPicture(run, progress);
}

// A file appeared at the name, free when the user chose it, while the PNG
// was made: the overwrite question comes now, once the progress window is
// gone. OK replaces that file as any old file; Cancel discards the PNG and
// ends the run without a box.
void PlaceAfterAsking(RunState& run) {
  NewFilePtr png = std::move(run.waiting);
  try {
    if (ConfirmBox(nullptr, Pick(texts::kOverwrite), Pick(texts::kRunTitle)) !=
        1)
      return;
    if (!file_replaceable(run.output_path))
      run.failed_step = &texts::kStepDelete;
    else if (file_put_in_place(std::move(png)))
      run.success = 1;
    else
      run.failed_step = &texts::kStepSave;
  } catch (const std::bad_alloc&) {
    run.failed_step = &texts::kStepMemory;
  }
}

// The closing box: "Done." after a PNG was written, the failed step's name
// after a failure (its cause written first), none after a cancel. Its texts
// were made at start-up.
// A PNG that stands whole at its name is a success even where the platform
// finds no memory for the box; a failure that cannot be shown throws
// std::bad_alloc on to the caller.
void ShowClosingBox(const RunState& run) {
  try {
    if (run.success == 1) {
      InfoBox(nullptr, Pick(texts::kDone), Pick(texts::kRunTitle));
    } else if (run.failed_step != nullptr) {
      TellCause(run.failed_step, nullptr);
      ErrorBox(nullptr, ErrorText(*run.failed_step), Pick(texts::kRunTitle));
    }
  } catch (const std::bad_alloc&) {
    if (run.success != 1) throw;
  }
}

}  // namespace

ProgressWindow::ProgressWindow(const Text& text) {
  progress_window_open(text, Pick(texts::kProgressCancel), kProgressDelayMs);
}

ProgressWindow::~ProgressWindow() { progress_window_close(); }

bool ProgressWindow::report(std::size_t done, std::size_t total) {
  progress_window_update(done, total);
  if (progress_window_cancelled()) cancelled_ = true;
  return !cancelled_;
}

// What a failed step leaves is released here: the single run ends after
// it, but the run of several goes on to the next picture.
void ConvertPicture(RunState& run, WorkWatch& progress) {
  if (LoadAndEnlarge(run) && CreateMaskedResult(run))
    ReduceAndSave(run, progress);
  canvas_close();
  image_free(kSourceImage);
  image_free(kResultImage);
}

void TellCause(const TextPair* step, const Text* name) {
  if (step == &texts::kStepMemory) {
    platform_forget_cause();
    return;
  }
  platform_tell_cause((*step)[texts::Language::kEnglish],
                      name != nullptr ? name->c_str() : nullptr);
}

void NoteOutputIsThePicture() {
  platform_note_cause(
      "the PNG's name leads to a picture that is still to be read");
}

void NoteIfTooLargeToEnlarge(int width, int height) {
  if (width <= kMaxPictureSide && height <= kMaxPictureSide) return;
  const bool wide = width > kMaxPictureSide;
  char cause[128];
  std::snprintf(cause, sizeof cause,
                "the picture is %d pixels %s; at most %d can be enlarged",
                wide ? width : height, wide ? "wide" : "high", kMaxPictureSide);
  platform_note_cause(cause);
}

int FileExists(const Text& path) { return file_size_of(path) >= 0 ? 1 : 0; }

int EndsWith(const Text& text, const Text& suffix, int exact) {
  const std::size_t n = suffix.size();
  const Text tail = text.size() <= n ? text : text.substr(text.size() - n);
  if (exact == 1) return tail == suffix ? 1 : 0;
  return platform_upper(tail) == platform_upper(suffix) ? 1 : 0;
}

std::int64_t MinOf(std::int64_t a, std::int64_t b) { return a <= b ? a : b; }

void SetStageObserver(StageObserver observer) { g_observer = observer; }

int ProgramStartup() {
  const bool registries = codecs_startup();
  image_startup();
  register_jpeg_reader();
  register_png_writer();
  const bool texts = DecideLanguage() != 0;
  return registries && texts ? 1 : 0;
}

void ProgramShutdown() {
  canvas_close();
  image_shutdown();
}

int ShortageBox() {
  const Text& text = ErrorText(texts::kStepMemory);
  const Text& title = Pick(texts::kRunTitle);
  if (text.empty() || title.empty()) return 0;
  ErrorBox(nullptr, text, title);
  return 1;
}

int ConversionRun() {
  platform_forget_cause();
  RunState run;
  std::vector<Text> several;
  const bool chosen =
      WithoutShortage(run, [&] { return ChoosePicture(run, several); });
  if (chosen && !several.empty()) return BatchRun(std::move(several));
  if (chosen && PrepareFiles(run)) Convert(run);
  if (run.waiting) PlaceAfterAsking(run);
  if (run.success == 1) platform_file_saved(run.output_path);
  ShowClosingBox(run);
  return run.success;
}
