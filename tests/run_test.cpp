// The conversion run end to end: the program run as a process with scripted
// dialogs and boxes, checked by the boxes it showed, the files it left and
// its exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>

#include "tests/support/fixtures.h"
#include "tests/support/oracle.h"
#include "tests/support/program_run.h"
#include "tests/support/run_program.h"
#include "tests/support/sanitizers.h"
#include "tests/support/shown_lines.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A flat-coloured photo of w x h as a baseline JPEG.
void write_photo(const fs::path& path, int width, int height) {
  // The three numbers are red, green and blue; expect_round_cut_out looks for the same 200, 100,
  // 50 in the middle of the result.
  write_bytes(path, jpeg_of_colour(width, height, 200, 100, 50));
}

using shown::confirm_box;
using shown::done_box;
using shown::error_box;
using shown::open_dialog;
using shown::save_dialog;

// Adds nothing to ProgramRun; it gives the plain tests their own suite name and the parameterised
// fixtures below a common base.
class Run : public ProgramRun {};

// --- Success ----------------------------------------------------------------

void expect_round_cut_out(const fs::path& png_path, int width, int height) {
  // ASSERT in a void helper leaves only the helper, so a missing or unreadable PNG ends these
  // checks while the calling test runs on, already marked as failed.
  const std::optional<DecodedPng> png = read_png(png_path);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->width, width);
  EXPECT_EQ(png->height, height);
  // In the PNG format colour type 6 is truecolour with alpha, so with 8 bits per sample each pixel
  // is four bytes R, G, B, A.
  EXPECT_EQ(png->color_type, 6);
  EXPECT_EQ(png->bit_depth, 8);
  const auto at = [&](int x, int y) { return png->rgba(x, y); };
  const auto centre = at(width / 2, height / 2);
  // The centre lies well inside the circle, so its alpha must be full; the colours get a tolerance
  // of 4 because the photo went through lossy JPEG coding.
  EXPECT_EQ(centre[3], 255);
  EXPECT_NEAR(centre[0], 200, 4);
  EXPECT_NEAR(centre[1], 100, 4);
  EXPECT_NEAR(centre[2], 50, 4);
  // The corners lie outside the circle for every size used here. Only their alpha is checked,
  // since the colour under a fully transparent pixel does not show.
  for (auto [x, y] : {std::pair{0, 0},
                      {width - 1, 0},
                      {0, height - 1},
                      {width - 1, height - 1}})
    EXPECT_EQ(at(x, y)[3], 0) << x << "," << y;
}

// One way of choosing the language: the command line and LANG that go in, and whether Swedish
// texts must come out. The name becomes part of the test's name, so it may hold only letters,
// digits and underscores.
struct LanguageCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string lang;
  bool swedish;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the same namespace
// as the type it prints.
void PrintTo(const LanguageCase& c, std::ostream* out) {
  *out << "LANG " << c.lang;
  for (const std::string& argument : c.arguments) *out << " " << argument;
}

// Every run of these tests is in the case's language: the dialogs' titles,
// the boxes and the steps they name.
class RunLanguages : public Run,
                     public testing::WithParamInterface<LanguageCase> {
 protected:
  // Has to be set before the first run, as the program's language may come from LANG alone.
  void SetUp() override { defaults.lang = GetParam().lang; }
  // Hides the base class's run so that no test can forget the case's arguments. The Run:: prefix
  // is needed, because an unqualified call would look up this one-parameter function again.
  ProgramResult run(std::vector<std::string> script) {
    return Run::run(std::move(script), GetParam().arguments);
  }
  bool swedish() const { return GetParam().swedish; }
  // The title is written with the single code point U+00E4; a decomposed a plus combining dots
  // would be a different string and not compare equal.
  ShownLine open() const {
    return open_dialog(swedish() ? "Bl\u00e4ddra" : "Browse");
  }
  ShownLine save() const {
    return save_dialog(swedish() ? "Spara som" : "Save as");
  }
  // Takes the step in both languages and picks one; the flag goes on to error_box as well, so the
  // rest of the box is expected in the same language.
  ShownLine error(const char* swedish_step, const char* english_step) const {
    return error_box(swedish() ? swedish_step : english_step, swedish());
  }
};

TEST_P(RunLanguages, WritesTheRoundCutOutAndSaysDone) {
  // The sides differ so that a swap of width and height anywhere on the way would show in the size
  // of the PNG.
  write_photo(dir.file("photo.jpg"), 64, 48);
  const ProgramResult result =
      run({"dialog " + path("photo.jpg"), "dialog " + path("round")});
  EXPECT_EQ(result.shown,
            (std::vector<ShownLine>{open(), save(), done_box(swedish())}));
  // The save dialog was answered with "round", without a suffix, so the file to look for carries
  // the added upper-case .PNG.
  expect_round_cut_out(dir.file("round.PNG"), 64, 48);
}

