#include "app/batch.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <new>
#include <utility>

#include "app/batch_names.h"
#include "app/convert_picture.h"
#include "app/picture.h"
#include "codecs/codecs.h"
#include "platform/platform.h"
#include "text/boxes.h"
#include "text/language.h"

namespace {

// Lines naming a failed picture in the closing box, at most.
constexpr std::size_t kMostFailureLines = 10;

// Everything the run needs once the image work begins is made before it,
// so that the work, the progress window's text and the closing box take no
// memory of the program's own: a shortage inside one picture ends that
// picture alone, in its step's line.
struct Batch {
  std::vector<Picture> pictures;      // a failed step set before the work
                                      // marks a picture that is not made
  std::vector<std::uint64_t> shares;  // of the bar: each picture's pixels
  Text folder;
  const TextPair* failed_step = nullptr;  // the run's own, before the work
  std::size_t made = 0;
  bool cancelled = false;
  Text progress_text;  // room for each picture's text
  Text closing_text;   // room for the closing box's
};

std::size_t Count(const Batch& batch) { return batch.pictures.size(); }

// Ends `picture` at `step`, the cause noted for it written with its name.
void Failed(Picture& picture, const TextPair* step) {
  picture.failed_step = step;
  TellCause(picture);
}

// How a picture whose image work or waiting PNG is done ends: the cause of
// its failure written with its name, or its PNG counted and offered again.
void Ended(Batch& batch, const Picture& picture) {
  if (picture.failed_step != nullptr) TellCause(picture);
  if (picture.made) {
    ++batch.made;
    platform_file_saved(picture.png_path);
  }
}

// The folder dialog, starting in the first picture's folder. False when the
// run ends here (a cancel, or a failure recorded as the failed step).
bool ChooseFolder(Batch& batch) {
  std::vector<Text> chosen =
      ChosenPaths(file_dialog_folder(Pick(texts::kFolderTitle),
                                     path_folder(batch.pictures[0].path)),
                  batch.failed_step);
  if (chosen.empty()) return false;
  batch.folder = std::move(chosen.front());
  return true;
}

// Every picture's name and PNG path, by the names rule, in the folder
// chosen: a character its disk refuses in a name is replaced, the disk asked
// once for each.
void NameOutputs(Batch& batch) {
  std::vector<Text> names;
  for (const Picture& picture : batch.pictures)
    names.push_back(path_name(picture.path));
  std::map<char16_t, bool> taken;
  const std::vector<Text> outputs =
      RoundPictureNames(names, [&](char16_t character) {
        const auto known = taken.find(character);
        if (known != taken.end()) return known->second;
        return taken[character] = file_folder_takes(batch.folder, character);
      });
  for (std::size_t i = 0; i < Count(batch); ++i) {
    Picture& picture = batch.pictures[i];
    picture.name = std::move(names[i]);
    picture.png_path = path_in_folder(batch.folder, outputs[i]);
  }
}

// Whether the existing file at `picture`'s PNG path is one of the pictures:
// its own, or another one's, which is still to be read.
bool OutputIsAPicture(const Batch& batch, const Picture& picture) {
  return std::any_of(
      batch.pictures.begin(), batch.pictures.end(),
      [&](const Picture& p) { return file_same(p.path, picture.png_path); });
}

// Marks the pictures that are not to be made (missing, an output name that
// cannot be used, or whose output is a picture) and gives the number of the
// others whose output exists. A name that holds no file is kept free: a file
// that appears there during the work is not replaced unasked.
std::uint64_t MarkPicturesAndCountOldFiles(Batch& batch) {
  std::uint64_t old_files = 0;
  for (Picture& picture : batch.pictures) {
    platform_forget_cause();
    if (const TextPair* absent = AbsentPictureFault(picture)) {
      Failed(picture, absent);
    } else if (const TextPair* fault = OutputNameFault(picture)) {
      Failed(picture, fault);
    } else if (!FileExists(picture.png_path)) {
      file_keep_name_free(picture.png_path);
    } else if (OutputIsAPicture(batch, picture)) {
      NoteOutputIsThePicture();
      Failed(picture, &texts::kStepSameFile);
    } else {
      ++old_files;
    }
  }
  return old_files;
}

// The text of `pattern`, in its form for one (`one`) where `first` is 1.
void AppendCountedText(const TextPair& pattern, const TextPair& one,
                       std::uint64_t first, std::uint64_t second, Text& out) {
  AppendBatchText(Pick(first == 1 ? one : pattern), first, second, out);
}

// The question for `old_files` files that the PNGs are to replace.
void AppendOverwriteQuestion(std::uint64_t old_files, Text& out) {
  AppendCountedText(texts::kBatchOverwrite, texts::kBatchOverwriteOne,
                    old_files, 0, out);
}

// One question for every old file; then whatever keeps one of them from
// being replaced is found before the work, and marks its picture. False when
// the user declined: nothing is changed.
bool ConfirmReplacingOldFiles(Batch& batch, std::uint64_t old_files) {
  if (old_files == 0) return true;
  Text question;
  AppendOverwriteQuestion(old_files, question);
  if (ConfirmBox(nullptr, question, Pick(texts::kRunTitle)) != 1) return false;
  for (Picture& picture : batch.pictures)
    if (picture.failed_step == nullptr && FileExists(picture.png_path) &&
        !file_replaceable(picture.png_path))
      Failed(picture, &texts::kStepDelete);
  return true;
}

// The room the closing box's text may need: its longest first line, the
// lines of the pictures not made and the line counting the others.
std::size_t ClosingTextRoom(const Batch& batch) {
  std::vector<std::size_t> lines;
  std::size_t longest_step = 0;
  for (const TextPair* step : texts::kSteps)
    longest_step = std::max(longest_step, Pick(*step).size());
  for (const Picture& picture : batch.pictures)
    lines.push_back(1 + picture.name.size() + 2 + longest_step);
  std::sort(lines.rbegin(), lines.rend());
  std::size_t room = std::max({Pick(texts::kBatchDone).size(),
                               Pick(texts::kBatchFailed).size(),
                               Pick(texts::kBatchStopped).size(),
                               Pick(texts::kBatchStoppedOne).size()}) +
                     2 * kNumberRoom;
  for (std::size_t i = 0; i < lines.size() && i < kMostFailureLines; ++i)
    room += lines[i];
  return room + 1 + Pick(texts::kBatchMore).size() + kNumberRoom;
}

// Each picture's share of the progress window's bar, its pixels, so that
// the bar moves with the work: none for a picture not to be made, the mean
// of the others for one whose size cannot be told before it is loaded.
void ShareTheBar(Batch& batch) {
  std::uint64_t known = 0;
  std::uint64_t measured = 0;
  for (const Picture& picture : batch.pictures) {
    const std::uint64_t pixels =
        picture.failed_step != nullptr ? 0 : picture_pixels(picture.path);
    batch.shares.push_back(pixels);
    known += pixels;
    if (pixels != 0) ++measured;
  }
  const std::uint64_t mean = measured == 0 ? 1 : known / measured;
  for (std::size_t i = 0; i < Count(batch); ++i)
    if (batch.pictures[i].failed_step == nullptr && batch.shares[i] == 0)
      batch.shares[i] = mean;
  platform_forget_cause();  // a file that cannot be read fails in its load
}

void TakeRoomForTexts(Batch& batch) {
  batch.progress_text.reserve(Pick(texts::kBatchProgress).size() +
                              2 * kNumberRoom);
  batch.closing_text.reserve(ClosingTextRoom(batch));
}

// Everything before the image work. Memory that runs short here ends the
// run in the box that says so, as in the single run. False when the run
// ends here.
bool PrepareBatch(Batch& batch, std::vector<Text>& pictures) {
  return WithoutShortage(batch.failed_step, [&] {
    for (Text& path : pictures) {
      batch.pictures.emplace_back();
      batch.pictures.back().path = std::move(path);
    }
    if (!ChooseFolder(batch)) return false;
    NameOutputs(batch);
    if (!ConfirmReplacingOldFiles(batch, MarkPicturesAndCountOldFiles(batch)))
      return false;
    ShareTheBar(batch);
    TakeRoomForTexts(batch);
    return true;
  });
}

// One picture's share of the batch's progress window: its work fills the
// part of the bar that belongs to it, from `start` on.
class PictureShare final : public WorkWatch {
 public:
  PictureShare(ProgressWindow& window, std::uint64_t start, std::uint64_t share,
               std::uint64_t whole)
      : window_(window), start_(start), share_(share), whole_(whole) {}

