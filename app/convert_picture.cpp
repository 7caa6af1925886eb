#include "app/convert_picture.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "app/convert_picture_testing.h"
#include "codecs/codecs.h"
#include "imaging/canvas.h"
#include "imaging/image.h"
#include "imaging/resample.h"
#include "platform/platform.h"
#include "text/language.h"

namespace {

constexpr int kScale = kConversionScale;
// The circle's radius falls short of half the picture's shorter side by
// this many of the picture's pixels; the enlarged image the circle is cut
// in has kScale of its pixels to each of them.
constexpr std::int64_t kRimMargin = 8;
// A conversion still running this long after the last answer shows its
// progress window.
constexpr unsigned kProgressDelayMs = 500;

StepObserver g_observer = nullptr;

void StepDone(const char* step) {
  if (g_observer != nullptr) g_observer(step);
}

// Notes why a picture of `width` x `height` could not be enlarged, where it
// is larger than the conversion enlarges; a shortage notes itself.
void NoteIfTooLargeToEnlarge(int width, int height) {
  if (width <= kMaxPictureSide && height <= kMaxPictureSide) return;
  const bool wide = width > kMaxPictureSide;
  char cause[128];
  std::snprintf(cause, sizeof cause,
                "the picture is %d pixels %s; at most %d can be enlarged",
                wide ? width : height, wide ? "wide" : "high", kMaxPictureSide);
  platform_note_cause(cause);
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
  const std::int64_t radius =
      (std::min(width, height) - 2 * kRimMargin * kScale) / 2;
  const std::int64_t cx = width / 2;
  const std::int64_t cy = height / 2;
  canvas_draw_image(kSourceImage, 0, 0);
  image_free(kSourceImage);
  StepDone("draw (built)");
  canvas_set_filter(ClearFilter);
  canvas_box(0, 0, static_cast<int>(width), static_cast<int>(height));
  canvas_set_filter(OpaqueFilter);
  canvas_circle(static_cast<int>(cx), static_cast<int>(cy),
                static_cast<int>(radius));
  if (canvas_close() == 0) return false;
  StepDone("mask (built)");
  return true;
}

// Loads the picture into the source image (a JPEG's header read now, its
// rows decoded as the save reads them) and enlarges it.
// Returns false with the step name set.
bool LoadAndEnlarge(Picture& picture) {
  if (image_load(kSourceImage, picture.path) == 0) {
    picture.failed_step = &texts::kStepLoad;
    return false;
  }
  StepDone("load");
  const int width = image_width(kSourceImage);
  const int height = image_height(kSourceImage);
  if (image_resize(kSourceImage, kScale * width, kScale * height,
                   ResizeMode::kSmooth) == 0) {
    NoteIfTooLargeToEnlarge(width, height);
    picture.failed_step = &texts::kStepUpsample;
    return false;
  }
  StepDone("enlarge (built)");
  return true;
}

// Creates the result image at the enlarged size and draws the picture and
// the mask on it. Returns false with the step name set.
bool CreateMaskedResult(Picture& picture) {
  if (image_create(kResultImage, image_width(kSourceImage),
                   image_height(kSourceImage), 32) == 0) {
    picture.failed_step = &texts::kStepCreate;
    return false;
  }
  StepDone("create (built)");
  if (canvas_open(kResultImage) == 0 || !DrawPictureAndMask()) {
    picture.failed_step = &texts::kStepDraw;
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
void ReduceAndSave(Picture& picture, WorkWatch& progress) {
  const int width = image_width(kResultImage) / kScale;
  const int height = image_height(kResultImage) / kScale;
  if (image_resize(kResultImage, width, height, ResizeMode::kSmooth) == 0) {
    picture.failed_step = &texts::kStepDownsample;
  } else {
    StepDone("reduce (built)");
    if (image_save_png(kResultImage, picture.png_path, &progress) == 0) {
      if (!progress.cancelled())
        picture.waiting = file_waiting_for_name(picture.png_path);
      if (!picture.waiting) picture.failed_step = FailedSaveStep(progress);
    } else {
      picture.made = true;
      StepDone("save (all rows made)");
    }
  }
  image_free(kResultImage);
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

void ConvertPicture(Picture& picture, WorkWatch& progress) {
  if (LoadAndEnlarge(picture) && CreateMaskedResult(picture))
    ReduceAndSave(picture, progress);
  canvas_close();
  image_free(kSourceImage);
  image_free(kResultImage);
}

void SetStepObserver(StepObserver observer) { g_observer = observer; }
