// The run of several pictures: the program run as a process with scripted
// dialogs and boxes (several pictures in one answer of the open dialog, the
// folder dialog), checked by the boxes it showed and the files it left;
// and the names rule and the path calls it is built on, in this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "app/batch_names.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"
#include "tests/support/fixtures.h"
#include "tests/support/program_run.h"
#include "tests/support/run_program.h"
#include "tests/support/sanitizers.h"
#include "tests/support/shown_lines.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using shown::batch_confirm_box;
using shown::batch_done_box;
using shown::batch_error_box;
using shown::batch_stopped_box;
using shown::choice_line;
using shown::error_box;
using shown::folder_dialog;
using shown::open_dialog;

// --- The names rule and the paths --------------------------------------------

struct NamesCase {
  const char* name;
  std::vector<Text> pictures;
  std::vector<Text> round_pictures;
  Text refused = u"";  // by the disk; none asked where empty
};

void PrintTo(const NamesCase& c, std::ostream* out) { *out << c.name; }

class RoundPictureNamesRule : public testing::TestWithParam<NamesCase> {};

TEST_P(RoundPictureNamesRule, ReplaceTheLastExtensionAndNumberTheClashes) {
  const Text& refused = GetParam().refused;
  std::function<bool(char16_t)> takes;
  if (!refused.empty())
    takes = [&](char16_t character) {
      EXPECT_TRUE(MayBeRefused(character)) << int{character} << " was asked";
      return refused.find(character) == Text::npos;
    };
  EXPECT_EQ(RoundPictureNames(GetParam().pictures, takes),
            GetParam().round_pictures);
}

