// New files that appear at their names only when complete. The bytes go to a
// file without a name (O_TMPFILE) in the folder of the final name, which is
// linked in under that name once it is on the disk; where the file system
// cannot make such files, to a hidden file of a temporary name in the same
// folder, renamed onto the final name. Either way the name holds nothing, or
// the old file, until the new one is whole.
//
// Where a name leads is found once, before the user is asked about it
// (file_check_new_name): the symbolic links at the name are followed, the
// folder of their end is held open, and what stood at the end's entry is
// recorded (a file's device and inode, or nothing). Every later call on the
// name is made relative to that folder and never follows a link at the
// entry, so that a name swapped meanwhile (for a link, or another file)
// cannot lead the new file anywhere else. The new file takes the entry only
// while it holds what was recorded; otherwise it waits, whole, for the
// user's decision (file_waiting_for_name), and what stands at the entry when
// the user agrees is what it replaces: a link there is replaced itself, the
// file it leads to keeps its bytes. Only regular files are replaced.
//
// The new file is created private (mode 0600) and given its final owner,
// group, mode and access list only just before it takes its name: an old
// file's permission bits, POSIX access list, group and owner where the user
// may set them, else the mode a file created by stdio gets. Other extended
// attributes and the old file's times are not taken.
//
// A named temporary file is locked (flock) for as long as it is written. A
// kill leaves it behind unlocked, and the next file begun for the same name
// removes it, if it is the user's own; one that is still locked belongs to a
// program that is still writing it. Where the file system gives no locks
// (ENOLCK), the file is written unlocked, and the clean-up removes such a
// file only once it has not changed for a day.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/causes.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

using posix::Descriptor;

// A folder held open, so that the names in it are looked up in this very
// folder however its path changes meanwhile.
class HeldFolder {
 public:
  HeldFolder(int fd, const struct stat& info)
      : fd_(fd), device_(info.st_dev), inode_(info.st_ino) {}
  ~HeldFolder() { close(fd_); }
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  int fd() const { return fd_; }
  bool is(const struct stat& info) const {
    return info.st_dev == device_ && info.st_ino == inode_;
  }

 private:
  int fd_;
  dev_t device_;
  ino_t inode_;
};

// What stands at a folder's entry: nothing, or a file (of any type) of this
// device and inode, made at this time where the file system keeps it (an
// inode freed and taken again at once by a new file is not the old file).
struct Entry {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  bool birth_known = false;
  std::int64_t birth_seconds = 0;
  std::uint32_t birth_nanoseconds = 0;
};

bool same_entry(const Entry& a, const Entry& b) {
  if (a.present != b.present) return false;
  if (!a.present) return true;
  return a.device == b.device && a.inode == b.inode &&
         (a.mode & S_IFMT) == (b.mode & S_IFMT) &&
         a.birth_known == b.birth_known && a.birth_seconds == b.birth_seconds &&
         a.birth_nanoseconds == b.birth_nanoseconds;
}

// Where a chosen name leads, found once, and what stood there.
struct HeldName {
  std::string chosen;  // the name as given, where a link may stand
  std::shared_ptr<HeldFolder> folder;  // the folder of the links' end
  std::string folder_path;             // its path when it was opened
  std::string base;                    // the end's last part
  Entry confirmed;  // what the new file may replace; nothing: a free name
  bool kept_free = false;  // taken only while nothing stands at the entry
  bool taken = false;      // the new file found another entry there
};

using HeldNamePtr = std::shared_ptr<HeldName>;

}  // namespace

struct NewFile {
  std::FILE* stream = nullptr;  // owns the descriptor
  HeldNamePtr name;             // where it goes
  std::string temporary;        // the hidden name; empty for a file without
  bool name_taken = false;      // put in place refused: the name is not free
  bool list_given = false;      // an old file's access list was set on it
};

