/* Loaded into the program with LD_PRELOAD by the kill tests: counts the
   program's calls that create, write, flush, link, rename, remove or close
   files, and kills the process (SIGKILL, as a user's kill or a power cut
   would end it) just before the call numbered RONDELO_KILL_AT_CALL. With
   RONDELO_COUNT_CALLS_TO naming a file instead, a run that ends normally
   writes its count of such calls there. The calls of the program and of
   the libraries it uses are counted; those the C library makes inside
   itself are not. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

static atomic_ulong calls;

static void count_call(void) {
  const unsigned long call = atomic_fetch_add(&calls, 1) + 1;
  const char* kill_at = getenv("RONDELO_KILL_AT_CALL");
  if (kill_at != NULL && strtoul(kill_at, NULL, 10) == call)
    kill(getpid(), SIGKILL);
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int open(const char* path, int flags, ...) {
  va_list modes;
  va_start(modes, flags);
  const mode_t mode = va_arg(modes, mode_t);
  va_end(modes);
  count_call();
  return REAL(open)(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list modes;
  va_start(modes, flags);
  const mode_t mode = va_arg(modes, mode_t);
  va_end(modes);
  count_call();
  return REAL(open64)(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
  va_list modes;
  va_start(modes, flags);
  const mode_t mode = va_arg(modes, mode_t);
  va_end(modes);
  count_call();
  return REAL(openat)(folder, path, flags, mode);
}

FILE* fopen(const char* path, const char* mode) {
  count_call();
  return REAL(fopen)(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  count_call();
  return REAL(fopen64)(path, mode);
}

FILE* fdopen(int fd, const char* mode) {
  count_call();
  return REAL(fdopen)(fd, mode);
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
  count_call();
  return REAL(fwrite)(data, size, count, stream);
}

int fputs(const char* text, FILE* stream) {
  count_call();
  return REAL(fputs)(text, stream);
}

ssize_t write(int fd, const void* data, size_t size) {
  count_call();
  return REAL(write)(fd, data, size);
}

int fflush(FILE* stream) {
  count_call();
  return REAL(fflush)(stream);
}

int fsync(int fd) {
  count_call();
  return REAL(fsync)(fd);
}

int fdatasync(int fd) {
  count_call();
  return REAL(fdatasync)(fd);
}

int link(const char* from, const char* to) {
  count_call();
  return REAL(link)(from, to);
}

int linkat(int from_folder, const char* from, int to_folder, const char* to,
           int flags) {
  count_call();
  return REAL(linkat)(from_folder, from, to_folder, to, flags);
}

int rename(const char* from, const char* to) {
  count_call();
  return REAL(rename)(from, to);
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  count_call();
  return REAL(renameat)(from_folder, from, to_folder, to);
}

int renameat2(int from_folder, const char* from, int to_folder, const char* to,
              unsigned int flags) {
  count_call();
  return REAL(renameat2)(from_folder, from, to_folder, to, flags);
}

int unlink(const char* path) {
  count_call();
  return REAL(unlink)(path);
}

int unlinkat(int folder, const char* path, int flags) {
  count_call();
  return REAL(unlinkat)(folder, path, flags);
}

int close(int fd) {
  count_call();
  return REAL(close)(fd);
}

int fclose(FILE* stream) {
  count_call();
  return REAL(fclose)(stream);
}

__attribute__((destructor)) static void write_count(void) {
  const char* path = getenv("RONDELO_COUNT_CALLS_TO");
  if (path == NULL) return;
  FILE* out = REAL(fopen)(path, "w");
  if (out == NULL) return;
  fprintf(out, "%lu\n", atomic_load(&calls));
  REAL(fclose)(out);
}
