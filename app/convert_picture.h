// One picture's image work, the steps from the load to the saved PNG, the
// same for the run of one picture (app/run.cpp) and each picture of the run
// of several (app/batch.cpp), with the progress window that follows it.
#pragma once

#include <cstddef>

#include "app/picture.h"
#include "platform/text.h"
#include "platform/work_progress.h"

// The numbers of the work's two images.
inline constexpr int kSourceImage = 0;
inline constexpr int kResultImage = 1;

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

// Loads the picture, makes its round cut-out and saves it as its PNG,
// following the work in `progress`. The picture ends made, at its failed
// step, with its PNG waiting where a file appeared at its name, or with none
// of these after a cancel. Every image of the work is released when it
// returns, so that the run of several goes on to the next picture.
//
// The image steps read as eager steps, and each tests its result at once,
// but only the load decodes pixels then. Creating the result image, the
// enlargement, the drawing on the canvas and the reduction each build a
// stage: a description of how its image's rows are made from the rows of
// the stage before (see imaging/rows/stage.h), and takes the memory its
// readers need at once, so that a step that cannot have it still fails as
// itself. Every row of every stage is made inside the save, as the PNG
// writer compresses it.
void ConvertPicture(Picture& picture, WorkWatch& progress);