INSTANTIATE_TEST_SUITE_P(
    Names, RoundPictureNamesRule,
    testing::Values(
        NamesCase{
            "LastExtension",
            {u"IMG_0001.JPG", u"a.b.jpeg", u"photo", u"x.", u".jpg"},
            {u"IMG_0001.PNG", u"a.b.PNG", u"photo.PNG", u"x.PNG", u".jpg.PNG"}},
        NamesCase{
            "Clashes",
            {u"a.jpg", u"a.jpeg", u"A.JPG", u"a (2).jpg", u"b.jpg"},
            {u"a.PNG", u"a (2).PNG", u"A (3).PNG", u"a (2) (2).PNG", u"b.PNG"}},
        NamesCase{
            "ThePngItself", {u"c.PNG", u"c.png"}, {u"c.PNG", u"c (2).PNG"}},
        NamesCase{"Unicode",
                  {u"\u00e5ker.jpg", u"\u00c5KER.JPG"},
                  {u"\u00e5ker.PNG", u"\u00c5KER (2).PNG"}},
        // The characters the disk refuses become "_" before the clash
        // rule; the others it is not asked about, and those it takes stay.
        NamesCase{"RefusedCharacters",
                  {u"a:b.jpg", u"a_b.jpg", u"A?B.jpg", u"x\x01y|z.jpg",
                   u"\u00e5<\u00e4>.jpg"},
                  {u"a_b.PNG", u"a_b (2).PNG", u"A_B (3).PNG", u"x_y|z.PNG",
                   u"\u00e5_\u00e4_.PNG"},
                  u":?<>\x01"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BatchTexts, NumbersFillTheirPlaces) {
  Text out = u"<";
  AppendBatchText(u"%2 of %1, %1%%3", 0, 18446744073709551615u, out);
  EXPECT_EQ(out, u"<18446744073709551615 of 0, 0%%3");
}

TEST(Paths, FolderNameAndJoin) {
  EXPECT_EQ(path_folder(u"/home/u/a.jpg"), u"/home/u");
  EXPECT_EQ(path_folder(u"/a.jpg"), u"/");
  EXPECT_EQ(path_folder(u"a.jpg"), u"");
  EXPECT_EQ(path_name(u"/home/u/a.jpg"), u"a.jpg");
  EXPECT_EQ(path_name(u"a\\b.jpg"), u"a\\b.jpg");  // no separator on Linux
  EXPECT_EQ(path_in_folder(u"/home/u", u"a.PNG"), u"/home/u/a.PNG");
  EXPECT_EQ(path_in_folder(u"/", u"a.PNG"), u"/a.PNG");
}

// --- Runs of the program -----------------------------------------------------

// A photo of its own colours and size for each index, so that no two PNGs
// are alike.
std::vector<unsigned char> photo(int index) {
  return jpeg_of_colour(24 + index, 20 + 2 * index,
                        static_cast<unsigned char>(10 * index), 120,
                        static_cast<unsigned char>(250 - 9 * index));
}

std::string join_with_tabs(const std::vector<std::string>& parts) {
  std::string line;
  for (const std::string& part : parts)
    line += (line.empty() ? "" : "\t") + part;
  return line;
}

class Batch : public ProgramRun {
 protected:
  // The open dialog's answer choosing these files of the folder.
  std::string choose(const std::vector<std::string>& names) const {
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back(path(name));
    return "dialog " + join_with_tabs(paths);
  }
  // The PNG that a single run makes of `picture`, in a folder of its own.
  std::vector<unsigned char> single_run_png(const std::string& picture) {
    const fs::path single = dir.file(".single");
    fs::create_directory(single);
    ProgramOptions options = defaults;
    options.script = {"dialog " + path(picture),
                      "dialog " + (single / "out.PNG").string()};
    const ProgramResult result = run_program(options, single);
    EXPECT_EQ(result.shown.back(), shown::done_box()) << picture;
    std::vector<unsigned char> png = read_bytes(single / "out.PNG");
    fs::remove_all(single);
    return png;
  }
};

// Twenty pictures into their own folder: one is no picture, two give the
// same name, one is a JPEG named as its own round picture, and old files
// stand at three names. One question, the others made, each as its single
// run makes it, one box naming the two not made.
TEST_F(Batch, TwentyPicturesGiveOneQuestionTheirPngsAndOneBox) {
  std::vector<std::string> pictures;
  for (int i = 0; i < 16; ++i) {
    pictures.push_back("photo" + std::to_string(i) + ".jpg");
    write_bytes(dir.file(pictures.back()), photo(i));
  }
  const std::vector<unsigned char> broken = {'n', 'o', 't', ' ', 'a'};
  write_bytes(dir.file("broken.jpg"), broken);
  write_bytes(dir.file("same.jpg"), photo(16));
  write_bytes(dir.file("same.JPEG"), photo(17));
  write_bytes(dir.file("self.PNG"), photo(18));
  pictures.insert(pictures.begin() + 5, "broken.jpg");
  pictures.insert(pictures.begin() + 8, {"same.jpg", "same.JPEG"});
  pictures.push_back("self.PNG");
  ASSERT_EQ(pictures.size(), 20u);
  const std::vector<unsigned char> old = {'o', 'l', 'd'};
  for (const char* name : {"photo2.PNG", "photo9.PNG", "same (2).PNG"})
    write_bytes(dir.file(name), old);
  const std::vector<unsigned char> self = read_bytes(dir.file("self.PNG"));

  const ProgramResult result =
      run({choose(pictures), "folder " + dir.path().string(), "box 1"});
  EXPECT_EQ(result.shown,
            (std::vector<ShownLine>{
                open_dialog(), folder_dialog(dir.path().string()),
                batch_confirm_box(3),
                batch_error_box(
                    2, 20,
                    {"broken.jpg: Load image",
                     "self.PNG: The output file is the picture itself"})}));

  std::map<std::string, std::string> made;  // picture -> its round picture
  for (int i = 0; i < 16; ++i)
    made["photo" + std::to_string(i) + ".jpg"] =
        "photo" + std::to_string(i) + ".PNG";
  made["same.jpg"] = "same.PNG";
  made["same.JPEG"] = "same (2).PNG";
  std::vector<std::string> expected_files = pictures;
  for (const auto& [picture, png] : made) {
    expected_files.push_back(png);
    EXPECT_EQ(read_bytes(dir.file(png)), single_run_png(picture)) << png;
  }
  std::sort(expected_files.begin(), expected_files.end());
  EXPECT_EQ(files(), expected_files);
  EXPECT_EQ(read_bytes(dir.file("self.PNG")), self);
  EXPECT_EQ(read_bytes(dir.file("broken.jpg")), broken);
}

TEST_F(Batch, MoreThanTenFailuresAreCountedInTheLastLine) {
  std::vector<std::string> pictures;
  std::vector<std::string> lines;
  for (int i = 0; i < 12; ++i) {
    pictures.push_back("bad" + std::to_string(i) + ".jpg");
    write_bytes(dir.file(pictures.back()), {'b', 'a', 'd'});
    if (i < 10) lines.push_back(pictures.back() + ": Load image");
  }
  pictures.push_back("good.jpg");
  write_bytes(dir.file("good.jpg"), photo(3));
  lines.push_back("\u2026 and 2 more");
  const ProgramResult result =
      run({choose(pictures), "folder " + dir.path().string()});
  EXPECT_EQ(result.shown.back(), batch_error_box(12, 13, lines));
  EXPECT_TRUE(fs::exists(dir.file("good.PNG")));
}

struct LanguageCase {
  const char* name;
  std::vector<std::string> arguments;
  bool swedish;
  const char* load_step;
};

void PrintTo(const LanguageCase& c, std::ostream* out) { *out << c.name; }

class BatchLanguages : public Batch,
                       public testing::WithParamInterface<LanguageCase> {
 protected:
  ProgramResult run(std::vector<std::string> script) {
    return Batch::run(std::move(script), GetParam().arguments);
  }
  bool swedish() const { return GetParam().swedish; }
};

// The folder dialog, the question and the closing boxes in each language;
// the folder dialog starts in the first picture's folder.
TEST_P(BatchLanguages, SpeakTheRunsLanguage) {
  fs::create_directories(dir.file("in"));
  fs::create_directories(dir.file("out"));
  write_bytes(dir.file("in/a.jpg"), photo(1));
  write_bytes(dir.file("in/b.jpg"), photo(2));
  write_bytes(dir.file("out/a.PNG"), {'o', 'l', 'd'});
  const std::string in = dir.file("in").string();
  const std::string out = dir.file("out").string();
  const ShownLine open = open_dialog(swedish() ? "Bl\u00e4ddra" : "Browse");
  const ProgramResult done =
      run({choose({"in/a.jpg", "in/b.jpg"}), "folder " + out, "box 1"});
  EXPECT_EQ(done.shown,
            (std::vector<ShownLine>{open, folder_dialog(in, swedish()),
                                    batch_confirm_box(1, swedish()),
                                    batch_done_box(2, swedish())}));
  write_bytes(dir.file("in/c.jpg"), {'x'});
  const ProgramResult failed =
      run({choose({"in/c.jpg", "in/a.jpg"}), "folder " + out, "box 1"});
  EXPECT_EQ(
      failed.shown.back(),
      batch_error_box(1, 2, {std::string("c.jpg: ") + GetParam().load_step},
                      swedish()));
}

INSTANTIATE_TEST_SUITE_P(
    Languages, BatchLanguages,
    testing::Values(LanguageCase{"English", {}, false, "Load image"},
                    LanguageCase{"Swedish", {"/SWEDISH"}, true, "Ladda bild"}),
    [](const auto& info) { return std::string(info.param.name); });

// A cancelled folder dialog or question ends with no box and changes
// nothing; a failed folder dialog says so.
TEST_F(Batch, DialogsEndTheRunAsInTheSingleRun) {
  write_bytes(dir.file("a.jpg"), photo(1));
  write_bytes(dir.file("b.jpg"), photo(2));
  write_bytes(dir.file("a.PNG"), {'o', 'l', 'd'});
  const std::string folder = dir.path().string();
  const std::vector<std::string> before = files();
  EXPECT_EQ(run({choose({"a.jpg", "b.jpg"}), "folder"}).shown,
            (std::vector<ShownLine>{open_dialog(), folder_dialog(folder)}));
  EXPECT_EQ(run({choose({"a.jpg", "b.jpg"}), "folder fails"}).shown,
            (std::vector<ShownLine>{open_dialog(), folder_dialog(folder),
                                    error_box("The file dialog failed")}));
  EXPECT_EQ(
      run({choose({"a.jpg", "b.jpg"}), "folder " + folder, "box 2"}).shown,
      (std::vector<ShownLine>{open_dialog(), folder_dialog(folder),
                              batch_confirm_box(1)}));
  EXPECT_EQ(files(), before);
  EXPECT_EQ(read_bytes(dir.file("a.PNG")),
            (std::vector<unsigned char>{'o', 'l', 'd'}));
}

// A cancel at a point of the whole batch's bar: the PNGs made stand, the
// one in work is discarded and its old file keeps its bytes, the rest are
// not begun. In the middle of the third of five pictures; at the very
// start; at the whole, when the last picture's last rows are made.
struct CancelCase {
  const char* name;
  const char* fraction;
  int made;
  int texts;  // the progress window's new texts: the pictures begun after
              // the first
};

void PrintTo(const CancelCase& c, std::ostream* out) {
  *out << "cancel at " << c.fraction;
}

class BatchCancel : public Batch,
                    public testing::WithParamInterface<CancelCase> {};

TEST_P(BatchCancel, KeepsThoseMadeAndStops) {
  defaults.environment = {"RONDELO_PROGRESS_DELAY_MS=0"};
  std::vector<std::string> pictures;
  for (int i = 0; i < 5; ++i) {
    pictures.push_back("p" + std::to_string(i) + ".jpg");
    write_bytes(
        dir.file(pictures.back()),
        jpeg_of_colour(600, 400, 40, 90, static_cast<unsigned char>(i)));
  }
  const int made = GetParam().made;
  const std::vector<unsigned char> old = {'o', 'l', 'd'};
  const std::string in_work = "p" + std::to_string(made) + ".PNG";
  write_bytes(dir.file(in_work), old);
  const ProgramResult result =
      run({choose(pictures), "folder " + dir.path().string(), "box 1",
           std::string("progress cancel ") + GetParam().fraction});
  EXPECT_EQ(result.shown.back(), batch_stopped_box(made, 5));
  int texts = 0;
  for (const ShownLine& line : result.log)
    if (line.kind == "progress-text") ++texts;
  EXPECT_EQ(texts, GetParam().texts);
  std::vector<std::string> expected = pictures;
  for (int i = 0; i < made; ++i)
    expected.push_back("p" + std::to_string(i) + ".PNG");
  expected.push_back(in_work);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files(), expected);
  EXPECT_EQ(read_bytes(dir.file(in_work)), old);
}

INSTANTIATE_TEST_SUITE_P(Points, BatchCancel,
                         testing::Values(CancelCase{"InTheThird", "0.5", 2, 2},
                                         CancelCase{"AtTheStart", "0", 0, 0},
                                         CancelCase{"AtTheWhole", "1", 4, 4}),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// A file that appears at a name free at the question, while the batch is
// at work: that name is not replaced unasked. One question comes after the
// work; OK replaces the file, Cancel keeps it and ends as a cancel does.
TEST_F(Batch, AFileThatAppearsDuringTheWorkBringsTheQuestionThen) {
  std::vector<std::string> pictures;
  for (int i = 0; i < 3; ++i) {
    pictures.push_back("p" + std::to_string(i) + ".jpg");
    write_bytes(
        dir.file(pictures.back()),
        jpeg_of_colour(600, 400, 40, 90, static_cast<unsigned char>(i)));
  }
  const std::vector<unsigned char> other = {'O', 'T', 'H', 'E', 'R'};
  for (const bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "OK" : "Cancel");
    for (int i = 0; i < 3; ++i)
      fs::remove(dir.file("p" + std::to_string(i) + ".PNG"));
    const ProgramResult result = run(
        {choose(pictures), "folder " + dir.path().string(),
         "progress write 0.5 " + path("p1.PNG"), replace ? "box 1" : "box 2"});
    EXPECT_EQ(result.shown,
              (std::vector<ShownLine>{
                  open_dialog(), folder_dialog(dir.path().string()),
                  batch_confirm_box(1),
                  replace ? batch_done_box(3) : batch_stopped_box(2, 3)}));
    std::vector<std::string> expected = pictures;
    for (const char* png : {"p0.PNG", "p1.PNG", "p2.PNG"})
      expected.push_back(png);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files(), expected);
    if (replace)
      EXPECT_EQ(read_bytes(dir.file("p1.PNG")), single_run_png("p1.jpg"));
    else
      EXPECT_EQ(read_bytes(dir.file("p1.PNG")), other);
  }
}