namespace {

// The names resolved so far, each until its new file stands or is
// discarded.
std::vector<HeldNamePtr>& held_names() {
  static std::vector<HeldNamePtr> names;
  return names;
}

HeldNamePtr find_held(const char* chosen) {
  for (const HeldNamePtr& held : held_names())
    if (held->chosen == chosen) return held;
  return nullptr;
}

void forget_held(const HeldNamePtr& name) {
  std::vector<HeldNamePtr>& names = held_names();
  names.erase(std::remove(names.begin(), names.end(), name), names.end());
}

// What stands at `base` in `folder` now, a link there not followed. False
// when it cannot be told.
bool look_at(int folder, const std::string& base, Entry& entry) {
  entry = Entry();
  struct statx info;
  if (statx(folder, base.c_str(), AT_SYMLINK_NOFOLLOW,
            STATX_BASIC_STATS | STATX_BTIME, &info) == 0) {
    entry.present = true;
    entry.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    entry.inode = info.stx_ino;
    entry.mode = info.stx_mode;
    entry.owner = info.stx_uid;
    entry.group = info.stx_gid;
    entry.birth_known = (info.stx_mask & STATX_BTIME) != 0;
    if (entry.birth_known) {
      entry.birth_seconds = info.stx_btime.tv_sec;
      entry.birth_nanoseconds = info.stx_btime.tv_nsec;
    }
    return true;
  }
  // A name too long for its folder holds nothing.
  if (errno == ENOENT || errno == ENAMETOOLONG) return true;
  posix::note_failed_call("statx", base.c_str(), errno);
  return false;
}

// Opens the folder at `path`, or finds it held already; null when it
// cannot be opened, the failure noted for `shown`, the name chosen in it.
// A folder that may be written in but not listed is held all the same, for
// looking names up alone.
std::shared_ptr<HeldFolder> hold_folder(const std::string& path,
                                        const std::string& shown) {
  int opened = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened < 0 && errno == EACCES)
    opened = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (opened < 0) {
    posix::note_failed_call("open", shown.c_str(), errno);
    return nullptr;
  }
  Descriptor fd(opened);
  struct stat info;
  if (fstat(fd.get(), &info) != 0) return nullptr;
  for (const HeldNamePtr& held : held_names())
    if (held->folder->is(info)) return held->folder;
  auto folder = std::make_shared<HeldFolder>(fd.get(), info);
  fd.release();
  return folder;
}

// Resolves `chosen` once and records where it leads, replacing what was
// recorded for it before; null when the links lead to no file that could be
// replaced or the folder cannot be opened.
HeldNamePtr hold_name(const std::string& chosen, bool& broken_link) {
  broken_link = false;
  auto held = std::make_shared<HeldName>();
  held->chosen = chosen;
  std::string target;
  if (!posix::follow_links(chosen, target) ||
      !posix::split_name(target, held->folder_path, held->base)) {
    broken_link = true;
    return nullptr;
  }
  held->folder = hold_folder(held->folder_path, chosen);
  if (!held->folder ||
      !look_at(held->folder->fd(), held->base, held->confirmed))
    return nullptr;
  std::vector<HeldNamePtr>& names = held_names();
  const auto earlier = std::find_if(
      names.begin(), names.end(),
      [&](const HeldNamePtr& name) { return name->chosen == chosen; });
  if (earlier != names.end())
    *earlier = held;
  else
    names.push_back(held);
  return held;
}

// The name as resolved before, or resolved now where it was not; null,
// with its cause noted, where it cannot be.
HeldNamePtr held_or_hold(const std::string& chosen) {
  if (HeldNamePtr held = find_held(chosen.c_str())) return held;
  bool broken_link = false;
  HeldNamePtr held = hold_name(chosen, broken_link);
  if (broken_link) posix::note_link_leading_nowhere(chosen.c_str());
  return held;
}

// Random enough to make a clash with a name in use unlikely; creating the
// file exclusively makes a clash harmless.
unsigned long long unique_number() {
  static unsigned long long counter = 0;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long x = static_cast<unsigned long long>(now.tv_nsec) ^
                         (static_cast<unsigned long long>(now.tv_sec) << 30) ^
                         (static_cast<unsigned long long>(getpid()) << 20) ^
                         ++counter * 0x9E3779B97F4A7C15ull;
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  return x;
}

// A hidden name for `base`, in the same folder.
std::string temporary_name(const std::string& base) {
  char number[9];
  std::snprintf(number, sizeof number, "%08llx", unique_number() & 0xFFFFFFFF);
  return posix::temporary_prefix(base) + number + posix::kTemporarySuffix;
}

