// Names the disk takes: pictures whose names hold characters that FAT,
// exFAT and NTFS refuse, made into a folder on such a disk, as Linux mounts
// them from a USB stick: an image file on a loop device, through the FUSE
// driver of its file system (exfat-fuse, fusefat, ntfs-3g with the Windows
// names that desktops mount it with). Needs root, the loop devices, /dev/fuse
// and the drivers; skips with the reason where any is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/program_run.h"
#include "tests/support/shown_lines.h"

namespace fs = std::filesystem;

namespace {

struct DiskCase {
  const char* name;
  const char* make;   // makes the file system on the image "$1"
  const char* mount;  // mounts the device "$1" at the folder "$2"
};

void PrintTo(const DiskCase& c, std::ostream* out) { *out << c.name; }

// The shell command's exit status; its output goes to `log`.
int shell(const std::string& command, const fs::path& log) {
  const std::string line = "(" + command + ") >>'" + log.string() + "' 2>&1";
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A small disk of the case's file system mounted at `folder`: the image
// file, its loop device and the FUSE mount, each undone in turn.
class FuseDisk {
 public:
  FuseDisk(const DiskCase& disk, const fs::path& work, const fs::path& folder)
      : folder_(folder), log_(work / "disk.log") {
    const fs::path image = work / "disk.img";
    fs::create_directory(folder);
    if (shell("truncate -s 16M " + quoted(image), log_) != 0 ||
        shell(std::string(disk.make) + " " + quoted(image), log_) != 0) {
      fail("cannot make the file system");
      return;
    }
    std::FILE* loop = popen(
        ("losetup -f --show " + quoted(image) + " 2>>" + quoted(log_)).c_str(),
        "r");
    char device[64] = "";
    if (loop != nullptr) {
      if (std::fgets(device, sizeof device, loop) == nullptr) device[0] = 0;
      pclose(loop);
    }
    device_ = device;
    while (!device_.empty() && device_.back() == '\n') device_.pop_back();
    if (device_.empty()) {
      fail("no loop device");
      return;
    }
    if (shell(std::string(disk.mount) + " " + device_ + " " + quoted(folder),
              log_) != 0) {
      fail("the FUSE driver cannot mount it");
      return;
    }
    mounted_ = true;
  }
  ~FuseDisk() {
    // A driver still busy with the last file is let go of lazily.
    if (mounted_)
      shell("umount " + quoted(folder_) + " || umount -l " + quoted(folder_),
            log_);
    if (!device_.empty()) shell("losetup -d " + device_, log_);
  }
  FuseDisk(const FuseDisk&) = delete;
  FuseDisk& operator=(const FuseDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  void fail(const std::string& what) {
    std::FILE* file = std::fopen(log_.c_str(), "r");
    std::string said;
    char line[256];
    while (file != nullptr && std::fgets(line, sizeof line, file) != nullptr)
      said = line;  // the last line says most
    if (file != nullptr) std::fclose(file);
    error_ = what + (said.empty() ? "" : ": " + said);
  }

  fs::path folder_;
  fs::path log_;
  std::string device_;
  bool mounted_ = false;
  std::string error_;
};

// The tools a case needs, where one is not installed.
std::string missing_tool(const DiskCase& disk) {
  for (const std::string& command :
       {std::string(disk.make), std::string(disk.mount)}) {
    const std::string tool = command.substr(0, command.find(' '));
    if (std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) != 0)
      return tool;
  }
  return "";
}

class DiskNames : public ProgramRun,
                  public testing::WithParamInterface<DiskCase> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for loop devices";
    if (access("/dev/fuse", R_OK | W_OK) != 0)
      GTEST_SKIP() << "no /dev/fuse here";
    const std::string tool = missing_tool(GetParam());
    if (!tool.empty()) GTEST_SKIP() << tool << " is not installed";
    disk_ = std::make_unique<FuseDisk>(GetParam(), dir.path(), folder());
    if (!disk_->mounted())
      GTEST_SKIP() << "cannot mount " << GetParam().name << ": "
                   << disk_->error();
    fs::create_directory(dir.file("in"));
  }
  void TearDown() override { disk_.reset(); }

  fs::path folder() const { return dir.file("disk"); }
  std::string picture(const std::string& name, int colour) const {
    write_bytes(
        dir.file("in/" + name),
        jpeg_of_colour(30, 20, static_cast<unsigned char>(colour), 2, 3));
    return path("in/" + name);
  }

  std::unique_ptr<FuseDisk> disk_;
};

// Each refused character becomes "_" before the work, and the clash rule
// applies to the new name: "what?.jpg" and "what_.jpg" give "what_.PNG" and
// "what_ (2).PNG".
TEST_P(DiskNames, BatchNamesGetTheRefusedCharactersReplaced) {
  const std::vector<std::string> pictures = {
      picture("2024-05-01 12:30.jpg", 10), picture("what?.jpg", 20),
      picture("what_.jpg", 30), picture("a\"b*c<d>e|f\\g\x01h.jpg", 40)};
  std::string choice = "dialog";
  for (const std::string& p : pictures)
    choice += (choice == "dialog" ? " " : "\t") + p;
  const ProgramResult result = run({choice, "folder " + folder().string()});
  EXPECT_EQ(result.shown.back(), shown::batch_done_box(4));
  EXPECT_EQ(result.error_output, "");
  EXPECT_EQ(
      file_names(folder()),
      (std::vector<std::string>{"2024-05-01 12_30.PNG", "a_b_c_d_e_f_g_h.PNG",
                                "what_ (2).PNG", "what_.PNG"}));
}

// A name typed in the save dialog that the disk refuses ends in "Save
// image" before the work (no progress window even at once), the cause
// naming the character.
TEST_P(DiskNames, ATypedNameTheDiskRefusesEndsInSaveImageBeforeTheWork) {
  defaults.environment = {"RONDELO_PROGRESS_DELAY_MS=0"};
  const ProgramResult result = run({"dialog " + picture("a.jpg", 1),
                                    "dialog " + (folder() / "12:30").string()});
  EXPECT_EQ(result.log,
            (std::vector<ShownLine>{shown::open_dialog(), shown::save_dialog(),
                                    shown::error_box("Save image")}));
  EXPECT_EQ(result.error_output,
            "rondelo: Save image: the folder's disk does not accept the "
            "character ':' in a name\n");
  EXPECT_TRUE(file_names(folder()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, DiskNames,
    testing::Values(DiskCase{"exFAT", "mkfs.exfat", "mount.exfat-fuse"},
                    DiskCase{"FAT", "mkfs.vfat", "fusefat -o rw+"},
                    DiskCase{"NTFS", "mkntfs -F -q -f",
                             "ntfs-3g -o windows_names"}),
    [](const auto& info) { return std::string(info.param.name); });

// A disk that takes every name (the test's own folder, on the disk the
// tests run on) keeps the names as they are.
class AnyDisk : public ProgramRun {};

TEST_F(AnyDisk, ThatTakesEveryNameKeepsTheNames) {
  write_bytes(dir.file("12:30.jpg"), jpeg_of_colour(30, 20, 1, 2, 3));
  write_bytes(dir.file("what?.jpg"), jpeg_of_colour(30, 20, 4, 5, 6));
  const ProgramResult result =
      run({"dialog " + path("12:30.jpg") + "\t" + path("what?.jpg"),
           "folder " + dir.path().string()});
  EXPECT_EQ(result.shown.back(), shown::batch_done_box(2));
  EXPECT_TRUE(fs::exists(dir.file("12:30.PNG")));
  EXPECT_TRUE(fs::exists(dir.file("what?.PNG")));
}

}  // namespace