// The progress window: one for the whole batch, its text naming the picture
// in work, its bar rising over the whole batch, each picture's share its
// pixels: each picture begins where the pixels of those before it end.
TEST_F(Batch, OneProgressWindowFollowsTheWholeBatch) {
  defaults.environment = {"RONDELO_PROGRESS_DELAY_MS=0"};
  write_bytes(dir.file("a.jpg"), jpeg_of_colour(40, 30, 1, 2, 3));
  write_bytes(dir.file("b.jpg"), jpeg_of_colour(400, 300, 4, 5, 6));
  write_bytes(dir.file("c.jpg"), jpeg_of_colour(80, 60, 7, 8, 9));
  const ProgramResult result = run(
      {choose({"a.jpg", "b.jpg", "c.jpg"}), "folder " + dir.path().string()});
  std::vector<std::string> texts;
  std::vector<unsigned long> starts;  // where the bar stood at each text
  unsigned long last = 0;
  for (const ShownLine& line : result.log) {
    if (line.kind == "progress" || line.kind == "progress-text") {
      texts.push_back(line.text);
      starts.push_back(last);
    }
    unsigned long done = 0, total = 0;
    if (line.kind == "progress-step") {
      ASSERT_EQ(std::sscanf(line.text.c_str(), "%lu/%lu", &done, &total), 2);
      EXPECT_GE(done, last);
      EXPECT_EQ(total, 1200u + 120000u + 4800u);
      last = done;
    }
  }
  EXPECT_EQ(texts,
            (std::vector<std::string>{"Making round picture 1 of 3\u2026",
                                      "Making round picture 2 of 3\u2026",
                                      "Making round picture 3 of 3\u2026"}));
  EXPECT_EQ(starts, (std::vector<unsigned long>{0, 1200, 121200}));
  EXPECT_EQ(last, 126000u);
  EXPECT_EQ(result.shown.back(), batch_done_box(3));
}

