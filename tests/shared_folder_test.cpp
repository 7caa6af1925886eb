// The save in a shared folder (sticky and world-writable like /tmp, or one
// that other users may write in) and as the superuser: only a regular file
// is replaced, only what the user confirmed is replaced, nothing private
// shows while the PNG is written, an old file's access list is kept, and
// another user's file is never removed.
//
// Another user acts at the moment just before the PNG takes its name: at the
// last progress update the program runs "cat FIFO", which waits until a
// process of that user has opened the FIFO, acted and closed it.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/sanitizers.h"
#include "tests/support/shown_lines.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using shown::batch_error_box;
using shown::confirm_box;
using shown::done_box;
using shown::error_box;
using shown::folder_dialog;
using shown::open_dialog;
using shown::save_dialog;

// The users the tests make up: the one who saves, where that is not the
// superuser, and another one of the shared folder. No account is needed for
// a process to take their numbers.
constexpr unsigned kSavingUser = 47101;
constexpr unsigned kOtherUser = 47102;

bool superuser() { return geteuid() == 0; }

// Makes this process user `uid`, with the group of the same number alone.
bool become(unsigned uid) {
  return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0;
}

void give(const fs::path& path, unsigned uid) {
  ASSERT_EQ(lchown(path.c_str(), uid, uid), 0) << path;
}

const std::vector<unsigned char> kPrivate = {'P', 'R', 'I', 'V', 'A', 'T', 'E'};
const std::vector<unsigned char> kOld = {'o', 'l', 'd'};

// Another user's process, started now, that acts once the program reaches
// the moment before its PNG takes its name. A program that never gets there
// leaves it waiting; it is ended then, having done nothing.
class OtherUserAtTheMoment {
 public:
  OtherUserAtTheMoment(const fs::path& fifo, unsigned uid,
                       const std::function<void()>& act)
      : fifo_(fifo) {
    EXPECT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    chmod(fifo.c_str(), 0666);
    int done[2];
    EXPECT_EQ(pipe(done), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(done[0]);
      // One that cannot become the user still lets the program go on.
      const bool became = become(uid);
      const int moment = open(fifo.c_str(), O_WRONLY);
      if (became) {
        act();
        (void)!write(done[1], "!", 1);
      }
      close(moment);
      _exit(became ? 0 : 2);
    }
    close(done[1]);
    done_ = done[0];
  }
  ~OtherUserAtTheMoment() {
    char byte = 0;
    fcntl(done_, F_SETFL, O_NONBLOCK);
    acted_ = read(done_, &byte, 1) == 1;
    if (!acted_) kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(done_);
    EXPECT_TRUE(acted_) << "the other user never came to act";
  }
  OtherUserAtTheMoment(const OtherUserAtTheMoment&) = delete;
  OtherUserAtTheMoment& operator=(const OtherUserAtTheMoment&) = delete;

  // The script's line that makes the program wait for the act.
  std::string script_line() const {
    return "progress run 1 cat " + fifo_.string() + " >/dev/null";
  }

 private:
  fs::path fifo_;
  pid_t pid_ = -1;
  int done_ = -1;
  bool acted_ = false;
};

// A link at `name` put in place at once, as "ln -s TARGET .t && mv -T .t
// NAME" does.
void swap_for_link(const fs::path& name, const fs::path& target) {
  const fs::path aside = name.parent_path() / ".t";
  if (symlink(target.c_str(), aside.c_str()) != 0 ||
      rename(aside.c_str(), name.c_str()) != 0)
    std::perror("swap");
}

bool is_link(const fs::path& path) { return fs::is_symlink(path); }

// Where the user saves: a shared folder, the user's own private folder
// beside it, and a working folder for the run's script and log.
class SharedFolder : public testing::Test {
 protected:
  void SetUp() override {
    if (!superuser()) GTEST_SKIP() << "acting as two users needs the superuser";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    fs::create_directory(work());
    fs::create_directory(home());
    write_bytes(work() / "photo.jpg", jpeg_of_colour(64, 48, 200, 100, 50));
    write_bytes(home() / "private.txt", kPrivate);
    chmod((home() / "private.txt").c_str(), 0600);
    chmod(home().c_str(), 0700);
  }

