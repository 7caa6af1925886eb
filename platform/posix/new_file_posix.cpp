// New files that appear at their names only when complete. The bytes go to a
// file without a name (O_TMPFILE) in the folder of the final name, which is
// linked in under that name once it is on the disk; where the file system
// cannot make such files, to a hidden file of a temporary name in the same
// folder, renamed onto the final name. Either way the name holds nothing, or
// the old file, until the new one is whole.
//
// A named temporary file is locked (flock) for as long as it is written. A
// kill leaves it behind unlocked, and the next file begun for the same name
// removes it; one that is still locked belongs to a program that is still
// writing it. Where the file system gives no locks (ENOLCK), the file is
// written unlocked, and the clean-up removes such a file only once it has
// not changed for a day.
//
// A symbolic link at the name stays: the file it leads to is the one made,
// in that file's own folder. A file put in place over an old one takes the
// old file's permission bits, group and owner where the user may set them;
// a name that was free when the user chose it is taken only while it is
// still free (see file_keep_name_free).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix.h"

struct NewFile {
  std::FILE* stream = nullptr;  // owns the descriptor
  std::string chosen;           // the name as given, where a link may stand
  std::string target;           // the file the name leads to
  std::string folder;           // the folder of the target and the hidden name
  std::string base;             // the target's last part
  std::string temporary;        // the hidden name; empty for a file without
  bool name_taken = false;      // put in place refused: the name is not free
};

namespace {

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

std::string temporary_name(const std::string& folder, const std::string& base) {
  char number[9];
  std::snprintf(number, sizeof number, "%08llx", unique_number() & 0xFFFFFFFF);
  return folder + "/" + posix::temporary_prefix(base) + number +
         posix::kTemporarySuffix;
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

// A hidden file of a new temporary name, created, locked and open for
// writing; -1 when none can be made. A failure is noted for `chosen`, the
// name the user chose.
int create_named(const std::string& folder, const std::string& base,
                 std::string& temporary, const std::string& chosen) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = temporary_name(folder, base);
    const int fd =
        open(temporary.c_str(),
             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      posix::note_failed_call("open", chosen.c_str(), errno);
      break;
    }
    if (lock_new_file(fd, true)) return fd;
    close(fd);
  }
  temporary.clear();  // no name of this program's to be removed
  return -1;
}

// A file without a name in the folder, locked and open for writing; -1 when
// the file system cannot make one, or this process could not link it in.
int create_unnamed(const std::string& folder) {
#ifdef O_TMPFILE
  if (access("/proc/self/fd", X_OK) != 0) return -1;
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (lock_new_file(fd, false)) return fd;
  close(fd);
#else
  (void)folder;
#endif
  return -1;
}

// Gives the file without a name the name `name`; fails when the name exists.
bool link_unnamed(int fd, const std::string& name) {
  if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  // AT_EMPTY_PATH needs a capability; the descriptor's entry in /proc does
  // not.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(),
                AT_SYMLINK_FOLLOW) == 0;
}

// Links the file without a name in under a hidden temporary name, to be
// renamed onto a name that already exists.
bool link_under_temporary(NewFile& file, int fd) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_name(file.folder, file.base);
    if (link_unnamed(fd, name)) {
      // Moved, not copied: once linked, the name is recorded without
      // memory, so that the discard can remove it.
      file.temporary = std::move(name);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool flush_to_disk(std::FILE* stream, const std::string& chosen) {
  if (std::fflush(stream) != 0 || std::ferror(stream) != 0) {
    posix::note_failed_call("write", chosen.c_str(), errno);
    return false;
  }
  // A file system that cannot flush (EINVAL) has nothing more to write.
  if (fsync(fileno(stream)) == 0 || errno == EINVAL) return true;
  posix::note_failed_call("fsync", chosen.c_str(), errno);
  return false;
}

// The new name of an entry is on the disk once its folder is. Failing that,
// the file stands at its name all the same: nothing is undone.
void flush_folder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Renames the hidden file onto the target only while no file stands there;
// a file found there sets `taken`. Where the file system cannot rename
// without replacing, a second hard link does it (the hidden name is removed
// after it); where it has no hard links either, the name is looked at just
// before an ordinary rename.
bool rename_without_replacing(const std::string& from, const std::string& to,
                              bool& taken) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                RENAME_NOREPLACE) == 0)
    return true;
  if (errno == EEXIST) return !(taken = true);
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST) return !(taken = true);
  struct stat info;
  if (lstat(to.c_str(), &info) == 0) return !(taken = true);
  return rename(from.c_str(), to.c_str()) == 0;
}