// Four small pictures and a large one: half the bar lies inside the large
// one, where the cancel stops; the small ones are made.
TEST_F(Batch, ACancelAtHalfTheBarStopsAtHalfThePixels) {
  defaults.environment = {"RONDELO_PROGRESS_DELAY_MS=0"};
  std::vector<std::string> pictures;
  for (int i = 0; i < 4; ++i) {
    pictures.push_back("small" + std::to_string(i) + ".jpg");
    write_bytes(dir.file(pictures.back()),
                jpeg_of_colour(40, 30, 9, 9, static_cast<unsigned char>(i)));
  }
  pictures.push_back("large.jpg");
  write_bytes(dir.file("large.jpg"), jpeg_of_colour(600, 400, 1, 2, 3));
  const ProgramResult result =
      run({choose(pictures), "folder " + dir.path().string(),
           "progress cancel 0.5"});
  EXPECT_EQ(result.shown.back(), batch_stopped_box(4, 5));
  EXPECT_FALSE(fs::exists(dir.file("large.PNG")));
  EXPECT_TRUE(fs::exists(dir.file("small3.PNG")));
}

// The stopped box names the pictures that had failed before the cancel, as
// the error box does, and speaks of one made in the singular: a picture
// that is no picture, one gone before the work; the one in work and those
// not begun are not named.
TEST_F(Batch, TheStoppedBoxNamesThePicturesThatHadFailed) {
  defaults.environment = {"RONDELO_PROGRESS_DELAY_MS=0"};
  write_bytes(dir.file("a.jpg"), jpeg_of_colour(200, 100, 1, 2, 3));
  write_bytes(dir.file("broken.jpg"), {'n', 'o'});
  write_bytes(dir.file("c.jpg"), jpeg_of_colour(200, 100, 4, 5, 6));
  write_bytes(dir.file("d.jpg"), jpeg_of_colour(200, 100, 7, 8, 9));
  // Shares a, broken (the mean), c, d: the cancel falls inside c.
  const ProgramResult result =
      run({choose({"a.jpg", "broken.jpg", "c.jpg", "gone.jpg", "d.jpg"}),
           "folder " + dir.path().string(), "progress cancel 0.6"});
  EXPECT_EQ(result.shown.back(),
            batch_stopped_box(1, 5, false,
                              {"broken.jpg: Load image",
                               "gone.jpg: The file does not exist"}));
  EXPECT_TRUE(fs::exists(dir.file("a.PNG")));
  EXPECT_FALSE(fs::exists(dir.file("c.PNG")));
}