// The whole dialogue: the question and the answer too, with precomposed
// letters.
TEST_P(RunLanguages, AsksBeforeReplacingAnOldFile) {
  write_photo(dir.file("photo.jpg"), 32, 32);
  write_bytes(dir.file("out.png"), {'o', 'l', 'd'});
  // Script entries answer in the order in which dialogs and boxes come up; "box 1" accepts the
  // replacement, where "box 2" would decline it.
  const ProgramResult result = run(
      {"dialog " + path("photo.jpg"), "dialog " + path("out.png"), "box 1"});
  EXPECT_EQ(result.shown,
            (std::vector<ShownLine>{open(), save(), confirm_box(swedish()),
                                    done_box(swedish())}));
  expect_round_cut_out(dir.file("out.png"), 32, 32);
}

TEST_P(RunLanguages, RefusesThePictureItselfAsOutput) {
  write_photo(dir.file("a.png"), 32, 32);
  // The typed "b" becomes b.PNG, a second name for the same file. Comparing path names would not
  // notice that, so the case needs a check of file identity.
  fs::create_hard_link(dir.file("a.png"), dir.file("b.PNG"));
  const ProgramResult result =
      run({"dialog " + path("a.png"), "dialog " + path("b"), "box 1"});
  // No question is expected although b.PNG exists: the refusal comes before it, and the scripted
  // "box 1" stays unused.
  EXPECT_EQ(result.shown, (std::vector<ShownLine>{
                              open(), save(),
                              error("Utdatafilen \u00e4r bilden sj\u00e4lv",
                                    "The output file is the picture itself")}));
  EXPECT_TRUE(fs::exists(dir.file("a.png")));
}

// A dialog that fails says so in a box, where a cancel ends quietly; after
// a failed open dialog no save dialog comes.
TEST_P(RunLanguages, SayThatADialogFailedNeverEndingAsACancel) {
  write_photo(dir.file("photo.jpg"), 32, 32);
  const ShownLine failed =
      error("Fildialogen misslyckades", "The file dialog failed");
  // "dialog fails" stands for an error of the dialog, while a bare "dialog" is a cancel and brings
  // no box.
  EXPECT_EQ(run({"dialog fails"}).shown,
            (std::vector<ShownLine>{open(), failed}));
  EXPECT_EQ(run({"dialog " + path("photo.jpg"), "dialog fails"}).shown,
            (std::vector<ShownLine>{open(), save(), failed}));
  // Both runs share the folder, so this one check at the end shows that neither of them left a
  // file behind.
  EXPECT_EQ(files(), std::vector<std::string>{"photo.jpg"});
}

