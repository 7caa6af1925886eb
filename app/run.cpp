#include "app/run.h"

#include <new>
#include <utility>

#include "codecs/codecs.h"
#include "imaging/canvas.h"
#include "imaging/image.h"
#include "imaging/resample.h"
#include "imaging/work_progress.h"
#include "platform/platform.h"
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

// The step that failed is kept as its text pair, whose error-box text was
// made at start-up: recording a failure and showing it need no memory.
struct RunState {
  Text input_path;
  Text output_path;
  const TextPair* failed_step = nullptr;
  int success = 0;
};

// The path a dialog chose. False when the run ends here: a cancel, or a
// failed dialog recorded as the failed step.
bool Chosen(DialogResult result, RunState& run, Text& path) {
  if (result.outcome == DialogOutcome::kFailed)
    run.failed_step = &texts::kStepDialog;
  if (result.outcome != DialogOutcome::kChosen) return false;
  path = std::move(result.path);
  return true;
}

// The dialogs. Returns false when the run ends here (a cancel, or a failure
// recorded as the failed step).
bool ChooseFiles(RunState& run) {
  if (!Chosen(
          file_dialog_open(Pick(texts::kOpenTitle), Text(), kOpenPattern, 0),
          run, run.input_path))
    return false;
  if (FileExists(run.input_path) != 1) {
    run.failed_step = &texts::kStepNoFile;
    return false;
  }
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
  if (FileExists(run.output_path) != 1) return true;
  if (file_same(run.input_path, run.output_path)) {
    run.failed_step = &texts::kStepSameFile;
    return false;
  }
  if (ConfirmBox(nullptr, Pick(texts::kOverwrite), Pick(texts::kRunTitle)) != 1)
    return false;
  if (file_replaceable(run.output_path) == 0) {
    run.failed_step = &texts::kStepDelete;
    return false;
  }
  return true;
}

// Everything before the image work: the dialogs, the file tests and the
// overwrite question. Memory that runs short here (for a path, a name with
// its suffix) ends the run in the box that says so; nothing is tried again,
// since a dialog the user answered must not come up a second time. Returns
// false when the run ends here.
bool PrepareFiles(RunState& run) {
  try {
    return ChooseFiles(run) && ConfirmReplacingOutput(run);
  } catch (const std::bad_alloc&) {
    run.failed_step = &texts::kStepMemory;
    return false;
  }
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
  if (image_resize(kSourceImage, kScale * image_width(kSourceImage),
                   kScale * image_height(kSourceImage), kSmooth) == 0) {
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

// The progress window of the image work, from the last answer until it
// goes: the platform shows it only once the work has gone on for
// kProgressDelayMs. Its Cancel stops the work.
class ProgressWindow final : public WorkProgress {
 public:
  ProgressWindow() {
    progress_window_open(Pick(texts::kProgressText),
                         Pick(texts::kProgressCancel), kProgressDelayMs);
  }
  ~ProgressWindow() { progress_window_close(); }
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  bool report(std::size_t done, std::size_t total) override {
    progress_window_update(done, total);
    if (progress_window_cancelled()) cancelled_ = true;
    return !cancelled_;
  }
  bool cancelled() const { return cancelled_; }

 private:
  bool cancelled_ = false;
};

// The step a failed save ends in: none after a cancel; the load when the
// picture's decoder met a fault of its file (its rows are decoded as the
// save reads them); else the save.
const TextPair* FailedSaveStep(const ProgressWindow& progress) {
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
void ReduceAndSave(RunState& run, ProgressWindow& progress) {
  const int width = image_width(kResultImage) / kScale;
  const int height = image_height(kResultImage) / kScale;
  if (image_resize(kResultImage, width, height, kSmooth) == 0) {
    run.failed_step = &texts::kStepDownsample;
  } else {
    StageDone("reduce (built)");
    if (image_save_png(kResultImage, run.output_path, &progress) == 0) {
      run.failed_step = FailedSaveStep(progress);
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
  ProgressWindow progress;
  if (LoadAndEnlarge(run) && CreateMaskedResult(run))
    ReduceAndSave(run, progress);
}

// The closing box: "Done." after a PNG was written, the failed step's name
// after a failure, none after a cancel. Its texts were made at start-up.
// A PNG that stands whole at its name is a success even where the platform
// finds no memory for the box; a failure that cannot be shown throws
// std::bad_alloc on to the caller.
void ShowClosingBox(const RunState& run) {
  try {
    if (run.success == 1)
      InfoBox(nullptr, Pick(texts::kDone), Pick(texts::kRunTitle));
    else if (run.failed_step != nullptr)
      ErrorBox(nullptr, ErrorText(*run.failed_step), Pick(texts::kRunTitle));
  } catch (const std::bad_alloc&) {
    if (run.success != 1) throw;
  }
}

}  // namespace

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
  RunState run;
  if (PrepareFiles(run)) Convert(run);
  if (run.success == 1) platform_file_saved(run.output_path);
  ShowClosingBox(run);
  return run.success;
}
