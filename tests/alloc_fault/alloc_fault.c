/* Loaded into the program with LD_PRELOAD by the fault tests: every
   allocation of exactly RONDELO_FAIL_ALLOCATION_SIZE bytes fails as if the
   memory had run out, all others go to the C library's allocator. One size
   picks one allocation of a run: the tests choose a picture whose stores
   have sizes nothing else asks for. */
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);

static size_t failing_size(void) {
  /* Read on every call: getenv allocates nothing, and the first
     allocations come before any initialiser of this library has run. */
  const char* value = getenv("RONDELO_FAIL_ALLOCATION_SIZE");
  return value != NULL ? (size_t)strtoull(value, NULL, 10) : 0;
}

static int must_fail(size_t size) {
  const size_t failing = failing_size();
  return failing != 0 && size == failing;
}

void* malloc(size_t size) {
  if (must_fail(size)) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (size != 0 && count > (size_t)-1 / size) {
    errno = ENOMEM;
    return NULL;
  }
  if (must_fail(count * size)) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_calloc(count, size);
}