  // The folder everybody may write in, sticky or not.
  void make_shared(bool sticky) {
    fs::create_directory(shared());
    ASSERT_EQ(chmod(shared().c_str(), sticky ? 01777 : 0777), 0);
  }
  // The program runs as `user` from now on; its own folders are its.
  void save_as(unsigned user) {
    user_ = user;
    for (const fs::path& path :
         {work(), work() / "photo.jpg", home(), home() / "private.txt"})
      give(path, user);
  }

  fs::path work() const { return dir.file("work"); }
  fs::path home() const { return dir.file("home"); }
  fs::path shared() const { return dir.file("shared"); }
  fs::path output() const { return shared() / "photo.png"; }

  ProgramResult run(std::vector<std::string> script) const {
    ProgramOptions options;
    options.script = std::move(script);
    options.user = user_;
    ProgramResult result = run_program(options, work());
    EXPECT_EQ(result.exit_status, 0) << "signal " << result.signal;
    return result;
  }
  ProgramResult save(const std::vector<std::string>& more) const {
    std::vector<std::string> script = {
        "dialog " + (work() / "photo.jpg").string(),
        "dialog " + output().string()};
    script.insert(script.end(), more.begin(), more.end());
    return run(script);
  }

  TempDir dir;
  std::optional<unsigned> user_;
};

// --- Only regular files are replaced -----------------------------------------

// What stands at the name, made in the shared folder.
struct NodeCase {
  const char* name;
  bool needs_device;  // a device node, which only the superuser may make
  void (*make)(const fs::path& name);
};

void PrintTo(const NodeCase& c, std::ostream* out) { *out << c.name; }

void make_null_device(const fs::path& path) {
  ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0)
      << std::strerror(errno);
}

const NodeCase kNodes[] = {
    {"LinkToADevice", true,
     [](const fs::path& name) {
       make_null_device(name.parent_path() / "device");
       fs::create_symlink("device", name);
     }},
    {"Device", true, make_null_device},
    {"Fifo", false,
     [](const fs::path& name) { ASSERT_EQ(mkfifo(name.c_str(), 0666), 0); }},
    {"Socket", false,
     [](const fs::path& name) {
       const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
       sockaddr_un address{};
       address.sun_family = AF_UNIX;
       std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                     name.c_str());
       ASSERT_EQ(
           bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
       close(fd);
     }},
};

class NoRegularFile : public SharedFolder,
                      public testing::WithParamInterface<NodeCase> {
 protected:
  // What stands in the folder, each entry's name, type, inode, device
  // numbers and size, to be found unchanged.
  std::vector<std::string> nodes() const {
    std::vector<std::string> found;
    for (const std::string& name : file_names(shared())) {
      struct stat info;
      if (lstat((shared() / name).c_str(), &info) != 0) continue;
      found.push_back(name + " " + std::to_string(info.st_mode) + " " +
                      std::to_string(info.st_ino) + " " +
                      std::to_string(info.st_rdev) + " " +
                      std::to_string(info.st_size));
    }
    return found;
  }
};