// Memory that cannot be had inside one picture ends that picture alone, at
// its step; the others are made. A 400 x 300 picture asks for blocks that
// the smaller ones never do (see fault_test.cpp).
// The preloaded allocator fails the first allocation made within the
// functions named (after one made within `after`, when given), which says
// what it is for: it falls in the first picture, and the others are made.
struct ShortageCase {
  const char* name;
  const char* within;
  const char* after;
  const char* step;
};

void PrintTo(const ShortageCase& c, std::ostream* out) { *out << c.name; }

class BatchShortage : public Batch,
                      public testing::WithParamInterface<ShortageCase> {};

TEST_P(BatchShortage, EndsOnePictureAtItsStep) {
  if (kSanitized)
    GTEST_SKIP() << "a preloaded allocator cannot come before the "
                    "sanitizer's own";
  write_bytes(dir.file("large.jpg"), jpeg_of_colour(400, 300, 9, 99, 199));
  write_bytes(dir.file("b.jpg"), photo(1));
  write_bytes(dir.file("c.jpg"), photo(2));
  defaults.environment = {
      std::string("LD_PRELOAD=") + RONDELO_ALLOC_FAULT_LIBRARY,
      std::string("RONDELO_FAIL_ALLOCATION_WITHIN=") + GetParam().within};
  if (*GetParam().after != '\0')
    defaults.environment.push_back(
        std::string("RONDELO_FAIL_ALLOCATION_AFTER=") + GetParam().after);
  const ProgramResult result = run({choose({"large.jpg", "b.jpg", "c.jpg"}),
                                    "folder " + dir.path().string()});
  EXPECT_EQ(
      result.shown.back(),
      batch_error_box(1, 3, {std::string("large.jpg: ") + GetParam().step}));
  EXPECT_EQ(files(), (std::vector<std::string>{"b.PNG", "b.jpg", "c.PNG",
                                               "c.jpg", "large.jpg"}));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, BatchShortage,
    testing::Values(
        ShortageCase{"PictureRows", "image_load,jpeg_rows", "", "Load image"},
        ShortageCase{"EnlargementTable", "image_resize,make_weight_table", "",
                     "Upsample"},
        ShortageCase{"ResultImage", "image_create", "", "Create image"},
        ShortageCase{"ReductionTable", "image_resize,make_weight_table",
                     "image_create", "Downsample"}),
    [](const auto& info) { return std::string(info.param.name); });