// The switches beat the locale in both directions and their case does not matter: /swedish wins
// over C, /ENGLISH over sv_SE. The language code alone does not decide, since sv_FI gives English
// texts.
INSTANTIATE_TEST_SUITE_P(
    Languages, RunLanguages,
    testing::Values(LanguageCase{"English", {}, "en_US.UTF-8", false},
                    LanguageCase{"SwedishLocale", {}, "sv_SE.UTF-8", true},
                    LanguageCase{"SwedishSwitch", {"/swedish"}, "C", true},
                    LanguageCase{"EnglishSwitch", {"/ENGLISH"}, "sv_SE", false},
                    LanguageCase{"FinlandSwedish", {}, "sv_FI.UTF-8", false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Cancels and the overwrite question ------------------------------------

TEST_F(Run, CancelInTheOpenDialogEndsQuietly) {
  // A "dialog" entry without a path is the user's cancel.
  const ProgramResult result = run({"dialog"});
  EXPECT_EQ(result.shown, std::vector<ShownLine>{open_dialog()});
  EXPECT_TRUE(files().empty());
}

TEST_F(Run, CancelInTheSaveDialogEndsQuietly) {
  write_photo(dir.file("photo.jpg"), 32, 32);
  const ProgramResult result = run({"dialog " + path("photo.jpg"), "dialog"});
  EXPECT_EQ(result.shown,
            (std::vector<ShownLine>{open_dialog(), save_dialog()}));
  // The photo is the only file left, so nothing is created in the folder before an output name is
  // known.
  EXPECT_EQ(files(), std::vector<std::string>{"photo.jpg"});
}

TEST_F(Run, DecliningTheOverwriteLeavesTheOldFileUntouched) {
  write_photo(dir.file("photo.jpg"), 32, 32);
  // The zero byte in the middle makes this binary content, which the comparison below checks over
  // its full length.
  const std::vector<unsigned char> old = {'o', 'l', 'd', 0, 1, 2};
  write_bytes(dir.file("out.png"), old);
  const ProgramResult result = run(
      {"dialog " + path("photo.jpg"), "dialog " + path("out.png"), "box 2"});
  // The list ends with the question: after a declined overwrite neither a done box nor an error
  // box may follow.
  EXPECT_EQ(result.shown, (std::vector<ShownLine>{open_dialog(), save_dialog(),
                                                  confirm_box()}));
  EXPECT_EQ(read_bytes(dir.file("out.png")), old);
}

TEST_F(Run, AcceptedOverwriteReplacesEvenAReadOnlyFile) {
  write_photo(dir.file("photo.jpg"), 32, 32);
  write_bytes(dir.file("out.PNG"), {'o', 'l', 'd'});
  // Without write permission an ordinary user cannot open the old file for writing, but on POSIX
  // systems removing or renaming it depends on the folder's permissions. For root the mode makes
  // no difference.
  fs::permissions(dir.file("out.PNG"), fs::perms::owner_read);
  // "out" exists only once the suffix is added: the question comes all the
  // same.
  const ProgramResult result =
      run({"dialog " + path("photo.jpg"), "dialog " + path("out"), "box 1"});
  EXPECT_EQ(result.shown, (std::vector<ShownLine>{open_dialog(), save_dialog(),
                                                  confirm_box(), done_box()}));
  expect_round_cut_out(dir.file("out.PNG"), 32, 32);
}

TEST_F(Run, AnUndeletableOldFileGivesDeleteFile) {
  // Setting the immutable flag takes root's rights, and ordinary permissions would not stop root
  // from deleting the file, so neither kind of user can do without this flag.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make an immutable file";
  write_photo(dir.file("photo.jpg"), 32, 32);
  write_bytes(dir.file("out.PNG"), {'o', 'l', 'd'});
  const std::string target = path("out.PNG");
  // A non-zero status means the flag could not be set; the old file would then be deletable and
  // the expected error would not come, so the test is skipped instead of failing.
  if (std::system(("chattr +i '" + target + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "the file system of " << dir.path()
                 << " does not support immutable files";
  const ProgramResult result =
      run({"dialog " + path("photo.jpg"), "dialog " + target, "box 1"});
  // The flag is cleared right after the run and before any check, because an immutable file could
  // not be deleted when the folder is cleaned up.
  std::system(("chattr -i '" + target + "'").c_str());
  EXPECT_EQ(result.shown,
            (std::vector<ShownLine>{open_dialog(), save_dialog(), confirm_box(),
                                    error_box("Delete file")}));
  // The step that fails is the deletion itself, so the old bytes must still be there.
  EXPECT_EQ(read_bytes(dir.file("out.PNG")),
            (std::vector<unsigned char>{'o', 'l', 'd'}));
}

// After "OK" the old file is only replaced by a whole new PNG: a step that
// fails leaves its bytes (the disk, the folder and memory: fault_test.cpp).
TEST_F(Run, AFailureAfterTheQuestionLeavesTheOldFile) {
  // The name promises a picture but the content is plain text, so loading fails, and it does so
  // only after the overwrite question has been accepted.
  write_bytes(dir.file("text.jpg"), {'t', 'e', 'x', 't'});
  const std::vector<unsigned char> old = {'o', 'l', 'd'};
  write_bytes(dir.file("out.png"), old);
  const ProgramResult result =
      run({"dialog " + path("text.jpg"), "dialog " + path("out.png"), "box 1"});
  EXPECT_EQ(result.shown,
            (std::vector<ShownLine>{open_dialog(), save_dialog(), confirm_box(),
                                    error_box("Load image")}));
  EXPECT_EQ(read_bytes(dir.file("out.png")), old);
  // The full listing also rules out a partly written or temporary file left beside the two
  // originals.
  EXPECT_EQ(files(), (std::vector<std::string>{"out.png", "text.jpg"}));
}

TEST_F(Run, ThePictureItselfAsOutputIsRefusedAndKept) {
  // A picture whose name ends in .PNG, typed into the open dialog, chosen
  // again as the output (the suffix is added to the name typed).
  write_photo(dir.file("photo.PNG"), 32, 32);
  // Kept in memory because the run is given the very path it reads from as its output; the bytes
  // are compared afterwards, not just the file's existence.
  const std::vector<unsigned char> photo = read_bytes(dir.file("photo.PNG"));
  const ProgramResult result =
      run({"dialog " + path("photo.PNG"), "dialog " + path("photo"), "box 1"});
  EXPECT_EQ(result.shown,
            (std::vector<ShownLine>{
                open_dialog(), save_dialog(),
                error_box("The output file is the picture itself")}));
  EXPECT_EQ(read_bytes(dir.file("photo.PNG")), photo);
}

// --- Inputs that are not pictures --------------------------------------------

TEST_F(Run, AMissingInputOrAFolderIsNoFile) {
  // A folder exists as a path but is no regular file, so it must give the same box as a missing
  // name.
  fs::create_directory(dir.file("folder"));
  for (const std::string& input : {path("missing.jpg"), path("folder")}) {
    // One entry is enough for the script: the input is checked straight after the open dialog, and
    // no save dialog follows.
    const ProgramResult result = run({"dialog " + input});
    EXPECT_EQ(result.shown,
              (std::vector<ShownLine>{open_dialog(),
                                      error_box("The file does not exist")}))
        << input;
  }
  EXPECT_EQ(files(), std::vector<std::string>{"folder"});
}

// A picture file that gets through both dialogs and then fails. The content is a plain function
// pointer, which lambdas without captures convert to, so the bytes are only built inside the test
// that needs them.
struct FailureCase {
  const char* name;
  std::vector<unsigned char> (*content)();
  const char* step;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name << " fails at " << c.step;
}

class RunFailures : public Run,
                    public testing::WithParamInterface<FailureCase> {};

TEST_P(RunFailures, EndWithTheStepThatFailed) {
  // The file is called picture.jpg whatever it holds, so the outcome depends on the content and
  // not on the suffix.
  write_bytes(dir.file("picture.jpg"), GetParam().content());
  const ProgramResult result =
      run({"dialog " + path("picture.jpg"), "dialog " + path("out.png")});
  EXPECT_EQ(result.shown, (std::vector<ShownLine>{open_dialog(), save_dialog(),
                                                  error_box(GetParam().step)}));
  // The output must not exist after a failure, not even as an empty file.
  EXPECT_EQ(files(), std::vector<std::string>{"picture.jpg"});
}

// The two cases stop at different steps: the text cannot be loaded at all, while the icon loads
// despite its .jpg name and is turned down later, when it is to be enlarged.
INSTANTIATE_TEST_SUITE_P(
    Steps, RunFailures,
    testing::Values(
        FailureCase{"NotAPicture",
                    [] {
                      return std::vector<unsigned char>{'t', 'e', 'x', 't'};
                    },
                    "Load image"},
        FailureCase{"Icon", [] { return icon_file(16, 16, 32); }, "Upsample"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Run, AnOutputThatIsAFolderGivesSaveImageWithoutAQuestion) {
  write_photo(dir.file("photo.jpg"), 32, 32);
  // The typed "taken" becomes taken.PNG, which is this folder. It is not treated as an old file to
  // replace, so the question is left out and the failure shows up when saving.
  fs::create_directory(dir.file("taken.PNG"));
  const ProgramResult result =
      run({"dialog " + path("photo.jpg"), "dialog " + path("taken")});
  EXPECT_EQ(result.shown, (std::vector<ShownLine>{open_dialog(), save_dialog(),
                                                  error_box("Save image")}));
  EXPECT_TRUE(fs::is_directory(dir.file("taken.PNG")));
}

// --- What stands at the name
// --------------------------------------------------

// A file that appears at a name that was free at the question's moment,
// while the PNG is made: the question comes after the work. OK replaces
// it, Cancel keeps it and ends without a box; nothing else is left.
TEST_F(Run, AFileThatAppearsDuringTheWorkBringsTheQuestionThen) {
  write_photo(dir.file("photo.jpg"), 1100, 900);
  for (const bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "OK" : "Cancel");
    fs::remove(dir.file("out.png"));
    const ProgramResult result = run(
        {"dialog " + path("photo.jpg"), "dialog " + path("out.png"),
         "progress write 0.5 " + path("out.png"), replace ? "box 1" : "box 2"});
    std::vector<ShownLine> expected = {open_dialog(), save_dialog(),
                                       confirm_box()};
    if (replace) expected.push_back(done_box());
    EXPECT_EQ(result.shown, expected);
    EXPECT_EQ(files(), (std::vector<std::string>{"out.png", "photo.jpg"}));
    if (replace)
      expect_round_cut_out(dir.file("out.png"), 1100, 900);
    else
      EXPECT_EQ(read_bytes(dir.file("out.png")),
                (std::vector<unsigned char>{'O', 'T', 'H', 'E', 'R'}));
  }
}

// A name longer than the folder's file system takes ends before the work:
// the picture, no JPEG, is never read.
TEST_F(Run, ANameTooLongForTheFolderEndsBeforeTheWork) {
  write_bytes(dir.file("text.jpg"), {'t', 'e', 'x', 't'});
  const ProgramResult result = run(
      {"dialog " + path("text.jpg"), "dialog " + path(std::string(252, 'n'))});
  EXPECT_EQ(result.shown, (std::vector<ShownLine>{open_dialog(), save_dialog(),
                                                  error_box("Save image")}));
  EXPECT_EQ(files(), std::vector<std::string>{"text.jpg"});
}

// A link at the name that leads to no file that could be replaced ends
// before the work, without a question; the link stays.
TEST_F(Run, ALinkThatLeadsToNoFileGivesDeleteFileBeforeTheWork) {
  write_bytes(dir.file("text.jpg"), {'t', 'e', 'x', 't'});
  fs::create_directory(dir.file("folder"));
  fs::create_symlink("folder", dir.file("to-folder.png"));
  fs::create_symlink("loop.png", dir.file("loop.png"));
  fs::create_symlink("missing/x.png", dir.file("to-nowhere.png"));
  for (const std::string name :
       {"to-folder.png", "loop.png", "to-nowhere.png"}) {
    const ProgramResult result =
        run({"dialog " + path("text.jpg"), "dialog " + path(name), "box 1"});
    EXPECT_EQ(result.shown,
              (std::vector<ShownLine>{open_dialog(), save_dialog(),
                                      error_box("Delete file")}))
        << name;
    EXPECT_TRUE(fs::is_symlink(dir.file(name))) << name;
  }
  EXPECT_TRUE(fs::is_empty(dir.file("folder")));
}

// A link to a file stays a link: the question comes, and the file it leads
// to becomes the PNG with that file's permissions.
TEST_F(Run, ALinkToAFileStaysALinkToTheNewPng) {
  write_photo(dir.file("photo.jpg"), 32, 32);
  fs::create_directory(dir.file("elsewhere"));
  write_bytes(dir.file("elsewhere/target.png"), {'o', 'l', 'd'});
  fs::permissions(dir.file("elsewhere/target.png"),
                  fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("elsewhere/target.png", dir.file("out.png"));
  const ProgramResult result = run(
      {"dialog " + path("photo.jpg"), "dialog " + path("out.png"), "box 1"});
  EXPECT_EQ(result.shown, (std::vector<ShownLine>{open_dialog(), save_dialog(),
                                                  confirm_box(), done_box()}));
  EXPECT_EQ(fs::read_symlink(dir.file("out.png")), "elsewhere/target.png");
  expect_round_cut_out(dir.file("elsewhere/target.png"), 32, 32);
  EXPECT_EQ(fs::status(dir.file("elsewhere/target.png")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(file_names(dir.file("elsewhere")),
            std::vector<std::string>{"target.png"});
}

// Where the file system gives no locks (every flock fails with ENOLCK), the
// PNG is saved all the same, with or without files without a name, to a
// free name and over an old file, and nothing is left beside it. A hidden
// file no lock can tell about is removed only once a day old.
TEST_F(Run, WithoutLocksThePngIsSavedAndNothingIsLeft) {
  if (kSanitized)
    GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's "
                    "own";
  write_photo(dir.file("photo.jpg"), 32, 32);
  const std::string young = ".out.png.0123abcd.part";
  const std::string abandoned = ".out.png.89abcdef.part";
  for (const bool unnamed : {true, false}) {
    for (const bool old : {false, true}) {
      SCOPED_TRACE(std::string(unnamed ? "unnamed" : "named") +
                   (old ? ", old file" : ", free name"));
      fs::remove(dir.file("out.png"));
      write_bytes(dir.file(young), {1});
      write_bytes(dir.file(abandoned), {1});
      fs::last_write_time(
          dir.file(abandoned),
          fs::file_time_type::clock::now() - std::chrono::hours(48));
      if (old) write_bytes(dir.file("out.png"), {'o', 'l', 'd'});
      defaults.environment = {std::string("LD_PRELOAD=") +
                              RONDELO_FLOCK_FAULT_LIBRARY};
      if (!unnamed)
        defaults.environment.push_back("RONDELO_NO_UNNAMED_FILES=1");
      std::vector<std::string> script = {"dialog " + path("photo.jpg"),
                                         "dialog " + path("out.png")};
      if (old) script.push_back("box 1");
      const ProgramResult result = run(script);
      std::vector<ShownLine> expected = {open_dialog(), save_dialog()};
      if (old) expected.push_back(confirm_box());
      expected.push_back(done_box());
      EXPECT_EQ(result.shown, expected);
      expect_round_cut_out(dir.file("out.png"), 32, 32);
      EXPECT_EQ(files(),
                (std::vector<std::string>{young, "out.png", "photo.jpg"}));
    }
  }
}

// --- The cause on stderr
// -------------------------------------------------------

// A flat photo with a bogus quantisation table after its image data: libjpeg
// meets it only as decoding finishes, inside the save, on a worker.
std::vector<unsigned char> photo_failing_as_it_ends() {
  std::vector<unsigned char> file = jpeg_of_colour(64, 48, 200, 100, 50);
  std::vector<unsigned char> table = {0xFF, 0xDB, 0x00, 0x43, 0x0F};
  table.resize(table.size() + 64, 1);
  file.insert(file.end() - 2, table.begin(), table.end());
  return file;
}

// A photo `height` rows high of the same bogus table: in a picture this low
// no pixel of the cut-out is visible, so the search for the nearest visible
// row reads every row of it, the last band failing, before the save begins.
std::vector<unsigned char> low_photo_failing_as_it_ends() {
  std::vector<unsigned char> file = jpeg_of_colour(64, 4, 200, 100, 50);
  std::vector<unsigned char> table = {0xFF, 0xDB, 0x00, 0x43, 0x0F};
  table.resize(table.size() + 64, 1);
  file.insert(file.end() - 2, table.begin(), table.end());
  return file;
}

std::vector<unsigned char> flat_photo() {
  return jpeg_of_colour(32, 32, 200, 100, 50);
}

struct CauseCase {
  const char* name;
  std::vector<unsigned char> (*picture)();  // written as picture.jpg
  void (*prepare)(const fs::path& dir);     // the other files, or null
  // The dialogs' answers, names in the test's folder, and "box N".
  std::vector<std::string> answers;
  const char* step;  // the box's step
  const char* line;  // stderr, whole
};

void PrintTo(const CauseCase& c, std::ostream* out) { *out << c.name; }

class RunCauses : public Run, public testing::WithParamInterface<CauseCase> {};

// Every failure's box names its step alone; the line on stderr says why, as
// the library or the system said it, a failed file call with its file.
TEST_P(RunCauses, AreOneLineOnStderrBesideTheBox) {
  write_bytes(dir.file("picture.jpg"), GetParam().picture());
  if (GetParam().prepare != nullptr) GetParam().prepare(dir.path());
  std::vector<std::string> script;
  for (const std::string& answer : GetParam().answers)
    script.push_back(answer.starts_with("box ") ? answer
                                                : "dialog " + path(answer));
  const ProgramResult result = run(script);
  EXPECT_EQ(result.shown.back(), error_box(GetParam().step));
  EXPECT_EQ(result.error_output, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RunCauses,
    testing::Values(
        CauseCase{"MissingPicture",
                  flat_photo,
                  nullptr,
                  {"gone.jpg"},
                  "The file does not exist",
                  "rondelo: The file does not exist: stat 'gone.jpg': No such "
                  "file or directory\n"},
        CauseCase{"FolderAsThePicture",
                  flat_photo,
                  [](const fs::path& d) { fs::create_directory(d / "photos"); },
                  {"photos"},
                  "The file does not exist",
                  "rondelo: The file does not exist: a folder stands at the "
                  "name\n"},
        CauseCase{"ThePictureAsItsOwnPng",
                  flat_photo,
                  [](const fs::path& d) {
                    fs::create_hard_link(d / "picture.jpg", d / "same.PNG");
                  },
                  {"picture.jpg", "same"},
                  "The output file is the picture itself",
                  "rondelo: The output file is the picture itself: the PNG's "
                  "name leads to a picture that is still to be read\n"},
        CauseCase{"LinkToAFolder",
                  flat_photo,
                  [](const fs::path& d) {
                    fs::create_directory(d / "folder");
                    fs::create_directory_symlink("folder", d / "out.png");
                  },
                  {"picture.jpg", "out.png"},
                  "Delete file",
                  "rondelo: Delete file: a link to a folder stands at the "
                  "name\n"},
        CauseCase{"LoopOfLinks",
                  flat_photo,
                  [](const fs::path& d) {
                    fs::create_symlink("b.png", d / "out.png");
                    fs::create_symlink("out.png", d / "b.png");
                  },
                  {"picture.jpg", "out.png"},
                  "Delete file",
                  "rondelo: Delete file: a loop of links stands at the name\n"},
        CauseCase{"LinkIntoAMissingFolder",
                  flat_photo,
                  [](const fs::path& d) {
                    fs::create_symlink("missing/x.png", d / "out.png");
                  },
                  {"picture.jpg", "out.png"},
                  "Delete file",
                  "rondelo: Delete file: a link into a folder that does not "
                  "exist stands at the name\n"},
        CauseCase{"NameTooLongForTheFolder",
                  flat_photo,
                  nullptr,
                  {"picture.jpg", std::string(252, 'n') + ".png"},
                  "Save image",
                  "rondelo: Save image: the name is longer than the folder "
                  "allows (256 bytes of 255)\n"},
        CauseCase{"MissingFolder",
                  flat_photo,
                  nullptr,
                  {"picture.jpg", "missing/out.png"},
                  "Save image",
                  "rondelo: Save image: open 'out.png': No such file or "
                  "directory\n"},
        CauseCase{
            "FolderAtTheName",
            flat_photo,
            [](const fs::path& d) { fs::create_directory(d / "out.png"); },
            {"picture.jpg", "out.png"},
            "Save image",
            "rondelo: Save image: a folder stands at the name\n"},
        CauseCase{"NotAPicture",
                  [] {
                    return std::vector<unsigned char>{'t', 'e', 'x', 't'};
                  },
                  nullptr,
                  {"picture.jpg", "out.png"},
                  "Load image",
                  "rondelo: Load image: no reader takes the file: it is not a "
                  "picture this program reads\n"},
        CauseCase{"BrokenJpeg",
                  photo_failing_as_it_ends,
                  nullptr,
                  {"picture.jpg", "out.png"},
                  "Load image",
                  "rondelo: Load image: Bogus DQT index 15\n"},
        CauseCase{"BrokenJpegReadWholeBeforeTheSave",
                  low_photo_failing_as_it_ends,
                  nullptr,
                  {"picture.jpg", "out.png"},
                  "Load image",
                  "rondelo: Load image: Bogus DQT index 15\n"},
        CauseCase{"TooLargeToEnlarge",
                  [] {
                    return make_bmp(8192, 8192, 24, 0, {},
                                    std::vector<unsigned char>(6));
                  },
                  nullptr,
                  {"picture.jpg", "out.png"},
                  "Upsample",
                  "rondelo: Upsample: the picture is 8192 pixels wide; at most "
                  "8191 can be enlarged\n"},
        CauseCase{"Icon",
                  [] { return icon_file(16, 16, 32); },
                  nullptr,
                  {"picture.jpg", "out.png"},
                  "Upsample",
                  "rondelo: Upsample: the image holds no pixels: of an icon "
                  "only its size is read\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file system mounted for the time of a test, unmounted when it goes;
// mounted() is false where this process may not mount.
class Mount {
 public:
  Mount(const fs::path& point, const std::string& options) : point_(point) {
    fs::create_directory(point);
    const std::string command = "mount -t tmpfs -o " + options + " tmpfs '" +
                                point.string() + "' 2>/dev/null";
    mounted_ = geteuid() == 0 && std::system(command.c_str()) == 0;
  }
  ~Mount() {
    if (mounted_)
      (void)!std::system(("umount '" + point_.string() + "'").c_str());
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path point_;
  bool mounted_ = false;
};

// A photo of noise, whose PNG is about 3 bytes a pixel.
std::vector<unsigned char> noise_photo(int width, int height) {
  return encode_jpeg(
      width, height,
      [](int x, int y) {
        const unsigned v = static_cast<unsigned>(x * 2654435761u ^ y * 40503u);
        return std::array<unsigned char, 4>{static_cast<unsigned char>(v >> 8),
                                            static_cast<unsigned char>(v >> 16),
                                            static_cast<unsigned char>(v >> 24),
                                            0};
      },
      JCS_RGB, JCS_YCbCr, false, 95);
}

// A full disk, a 64 KiB tmpfs and a PNG of some 360 KiB: the write that
// failed and the system's error, not libpng's word for it, whether the PNG
// is written to a file without a name or under a hidden one; nothing is
// left on the disk.
TEST_F(Run, AFullDiskSaysTheFailedWriteAndItsError) {
  Mount small(dir.file("small"), "size=64k");
  if (!small.mounted())
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root and mount rights)";
  write_bytes(dir.file("noise.jpg"), noise_photo(400, 300));
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    defaults.environment.clear();
    // Only the preloaded library refuses files without a name; it cannot
    // come before a sanitizer's own, so there the unnamed file alone is
    // tried.
    if (!unnamed && kSanitized) continue;
    if (!unnamed)
      defaults.environment = {
          std::string("LD_PRELOAD=") + RONDELO_FLOCK_FAULT_LIBRARY,
          "RONDELO_NO_UNNAMED_FILES=1"};
    const ProgramResult result =
        run({"dialog " + path("noise.jpg"), "dialog " + path("small/x.png")});
    EXPECT_EQ(result.shown.back(), error_box("Save image"));
    EXPECT_EQ(result.error_output,
              "rondelo: Save image: write 'x.png': No space left on device\n");
    EXPECT_TRUE(file_names(dir.file("small")).empty());
  }
}

// A folder made immutable (chattr +i), whose entries not even the
// superuser may change, until it goes; made() is false where the file
// system or this process cannot set the flag.
class ImmutableFolder {
 public:
  explicit ImmutableFolder(const fs::path& folder) : folder_(folder) {
    made_ = std::system(command("+i").c_str()) == 0;
  }
  ~ImmutableFolder() {
    if (made_) (void)!std::system(command("-i").c_str());
  }
  ImmutableFolder(const ImmutableFolder&) = delete;
  ImmutableFolder& operator=(const ImmutableFolder&) = delete;
  bool made() const { return made_; }

 private:
  std::string command(const char* flag) const {
    return std::string("chattr ") + flag + " '" + folder_.string() +
           "' 2>/dev/null";
  }
  fs::path folder_;
  bool made_ = false;
};

// A folder whose entries may not be changed, as the superuser meets it:
// a new name fails at the save, an old file before the work, each with its
// call, the file or folder it was about and the system's error.
TEST_F(Run, AnUnchangeableFolderSaysTheCallAndItsFile) {
  write_photo(dir.file("photo.jpg"), 32, 32);
  fs::create_directory(dir.file("closed"));
  write_bytes(dir.file("closed/old.png"), {'o', 'l', 'd'});
  const ImmutableFolder closed(dir.file("closed"));
  if (!closed.made())
    GTEST_SKIP() << "chattr +i is not possible here (needs root and a file "
                    "system with the flag)";
  const ProgramResult fresh =
      run({"dialog " + path("photo.jpg"), "dialog " + path("closed/out.png")});
  EXPECT_EQ(fresh.shown.back(), error_box("Save image"));
  EXPECT_EQ(fresh.error_output,
            "rondelo: Save image: open 'out.png': Operation not permitted\n");
  const ProgramResult old = run({"dialog " + path("photo.jpg"),
                                 "dialog " + path("closed/old.png"), "box 1"});
  EXPECT_EQ(old.shown.back(), error_box("Delete file"));
  EXPECT_EQ(old.error_output,
            "rondelo: Delete file: faccessat 'closed': Operation not "
            "permitted\n");
}

// A folder the user may not write to: the call that failed and its errno.
TEST_F(Run, AFolderThatCannotBeWrittenSaysTheCallAndItsError) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  write_photo(dir.file("photo.jpg"), 32, 32);
  fs::create_directory(dir.file("closed"));
  fs::permissions(dir.file("closed"),
                  fs::perms::owner_read | fs::perms::owner_exec);
  const ProgramResult result =
      run({"dialog " + path("photo.jpg"), "dialog " + path("closed/out.png")});
  fs::permissions(dir.file("closed"), fs::perms::owner_all);
  EXPECT_EQ(result.shown.back(), error_box("Save image"));
  EXPECT_EQ(result.error_output,
            "rondelo: Save image: open 'out.png': Permission denied\n");
}

// A failed dialog gives its backend's reason; a success, a cancel and a
// declined question say nothing on stderr.
TEST_F(Run, OnlyAFailureWritesItsCause) {
  write_photo(dir.file("photo.jpg"), 32, 32);
  EXPECT_EQ(run({"dialog fails"}).error_output,
            "rondelo: The file dialog failed: the dialog failed, as the "
            "script said\n");
  const std::string photo = "dialog " + path("photo.jpg");
  const std::string out = "dialog " + path("out.png");
  for (const std::vector<std::string>& script :
       {std::vector<std::string>{"dialog"},
        {photo, "dialog"},
        {photo, out},
        {photo, out, "box 2"},
        {photo, out, "box 1"}}) {
    const ProgramResult result = run(script);
    EXPECT_EQ(result.error_output, "") << script.size() << " answers";
    EXPECT_NE(result.shown.back(), error_box("Save image"));
  }
}

// --- Output names ------------------------------------------------------------

TEST_F(Run, TheSuffixIsAddedUnlessTheNameEndsInPngInAnyCase) {
  write_photo(dir.file("photo.jpg"), 32, 32);
  // The suffix counts only with its dot, so the bare name "png" gets one too; another suffix such
  // as .jpg is kept and .PNG put after it.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"photo", "photo.PNG"},
      {"photo.png", "photo.png"},
      {"photo.Png", "photo.Png"},
      {"photo.jpg", "photo.jpg.PNG"},
      {"png", "png.PNG"}};
  for (const auto& [typed, written] : names) {
    // A fresh folder for each name keeps the listing down to this run's file and makes sure that
    // no overwrite question comes up.
    fs::create_directory(dir.file("out"));
    const ProgramResult result =
        run({"dialog " + path("photo.jpg"), "dialog " + path("out/" + typed)});
    // Has to stop the test on a wrong count, since the next line reads the third element.
    ASSERT_EQ(result.shown.size(), 3u) << typed;
    EXPECT_EQ(result.shown[2], done_box()) << typed;
    EXPECT_EQ(file_names(dir.file("out")), std::vector<std::string>{written})
        << typed;
    fs::remove_all(dir.file("out"));
  }
}

// --- Small pictures ---------------------------------------------------------

// The alpha of a w x h result when the mask holds exactly `opaque` (canvas
// coordinates on the 4w x 4h canvas), as the plain 4x cubic reduction gives
// it. Rows top first.
std::vector<unsigned char> expected_alpha(
    int width, int height, const std::vector<std::pair<int, int>>& opaque) {
  // The mask is drawn at four times the picture's size in each direction; a 10 x 10 photo has a 40
  // x 40 canvas.
  const int cw = 4 * width, ch = 4 * height;
  std::vector<unsigned char> mask(4 * static_cast<std::size_t>(cw) * ch, 0);
  // Canvas rows count from the top but are stored bottom row first, and alpha is the last of four
  // bytes. On the 40 x 40 canvas (8, 20) goes to stored row 19, so to byte 4 * (19 * 40 + 8) + 3 =
  // 3075.
  for (auto [x, y] : opaque)
    mask[4 * (static_cast<std::size_t>(ch - 1 - y) * cw + x) + 3] = 255;
  std::vector<unsigned char> out(4 * static_cast<std::size_t>(width) * height);
  // Both buffers hold four bytes per pixel without row padding, so each pitch is simply four times
  // the width.
  oracle::resample(mask.data(), cw, ch, 4 * static_cast<std::size_t>(cw),
                   out.data(), width, height,
                   4 * static_cast<std::size_t>(width), 4, Kernel::cubic);
  std::vector<unsigned char> alpha;
  // Turns the rows round again, so that entry y * width + x belongs to pixel (x, y) of the decoded
  // PNG, whose first row is the top one.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      alpha.push_back(
          out[4 * (static_cast<std::size_t>(height - 1 - y) * width + x) + 3]);
  return alpha;
}

struct SmallCase {
  int side;
  // For side 10 the centre is (20, 20) and the radius -12, giving columns 8 and 32. For side 8 the
  // centre is (16, 16) and the radius -16: column 0 is on the canvas, column 32 is just past its
  // last column, 31. An empty list means a fully transparent result.
  std::vector<std::pair<int, int>> opaque;  // the covered set on the canvas
};

void PrintTo(const SmallCase& c, std::ostream* out) {
  *out << c.side << " x " << c.side << ", " << c.opaque.size()
       << " opaque on the canvas";
}

class RunSmallPictures : public Run,
                         public testing::WithParamInterface<SmallCase> {};

TEST_P(RunSmallPictures, GiveAPngOfTheirSizeWithTheMasksAlpha) {
  const int side = GetParam().side;
  // The photo's colours do not matter here; the expected alpha comes from the mask alone, so it
  // can be compared exactly, without the tolerance that JPEG colours need.
  write_photo(dir.file("photo.jpg"), side, side);
  const ProgramResult result =
      run({"dialog " + path("photo.jpg"), "dialog " + path("out.png")});
  ASSERT_EQ(result.shown.size(), 3u);
  EXPECT_EQ(result.shown[2], done_box());
  const std::optional<DecodedPng> png = read_png(dir.file("out.png"));
  ASSERT_TRUE(png.has_value());
  // The size has to be right before the loops below, which read every pixel up to the given side.
  ASSERT_EQ(png->width, side);
  ASSERT_EQ(png->height, side);
  const std::vector<unsigned char> alpha =
      expected_alpha(side, side, GetParam().opaque);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      EXPECT_EQ(png->rgba(x, y)[3],
                alpha[static_cast<std::size_t>(y) * side + x])
          << x << "," << y;
}

// Radius 0 covers the centre alone; a negative radius the two pixels |r|
// left and right of it, when they lie on the canvas.
INSTANTIATE_TEST_SUITE_P(Sides, RunSmallPictures,
                         testing::Values(SmallCase{16, {{32, 32}}},
                                         SmallCase{10, {{8, 20}, {32, 20}}},
                                         SmallCase{8, {{0, 16}}},
                                         SmallCase{5, {}}, SmallCase{1, {}}),
                         [](const auto& info) {
                           // The side alone makes the test names unique, as no two cases share
                           // one.
                           return "Side" + std::to_string(info.param.side);
                         });

}  // namespace