// Locks a file just made for writing; where no lock can be had (ENOLCK), the
// file goes on unlocked. False when another program's clean-up removed its
// name before it was locked (it is then of no use, and no name of it is
// left).
bool lock_new_file(int fd, bool named) {
  flock(fd, LOCK_EX);
  struct stat info;
  return !named || (fstat(fd, &info) == 0 && info.st_nlink > 0);
}

// Nobody but the user may read the file while it is written.
constexpr mode_t kPrivate = 0600;

// A hidden file of a new temporary name, created private, locked and open
// for writing; -1 when none can be made.
int create_named(int folder, const std::string& base, std::string& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = temporary_name(base);
    const int fd =
        openat(folder, temporary.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivate);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      posix::note_failed_call("open", base.c_str(), errno);
      break;
    }
    if (lock_new_file(fd, true)) return fd;
    close(fd);
  }
  temporary.clear();  // no name of this program's to be removed
  return -1;
}

// A private file without a name in the folder, locked and open for
// writing; -1 when the file system cannot make one, or this process could
// not link it in.
int create_unnamed(int folder) {
#ifdef O_TMPFILE
  if (access("/proc/self/fd", X_OK) != 0) return -1;
  const int fd =
      openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kPrivate);
  if (fd < 0) return -1;
  if (lock_new_file(fd, false)) return fd;
  close(fd);
#else
  (void)folder;
#endif
  return -1;
}

// The descriptor's entry in /proc, into `path` of `room` bytes.
void path_in_proc(int fd, char* path, std::size_t room) {
  std::snprintf(path, room, "/proc/self/fd/%d", fd);
}