// Gives the new file the old file's permission bits, with the owner's right
// to read and write it (a read-only old file becomes a writable PNG), and
// its owner
// and group: the owner where the user may give it (as the superuser), else
// the group where the user belongs to it. Set-user-ID, set-group-ID and
// sticky bits are not taken.
void take_old_file_rights(int fd, const struct stat& old) {
  if (fchown(fd, old.st_uid, old.st_gid) != 0)
    (void)!fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  fchmod(fd, (old.st_mode & 0777) | S_IRUSR | S_IWUSR);
}

// Where the chosen name leads now: a link put there since the file was begun
// is followed as well. The hidden name then goes into the new target's
// folder.
bool find_target_again(NewFile& file) {
  std::string target;
  if (!posix::follow_links(file.chosen, target)) return false;
  if (target == file.target) return true;
  std::string folder;
  std::string base;
  posix::split_name(target, folder, base);
  file.target = std::move(target);
  file.folder = std::move(folder);
  file.base = std::move(base);
  return true;
}

bool put_at_target(NewFile& file) {
  const int fd = fileno(file.stream);
  if (!find_target_again(file)) {
    posix::note_link_leading_nowhere(file.chosen.c_str());
    return false;
  }
  const bool may_replace = !posix::name_kept_free(file.chosen);
  struct stat old;
  const bool old_file = lstat(file.target.c_str(), &old) == 0;
  if (old_file && !may_replace) return !(file.name_taken = true);
  if (old_file && S_ISREG(old.st_mode)) take_old_file_rights(fd, old);
  if (file.temporary.empty()) {
    if (!old_file) {
      if (link_unnamed(fd, file.target)) return true;
      if (errno != EEXIST) {
        posix::note_failed_call("linkat", file.chosen.c_str(), errno);
        return false;
      }
      if (!may_replace) return !(file.name_taken = true);
    }
    if (!link_under_temporary(file, fd)) {
      posix::note_failed_call("linkat", file.chosen.c_str(), errno);
      return false;
    }
  }
  if (!may_replace) {
    if (rename_without_replacing(file.temporary, file.target, file.name_taken))
      return true;
    if (!file.name_taken)
      posix::note_failed_call("rename", file.chosen.c_str(), errno);
    return false;
  }
  if (rename(file.temporary.c_str(), file.target.c_str()) == 0) return true;
  posix::note_failed_call("rename", file.chosen.c_str(), errno);
  return false;
}

// Closes the stream and removes the temporary name, if any.
void remove_new_file(NewFile& file) {
  if (!file.temporary.empty()) unlink(file.temporary.c_str());
  if (file.stream != nullptr) std::fclose(file.stream);
  file.stream = nullptr;
}