  // `done` of `total` rows of the picture's PNG: its share, below 2^32
  // pixels, times its rows, below 2^16, stays well within 64 bits.
  bool report(std::size_t done, std::size_t total) override {
    const std::uint64_t part = total == 0 ? share_ : share_ * done / total;
    return window_.report(start_ + part, whole_);
  }
  bool cancelled() const override { return window_.cancelled(); }

 private:
  ProgressWindow& window_;
  std::uint64_t start_;
  std::uint64_t share_;
  std::uint64_t whole_;
};

// The pictures one after another, each with every processor. A cancel
// stops at once: the PNG in work is discarded, those made stand.
void ConvertPictures(Batch& batch) {
  const std::uint64_t count = Count(batch);
  std::uint64_t whole = 0;
  for (const std::uint64_t share : batch.shares) whole += share;
  whole = std::max<std::uint64_t>(whole, 1);
  Text& text = batch.progress_text;
  AppendBatchText(Pick(texts::kBatchProgress), 1, count, text);
  ProgressWindow window(text);
  std::uint64_t start = 0;
  for (std::size_t i = 0; i < count; start += batch.shares[i++]) {
    Picture& picture = batch.pictures[i];
    if (!window.report(start, whole)) break;
    if (picture.failed_step != nullptr) continue;
    text.clear();
    AppendBatchText(Pick(texts::kBatchProgress), i + 1, count, text);
    progress_window_set_text(text);
    PictureShare share(window, start, batch.shares[i], whole);
    platform_forget_cause();
    ConvertPicture(picture, share);
    Ended(batch, picture);
  }
  batch.cancelled = window.cancelled();
}

// The PNGs made while a file appeared at their names, free at the question:
// one question for them all, once the progress window is gone. OK replaces
// those files as any old file; Cancel discards the PNGs and ends as a
// cancel in the progress window does, and so does a cancel during the work.
// Memory that runs short for the question ends those pictures at it.
void PlaceWaitingPictures(Batch& batch) {
  std::uint64_t waiting = 0;
  for (const Picture& picture : batch.pictures)
    if (picture.waiting) ++waiting;
  if (waiting == 0) return;
  bool agreed = false;
  try {
    Text question;
    AppendOverwriteQuestion(waiting, question);
    agreed = !batch.cancelled &&
             ConfirmBox(nullptr, question, Pick(texts::kRunTitle)) == 1;
    batch.cancelled = !agreed;
  } catch (const std::bad_alloc&) {
    for (Picture& picture : batch.pictures)
      if (picture.waiting) picture.failed_step = &texts::kStepMemory;
  }
  for (Picture& picture : batch.pictures) {
    if (!picture.waiting) continue;
    if (agreed) {
      platform_forget_cause();
      PlaceWaitingPng(picture);
      Ended(batch, picture);
    } else {
      picture.waiting.reset();
    }
  }
}

// The lines of the pictures that failed, at most kMostFailureLines, then
// the number of the others; `failed` pictures failed in all.
void AppendFailureLines(Batch& batch, std::uint64_t failed) {
  Text& text = batch.closing_text;
  std::uint64_t lines = 0;
  for (std::size_t i = 0; i < Count(batch) && lines < kMostFailureLines; ++i) {
    const Picture& picture = batch.pictures[i];
    if (picture.failed_step == nullptr) continue;
    ++lines;
    text += u'\n';
    text += picture.name;
    text += u": ";
    text += Pick(*picture.failed_step);
  }
  if (failed > lines) {
    text += u'\n';
    AppendBatchText(Pick(texts::kBatchMore), failed - lines, 0, text);
  }
}

// The pictures that failed: after a cancel those that failed before it (the
// one in work and those not begun have none).
std::uint64_t FailedPictures(const Batch& batch) {
  return static_cast<std::uint64_t>(
      std::count_if(batch.pictures.begin(), batch.pictures.end(),
                    [](const Picture& p) { return p.failed_step != nullptr; }));
}

// The closing box of the work, its text put into the room taken for it:
// how many were made after a cancel, "Done: N round pictures." when every
// one was made, else how many failed; the pictures that failed are named,
// and their box is an error box.
void ShowBatchBox(Batch& batch) {
  const std::uint64_t count = Count(batch);
  const std::uint64_t failed = FailedPictures(batch);
  Text& text = batch.closing_text;
  const Text& title = Pick(texts::kRunTitle);
  if (batch.cancelled)
    AppendCountedText(texts::kBatchStopped, texts::kBatchStoppedOne, batch.made,
                      count, text);
  else if (batch.made == count)
    AppendBatchText(Pick(texts::kBatchDone), count, 0, text);
  else
    AppendBatchText(Pick(texts::kBatchFailed), count - batch.made, count, text);
  AppendFailureLines(batch, failed);
  if (failed == 0)
    InfoBox(nullptr, text, title);
  else
    ErrorBox(nullptr, text, title);
}

}  // namespace

bool BatchRun(std::vector<Text> pictures) {
  Batch batch;
  if (!PrepareBatch(batch, pictures)) {
    if (batch.failed_step != nullptr) ShowFailure(*batch.failed_step);
    return false;
  }
  ConvertPictures(batch);
  PlaceWaitingPictures(batch);
  const bool all_made = batch.made == Count(batch);
  ShowClosingBox(all_made, [&] { ShowBatchBox(batch); });
  return all_made;
}