// Gives the file without a name the name `name` in `folder`; fails when
// something stands at the name, which is never followed.
bool link_unnamed(int fd, int folder, const std::string& name) {
  if (linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  // AT_EMPTY_PATH needs a capability; the descriptor's entry in /proc does
  // not.
  char self[32];
  path_in_proc(fd, self, sizeof self);
  return linkat(AT_FDCWD, self, folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Links the file without a name in under a hidden temporary name, to be
// renamed over the entry it replaces.
bool link_under_temporary(NewFile& file, int fd) {
  const HeldName& name = *file.name;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temporary = temporary_name(name.base);
    if (link_unnamed(fd, name.folder->fd(), temporary)) {
      // Moved, not copied: once linked, the name is recorded without
      // memory, so that the discard can remove it.
      file.temporary = std::move(temporary);
      return true;
    }
    if (errno != EEXIST) {
      posix::note_failed_call("linkat", name.base.c_str(), errno);
      return false;
    }
  }
  return false;
}

// Writes what the stream holds and flushes it to the disk; a failure is
// noted for `shown`, the name the user chose.
bool flush_to_disk(std::FILE* stream, const std::string& shown) {
  if (std::fflush(stream) != 0 || std::ferror(stream) != 0) {
    posix::note_failed_call("write", shown.c_str(), errno);
    return false;
  }
  // A file system that cannot flush (EINVAL) has nothing more to write.
  if (fsync(fileno(stream)) == 0 || errno == EINVAL) return true;
  posix::note_failed_call("fsync", shown.c_str(), errno);
  return false;
}

// Renames the hidden file onto `to` only while nothing stands there; an
// entry found there sets `taken`. Where the file system cannot rename
// without replacing, a second hard link does it (the hidden name is removed
// after it); where it has no hard links either, the name is looked at just
// before an ordinary rename.
bool rename_without_replacing(int folder, const std::string& from,
                              const std::string& to, bool& taken) {
  if (renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) ==
      0)
    return true;
  if (errno == EEXIST) return !(taken = true);
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    posix::note_failed_call("renameat2", to.c_str(), errno);
    return false;
  }
  if (linkat(folder, from.c_str(), folder, to.c_str(), 0) == 0) {
    unlinkat(folder, from.c_str(), 0);
    return true;
  }
  if (errno == EEXIST) return !(taken = true);
  struct stat info;
  if (fstatat(folder, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
    return !(taken = true);
  if (renameat(folder, from.c_str(), folder, to.c_str()) == 0) return true;
  posix::note_failed_call("renameat", to.c_str(), errno);
  return false;
}

// The process's file-creation mask, read without changing it.
mode_t creation_mask() {
  char status[4096];
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const ssize_t length = read(fd, status, sizeof status - 1);
    close(fd);
    status[length > 0 ? length : 0] = '\0';
    if (const char* line = std::strstr(status, "\nUmask:"))
      return static_cast<mode_t>(std::strtoul(line + 7, nullptr, 8)) & 0777;
  }
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// --- Access lists --------------------------------------------------------
//
// A POSIX access list as the extended attribute holds it: a 4-byte version,
// then 8-byte entries of a tag and permission bits (2 bytes each) and an id,
// little-endian.

constexpr const char* kAccessList = "system.posix_acl_access";
constexpr std::size_t kListHeader = 4;
constexpr std::size_t kListEntry = 8;
constexpr unsigned kTagOwner = 0x01;
constexpr unsigned kTagGroup = 0x04;
constexpr unsigned kTagMask = 0x10;

unsigned two_bytes_at(const std::vector<unsigned char>& list, std::size_t at) {
  return list[at] | (static_cast<unsigned>(list[at + 1]) << 8);
}

// The permission bits of the list's entry of `tag`; `missing` where it
// has none.
unsigned entry_bits(const std::vector<unsigned char>& list, unsigned tag,
                    unsigned missing) {
  for (std::size_t at = kListHeader; at + kListEntry <= list.size();
       at += kListEntry)
    if (two_bytes_at(list, at) == tag) return two_bytes_at(list, at + 2) & 7;
  return missing;
}

// The owner may read and write the new file, as with the permission bits.
void let_owner_write(std::vector<unsigned char>& list) {
  for (std::size_t at = kListHeader; at + kListEntry <= list.size();
       at += kListEntry)
    if (two_bytes_at(list, at) == kTagOwner) list[at + 2] |= 6;
}

// The access list of the old file at `base`, which must still be the file
// `old`; false where it has none or it cannot be read.
bool read_access_list(int folder, const std::string& base, const Entry& old,
                      std::vector<unsigned char>& list) {
  // An old file the user may not read is asked through its /proc entry.
  const int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int opened = openat(folder, base.c_str(), O_RDONLY | flags);
  const bool readable = opened >= 0;
  if (!readable) opened = openat(folder, base.c_str(), O_PATH | flags);
  const Descriptor fd(opened);
  struct stat info;
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0 ||
      info.st_dev != old.device || info.st_ino != old.inode)
    return false;
  char self[32];
  path_in_proc(fd.get(), self, sizeof self);
  const auto get = [&](void* value, std::size_t size) {
    return readable ? fgetxattr(fd.get(), kAccessList, value, size)
                    : getxattr(self, kAccessList, value, size);
  };
  const ssize_t size = get(nullptr, 0);
  if (size <= 0) return false;
  list.resize(static_cast<std::size_t>(size));
  const ssize_t got = get(list.data(), list.size());
  if (got < static_cast<ssize_t>(kListHeader)) return false;
  list.resize(static_cast<std::size_t>(got));
  return true;
}

// Gives the new file the old file's access list. Where it cannot be set,
// the group's permission bits are those the list gave the owning group
// (its entry as its mask limits it), never the mask, which may allow more.
bool give_access_list(int fd, std::vector<unsigned char>& list, mode_t mode) {
  let_owner_write(list);
  if (fsetxattr(fd, kAccessList, list.data(), list.size(), 0) == 0) return true;
  const unsigned group =
      entry_bits(list, kTagGroup, 0) & entry_bits(list, kTagMask, 7);
  fchmod(fd, (mode & ~static_cast<mode_t>(070)) | (group << 3));
  return false;
}

// --- Rights --------------------------------------------------------------

// Gives the new file the old file's permission bits, with the owner's right
// to read and write it (a read-only old file becomes a writable PNG), its
// access list, and its owner and group: the owner where the user may give
// it (as the superuser), else the group where the user belongs to it.
// Set-user-ID, set-group-ID and sticky bits are not taken.
void take_old_file_rights(NewFile& file, int fd, const Entry& old) {
  std::vector<unsigned char> list;
  const bool has_list =
      read_access_list(file.name->folder->fd(), file.name->base, old, list);
  if (fchown(fd, old.owner, old.group) != 0)
    (void)!fchown(fd, static_cast<uid_t>(-1), old.group);
  const mode_t mode = (old.mode & 0777) | S_IRUSR | S_IWUSR;
  fchmod(fd, mode);
  // A list the file was created with (from its folder's default) is not the
  // old file's: the old file's, or none.
  if (has_list)
    file.list_given = give_access_list(fd, list, mode);
  else
    fremovexattr(fd, kAccessList);
}

// Gives a file at a free name the mode a file created by stdio gets.
void give_new_file_rights(NewFile& file, int fd) {
  if (file.list_given) fremovexattr(fd, kAccessList);
  file.list_given = false;
  fchmod(fd, 0666 & ~creation_mask());
}

// --- Putting in place ----------------------------------------------------

// The new file found the entry holding something else than what was agreed
// to: it waits, private again, for the user's decision.
bool found_taken(NewFile& file, int fd) {
  fchmod(fd, kPrivate);
  file.name_taken = true;
  file.name->taken = true;
  return false;
}

// Takes the entry, which holds nothing.
bool take_free_entry(NewFile& file, int fd, bool& taken) {
  const HeldName& name = *file.name;
  const int folder = name.folder->fd();
  if (file.temporary.empty()) {
    if (link_unnamed(fd, folder, name.base)) return true;
    if (errno == EEXIST) return !(taken = true);
    posix::note_failed_call("linkat", name.base.c_str(), errno);
    return false;
  }
  return rename_without_replacing(folder, file.temporary, name.base, taken);
}

// Replaces the entry itself: a link there is not followed.
bool replace_entry(NewFile& file, int fd) {
  const HeldName& name = *file.name;
  if (file.temporary.empty() && !link_under_temporary(file, fd)) return false;
  const int folder = name.folder->fd();
  if (renameat(folder, file.temporary.c_str(), folder, name.base.c_str()) == 0)
    return true;
  posix::note_failed_call("renameat", name.base.c_str(), errno);
  return false;
}

bool put_at_entry(NewFile& file) {
  HeldName& name = *file.name;
  const int fd = fileno(file.stream);
  Entry now;
  if (!look_at(name.folder->fd(), name.base, now)) return false;
  const bool replace =
      now.present && !name.kept_free && same_entry(now, name.confirmed);
  if (now.present && !replace) return found_taken(file, fd);
  if (replace && !S_ISREG(now.mode) && !S_ISLNK(now.mode)) {
    platform_note_cause("not a regular file");
    return false;
  }
  if (replace && S_ISREG(now.mode))
    take_old_file_rights(file, fd, now);
  else
    give_new_file_rights(file, fd);
  bool taken = false;
  const bool placed =
      replace ? replace_entry(file, fd) : take_free_entry(file, fd, taken);
  if (taken) return found_taken(file, fd);
  if (!placed) fchmod(fd, kPrivate);
  return placed;
}

// Closes the stream and removes the temporary name, if any.
void remove_new_file(NewFile& file) {
  if (!file.temporary.empty())
    unlinkat(file.name->folder->fd(), file.temporary.c_str(), 0);
  if (file.stream != nullptr) std::fclose(file.stream);
  file.stream = nullptr;
}

bool is_number_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Exactly the pattern of this program's hidden names for `prefix`: the
// prefix, 8 lower-case hexadecimal digits and the suffix.
bool is_temporary_name(const std::string& name, const std::string& prefix) {
  const std::size_t suffix = std::strlen(posix::kTemporarySuffix);
  if (name.size() != prefix.size() + 8 + suffix || !name.starts_with(prefix) ||
      !name.ends_with(posix::kTemporarySuffix))
    return false;
  return std::all_of(name.begin() + static_cast<long>(prefix.size()),
                     name.end() - static_cast<long>(suffix), is_number_digit);
}

// A day: an unlocked temporary file unchanged this long was left behind.
constexpr time_t kAbandonedAfterSeconds = 24 * 60 * 60;

// Whether the temporary file open at `fd` was left behind: no program holds
// it locked, or, where the file system gives no locks, it has not changed
// for a day.
bool left_behind(int fd, const struct stat& held) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return held.st_mtime + kAbandonedAfterSeconds < time(nullptr);
}

