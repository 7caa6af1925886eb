// One picture's image work, the steps from the load to the saved PNG, shared
// by the run of one picture (app/run.cpp) and the run of several
// (app/batch.cpp).
#pragma once

#include <cstddef>

#include "platform/platform.h"
#include "platform/text.h"
#include "platform/work_progress.h"
#include "text/texts.h"

// The step that failed is kept as its text pair, whose error-box text was
// made at start-up: recording a failure and showing it need no memory.
struct RunState {
  Text input_path;
  Text output_path;
  const TextPair* failed_step = nullptr;
  int success = 0;
  NewFilePtr waiting;  // the PNG, made while a file appeared at its name
};

// Follows the image work and can stop it.
class WorkWatch : public WorkProgress {
 public:
  // True once the work was stopped.
  virtual bool cancelled() const = 0;

 protected:
  ~WorkWatch() = default;
};

// The progress window of the image work, from the last answer until it
// goes: the platform shows it only once the work has gone on for half a
// second. Its Cancel stops the work.
class ProgressWindow final : public WorkWatch {
 public:
  explicit ProgressWindow(const Text& text);
  ~ProgressWindow();
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  bool report(std::size_t done, std::size_t total) override;
  bool cancelled() const override { return cancelled_; }

 private:
  bool cancelled_ = false;
};

// Loads the picture of `run`, makes its round cut-out and saves it as the
// PNG of `run`, following the work in `progress`. Sets the failed step (none
// after a cancel) or success; every image of the work is released when it
// returns.
void ConvertPicture(RunState& run, WorkWatch& progress);

// Writes the cause noted for the failure of `step` (platform_tell_cause),
// with the step's English name and the picture's `name` where not null. A
// shortage, whose box says all there is, writes nothing; its cause is
// dropped.
void TellCause(const TextPair* step, const Text* name);

// Notes the cause of the picture chosen as its own output.
void NoteOutputIsThePicture();
// Notes why a picture of `width` x `height` could not be enlarged, where it
// is larger than the conversion enlarges; a shortage notes itself.
void NoteIfTooLargeToEnlarge(int width, int height);
