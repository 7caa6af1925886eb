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
// writing it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/posix/posix.h"

struct NewFile {
  std::FILE* stream = nullptr;  // owns the descriptor
  std::string target;           // the final name
  std::string folder;           // the folder of both names
  std::string base;             // the final name's last part
  std::string temporary;        // the hidden name; empty for a file without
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

// Folder and last part of a name: "a/b.png" gives "a" and "b.png", "b.png"
// gives "." and "b.png", "/b.png" gives "/" and "b.png".
bool split_name(const std::string& name, std::string& folder,
                std::string& base) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) {
    folder = ".";
    base = name;
  } else {
    folder = slash == 0 ? "/" : name.substr(0, slash);
    base = name.substr(slash + 1);
  }
  return !base.empty() && base != "." && base != "..";
}

// Locks a file just made for writing. False when another program's clean-up
// removed its name before it was locked (it is then of no use).
bool lock_new_file(int fd, bool named) {
  if (flock(fd, LOCK_EX) != 0) return false;
  struct stat info;
  return !named || (fstat(fd, &info) == 0 && info.st_nlink > 0);
}

// A hidden file of a new temporary name, created, locked and open for
// writing; -1 when none can be made.
int create_named(const std::string& folder, const std::string& base,
                 std::string& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = temporary_name(folder, base);
    const int fd =
        open(temporary.c_str(),
             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) break;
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

bool flush_to_disk(std::FILE* stream) {
  if (std::fflush(stream) != 0 || std::ferror(stream) != 0) return false;
  // A file system that cannot flush (EINVAL) has nothing more to write.
  return fsync(fileno(stream)) == 0 || errno == EINVAL;
}

// The new name of an entry is on the disk once its folder is. Failing that,
// the file stands at its name all the same: nothing is undone.
void flush_folder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

bool put_at_target(NewFile& file) {
  const int fd = fileno(file.stream);
  if (file.temporary.empty()) {
    if (link_unnamed(fd, file.target)) return true;
    if (errno != EEXIST || !link_under_temporary(file, fd)) return false;
  }
  return rename(file.temporary.c_str(), file.target.c_str()) == 0;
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
  if (!file || !split_name(*name, file->folder, file->base)) return nullptr;
  file->target = *name;
  // A folder at the name could never be replaced: no need to write a file
  // for it.
  struct stat info;
  if (stat(name->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return nullptr;
  posix::remove_left_over_temporaries(file->folder, file->base);
  int fd = unnamed ? create_unnamed(file->folder) : -1;
  if (fd < 0) fd = create_named(file->folder, file->base, file->temporary);
  if (fd < 0) return nullptr;
  file->stream = fdopen(fd, "wb");
  if (file->stream == nullptr) {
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
    return nullptr;
  }
}

bool put_in_place(NewFile& file) {
  if (!flush_to_disk(file.stream) || !put_at_target(file)) return false;
  // The name is the file's now: the discard must not remove it.
  file.temporary.clear();
  flush_folder(file.folder);
  std::fclose(file.stream);
  file.stream = nullptr;
  return true;
}

}  // namespace

namespace posix {

std::string temporary_prefix(const std::string& base) {
  // The prefix keeps the temporary name within the longest a file name may
  // be (255 bytes).
  return "." + base.substr(0, 200) + ".";
}

void remove_left_over_temporaries(const std::string& folder,
                                  const std::string& base) {
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return;
  const std::string prefix = temporary_prefix(base);
  const std::size_t length = prefix.size() + 8 + std::strlen(kTemporarySuffix);
  const int folder_fd = dirfd(listing);
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.size() != length || !name.starts_with(prefix) ||
        !name.ends_with(kTemporarySuffix))
      continue;
    const int fd = openat(folder_fd, name.c_str(),
                          O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat held, named;
    // Unlocked: the program that wrote it is gone. The name must still be
    // the file locked, not one made since under the same name.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 &&
        S_ISREG(held.st_mode) &&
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

bool file_put_in_place(NewFilePtr file) {
  if (!file) return false;
  try {
    return put_in_place(*file);
  } catch (const std::bad_alloc&) {
    return false;  // the names of a replacement could not be built
  }
}

void file_discard(NewFilePtr file) { file.reset(); }