// Removes the temporary files of `base` in `folder` that a killed run of
// this user's left behind: regular files of the user's own, named exactly
// as this program names them, that no program holds locked any more (where
// the file system gives no locks, that have not changed for a day). Another
// user's file of such a name is never removed.
void remove_left_over_temporaries(int folder, const std::string& base) {
  const int listed = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  DIR* listing = fdopendir(listed);
  if (listing == nullptr) {
    close(listed);
    return;
  }
  const std::string prefix = posix::temporary_prefix(base);
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (!is_temporary_name(name, prefix)) continue;
    const int fd =
        openat(folder, name.c_str(),
               O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    struct stat held, named;
    // Left behind: the program that wrote it is gone. The name must still
    // be the file looked at, not one made since under the same name.
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        held.st_uid == geteuid() && left_behind(fd, held) &&
        fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      unlinkat(folder, name.c_str(), 0);
    close(fd);
  }
  closedir(listing);
}

// A new file for `path`, open for writing, without a name when `unnamed`
// and the file system allows; null when none can be made.
NewFilePtr make_new_file(const Text& path, bool unnamed) {
  const std::optional<std::string> chosen = posix::native_from_text(path);
  if (!chosen || chosen->empty()) return nullptr;
  NewFilePtr file(new (std::nothrow) NewFile());
  if (!file) {
    platform_note_shortage();
    return nullptr;
  }
  // A folder at the name, or a link that leads to none of the files that
  // could be replaced, could never take the file: no need to write it.
  file->name = held_or_hold(*chosen);
  if (!file->name) return nullptr;
  const int folder = file->name->folder->fd();
  Entry now;
  if (!look_at(folder, file->name->base, now)) return nullptr;
  if (now.present && S_ISDIR(now.mode)) {
    platform_note_cause("a folder stands at the name");
    return nullptr;
  }
  remove_left_over_temporaries(folder, file->name->base);
  int fd = unnamed ? create_unnamed(folder) : -1;
  if (fd < 0) fd = create_named(folder, file->name->base, file->temporary);
  if (fd < 0) return nullptr;
  file->stream = fdopen(fd, "wb");
  if (file->stream == nullptr) {
    posix::note_failed_call("fdopen", chosen->c_str(), errno);
    close(fd);
    return nullptr;  // the discard removes the temporary name
  }
  return file;
}

