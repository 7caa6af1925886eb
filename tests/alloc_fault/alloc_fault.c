/* Loaded into the program with LD_PRELOAD by the fault tests: chosen
   allocations fail as if the memory had run out, all others go to the C
   library's allocator. Every allocation counts (malloc, calloc, realloc and
   the aligned forms; C++'s operator new comes through malloc), numbered
   from 1 in the order they are asked for. The environment chooses:

     RONDELO_FAIL_ALLOCATION_SIZE=S      every allocation of exactly S bytes
                                         fails: one size picks one
                                         allocation of a run when the
                                         picture's stores have sizes nothing
                                         else asks for;
     RONDELO_FAIL_ALLOCATION=N           allocation N fails, and only it;
     RONDELO_FAIL_ALLOCATIONS_FROM=N     allocation N and every later one
                                         fail;
     RONDELO_COUNTED_SIZE=S              only allocations of S bytes or more
                                         are counted (and so can fail by
                                         number); the others always succeed;
     RONDELO_ALLOCATION_COUNT_FILE=PATH  the number of allocations counted is
                                         written to PATH as the process
                                         exits;
     RONDELO_FAIL_EXCEPTION_ALLOCATION=1 no C++ exception can be made, as
                                         when the runtime's emergency
                                         reserve is used up too:
                                         __cxa_allocate_exception ends the
                                         program through std::terminate, as
                                         the C++ ABI has it do when it finds
                                         no memory;
     RONDELO_TERMINATE_AT_SIZE=S         an allocation of exactly S bytes
                                         ends the program through
                                         std::terminate instead, as a fault
                                         of the program would (an exception
                                         where none may pass, a thread left
                                         running), with memory to spare.

   The numbers follow the order of the calls, so a run that is to fail the
   same allocation twice must ask in the same order: one thread, the same
   input. */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

static unsigned long long g_counted;

/* Read on every call: getenv allocates nothing, and the first allocations
   come before any initialiser of this library has run. */
static unsigned long long number_from(const char* name) {
  const char* value = getenv(name);
  return value != NULL ? strtoull(value, NULL, 10) : 0;
}

/* The C++ runtime's std::terminate and __cxa_allocate_exception, looked up
   as the library is loaded: later, with allocations failing, the look-up
   itself might find no memory. */
static void (*g_terminate)(void);
static void* (*g_allocate_exception)(size_t);

__attribute__((constructor)) static void find_runtime(void) {
  g_terminate = (void (*)(void))dlsym(RTLD_DEFAULT, "_ZSt9terminatev");
  g_allocate_exception =
      (void* (*)(size_t))dlsym(RTLD_NEXT, "__cxa_allocate_exception");
}

__attribute__((noreturn)) static void terminate_program(void) {
  if (g_terminate != NULL) g_terminate();
  abort();
}

/* Whether the allocation of `size` bytes now asked for is to fail. */
static int must_fail(size_t size) {
  const unsigned long long terminate_size =
      number_from("RONDELO_TERMINATE_AT_SIZE");
  if (terminate_size != 0 && size == terminate_size) terminate_program();
  const unsigned long long failing_size =
      number_from("RONDELO_FAIL_ALLOCATION_SIZE");
  if (failing_size != 0 && size == failing_size) return 1;
  if (size < number_from("RONDELO_COUNTED_SIZE")) return 0;
  const unsigned long long number =
      __atomic_add_fetch(&g_counted, 1, __ATOMIC_RELAXED);
  const unsigned long long only = number_from("RONDELO_FAIL_ALLOCATION");
  const unsigned long long from = number_from("RONDELO_FAIL_ALLOCATIONS_FROM");
  return (only != 0 && number == only) || (from != 0 && number >= from);
}

static void* refused(void) {
  errno = ENOMEM;
  return NULL;
}

void* malloc(size_t size) {
  return must_fail(size) ? refused() : __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (size != 0 && count > (size_t)-1 / size) return refused();
  return must_fail(count * size) ? refused() : __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
  /* realloc(block, 0) frees; a failed realloc leaves the block as it was. */
  if (block != NULL && size == 0) return __libc_realloc(block, size);
  return must_fail(size) ? refused() : __libc_realloc(block, size);
}

void* memalign(size_t alignment, size_t size) {
  return must_fail(size) ? refused() : __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  return memalign(alignment, size);
}

int posix_memalign(void** block, size_t alignment, size_t size) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0 ||
      alignment % sizeof(void*) != 0)
    return EINVAL;
  void* made = memalign(alignment, size);
  if (made == NULL) return ENOMEM;
  *block = made;
  return 0;
}

void* valloc(size_t size) {
  return memalign((size_t)sysconf(_SC_PAGESIZE), size);
}

void* __cxa_allocate_exception(size_t size) {
  if (number_from("RONDELO_FAIL_EXCEPTION_ALLOCATION") != 0 ||
      g_allocate_exception == NULL)
    terminate_program();
  return g_allocate_exception(size);
}

__attribute__((destructor)) static void write_count(void) {
  const char* path = getenv("RONDELO_ALLOCATION_COUNT_FILE");
  if (path == NULL) return;
  char text[32];
  const int length = snprintf(text, sizeof text, "%llu\n",
                              __atomic_load_n(&g_counted, __ATOMIC_RELAXED));
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  if (write(fd, text, (size_t)length) < 0) {
    /* Nothing to do: the test finds no count. */
  }
  close(fd);
}
