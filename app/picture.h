// One picture of a run, from its choice to its PNG, and what the run of one
// picture (app/run.cpp) and the run of several (app/batch.cpp) do alike with
// it: the tests of its file and its PNG's name, the choice a dialog gave,
// placing a PNG made while a file appeared at its name, telling why it failed
// and the closing box.
#pragma once

#include <new>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"
#include "text/texts.h"

// The step that failed is kept as its text pair, whose error-box text was
// made at start-up: recording a failure and showing it need no memory.
struct Picture {
  Text path;      // the picture's full path
  Text name;      // its file name among several pictures; empty for the
                  // picture of the run of one, whose lines name none
  Text png_path;  // the full path of its round PNG
  const TextPair* failed_step = nullptr;  // none yet, or after a cancel
  NewFilePtr waiting;  // the PNG, made while a file appeared at its name
  bool made = false;   // its PNG stands whole at its name
};

// True when the path names an existing file (of any size).
bool FileExists(const Text& path);

// What a dialog chose: its paths, at least one; none where the run ends
// there, after a cancel or after a failure, which is recorded in
// `failed_step`.
std::vector<Text> ChosenPaths(DialogResult result,
                              const TextPair*& failed_step);

// Null where the picture's file exists; else its absence is noted as the
// cause, and this is the step the picture fails at.
const TextPair* AbsentPictureFault(const Picture& picture);

// The step the picture's PNG name fails at before the question and the
// image work: a name its folder cannot hold or the system keeps for a device
// ("Save image"), a link at it that leads to no file, or anything but a
// regular file there ("Delete file"). Null when the name is usable; what
// stands at it is then recorded, and the PNG replaces only that.
const TextPair* OutputNameFault(const Picture& picture);

// Notes the cause of a PNG name that leads to a picture still to be read.
void NoteOutputIsThePicture();

// Puts the picture's waiting PNG in place, once the user agreed to replace
// the file that appeared at its name: the picture ends made or at its step.
void PlaceWaitingPng(Picture& picture);

// Writes the cause noted for the picture's failed step (platform_tell_cause),
// with the picture's name where it has one. A shortage, whose box says all
// there is, writes nothing; its cause is dropped.
void TellCause(const Picture& picture);

// The error box of a run that ends at `step` before any picture is made,
// the cause noted for it written first.
void ShowFailure(const TextPair& step);

// Memory that runs short before the image work (for a path, a name with its
// suffix) ends the run in the box that says so; nothing is tried again,
// since a dialog the user answered must not come up a second time. Returns
// what `step` returns, false where the run ends here.
template <class Step>
bool WithoutShortage(const TextPair*& failed_step, const Step& step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    failed_step = &texts::kStepMemory;
    return false;
  }
}

// Shows the closing box by `show`, whose texts were made before the work. A
// run whose PNGs all stand whole (`made`) is a success even where the
// platform finds no memory for the box; a failure that cannot be shown
// throws std::bad_alloc on to the caller.
template <class Show>
void ShowClosingBox(bool made, const Show& show) {
  try {
    show();
  } catch (const std::bad_alloc&) {
    if (!made) throw;
  }
}