// A round picture whose name is another picture of the batch would destroy
// that picture before it is read: it is not made.
TEST_F(Batch, AnOutputThatIsAnotherPictureIsNotMade) {
  write_bytes(dir.file("x.jpg"), photo(1));
  write_bytes(dir.file("x.PNG"), photo(2));
  const std::vector<unsigned char> second = read_bytes(dir.file("x.PNG"));
  const ProgramResult result =
      run({choose({"x.jpg", "x.PNG"}), "folder " + dir.path().string()});
  EXPECT_EQ(
      result.shown.back(),
      batch_error_box(1, 2, {"x.jpg: The output file is the picture itself"}));
  EXPECT_EQ(read_bytes(dir.file("x.PNG")), second);
  EXPECT_TRUE(fs::exists(dir.file("x (2).PNG")));
}

// One picture chosen is today's run: the save dialog, not the folder dialog.
TEST_F(Batch, OnePictureChosenIsTheSingleRun) {
  write_bytes(dir.file("a.jpg"), photo(1));
  const ProgramResult result = run({choose({"a.jpg"}), "dialog " + path("x")});
  EXPECT_EQ(result.shown,
            (std::vector<ShownLine>{open_dialog(), shown::save_dialog(),
                                    shown::done_box()}));
}

// A picture that went missing after the open dialog is named with the
// single run's words; one whose name is taken by a folder fails in the save.
TEST_F(Batch, MissingPicturesAndFoldersAtANameAreLinesOfTheBox) {
  write_bytes(dir.file("a.jpg"), photo(1));
  write_bytes(dir.file("b.jpg"), photo(2));
  fs::create_directory(dir.file("b.PNG"));
  const ProgramResult result = run({choose({"gone.jpg", "a.jpg", "b.jpg"}),
                                    "folder " + dir.path().string()});
  EXPECT_EQ(
      result.shown.back(),
      batch_error_box(
          2, 3, {"gone.jpg: The file does not exist", "b.jpg: Save image"}));
  EXPECT_TRUE(fs::exists(dir.file("a.PNG")));
}

