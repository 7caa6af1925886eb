// Preloaded into the program by the tests of a file system without locks:
// every flock fails with ENOLCK, as on NFS without its lock service. With
// RONDELO_NO_UNNAMED_FILES set, opening a file without a name (O_TMPFILE,
// by open or openat) fails with EOPNOTSUPP too, as on a file system that
// cannot make one, so that new files go under their hidden names; with
// RONDELO_NO_ACCESS_LISTS set, setting a file's POSIX access list fails
// with EOPNOTSUPP, as where the file system keeps none.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/xattr.h>

int flock(int fd, int operation) {
  (void)fd;
  (void)operation;
  errno = ENOLCK;
  return -1;
}

typedef int (*open_function)(const char*, int, ...);
typedef int (*openat_function)(int, const char*, int, ...);

static int refused(int flags) {
  const int unnamed = O_TMPFILE & ~O_DIRECTORY;
  return (flags & unnamed) == unnamed &&
         getenv("RONDELO_NO_UNNAMED_FILES") != NULL;
}

static int open_as(const char* symbol, const char* path, int flags,
                   mode_t mode) {
  if (refused(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const open_function real = (open_function)dlsym(RTLD_NEXT, symbol);
  return real(path, flags, mode);
}

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode =
      (flags & (O_CREAT | O_TMPFILE)) ? va_arg(arguments, int) : 0;
  va_end(arguments);
  return open_as("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode =
      (flags & (O_CREAT | O_TMPFILE)) ? va_arg(arguments, int) : 0;
  va_end(arguments);
  return open_as("open64", path, flags, mode);
}

static int openat_as(const char* symbol, int folder, const char* path,
                     int flags, mode_t mode) {
  if (refused(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const openat_function real = (openat_function)dlsym(RTLD_NEXT, symbol);
  return real(folder, path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode =
      (flags & (O_CREAT | O_TMPFILE)) ? va_arg(arguments, int) : 0;
  va_end(arguments);
  return openat_as("openat", folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode =
      (flags & (O_CREAT | O_TMPFILE)) ? va_arg(arguments, int) : 0;
  va_end(arguments);
  return openat_as("openat64", folder, path, flags, mode);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size,
              int flags) {
  if (strcmp(name, "system.posix_acl_access") == 0 &&
      getenv("RONDELO_NO_ACCESS_LISTS") != NULL) {
    errno = EOPNOTSUPP;
    return -1;
  }
  typedef int (*fsetxattr_function)(int, const char*, const void*, size_t, int);
  const fsetxattr_function real =
      (fsetxattr_function)dlsym(RTLD_NEXT, "fsetxattr");
  return real(fd, name, value, size, flags);
}