// The names are built in memory, which may run out: the file then cannot be
// made.
NewFilePtr open_new_file(const Text& path, bool unnamed) {
  try {
    return make_new_file(path, unnamed);
  } catch (const std::bad_alloc&) {
    platform_note_shortage();
    return nullptr;
  }
}

bool put_in_place(NewFile& file) {
  file.name_taken = false;
  if (!flush_to_disk(file.stream, file.name->chosen) || !put_at_entry(file))
    return false;
  // The name is the file's now: the discard must not remove it.
  file.temporary.clear();
  // The new entry is on the disk once its folder is. Failing that, the file
  // stands at its name all the same: nothing is undone.
  fsync(file.name->folder->fd());
  std::fclose(file.stream);
  file.stream = nullptr;
  forget_held(file.name);
  return true;
}

// The new file that found its name taken, waiting for the caller's decision
// (file_waiting_for_name); at most one.
NewFilePtr& waiting_file() {
  static NewFilePtr file;
  return file;
}

// In a folder with the sticky bit (such as /tmp) only the owner of a file,
// the folder's owner and the superuser may replace a file.
bool sticky_refuses(const struct stat& folder, const Entry& file) {
  const uid_t user = geteuid();
  return (folder.st_mode & S_ISVTX) != 0 && user != 0 && file.owner != user &&
         folder.st_uid != user;
}