// A new file for `path`, open for writing, without a name when `unnamed`
// and the file system allows; null when none can be made.
NewFilePtr make_new_file(const Text& path, bool unnamed) {
  const std::optional<std::string> name = posix::native_from_text(path);
  if (!name || name->empty()) return nullptr;
  NewFilePtr file(new (std::nothrow) NewFile());
  if (!file) {
    platform_note_shortage();
    return nullptr;
  }
  file->chosen = *name;
  // A folder at the name, or a link that leads to none of the files that
  // could be replaced, could never take the file: no need to write it.
  if (!posix::follow_links(*name, file->target)) {
    posix::note_link_leading_nowhere(name->c_str());
    return nullptr;
  }
  if (!posix::split_name(file->target, file->folder, file->base)) {
    platform_note_cause("the name holds no file name");
    return nullptr;
  }
  struct stat info;
  if (stat(file->target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    platform_note_cause("a folder stands at the name");
    return nullptr;
  }
  posix::remove_left_over_temporaries(file->folder, file->base);
  int fd = unnamed ? create_unnamed(file->folder) : -1;
  if (fd < 0)
    fd = create_named(file->folder, file->base, file->temporary, file->chosen);
  if (fd < 0) return nullptr;
  file->stream = fdopen(fd, "wb");
  if (file->stream == nullptr) {
    posix::note_failed_call("fdopen", name->c_str(), errno);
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
  if (!flush_to_disk(file.stream, file.chosen) || !put_at_target(file))
    return false;
  // The name is the file's now: the discard must not remove it.
  file.temporary.clear();
  flush_folder(file.folder);
  std::fclose(file.stream);
  file.stream = nullptr;
  return true;
}

// The new file that found its name taken, waiting for the caller's decision
// (file_waiting_for_name); at most one.
NewFilePtr& waiting_file() {
  static NewFilePtr file;
  return file;
}

// The names new files are to find free (file_keep_name_free).
std::vector<std::string>& names_kept_free() {
  static std::vector<std::string> names;
  return names;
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

void keep_name_free(const std::string& name) {
  std::vector<std::string>& names = names_kept_free();
  if (std::find(names.begin(), names.end(), name) == names.end())
    names.push_back(name);
}

bool name_kept_free(const std::string& name) {
  const std::vector<std::string>& names = names_kept_free();
  return std::find(names.begin(), names.end(), name) != names.end();
}

void stop_keeping_name_free(const char* name) {
  std::vector<std::string>& names = names_kept_free();
  names.erase(std::remove(names.begin(), names.end(), name), names.end());
}

std::string temporary_prefix(const std::string& base) {
  // The prefix keeps the temporary name within the longest a file name may
  // be (255 bytes).
  std::string prefix(1, '.');
  prefix.append(base, 0, 200);
  prefix += '.';
  return prefix;
}

void remove_left_over_temporaries(const std::string& folder,
                                  const std::string& base) {
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return;
  const std::string prefix = temporary_prefix(base);
  const int folder_fd = dirfd(listing);
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (!is_temporary_name(name, prefix)) continue;
    const int fd =
        openat(folder_fd, name.c_str(),
               O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    struct stat held, named;
    // Left behind: the program that wrote it is gone. The name must still
    // be the file looked at, not one made since under the same name.
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        left_behind(fd, held) &&
        fstatat(folder_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      unlinkat(folder_fd, name.c_str(), 0);
    close(fd);
  }
  closedir(listing);
}

NewFilePtr file_begin_new_named(const Text& path) {
  return open_new_file(path, false);
}

}  // namespace posix

void NewFileDiscard::operator()(NewFile* file) const {
  if (file == nullptr) return;
  remove_new_file(*file);
  delete file;
}

NewFilePtr file_begin_new(const Text& path) {
  return open_new_file(path, true);
}

std::FILE* file_stream(NewFile& file) { return file.stream; }

bool file_write(NewFile& file, const void* bytes, std::size_t length) {
  if (std::fwrite(bytes, 1, length, file.stream) == length) return true;
  posix::note_failed_call("write", file.chosen.c_str(), errno);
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
      waiting->chosen != name)
    return nullptr;
  return std::move(waiting);
}

void file_keep_name_free(const Text& path) {
  const std::optional<std::string> name = posix::native_from_text(path);
  if (name && !name->empty()) posix::keep_name_free(*name);
}