// Each picture that fails writes its cause on stderr, named as in the box:
// libjpeg's message for a table it meets only as decoding ends, the reason
// no reader took a file, a folder at a name, and first, as it is found
// before the work, a picture that is gone. The pictures made say nothing.
TEST_F(Batch, EachFailedPictureWritesItsCauseWithItsName) {
  std::vector<unsigned char> broken = photo(1);
  std::vector<unsigned char> table = {0xFF, 0xDB, 0x00, 0x43, 0x0F};
  table.resize(table.size() + 64, 1);
  broken.insert(broken.end() - 2, table.begin(), table.end());
  write_bytes(dir.file("a.jpg"), photo(2));
  write_bytes(dir.file("b.jpg"), broken);
  write_bytes(dir.file("c.jpg"), {'t', 'e', 'x', 't'});
  write_bytes(dir.file("d.jpg"), photo(3));
  fs::create_directory(dir.file("d.PNG"));
  const ProgramResult result =
      run({choose({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "gone.jpg"}),
           "folder " + dir.path().string()});
  EXPECT_EQ(result.shown.back(),
            batch_error_box(
                4, 5,
                {"b.jpg: Load image", "c.jpg: Load image", "d.jpg: Save image",
                 "gone.jpg: The file does not exist"}));
  EXPECT_EQ(result.error_output,
            "rondelo: gone.jpg: The file does not exist: stat 'gone.jpg': No "
            "such file or directory\n"
            "rondelo: b.jpg: Load image: Bogus DQT index 15\n"
            "rondelo: c.jpg: Load image: no reader takes the file: it is not "
            "a picture this program reads\n"
            "rondelo: d.jpg: Save image: a folder stands at the name\n");
  EXPECT_TRUE(fs::exists(dir.file("a.PNG")));
}

// --- Pictures handed over from several folders -------------------------------

// Pictures handed over on the command line from three folders: the open
// dialog shows the first one's folder with its pictures selected (the
// script's answer, in the dialog's own order), its check box names the
// others. Return takes them all in the order handed over, so that " (2)"
// goes to the later of two names; with the box off the folder's alone.
class HandedOver : public Batch {
 protected:
  void SetUp() override {
    for (const char* folder : {"a", "b", "c"})
      fs::create_directory(dir.file(folder));
    for (std::size_t i = 0; i < handed.size(); ++i)
      write_bytes(dir.file(handed[i]), photo(static_cast<int>(i)));
    fs::create_directory(dir.file("out"));
  }
  std::vector<std::string> arguments() const {
    std::vector<std::string> paths;
    for (const std::string& picture : handed) paths.push_back(path(picture));
    return paths;
  }
  std::string out() const { return path("out"); }
  // The PNGs in the output folder and the pictures they were made of.
  void expect_made(const std::map<std::string, std::string>& made) {
    std::vector<std::string> names;
    for (const auto& [png, picture] : made) {
      names.push_back(png);
      EXPECT_EQ(read_bytes(dir.file("out/" + png)), single_run_png(picture))
          << png;
    }
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir.file("out")))
      found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, names);
  }

  const std::vector<std::string> handed = {
      "a/p0.jpg", "b/IMG_5.jpg", "a/p1.jpg", "c/IMG_5.JPEG", "b/p2.jpg"};
};