// Whether the file is immutable or append-only, which refuses its
// replacing even to the superuser. A file that cannot be opened to ask is
// taken as replaceable: the replacing itself then decides.
bool refuses_replacing(int folder, const std::string& base) {
  const Descriptor file(
      openat(folder, base.c_str(),
             O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  int flags = 0;
  if (file.get() < 0 || ioctl(file.get(), FS_IOC_GETFLAGS, &flags) != 0)
    return false;
  return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

// Whether the entry `now` of the held name may be replaced by this user.
bool entry_replaceable(const HeldName& name, const Entry& now) {
  const int folder = name.folder->fd();
  struct stat folder_info;
  if (fstat(folder, &folder_info) != 0 ||
      faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    posix::note_failed_call("faccessat", name.folder_path.c_str(), errno);
    return false;  // no right to change the folder's entries
  }
  if (sticky_refuses(folder_info, now)) {
    platform_note_cause("the folder's sticky bit keeps the file");
    return false;
  }
  if (S_ISREG(now.mode) && refuses_replacing(folder, name.base)) {
    platform_note_cause("the file is immutable or append-only");
    return false;
  }
  return true;
}

// The longest name and path the file system of `folder` takes; 0 where it
// sets no limit or cannot tell.
std::size_t folder_limit(int folder, int which) {
  const long limit = fpathconf(folder, which);
  return limit > 0 ? static_cast<std::size_t>(limit) : 0;
}

bool fits(std::size_t length, std::size_t limit) {
  return limit == 0 || length <= limit;
}

// Notes that a name or path of `length` bytes is longer than `limit`
// allows: `what` is "name" or "path", `whose` "folder" or "system".
void note_too_long(const char* what, const char* whose, std::size_t length,
                   std::size_t limit) {
  char cause[causes::kCauseRoom];
  std::snprintf(cause, sizeof cause,
                "the %s is longer than the %s allows (%zu bytes of %zu)", what,
                whose, length, limit);
  platform_note_cause(cause);
}

// Whether the name, and the hidden name written first, fit the folder's
// file system.
bool name_fits(const HeldName& name) {
  // The hidden name beside it: "." and at most 200 bytes of the name, ".",
  // 8 digits and the suffix.
  const std::size_t hidden = posix::temporary_prefix(name.base).size() + 8 +
                             std::strlen(posix::kTemporarySuffix);
  const std::size_t longest = std::max(name.base.size(), hidden);
  const int folder = name.folder->fd();
  const std::size_t name_limit = folder_limit(folder, _PC_NAME_MAX);
  const std::size_t path_limit = folder_limit(folder, _PC_PATH_MAX);
  // A path limit counts the terminating NUL.
  const std::size_t in_folder = name.folder_path.size() + 1 + longest + 1;
  if (!fits(longest, name_limit))
    note_too_long("name", "folder", longest, name_limit);
  else if (!fits(in_folder, path_limit))
    note_too_long("path", "folder", in_folder, path_limit);
  else
    return true;
  return false;
}

// A device, a FIFO, a socket: what stands there is no file to replace.
bool is_special(const Entry& entry) {
  return entry.present && !S_ISREG(entry.mode) && !S_ISDIR(entry.mode);
}

}  // namespace

namespace posix {

bool split_name(const std::string& name, std::string& folder,
                std::string& base) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) {
    folder.assign(1, '.');
    base = name;
  } else {
    folder = slash == 0 ? "/" : name.substr(0, slash);
    base = name.substr(slash + 1);
  }
  return !base.empty() && base != "." && base != "..";
}

bool follow_links(const std::string& name, std::string& target) {
  target = name;
  // As many links as the system itself follows before it gives ELOOP.
  for (int hop = 0; hop <= 40; ++hop) {
    struct stat info;
    if (lstat(target.c_str(), &info) != 0) {
      if (hop == 0) return true;  // nothing at the name itself
      std::string folder;
      std::string base;
      return errno == ENOENT && split_name(target, folder, base) &&
             stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    if (!S_ISLNK(info.st_mode)) return hop == 0 || !S_ISDIR(info.st_mode);
    char link[PATH_MAX];
    const ssize_t length = readlink(target.c_str(), link, sizeof link);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof link)
      return false;
    std::string next(link, static_cast<std::size_t>(length));
    if (next[0] != '/') {
      std::string folder;
      std::string base;
      split_name(target, folder, base);
      next = folder + "/" + next;
    }
    target = std::move(next);
  }
  return false;  // a loop
}

std::string temporary_prefix(const std::string& base) {
  // The prefix keeps the temporary name within the longest a file name may
  // be (255 bytes).
  std::string prefix(1, '.');
  prefix.append(base, 0, 200);
  prefix += '.';
  return prefix;
}

NewFilePtr file_begin_new_named(const Text& path) {
  return open_new_file(path, false);
}

}  // namespace posix