// Refused before the question and the work, in the run of one picture and
// in a batch (that picture's line); the node stays what it was, and nothing
// else is left in the folder. A question asked all the same would be
// answered OK.
TEST_P(NoRegularFile, AtTheNameEndsInDeleteFileBeforeTheWork) {
  make_shared(true);
  if (GetParam().needs_device &&
      mknod(dir.file("probe").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
    GTEST_SKIP() << "no device node can be made here: " << std::strerror(errno);
  const fs::path name = shared() / "photo.PNG";
  GetParam().make(name);
  const std::vector<std::string> before = nodes();

  const ProgramResult one =
      run({"dialog " + (work() / "photo.jpg").string(),
           "dialog " + (shared() / "photo").string(), "box 1"});
  EXPECT_EQ(one.shown, (std::vector<ShownLine>{open_dialog(), save_dialog(),
                                               error_box("Delete file")}));
  EXPECT_EQ(one.error_output, "rondelo: Delete file: not a regular file\n");
  EXPECT_EQ(nodes(), before);

  write_bytes(work() / "other.jpg", jpeg_of_colour(16, 16, 1, 2, 3));
  const ProgramResult batch = run({"dialog " + (work() / "photo.jpg").string() +
                                       "\t" + (work() / "other.jpg").string(),
                                   "folder " + shared().string(), "box 1"});
  EXPECT_EQ(batch.shown,
            (std::vector<ShownLine>{
                open_dialog(), folder_dialog(work().string()),
                batch_error_box(1, 2, {"photo.jpg: Delete file"})}));
  std::vector<std::string> after = nodes();
  EXPECT_TRUE(std::erase_if(after, [](const std::string& node) {
    return node.starts_with("other.PNG ");
  }));
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Table, NoRegularFile, testing::ValuesIn(kNodes),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// --- What was confirmed is what is replaced ----------------------------------

// Who saves, and in what kind of shared folder.
enum class Setting { kSuperuserSticky, kUserSticky, kUserOpenFolder };

// What the other user does at the moment before the PNG takes its name.
enum class Act {
  kOldFileSwappedForALinkToAPrivateFile,
  kDanglingLinkAppears,
  kLinkToAPrivateFileAppears,
};

struct SwapCase {
  Setting setting;
  Act act;
  bool ok;  // the answer to the question after the work
};

std::string setting_name(Setting setting) {
  switch (setting) {
    case Setting::kSuperuserSticky:
      return "SuperuserInAStickyFolder";
    case Setting::kUserSticky:
      return "UserInAStickyFolder";
    case Setting::kUserOpenFolder:
      return "UserInAFolderAllMayWrite";
  }
  return "";
}

std::string act_name(Act act) {
  switch (act) {
    case Act::kOldFileSwappedForALinkToAPrivateFile:
      return "OldFileSwappedForALinkToAPrivateFile";
    case Act::kDanglingLinkAppears:
      return "DanglingLinkAppears";
    case Act::kLinkToAPrivateFileAppears:
      return "LinkToAPrivateFileAppears";
  }
  return "";
}

void PrintTo(const SwapCase& c, std::ostream* out) {
  *out << setting_name(c.setting) << " " << act_name(c.act)
       << (c.ok ? " OK" : " Cancel");
}

std::vector<SwapCase> swap_cases() {
  std::vector<SwapCase> cases;
  for (Setting setting : {Setting::kSuperuserSticky, Setting::kUserSticky,
                          Setting::kUserOpenFolder})
    for (Act act : {Act::kOldFileSwappedForALinkToAPrivateFile,
                    Act::kDanglingLinkAppears, Act::kLinkToAPrivateFileAppears})
      // In a sticky folder only the owner of the user's old file may rename
      // over it: nobody else can swap it.
      if (!(setting == Setting::kUserSticky &&
            act == Act::kOldFileSwappedForALinkToAPrivateFile))
        for (bool ok : {true, false}) cases.push_back({setting, act, ok});
  return cases;
}

class ConfirmedName : public SharedFolder,
                      public testing::WithParamInterface<SwapCase> {};

// The name is never resolved again: a link that another user put there is
// not followed. The question comes after the work; OK replaces the link
// itself (where the user may remove it: not another user's entry in a
// sticky folder), Cancel leaves everything as it was; the user's private
// file keeps its bytes, and no PNG appears where a link led.
TEST_P(ConfirmedName, ALinkPutThereDuringTheWorkIsNeverFollowed) {
  const SwapCase c = GetParam();
  make_shared(c.setting != Setting::kUserOpenFolder);
  if (c.setting != Setting::kSuperuserSticky) save_as(kSavingUser);
  const bool old_file = c.act == Act::kOldFileSwappedForALinkToAPrivateFile;
  if (old_file) {
    write_bytes(output(), kOld);
    chmod(output().c_str(), 0666);
    // The superuser replaces another user's file; a user, his own.
    give(output(),
         c.setting == Setting::kSuperuserSticky ? kOtherUser : kSavingUser);
  }
  const fs::path led_to = c.act == Act::kDanglingLinkAppears
                              ? home() / "new.png"
                              : home() / "private.txt";
  std::vector<std::string> script;
  if (old_file) script.push_back("box 1");
  script.push_back("");
  script.push_back(c.ok ? "box 1" : "box 2");
  ProgramResult result;
  {
    const OtherUserAtTheMoment other(dir.file("moment"), kOtherUser,
                                     [&] { swap_for_link(output(), led_to); });
    script[old_file ? 1 : 0] = other.script_line();
    result = save(script);
  }
  const bool may_remove_the_link = c.setting != Setting::kUserSticky;
  std::vector<ShownLine> expected = {open_dialog(), save_dialog()};
  if (old_file) expected.push_back(confirm_box());
  expected.push_back(confirm_box());
  if (c.ok)
    expected.push_back(may_remove_the_link ? done_box()
                                           : error_box("Delete file"));
  EXPECT_EQ(result.shown, expected);

  const bool replaced = c.ok && may_remove_the_link;
  EXPECT_EQ(is_link(output()), !replaced);
  if (replaced) {
    EXPECT_TRUE(read_png(output()).has_value());
  } else {
    EXPECT_EQ(fs::read_symlink(output()), led_to);
  }
  EXPECT_EQ(read_bytes(home() / "private.txt"), kPrivate);
  EXPECT_EQ(file_names(home()), std::vector<std::string>{"private.txt"});
  EXPECT_EQ(file_names(shared()), std::vector<std::string>{"photo.png"});
}

INSTANTIATE_TEST_SUITE_P(Table, ConfirmedName, testing::ValuesIn(swap_cases()),
                         [](const auto& info) {
                           return setting_name(info.param.setting) +
                                  act_name(info.param.act) +
                                  (info.param.ok ? "Ok" : "Cancel");
                         });

// --- Private from the first byte ---------------------------------------------

// Where no file without a name can be made (as on NFS and many FUSE
// folders), the hidden file is nobody's but the user's while it is written,
// and the PNG takes the old file's mode only as it takes its name.
TEST_F(SharedFolder, TheHiddenFileIsPrivateWhileItIsWritten) {
  if (kSanitized)
    GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's "
                    "own";
  make_shared(false);
  write_bytes(output(), kOld);
  chmod(output().c_str(), 0644);
  const fs::path modes = dir.file("modes");
  ProgramOptions options;
  options.script = {"dialog " + (work() / "photo.jpg").string(),
                    "dialog " + output().string(), "box 1",
                    "progress run 1 stat -c %a " + shared().string() +
                        "/.photo.png.*.part > " + modes.string()};
  options.environment = {
      std::string("LD_PRELOAD=") + RONDELO_FLOCK_FAULT_LIBRARY,
      "RONDELO_NO_UNNAMED_FILES=1"};
  const ProgramResult result = run_program(options, work());
  EXPECT_EQ(result.shown, (std::vector<ShownLine>{open_dialog(), save_dialog(),
                                                  confirm_box(), done_box()}));
  const std::vector<unsigned char> mode = read_bytes(modes);
  EXPECT_EQ(std::string(mode.begin(), mode.end()), "600\n");
  struct stat info;
  ASSERT_EQ(stat(output().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(file_names(shared()), std::vector<std::string>{"photo.png"});
}

// --- Access lists -------------------------------------------------------

bool have_acl_tools() {
  return std::system(
             "command -v setfacl >/dev/null && "
             "command -v getfacl >/dev/null") == 0;
}

// The entries of a file's access list, as getfacl gives them.
std::string access_list(const fs::path& path) {
  const std::string command = "getfacl -cp '" + path.string() + "'";
  std::FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return "";
  std::string list;
  char line[256];
  while (std::fgets(line, sizeof line, out) != nullptr) list += line;
  pclose(out);
  return list;
}

// Gives `path` an access list where the group has nothing and another
// user may read; false where its file system keeps no access lists.
bool give_access_list(const fs::path& path) {
  const std::string command =
      "setfacl -m user:nobody:r--,group::---,mask::r-- '" + path.string() +
      "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

// The old file's access list is the new PNG's, entry for entry: the mask
// never becomes the group's permission bits.
TEST_F(SharedFolder, AnOldFilesAccessListIsKept) {
  if (!have_acl_tools())
    GTEST_SKIP() << "setfacl and getfacl (Debian: acl) are not installed";
  make_shared(false);
  write_bytes(output(), kOld);
  chmod(output().c_str(), 0644);
  if (!give_access_list(output()))
    GTEST_SKIP() << "the file system of " << shared()
                 << " keeps no access lists";
  const std::string before = access_list(output());
  ASSERT_NE(before.find("group::---"), std::string::npos) << before;
  const ProgramResult result = save({"box 1"});
  EXPECT_EQ(result.shown, (std::vector<ShownLine>{open_dialog(), save_dialog(),
                                                  confirm_box(), done_box()}));
  EXPECT_TRUE(read_png(output()).has_value());
  EXPECT_EQ(access_list(output()), before);
}

// Where the new file cannot take the list, its group gets what the list
// gave the owning group (nothing), not the mask (read): nobody gains access.
TEST_F(SharedFolder, WithoutTheListTheGroupGetsItsEntryNotTheMask) {
  if (kSanitized)
    GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's "
                    "own";
  if (!have_acl_tools())
    GTEST_SKIP() << "setfacl and getfacl (Debian: acl) are not installed";
  make_shared(false);
  write_bytes(output(), kOld);
  chmod(output().c_str(), 0644);
  if (!give_access_list(output()))
    GTEST_SKIP() << "the file system of " << shared()
                 << " keeps no access lists";
  ProgramOptions options;
  options.script = {"dialog " + (work() / "photo.jpg").string(),
                    "dialog " + output().string(), "box 1"};
  options.environment = {
      std::string("LD_PRELOAD=") + RONDELO_FLOCK_FAULT_LIBRARY,
      "RONDELO_NO_ACCESS_LISTS=1"};
  const ProgramResult result = run_program(options, work());
  EXPECT_EQ(result.shown, (std::vector<ShownLine>{open_dialog(), save_dialog(),
                                                  confirm_box(), done_box()}));
  struct stat info;
  ASSERT_EQ(stat(output().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
}

// --- A FUSE folder ---------------------------------------------------------

// A folder of a FUSE file system (bindfs over a folder of the test's),
// which makes no files without a name: new files go under hidden names.
class FuseFolder {
 public:
  FuseFolder(const fs::path& source, const fs::path& mount_point)
      : mount_point_(mount_point) {
    fs::create_directory(source);
    fs::create_directory(mount_point);
    const std::string command = "bindfs '" + source.string() + "' '" +
                                mount_point.string() + "' 2>/dev/null";
    mounted_ = std::system("command -v bindfs >/dev/null") == 0 &&
               std::system(command.c_str()) == 0;
  }
  ~FuseFolder() {
    if (mounted_)
      (void)!std::system(("umount '" + mount_point_.string() + "'").c_str());
  }
  FuseFolder(const FuseFolder&) = delete;
  FuseFolder& operator=(const FuseFolder&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path mount_point_;
  bool mounted_ = false;
};

// There the hidden file is private while it is written, the old file's
// mode and access list are the PNG's, and nothing else is left.
TEST_F(SharedFolder, OnAFuseFolderTheHiddenFileIsPrivateAndTheListKept) {
  const FuseFolder fuse(dir.file("fuse-source"), shared());
  if (!fuse.mounted())
    GTEST_SKIP() << "no FUSE folder can be mounted here (bindfs, /dev/fuse)";
  ASSERT_EQ(chmod(shared().c_str(), 0777), 0);
  write_bytes(output(), kOld);
  chmod(output().c_str(), 0640);
  const bool list = have_acl_tools() && give_access_list(output());
  const std::string before = list ? access_list(output()) : "";
  const fs::path modes = dir.file("modes");
  const ProgramResult result =
      save({"box 1", "progress run 1 stat -c %a " + shared().string() +
                         "/.photo.png.*.part > " + modes.string()});
  EXPECT_EQ(result.shown, (std::vector<ShownLine>{open_dialog(), save_dialog(),
                                                  confirm_box(), done_box()}));
  const std::vector<unsigned char> mode = read_bytes(modes);
  EXPECT_EQ(std::string(mode.begin(), mode.end()), "600\n");
  EXPECT_TRUE(read_png(output()).has_value());
  struct stat info;
  ASSERT_EQ(stat(output().c_str(), &info), 0);
  if (list) {
    EXPECT_EQ(access_list(output()), before);
  } else {
    EXPECT_EQ(info.st_mode & 07777, 0640u);
  }
  EXPECT_EQ(file_names(shared()), std::vector<std::string>{"photo.png"});
}

// --- The clean-up --------------------------------------------------------

// A file of another user's named like a leftover of the program's, in a
// folder that is not sticky, survives; the user's own leftover goes.
TEST_F(SharedFolder, AnotherUsersFileNamedLikeALeftoverSurvives) {
  make_shared(false);
  const fs::path decoy = shared() / ".photo.png.abcdef12.part";
  const fs::path own = shared() / ".photo.png.12abcdef.part";
  write_bytes(decoy, kPrivate);
  give(decoy, kOtherUser);
  write_bytes(own, kOld);
  const ProgramResult result = save({});
  EXPECT_EQ(result.shown,
            (std::vector<ShownLine>{open_dialog(), save_dialog(), done_box()}));
  EXPECT_EQ(read_bytes(decoy), kPrivate);
  EXPECT_EQ(
      file_names(shared()),
      (std::vector<std::string>{".photo.png.abcdef12.part", "photo.png"}));
}

}  // namespace