TEST_F(HandedOver, EveryPictureOfEveryFolderIsMadeInTheOrderHandedOver) {
  const ProgramResult result =
      run({choose({"a/p1.jpg", "a/p0.jpg"}), "folder " + out()}, arguments());
  EXPECT_EQ(result.shown, (std::vector<ShownLine>{open_dialog(), choice_line(3),
                                                  folder_dialog(path("a")),
                                                  batch_done_box(5)}));
  expect_made({{"p0.PNG", "a/p0.jpg"},
               {"p1.PNG", "a/p1.jpg"},
               {"p2.PNG", "b/p2.jpg"},
               {"IMG_5.PNG", "b/IMG_5.jpg"},
               {"IMG_5 (2).PNG", "c/IMG_5.JPEG"}});
}

TEST_F(HandedOver, TheBoxTurnedOffLeavesTheOthersOut) {
  const ProgramResult result =
      run({choose({"a/p1.jpg", "a/p0.jpg"}), "choice off", "folder " + out()},
          arguments());
  EXPECT_EQ(result.shown, (std::vector<ShownLine>{open_dialog(), choice_line(3),
                                                  folder_dialog(path("a")),
                                                  batch_done_box(2)}));
  expect_made({{"p0.PNG", "a/p0.jpg"}, {"p1.PNG", "a/p1.jpg"}});
}

// Open with nothing selected takes the box's pictures alone, and one handed
// over while the dialog is up joins them, its text following the number.
TEST_F(HandedOver, NothingSelectedTakesTheBoxsPicturesAndThoseThatArrive) {
  std::vector<std::string> given = arguments();
  given.push_back("/SWEDISH");
  write_bytes(dir.file("c/late.jpg"), photo(9));
  const ProgramResult result =
      run({"dialog nothing selected", "arrive " + path("c/late.jpg"),
           "folder " + out()},
          given);
  EXPECT_EQ(result.shown,
            (std::vector<ShownLine>{open_dialog("Bl\u00e4ddra"),
                                    choice_line(3, true), choice_line(4, true),
                                    folder_dialog(path("b"), true),
                                    shown::batch_done_box(4, true)}));
  expect_made({{"IMG_5.PNG", "b/IMG_5.jpg"},
               {"IMG_5 (2).PNG", "c/IMG_5.JPEG"},
               {"p2.PNG", "b/p2.jpg"},
               {"late.PNG", "c/late.jpg"}});
}

// The order rule: pictures handed over keep the order they came in, the
// dialog's own order notwithstanding; a selection that holds a picture the
// user chose in the dialog keeps the dialog's order. One other picture has
// the box's text for one.
TEST_F(Batch, TheOrderHandedOverDecidesWhoGetsTheNumber) {
  write_bytes(dir.file("IMG_5.jpg"), photo(1));
  write_bytes(dir.file("IMG_5.JPEG"), photo(2));
  write_bytes(dir.file("chosen.jpg"), photo(3));
  fs::create_directory(dir.file("other"));
  write_bytes(dir.file("other/IMG_5.jpg"), photo(4));
  fs::create_directory(dir.file("out"));
  const std::vector<std::string> given = {path("IMG_5.jpg"),
                                          path("IMG_5.JPEG")};
  // The dialog lists .JPEG before .jpg; the .jpg came first.
  run({choose({"IMG_5.JPEG", "IMG_5.jpg"}), "folder " + path("out")}, given);
  EXPECT_EQ(read_bytes(dir.file("out/IMG_5.PNG")), single_run_png("IMG_5.jpg"));
  EXPECT_EQ(read_bytes(dir.file("out/IMG_5 (2).PNG")),
            single_run_png("IMG_5.JPEG"));
  fs::remove_all(dir.file("out"));
  fs::create_directory(dir.file("out"));
  const ProgramResult chosen =
      run({choose({"chosen.jpg", "IMG_5.JPEG"}), "folder " + path("out")},
          {path("IMG_5.jpg"), path("other/IMG_5.jpg")});
  EXPECT_EQ(chosen.shown[1], choice_line(1));
  EXPECT_EQ(read_bytes(dir.file("out/chosen.PNG")),
            single_run_png("chosen.jpg"));
  EXPECT_EQ(read_bytes(dir.file("out/IMG_5.PNG")),
            single_run_png("IMG_5.JPEG"));
  EXPECT_EQ(read_bytes(dir.file("out/IMG_5 (2).PNG")),
            single_run_png("other/IMG_5.jpg"));
}

}  // namespace