NewFileName file_check_new_name(const Text& path) {
  const std::optional<std::string> chosen = posix::native_from_text(path);
  if (!chosen || chosen->empty()) return NewFileName::kUsable;
  if (!fits(chosen->size() + 1, PATH_MAX)) {
    note_too_long("path", "system", chosen->size() + 1, PATH_MAX);
    return NewFileName::kTooLong;
  }
  bool broken_link = false;
  const HeldNamePtr name = hold_name(*chosen, broken_link);
  if (broken_link) {
    struct stat info;
    const bool link =
        lstat(chosen->c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    if (!link) return NewFileName::kUsable;
    posix::note_link_leading_nowhere(chosen->c_str());
    return NewFileName::kBrokenLink;
  }
  // A folder that cannot be opened is left to the saving to refuse, which
  // notes its own cause then.
  if (!name) {
    platform_forget_cause();
    return NewFileName::kUsable;
  }
  if (is_special(name->confirmed)) {
    platform_note_cause("not a regular file");
    return NewFileName::kNotAFile;
  }
  return name_fits(*name) ? NewFileName::kUsable : NewFileName::kTooLong;
}

bool file_replaceable(const Text& path) {
  const std::optional<std::string> chosen = posix::native_from_text(path);
  if (!chosen || chosen->empty()) return false;
  const HeldNamePtr name = held_or_hold(*chosen);
  if (!name) return false;
  name->kept_free = false;
  Entry now;
  if (!look_at(name->folder->fd(), name->base, now)) return false;
  if (!now.present) {
    posix::note_failed_call("statx", chosen->c_str(), ENOENT);
    return false;
  }
  if (S_ISDIR(now.mode)) {
    platform_note_cause("a folder stands at the name");
    return false;
  }
  // Agreed to after the new file found its name taken, what stands there
  // now is replaced: a link itself, never followed.
  if (!S_ISREG(now.mode) && !(name->taken && S_ISLNK(now.mode))) {
    platform_note_cause("not a regular file");
    return false;
  }
  if (!entry_replaceable(*name, now)) return false;
  if (name->taken) name->confirmed = now;
  name->taken = false;
  return true;
}

void NewFileDiscard::operator()(NewFile* file) const {
  if (file == nullptr) return;
  remove_new_file(*file);
  if (file->name) forget_held(file->name);
  delete file;
}

NewFilePtr file_begin_new(const Text& path) {
  return open_new_file(path, true);
}

std::FILE* file_stream(NewFile& file) { return file.stream; }

bool file_write(NewFile& file, const void* bytes, std::size_t length) {
  if (std::fwrite(bytes, 1, length, file.stream) == length) return true;
  posix::note_failed_call("write", file.name->chosen.c_str(), errno);
  return false;
}

bool file_put_in_place(NewFilePtr file) {
  if (!file) return false;
  try {
    if (put_in_place(*file)) return true;
  } catch (const std::bad_alloc&) {
    platform_note_shortage();
    return false;  // the names of a replacement could not be built
  }
  if (file->name_taken) waiting_file() = std::move(file);
  return false;
}

NewFilePtr file_waiting_for_name(const Text& path) {
  NewFilePtr& waiting = waiting_file();
  char name[PATH_MAX];
  if (!waiting || !posix::native_into(path, name, sizeof name) ||
      waiting->name->chosen != name)
    return nullptr;
  return std::move(waiting);
}

void file_keep_name_free(const Text& path) {
  const std::optional<std::string> chosen = posix::native_from_text(path);
  if (!chosen || chosen->empty()) return;
  if (const HeldNamePtr name = held_or_hold(*chosen)) name->kept_free = true;
}
