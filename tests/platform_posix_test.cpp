// The Linux platform pieces: file queries and deletion, whole-file reading,
// new files put in place whole, file names that are not UTF-8, locale lookup,
// upper-casing, the file dialogs' filters and the one malloc arena.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/handed_over_picture.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/posix/posix.h"
#include "tests/support/sanitizers.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using posix::native_from_text;
using posix::text_from_native;

class PosixFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    write_bytes(dir_.file("five.bin"), {1, 2, 3, 4, 5});
    write_bytes(dir_.file("empty.bin"), {});
    ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0755), 0);
  }
  Text path(const std::string& name) const { return to_text(dir_.file(name)); }
  bool exists(const std::string& name) const {
    struct stat info;
    return lstat(dir_.file(name).c_str(), &info) == 0;
  }

  TempDir dir_;
};

TEST_F(PosixFiles, SizeOfFilesFoldersAndMissingPaths) {
  struct Case {
    Text path;
    std::int64_t size;
  };
  const Case cases[] = {
      {Text(), -1},
      {path("missing.bin"), -1},
      {path("missing/five.bin"), -1},
      {path("five.bin"), 5},
      {path("empty.bin"), 0},
      {path("sub"), -2},
      {path("sub/"), -2},
      {path("sub//"), -2},
      {u"/", -2},
      {u"//", -2},
      // Trailing separators are dropped before the lookup.
      {path("five.bin/"), 5},
      // A name with NUL in it names no file, not the file before the NUL.
      {path("five.bin") + Text(1, u'\0') + u"x", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(file_size_of(c.path), c.size) << posix::utf8_for_display(c.path);
}

// Asking changes nothing: not the file, not its mode, not a link's target.
TEST_F(PosixFiles, AReadOnlyFileOrALinkIsReplaceableAndStaysAsItWas) {
  ASSERT_EQ(chmod(dir_.file("five.bin").c_str(), 0444), 0);
  ASSERT_EQ(symlink(dir_.file("five.bin").c_str(), dir_.file("link").c_str()),
            0);
  EXPECT_TRUE(file_replaceable(path("five.bin")));
  EXPECT_TRUE(file_replaceable(path("link")));
  EXPECT_TRUE(file_replaceable(path("empty.bin")));
  struct stat info;
  ASSERT_EQ(stat(dir_.file("five.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0444u);
  EXPECT_EQ(info.st_size, 5);
  EXPECT_TRUE(exists("link"));
}

TEST_F(PosixFiles, NothingOrAFolderAtTheNameIsNotReplaceable) {
  EXPECT_FALSE(file_replaceable(path("missing.bin")));
  EXPECT_FALSE(file_replaceable(Text()));
  EXPECT_FALSE(file_replaceable(path("sub")));
  EXPECT_FALSE(file_replaceable(path("five.bin") + Text(1, u'\0')));
}

// A folder whose entries cannot be changed keeps its files.
TEST_F(PosixFiles, AFileInAReadOnlyFolderIsNotReplaceable) {
  if (geteuid() == 0) GTEST_SKIP() << "root changes a read-only folder";
  write_bytes(dir_.file("sub/old.png"), {'o', 'l', 'd'});
  ASSERT_EQ(chmod(dir_.file("sub").c_str(), 0555), 0);
  EXPECT_FALSE(file_replaceable(path("sub/old.png")));
  ASSERT_EQ(chmod(dir_.file("sub").c_str(), 0755), 0);
  EXPECT_TRUE(file_replaceable(path("sub/old.png")));
}

TEST_F(PosixFiles, DeleteUnlinksFilesOnly) {
  EXPECT_TRUE(file_delete(path("empty.bin")));
  EXPECT_FALSE(exists("empty.bin"));
  EXPECT_FALSE(file_delete(path("empty.bin")));
  EXPECT_FALSE(file_delete(path("sub")));
}

TEST_F(PosixFiles, SameFileByDeviceAndInode) {
  ASSERT_EQ(link(dir_.file("five.bin").c_str(), dir_.file("hard").c_str()), 0);
  ASSERT_EQ(symlink("five.bin", dir_.file("soft").c_str()), 0);
  EXPECT_TRUE(file_same(path("five.bin"), path("five.bin")));
  EXPECT_TRUE(file_same(path("five.bin"), path("sub/../five.bin")));
  EXPECT_TRUE(file_same(path("five.bin"), path("hard")));
  EXPECT_TRUE(file_same(path("soft"), path("five.bin")));
  // Two empty files are still two files.
  write_bytes(dir_.file("empty2.bin"), {});
  EXPECT_FALSE(file_same(path("empty.bin"), path("empty2.bin")));
  EXPECT_FALSE(file_same(path("five.bin"), path("missing.bin")));
  EXPECT_FALSE(file_same(path("missing.bin"), path("missing.bin")));
  EXPECT_FALSE(file_same(Text(), Text()));
}

TEST_F(PosixFiles, ReadWholeGivesTheBytesOfRegularFiles) {
  FileData data;
  ASSERT_TRUE(file_read_whole(path("five.bin"), 6, data));
  ASSERT_EQ(data.size, 5u);
  EXPECT_EQ(std::vector<unsigned char>(data.bytes.get(), data.bytes.get() + 5),
            (std::vector<unsigned char>{1, 2, 3, 4, 5}));

  ASSERT_TRUE(file_read_whole(path("empty.bin"), 6, data));
  EXPECT_EQ(data.size, 0u);
}

TEST_F(PosixFiles, ReadWholeRefusesWhatIsNoSmallRegularFile) {
  ASSERT_EQ(mkfifo(dir_.file("fifo").c_str(), 0644), 0);
  const Text refused[] = {Text(), path("missing.bin"), path("sub"),
                          path("fifo"), u"/dev/null"};
  for (const Text& p : refused) {
    FileData data;
    data.size = 99;
    EXPECT_FALSE(file_read_whole(p, 1000, data)) << posix::utf8_for_display(p);
    EXPECT_EQ(data.size, 0u);
    EXPECT_EQ(data.bytes, nullptr);
  }
  // A file of max_size bytes or more is too big.
  FileData data;
  EXPECT_FALSE(file_read_whole(path("five.bin"), 5, data));
  EXPECT_FALSE(file_read_whole(path("five.bin"), 4, data));
  EXPECT_FALSE(file_read_whole(path("empty.bin"), 0, data));
}

// What a file manager hands over ("rondelo %f") beside the switches.
TEST_F(PosixFiles, HandedOverPictureIsTheFirstExistingFileBesideTheSwitches) {
  const Text five = path("five.bin");
  const Text empty = path("empty.bin");
  const Text sub = path("sub");
  struct Case {
    std::vector<Text> parameters;
    Text picture;
  };
  const Case cases[] = {
      {{}, u""},
      {{u"/SWEDISH"}, u""},
      {{u"/swedish", five}, five},
      {{five, u"/ENGLISH"}, five},
      {{path("missing.jpg"), sub, empty, five}, empty},  // an empty file counts
      {{sub}, u""},                                      // a folder does not
      {{u""}, u""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(handed_over_picture(c.parameters), c.picture)
        << c.parameters.size() << " parameters";
}

// A selection handed over ("rondelo %F"): every existing file, in order.
TEST_F(PosixFiles, HandedOverPicturesAreEveryExistingFileInOrder) {
  const Text five = path("five.bin");
  const Text empty = path("empty.bin");
  EXPECT_EQ(handed_over_pictures({five, u"/SWEDISH", path("missing.jpg"),
                                  path("sub"), empty, five}),
            (std::vector<Text>{five, empty, five}));
  EXPECT_TRUE(handed_over_pictures({u"/ENGLISH"}).empty());
}

// --- New files ---------------------------------------------------------------

// A new file is made either without a name or, where the file system cannot
// make that, under a hidden temporary name: both ways are tried here.
struct NewFileWay {
  const char* name;
  NewFilePtr (*begin)(const Text& path);
};

void PrintTo(const NewFileWay& way, std::ostream* os) { *os << way.name; }

class PosixNewFiles : public PosixFiles,
                      public testing::WithParamInterface<NewFileWay> {
 protected:
  NewFilePtr begin(const std::string& name) const {
    return GetParam().begin(path(name));
  }
  std::vector<std::string> names() const { return file_names(dir_.path()); }
  static void put(NewFile& file, const char* bytes) {
    ASSERT_GE(std::fputs(bytes, file_stream(file)), 0);
  }
  // The entries at the start of every test: five.bin, empty.bin, sub.
  const std::vector<std::string> start_ = {"empty.bin", "five.bin", "sub"};
};

TEST_P(PosixNewFiles, AppearAtTheirNameOnlyWhenPutInPlace) {
  NewFilePtr file = begin("out.png");
  ASSERT_TRUE(file);
  put(*file, "PNG!");
  ASSERT_EQ(std::fflush(file_stream(*file)), 0);
  EXPECT_FALSE(exists("out.png"));
  // Nothing but a hidden temporary file in the folder meanwhile.
  for (const std::string& name : names()) {
    if (name != "empty.bin" && name != "five.bin" && name != "sub") {
      EXPECT_TRUE(name.starts_with(".out.png.") && name.ends_with(".part"))
          << name;
    }
  }
  EXPECT_TRUE(file_put_in_place(std::move(file)));
  EXPECT_EQ(read_bytes(dir_.file("out.png")),
            (std::vector<unsigned char>{'P', 'N', 'G', '!'}));
  EXPECT_EQ(names(), (std::vector<std::string>{"empty.bin", "five.bin",
                                               "out.png", "sub"}));
}

TEST_P(PosixNewFiles, ReplaceAFileOfTheName) {
  NewFilePtr file = begin("five.bin");
  ASSERT_TRUE(file);
  put(*file, "ab");
  EXPECT_EQ(read_bytes(dir_.file("five.bin")).size(), 5u);
  EXPECT_TRUE(file_put_in_place(std::move(file)));
  EXPECT_EQ(read_bytes(dir_.file("five.bin")),
            (std::vector<unsigned char>{'a', 'b'}));
  EXPECT_EQ(names(), start_);
}

TEST_P(PosixNewFiles, GetTheModeAFileCreatedByStdioGets) {
  std::FILE* plain = std::fopen(dir_.file("plain").c_str(), "wb");
  ASSERT_NE(plain, nullptr);
  std::fclose(plain);
  NewFilePtr file = begin("out.png");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file_put_in_place(std::move(file)));
  struct stat made, expected;
  ASSERT_EQ(stat(dir_.file("out.png").c_str(), &made), 0);
  ASSERT_EQ(stat(dir_.file("plain").c_str(), &expected), 0);
  EXPECT_EQ(made.st_mode, expected.st_mode);
}

TEST_P(PosixNewFiles, LeaveNothingWhenDiscardedOrDropped) {
  NewFilePtr discarded = begin("five.bin");
  ASSERT_TRUE(discarded);
  put(*discarded, "ab");
  discarded.reset();
  {
    NewFilePtr dropped = begin("out.png");
    ASSERT_TRUE(dropped);
    put(*dropped, "ab");
  }
  EXPECT_EQ(names(), start_);
  EXPECT_EQ(read_bytes(dir_.file("five.bin")).size(), 5u);
}

TEST_P(PosixNewFiles, CannotBeBegunWhereNoFileCanStand) {
  EXPECT_FALSE(begin("sub"));
  EXPECT_FALSE(begin("sub/"));
  EXPECT_FALSE(begin("missing/x.png"));
  EXPECT_FALSE(GetParam().begin(Text()));
  EXPECT_FALSE(file_put_in_place(nullptr));
  EXPECT_EQ(names(), start_);
}

// What a killed run left is removed when a file of the same name is begun;
// a temporary file still locked belongs to a program still writing it, and
// names of other patterns are no temporary files.
TEST_P(PosixNewFiles, RemoveTheTemporaryFilesAKilledRunLeft) {
  const std::vector<std::string> kept_names = {
      ".out.png.part",          ".out.png.0123abc.part",
      "out.png.0123abcd.part",  ".other.png.0123abcd.part",
      ".out.png.download.part", ".out.png.1234567g.part",
      ".out.png.0123ABCD.part"};
  for (const std::string& name : kept_names) write_bytes(dir_.file(name), {1});
  // Of the pattern, but no regular file: a link to one is kept, as is the
  // file it leads to.
  write_bytes(dir_.file("linked"), {1});
  ASSERT_EQ(symlink("linked", dir_.file(".out.png.0123abce.part").c_str()), 0);
  write_bytes(dir_.file(".out.png.0123abcd.part"), {1});
  write_bytes(dir_.file(".out.png.locked00.part"), {1});
  const int held = open(dir_.file(".out.png.locked00.part").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  NewFilePtr file = begin("out.png");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file_put_in_place(std::move(file)));
  close(held);
  std::vector<std::string> expected = start_;
  expected.insert(expected.end(), kept_names.begin(), kept_names.end());
  expected.push_back(".out.png.locked00.part");
  expected.push_back(".out.png.0123abce.part");
  expected.push_back("linked");
  expected.push_back("out.png");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);
}

// A name the user chose while it was free is taken only while it is still
// free: a file that appeared there meanwhile stays, and the new file waits,
// whole, for the caller's decision.
TEST_P(PosixNewFiles, TakeAFreeNameOnlyWhileItIsStillFree) {
  file_keep_name_free(path("out.png"));
  NewFilePtr file = begin("out.png");
  ASSERT_TRUE(file);
  put(*file, "new");
  write_bytes(dir_.file("out.png"), {'o', 't', 'h', 'e', 'r'});
  EXPECT_FALSE(file_put_in_place(std::move(file)));
  EXPECT_EQ(read_bytes(dir_.file("out.png")),
            (std::vector<unsigned char>{'o', 't', 'h', 'e', 'r'}));
  EXPECT_FALSE(file_waiting_for_name(path("five.bin")));
  NewFilePtr waiting = file_waiting_for_name(path("out.png"));
  ASSERT_TRUE(waiting);
  EXPECT_FALSE(file_waiting_for_name(path("out.png")));  // handed back once
  // Agreed to: it replaces the file that appeared.
  EXPECT_TRUE(file_replaceable(path("out.png")));
  EXPECT_TRUE(file_put_in_place(std::move(waiting)));
  EXPECT_EQ(read_bytes(dir_.file("out.png")),
            (std::vector<unsigned char>{'n', 'e', 'w'}));
  std::vector<std::string> expected = start_;
  expected.push_back("out.png");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);
}

TEST_P(PosixNewFiles, AWaitingFileDiscardedLeavesWhatAppearedAndNothingElse) {
  file_keep_name_free(path("out.png"));
  NewFilePtr file = begin("out.png");
  ASSERT_TRUE(file);
  put(*file, "new");
  write_bytes(dir_.file("out.png"), {'o', 't', 'h', 'e', 'r'});
  EXPECT_FALSE(file_put_in_place(std::move(file)));
  file_waiting_for_name(path("out.png")).reset();
  EXPECT_EQ(read_bytes(dir_.file("out.png")),
            (std::vector<unsigned char>{'o', 't', 'h', 'e', 'r'}));
  std::vector<std::string> expected = start_;
  expected.push_back("out.png");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);
  // Still free, a kept name is taken.
  file_keep_name_free(path("new.png"));
  file = begin("new.png");
  ASSERT_TRUE(file);
  put(*file, "new");
  EXPECT_TRUE(file_put_in_place(std::move(file)));
  EXPECT_EQ(read_bytes(dir_.file("new.png")),
            (std::vector<unsigned char>{'n', 'e', 'w'}));
}

// A link put at the name after it was looked at is never followed: the new
// file waits, and once agreed to replaces the link itself, while the file
// the link leads to keeps its bytes; where the link led to nothing, nothing
// is made there.
TEST_P(PosixNewFiles, ALinkPutAtTheNameMeanwhileIsReplacedItselfOnceAgreed) {
  write_bytes(dir_.file("victim"), {'v'});
  for (const bool old_file : {true, false}) {
    SCOPED_TRACE(old_file ? "an old file swapped" : "a free name");
    fs::remove(dir_.file("out.png"));
    fs::remove(dir_.file("sub/made"));
    if (old_file) write_bytes(dir_.file("out.png"), {'o', 'l', 'd'});
    ASSERT_EQ(file_check_new_name(path("out.png")), NewFileName::kUsable);
    if (old_file)
      EXPECT_TRUE(file_replaceable(path("out.png")));
    else
      file_keep_name_free(path("out.png"));
    NewFilePtr file = begin("out.png");
    ASSERT_TRUE(file);
    put(*file, "new");
    fs::remove(dir_.file("out.png"));
    fs::create_symlink(old_file ? "victim" : "sub/made", dir_.file("out.png"));
    EXPECT_FALSE(file_put_in_place(std::move(file)));
    NewFilePtr waiting = file_waiting_for_name(path("out.png"));
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(file_replaceable(path("out.png")));
    EXPECT_TRUE(file_put_in_place(std::move(waiting)));
    EXPECT_FALSE(fs::is_symlink(dir_.file("out.png")));
    EXPECT_EQ(read_bytes(dir_.file("out.png")),
              (std::vector<unsigned char>{'n', 'e', 'w'}));
    EXPECT_EQ(read_bytes(dir_.file("victim")), std::vector<unsigned char>{'v'});
    EXPECT_TRUE(file_names(dir_.file("sub")).empty());
  }
  std::vector<std::string> expected = start_;
  expected.push_back("out.png");
  expected.push_back("victim");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);
}

// What is no regular file is found before any work and never replaced.
TEST_F(PosixFiles, AFifoOrALinkToOneIsNoFileToReplace) {
  ASSERT_EQ(mkfifo(dir_.file("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("fifo", dir_.file("to-fifo").c_str()), 0);
  for (const std::string name : {"fifo", "to-fifo"}) {
    EXPECT_EQ(file_check_new_name(path(name)), NewFileName::kNotAFile) << name;
    EXPECT_FALSE(file_replaceable(path(name))) << name;
    NewFilePtr file = file_begin_new(path(name));
    if (file) {
      EXPECT_FALSE(file_put_in_place(std::move(file))) << name;
    }
  }
  struct stat info;
  ASSERT_EQ(lstat(dir_.file("fifo").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  ASSERT_EQ(lstat(dir_.file("to-fifo").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

// What a replaced file keeps: an old file at out.png (or what a link there
// leads to) is replaced by "new", once agreed to (file_replaceable).
struct OldFileCase {
  const char* name;
  bool needs_root;
  // Makes the old file in `dir`; returns the name the new bytes go to.
  std::string (*make)(const TempDir& dir);
  mode_t mode;  // of the file written; 0: as a file made by stdio
  bool link;    // out.png is still a symbolic link afterwards
};

void PrintTo(const OldFileCase& c, std::ostream* os) { *os << c.name; }

// A group this process may give its files that is not its own: any, as the
// superuser; else one of its supplementary groups; 0 when there is none.
gid_t other_group() {
  if (geteuid() == 0) return 4322;
  gid_t groups[64];
  const int count = getgroups(64, groups);
  for (int i = 0; i < count; ++i)
    if (groups[i] != getegid()) return groups[i];
  return 0;
}

void old_file(const TempDir& dir, const std::string& name, mode_t mode) {
  write_bytes(dir.file(name), {'o', 'l', 'd'});
  ASSERT_EQ(chmod(dir.file(name).c_str(), mode), 0);
}

const OldFileCase kOldFiles[] = {
    {"Private", false,
     [](const TempDir& dir) {
       old_file(dir, "out.png", 0600);
       return std::string("out.png");
     },
     0600, false},
    {"GroupWritableOfAnotherGroup", false,
     [](const TempDir& dir) {
       old_file(dir, "out.png", 0664);
       EXPECT_EQ(chown(dir.file("out.png").c_str(), -1, other_group()), 0);
       return std::string("out.png");
     },
     0664, false},
    {"OfAnotherOwner", true,
     [](const TempDir& dir) {
       old_file(dir, "out.png", 0640);
       EXPECT_EQ(chown(dir.file("out.png").c_str(), 4321, 4322), 0);
       return std::string("out.png");
     },
     0640, false},
    {"ReadOnlyBecomesWritable", false,
     [](const TempDir& dir) {
       old_file(dir, "out.png", 0444);
       return std::string("out.png");
     },
     0644, false},
    {"UnreadableBecomesTheOwnersToRead", false,
     [](const TempDir& dir) {
       old_file(dir, "out.png", 0040);
       return std::string("out.png");
     },
     0640, false},
    {"LinkToAFileElsewhere", false,
     [](const TempDir& dir) {
       mkdir(dir.file("elsewhere").c_str(), 0755);
       old_file(dir, "elsewhere/target.png", 0600);
       EXPECT_EQ(symlink("elsewhere/target.png", dir.file("out.png").c_str()),
                 0);
       return std::string("elsewhere/target.png");
     },
     0600, true},
    {"LinkToALinkToAFile", false,
     [](const TempDir& dir) {
       mkdir(dir.file("elsewhere").c_str(), 0755);
       old_file(dir, "elsewhere/target.png", 0640);
       EXPECT_EQ(symlink("target.png", dir.file("elsewhere/link").c_str()), 0);
       EXPECT_EQ(symlink(dir.file("elsewhere/link").c_str(),
                         dir.file("out.png").c_str()),
                 0);
       return std::string("elsewhere/target.png");
     },
     0640, true},
    {"DanglingLink", false,
     [](const TempDir& dir) {
       mkdir(dir.file("elsewhere").c_str(), 0755);
       EXPECT_EQ(symlink("elsewhere/new.png", dir.file("out.png").c_str()), 0);
       return std::string("elsewhere/new.png");
     },
     0, true},
    {"HardLinks", false,
     [](const TempDir& dir) {
       old_file(dir, "out.png", 0640);
       EXPECT_EQ(link(dir.file("out.png").c_str(), dir.file("other").c_str()),
                 0);
       return std::string("out.png");
     },
     0640, false},
};

class PosixOldFiles
    : public PosixFiles,
      public testing::WithParamInterface<std::tuple<NewFileWay, OldFileCase>> {
};

TEST_P(PosixOldFiles, KeepTheirRightsOwnerGroupAndLinks) {
  const auto& [way, c] = GetParam();
  if (c.needs_root && geteuid() != 0)
    GTEST_SKIP() << "only the superuser gives a file another owner";
  if (std::string(c.name) == "GroupWritableOfAnotherGroup" &&
      other_group() == 0)
    GTEST_SKIP() << "this user belongs to no other group";
  const std::string written = c.make(dir_);
  struct stat before;
  const bool existed = stat(dir_.file(written).c_str(), &before) == 0;
  char link_before[PATH_MAX] = {};
  readlink(dir_.file("out.png").c_str(), link_before, sizeof link_before - 1);
  if (existed) {
    EXPECT_TRUE(file_replaceable(path("out.png")));
  }
  EXPECT_EQ(file_check_new_name(path("out.png")), NewFileName::kUsable);

  NewFilePtr file = way.begin(path("out.png"));
  ASSERT_TRUE(file);
  ASSERT_GE(std::fputs("new", file_stream(*file)), 0);
  ASSERT_TRUE(file_put_in_place(std::move(file)));

  EXPECT_EQ(read_bytes(dir_.file(written)),
            (std::vector<unsigned char>{'n', 'e', 'w'}));
  struct stat after;
  ASSERT_EQ(lstat(dir_.file(written).c_str(), &after), 0);
  EXPECT_TRUE(S_ISREG(after.st_mode));
  mode_t mode = c.mode;
  if (mode == 0) {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  EXPECT_EQ(after.st_mode & 07777, mode);
  EXPECT_EQ(after.st_nlink, 1u);
  if (existed) {
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not rewritten
  }
  struct stat at_name;
  ASSERT_EQ(lstat(dir_.file("out.png").c_str(), &at_name), 0);
  EXPECT_EQ(S_ISLNK(at_name.st_mode), c.link);
  if (c.link) {
    char link_after[PATH_MAX] = {};
    readlink(dir_.file("out.png").c_str(), link_after, sizeof link_after - 1);
    EXPECT_STREQ(link_after, link_before);
  }
  // No hidden file is left, beside the name or the file written.
  for (const fs::path& folder : {dir_.path(), dir_.file(written).parent_path()})
    for (const std::string& name : file_names(folder))
      EXPECT_NE(name[0], '.') << name;
  // Other hard links keep the old bytes.
  if (std::string(c.name) == "HardLinks") {
    EXPECT_EQ(read_bytes(dir_.file("other")),
              (std::vector<unsigned char>{'o', 'l', 'd'}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PosixOldFiles,
    testing::Combine(testing::Values(NewFileWay{"Unnamed", file_begin_new},
                                     NewFileWay{"Named",
                                                posix::file_begin_new_named}),
                     testing::ValuesIn(kOldFiles)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             std::get<1>(info.param).name;
    });

// A link at the name that leads to no file that could be replaced: found
// before any work, nothing is begun, and the link stays.
TEST_F(PosixFiles, ALinkThatLeadsToNoFileIsRefusedBeforehand) {
  ASSERT_EQ(symlink("sub", dir_.file("to-folder").c_str()), 0);
  ASSERT_EQ(symlink("loop-b", dir_.file("loop-a").c_str()), 0);
  ASSERT_EQ(symlink("loop-a", dir_.file("loop-b").c_str()), 0);
  ASSERT_EQ(symlink("missing/x.png", dir_.file("to-nowhere").c_str()), 0);
  for (const std::string name : {"to-folder", "loop-a", "to-nowhere"}) {
    EXPECT_EQ(file_check_new_name(path(name)), NewFileName::kBrokenLink)
        << name;
    EXPECT_FALSE(file_replaceable(path(name))) << name;
    EXPECT_FALSE(file_begin_new(path(name))) << name;
    EXPECT_FALSE(posix::file_begin_new_named(path(name))) << name;
    struct stat info;
    EXPECT_EQ(lstat(dir_.file(name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << name;
  }
  EXPECT_TRUE(file_names(dir_.file("sub")).empty());
  // A folder itself is no link: it is left to the saving to refuse.
  EXPECT_EQ(file_check_new_name(path("sub")), NewFileName::kUsable);
}

// A name longer than the file system takes, or a path longer than the
// system takes, is found before any work.
TEST_F(PosixFiles, NamesTheFolderCannotHoldAreFoundBeforehand) {
  EXPECT_EQ(file_check_new_name(path(std::string(255, 'n'))),
            NewFileName::kUsable);
  EXPECT_EQ(file_check_new_name(path(std::string(252, 'n') + ".PNG")),
            NewFileName::kTooLong);
  std::string deep = "sub";
  while (dir_.file(deep).string().size() < 4100) deep += "/../sub";
  EXPECT_EQ(file_check_new_name(path(deep + "/x.png")), NewFileName::kTooLong);
  EXPECT_EQ(file_check_new_name(path("sub/x.png")), NewFileName::kUsable);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PosixNewFiles,
    testing::Values(NewFileWay{"Unnamed", file_begin_new},
                    NewFileWay{"Named", posix::file_begin_new_named}),
    [](const auto& info) { return std::string(info.param.name); });

// --- File names --------------------------------------------------------------

TEST(PosixNames, EveryByteStringSurvivesTheTripThroughText) {
  const std::string names[] = {
      "photo.jpg",
      "b\xC3\xA4r.jpg",        // "bär", UTF-8
      "\xF0\x9F\x98\x80.png",  // a supplementary character
      "\xFF",                  // no UTF-8 at all
      "caf\xE9.jpg",           // Latin-1
      "\xC3",                  // a cut sequence
      "\xC3.",                 // a cut sequence before ASCII
      "\xC0\x80",              // an overlong NUL
      "\xE0\x80\xAF",          // an overlong slash
      "\xED\xA0\x80",          // an encoded high surrogate
      "\xED\xB3\xBF",          // the encoded form of an escape unit
      "\xF4\x90\x80\x80",      // past U+10FFFF
      "\xF8\x88\x80\x80\x80",  // a five-byte form
      "\x80\x80\xBF",          // bare continuation bytes
  };
  for (const std::string& bytes : names) {
    const Text text = text_from_native(bytes);
    const std::optional<std::string> back = native_from_text(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, bytes);
  }
}

TEST(PosixNames, UndecodableBytesBecomeLoneLowSurrogates) {
  EXPECT_EQ(text_from_native("b\xC3\xA4r"), u"b\u00E4r");
  EXPECT_EQ(text_from_native("\xF0\x9F\x98\x80"), u"\U0001F600");
  EXPECT_EQ(text_from_native("a\xFF"), (Text{u'a', 0xDCFF}));
  EXPECT_EQ(text_from_native("\xC3."), (Text{0xDCC3, u'.'}));
  EXPECT_EQ(text_from_native("\xED\xA0\x80"), (Text{0xDCED, 0xDCA0, 0xDC80}));
}

TEST(PosixNames, TextsThatNoNameDecodesTo) {
  EXPECT_FALSE(native_from_text(Text{u'a', 0, u'b'}).has_value());
  // Other lone surrogates take their three-byte form.
  EXPECT_EQ(native_from_text(Text{0xD800}), std::string("\xED\xA0\x80"));
  EXPECT_EQ(native_from_text(Text{0xDC7F}), std::string("\xED\xB1\xBF"));
  EXPECT_EQ(native_from_text(Text()), std::string());
  EXPECT_EQ(posix::utf8_for_display(Text{u'a', 0xDCFF}), "a\xEF\xBF\xBD");
}

// A name chosen in a dialog that is not UTF-8 is tested, read, written
// beside, and deleted: every call reaches the very same bytes.
TEST(PosixNames, ANameThatIsNotUtf8WorksInEveryFileCall) {
  TempDir dir;
  const std::string raw = "photo\xFF\xC3.jpg";
  const std::string raw_path = (dir.path() / raw).string();
  {
    const int fd = open(raw_path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "JPEG!", 5), 5);
    close(fd);
  }
  // The name as a directory listing gives it.
  Text listed;
  DIR* folder = opendir(dir.path().c_str());
  ASSERT_NE(folder, nullptr);
  while (const dirent* entry = readdir(folder))
    if (entry->d_name[0] != '.') listed = text_from_native(entry->d_name);
  closedir(folder);
  ASSERT_EQ(listed, (Text{u'p', u'h', u'o', u't', u'o', 0xDCFF, 0xDCC3, u'.',
                          u'j', u'p', u'g'}));
  const Text folder_text = to_text(dir.path()) + u"/";
  const Text chosen = folder_text + listed;

  EXPECT_EQ(file_size_of(chosen), 5);
  FileData data;
  ASSERT_TRUE(file_read_whole(chosen, 100, data));
  EXPECT_EQ(
      std::string(reinterpret_cast<const char*>(data.bytes.get()), data.size),
      "JPEG!");

  const Text sibling = folder_text + text_from_native("out\xFE.png");
  NewFilePtr out = file_begin_new(sibling);
  ASSERT_TRUE(out);
  std::fputs("PNG", file_stream(*out));
  ASSERT_TRUE(file_put_in_place(std::move(out)));
  const std::string raw_sibling = (dir.path() / "out\xFE.png").string();
  EXPECT_EQ(read_bytes(raw_sibling),
            (std::vector<unsigned char>{'P', 'N', 'G'}));
  EXPECT_TRUE(file_same(sibling, sibling));
  EXPECT_FALSE(file_same(sibling, chosen));

  EXPECT_TRUE(file_replaceable(chosen));
  EXPECT_TRUE(file_delete(chosen));
  EXPECT_TRUE(file_delete(sibling));
  struct stat info;
  EXPECT_NE(lstat(raw_path.c_str(), &info), 0);
  EXPECT_NE(lstat(raw_sibling.c_str(), &info), 0);
}

// --- Locale ------------------------------------------------------------------

TEST(PosixLocale, EnvironmentToWindowsLocaleIdentifier) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::uint32_t lcid;
  };
  const Case cases[] = {
      {nullptr, nullptr, "sv_SE.UTF-8", 1053},
      {nullptr, nullptr, "sv_SE", 1053},
      {nullptr, nullptr, "sv_SE.ISO-8859-1@euro", 1053},
      {nullptr, nullptr, "sv_FI.UTF-8", 2077},
      {nullptr, nullptr, "sv", 1053},
      {nullptr, nullptr, "en_US.UTF-8", 1033},
      {nullptr, nullptr, "en_GB.UTF-8", 2057},
      {nullptr, nullptr, "de_DE.UTF-8", 1031},
      {nullptr, nullptr, "fr_FR.UTF-8", 1036},
      {nullptr, nullptr, "fi_FI.UTF-8", 1035},
      {nullptr, nullptr, "nb_NO.UTF-8", 1044},
      {nullptr, nullptr, "da_DK.UTF-8", 1030},
      {nullptr, nullptr, "C", 1033},
      {nullptr, nullptr, "C.UTF-8", 1033},
      {nullptr, nullptr, "POSIX", 1033},
      {nullptr, nullptr, "xx_YY.UTF-8", 1033},
      {nullptr, nullptr, nullptr, 1033},
      {"", "", "", 1033},
      // The first one set and not empty decides.
      {"en_US.UTF-8", nullptr, "sv_SE.UTF-8", 1033},
      {"sv_SE.UTF-8", "en_GB.UTF-8", "en_US.UTF-8", 1053},
      {"", nullptr, "sv_SE.UTF-8", 1053},
      {nullptr, "sv_SE.UTF-8", "en_US.UTF-8", 1053},
      {"", "", "sv_FI.UTF-8", 2077},
      {"C", nullptr, "sv_SE.UTF-8", 1033},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(posix::lcid_from_environment(c.lc_all, c.lc_messages, c.lang),
              c.lcid)
        << (c.lc_all ? c.lc_all : "(unset)") << " / "
        << (c.lc_messages ? c.lc_messages : "(unset)") << " / "
        << (c.lang ? c.lang : "(unset)");
  }
}

// --- Upper-casing ------------------------------------------------------------

TEST(PosixUpper, SimpleMappingPerCodeUnit) {
  struct Case {
    Text in;
    Text out;
  };
  const Case cases[] = {
      {u"photo.png 09_z", u"PHOTO.PNG 09_Z"},
      {u"\u00E4\u00F6\u00E5 \u00C4\u00D6\u00C5",
       u"\u00C4\u00D6\u00C5 \u00C4\u00D6\u00C5"},
      {u"bl\u00E4ddra", u"BL\u00C4DDRA"},
      {u"\u00DF", u"\u00DF"},              // sharp s has no one-unit upper case
      {u"\u00FF", u"\u0178"},              // y with diaeresis
      {u"\u00B5", u"\u039C"},              // micro sign -> capital mu
      {u"\u0131", u"I"},                   // dotless i
      {u"\u017F", u"S"},                   // long s
      {u"\u0101\u017E", u"\u0100\u017D"},  // Latin Extended-A
      {u"\u01C6\u01C5\u01C4", u"\u01C4\u01C4\u01C4"},  // dz digraphs
      {u"\u0180\u0292", u"\u0243\u01B7"},              // Latin Extended-B, IPA
      {u"\u03B1\u03C9\u03C2\u03AC", u"\u0391\u03A9\u03A3\u0386"},  // Greek
      {u"\u0430\u044F\u0451", u"\u0410\u042F\u0401"},              // Cyrillic
      {u"\u0561\u0586", u"\u0531\u0556"},                          // Armenian
      {u"\u1F80", u"\u1F88"},              // Greek Extended: the titlecase form
      {u"\uFF41", u"\uFF21"},              // fullwidth a
      {u"\u00D7\u00F7", u"\u00D7\u00F7"},  // signs stay
  };
  for (const Case& c : cases) EXPECT_EQ(platform_upper(c.in), c.out);
}

TEST(PosixUpper, SurrogatesStayUnchanged) {
  // U+10428 DESERET SMALL LETTER LONG I has an upper case, but upper-casing
  // goes one code unit at a time and leaves surrogates alone.
  const Text deseret{0xD801, 0xDC28};
  EXPECT_EQ(platform_upper(deseret), deseret);
  const Text lone{u'a', 0xDCFF, 0xD800, u'b'};
  EXPECT_EQ(platform_upper(lone), (Text{u'A', 0xDCFF, 0xD800, u'B'}));
  EXPECT_EQ(platform_upper(Text()), Text());
}

TEST(PosixUpper, CodeUnitsWithTheSameUpperCase) {
  EXPECT_EQ(posix::same_upper_case(u'a'), u"Aa");
  EXPECT_EQ(posix::same_upper_case(u'A'), u"Aa");
  EXPECT_EQ(posix::same_upper_case(u'i'), u"Ii\u0131");
  EXPECT_EQ(posix::same_upper_case(u'\u00C4'), u"\u00C4\u00E4");
  EXPECT_EQ(posix::same_upper_case(u'7'), u"7");
}

// --- File-dialog filters -----------------------------------------------------

TEST(PosixDialogs, CaseInsensitiveGlobs) {
  EXPECT_EQ(posix::case_insensitive_glob(u"*.JPG"), "*.[Jj][Pp][Gg]");
  EXPECT_EQ(posix::case_insensitive_glob(u"*.png"), "*.[Pp][Nn][Gg]");
  EXPECT_EQ(posix::case_insensitive_glob(u"?1-*"), "?1-*");
  EXPECT_EQ(posix::case_insensitive_glob(u"\u00C4*"), "[\xC3\x84\xC3\xA4]*");
}

// The globs do what the Windows filters do, checked with the system's own
// matcher (ASCII names: fnmatch's brackets hold bytes in the C locale).
TEST(PosixDialogs, CaseInsensitiveGlobsMatchLikeWindowsFilters) {
  struct Case {
    Text pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {u"*.JPG", "photo.jpg", true},   {u"*.JPG", "PHOTO.JPG", true},
      {u"*.JPG", "photo.JpG", true},   {u"*.JPG", "photo.jpeg", false},
      {u"*.JPG", "photo.png", false},  {u"*.JPG", "jpg", false},
      {u"*.JPEG", "x.Jpeg", true},     {u"*.PNG", "a.b.png", true},
      {u"a?c.txt", "ABC.TXT", true},   {u"a?c.txt", "ac.txt", false},
      {u"a[1].txt", "a[1].txt", true}, {u"a[1].txt", "a1.txt", false},
      {u"a\\b", "a\\b", true},         {u"a\\b", "ab", false},
  };
  for (const Case& c : cases) {
    const std::string glob = posix::case_insensitive_glob(c.pattern);
    EXPECT_EQ(fnmatch(glob.c_str(), c.name, 0) == 0, c.matches)
        << glob << " against " << c.name;
  }
}

TEST(PosixDialogs, DefaultPathGivesFolderAndName) {
  struct Case {
    Text path;
    Text folder;
    Text name;
  };
  const Case cases[] = {
      {u"", u"", u""},
      {u"photo.jpg", u"", u"photo.jpg"},
      {u"/home/u/photo.jpg", u"/home/u", u"photo.jpg"},
      {u"/photo.jpg", u"/", u"photo.jpg"},
      {u"/home/u/", u"/home/u", u""},
      {u"/home/u/a\tb", u"/home/u", u""},  // control characters clear the name
      {u"rel/x.png", u"rel", u"x.png"},
  };
  for (const Case& c : cases) {
    const posix::DialogStart start = posix::split_default_path(c.path);
    EXPECT_EQ(start.folder, c.folder) << posix::utf8_for_display(c.path);
    EXPECT_EQ(start.name, c.name) << posix::utf8_for_display(c.path);
  }
}

// The arenas the C library's allocator has, as malloc_info lists them.
int malloc_arenas() {
  char* report = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&report, &size);
  if (out == nullptr) return -1;
  malloc_info(0, out);
  std::fclose(out);
  int arenas = 0;
  for (const char* at = report; (at = std::strstr(at, "<heap nr=")); ++at)
    ++arenas;
  std::free(report);
  return arenas;
}

// Threads that allocate at the same time each get an arena of their own,
// with 64 MB of address space reserved for it, unless they share one.
TEST(PosixMemory, ThreadsAllocateFromOneArena) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers replace the C allocator";
  posix::share_one_malloc_arena();
  constexpr int kThreads = 8;
  std::barrier all_allocated(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      void* block = std::malloc(1024);
      all_allocated.arrive_and_wait();
      std::free(block);
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(malloc_arenas(), 1);
}

}  // namespace
