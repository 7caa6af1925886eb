/* Loaded into the program with LD_PRELOAD by the fault tests: chosen
   allocations fail as if the memory had run out, all others go to the C
   library's allocator. Every allocation counts (malloc, calloc, realloc and
   the aligned forms; C++'s operator new comes through malloc), numbered
   from 1 in the order they are asked for. The environment chooses:

     RONDELO_FAIL_ALLOCATION_WITHIN=F[,G..] the first allocation made while
                                         each of the named functions is on
                                         the calling thread's stack fails,
                                         and only it: an allocation is
                                         chosen by what it is for, as
                                         `make_stored_stage` under `image_load`
                                         makes the picture's own block. A
                                         name is a function's qualified name
                                         without its parameters (A::B); it
                                         matches each of its overloads and
                                         their parts. A function inlined
                                         into its caller has no frame of its
                                         own: name one that is called from
                                         another source file;
     RONDELO_FAIL_ALLOCATION_AFTER=H     with the above: only an allocation
                                         that comes after one made within
                                         function H (a later step of the
                                         run) is chosen;
     RONDELO_TERMINATE_INSTEAD=1         the allocation chosen above ends
                                         the program through std::terminate
                                         instead, as a fault of the program
                                         would (an exception where none may
                                         pass, a thread left running), with
                                         memory to spare;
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
                                         no memory.

   The numbers follow the order of the calls, so a run that is to fail the
   same allocation twice must ask in the same order: one thread, the same
   input. The functions are found in the program's own symbol table (the
   tests' build keeps it), read once as the library is loaded. */
/* dl_iterate_phdr and RTLD_NEXT are GNU extensions. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

__attribute__((noreturn)) static void terminate_program(void) {
  if (g_terminate != NULL) g_terminate();
  abort();
}

/* --- Allocations chosen by the functions they are made within ------------ */

enum { kMostFunctions = 8, kMostParts = 64, kMostFrames = 256 };

/* Where one named function's code lies in the loaded program: every symbol
   whose mangled name holds the name (a function's cold part, its clones and
   overloads are symbols of their own). */
struct Code {
  char pattern[256];
  uintptr_t first[kMostParts];
  uintptr_t end[kMostParts];
  int parts;
};

static struct Code g_within[kMostFunctions];
static int g_within_count;
static struct Code g_after;
static int g_after_given;
/* Set once an allocation within the AFTER function has come, and once the
   chosen allocation has. */
static int g_after_seen;
static int g_chosen_taken;
/* Set while this thread walks its stack: the walk's own allocations are
   never chosen. */
static __thread int g_walking __attribute__((tls_model("initial-exec")));

/* The name as it stands in a mangled symbol: each part of A::B with its
   length before it, "1A1B". Empty when it does not fit. */
static void mangled_pattern(const char* name, size_t length, char* pattern,
                            size_t room) {
  size_t used = 0;
  pattern[0] = '\0';
  while (length > 0) {
    const char* colons = memchr(name, ':', length);
    const size_t part = colons != NULL ? (size_t)(colons - name) : length;
    const int wrote =
        snprintf(pattern + used, room - used, "%zu%.*s", part, (int)part, name);
    if (wrote < 0 || (size_t)wrote >= room - used) {
      pattern[0] = '\0';
      return;
    }
    used += (size_t)wrote;
    const size_t skipped = colons != NULL ? part + 2 : part;
    if (skipped >= length) break;
    name += skipped;
    length -= skipped;
  }
}

static int load_bias(struct dl_phdr_info* info, size_t size, void* bias) {
  (void)size;
  *(uintptr_t*)bias = (uintptr_t)info->dlpi_addr;
  return 1; /* the first object is the program itself */
}

static void add_part(struct Code* code, uintptr_t first, uintptr_t end) {
  if (code->parts == kMostParts) return;
  code->first[code->parts] = first;
  code->end[code->parts] = end;
  ++code->parts;
}

/* Finds the code of every named function in the program's symbol table. */
static void find_code(struct Code* const* codes, int count) {
  const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat file;
  void* image = MAP_FAILED;
  if (fstat(fd, &file) == 0 && file.st_size > 0)
    image = mmap(NULL, (size_t)file.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (image == MAP_FAILED) return;
  uintptr_t bias = 0;
  dl_iterate_phdr(load_bias, &bias);
  const unsigned char* bytes = image;
  const Elf64_Ehdr* header = image;
  const Elf64_Shdr* sections = (const Elf64_Shdr*)(bytes + header->e_shoff);
  for (int s = 0; s < header->e_shnum; ++s) {
    if (sections[s].sh_type != SHT_SYMTAB) continue;
    const Elf64_Sym* symbols =
        (const Elf64_Sym*)(bytes + sections[s].sh_offset);
    const char* names =
        (const char*)(bytes + sections[sections[s].sh_link].sh_offset);
    const size_t symbol_count = sections[s].sh_size / sizeof(Elf64_Sym);
    for (size_t k = 0; k < symbol_count; ++k) {
      const Elf64_Sym* symbol = &symbols[k];
      if (ELF64_ST_TYPE(symbol->st_info) != STT_FUNC || symbol->st_size == 0 ||
          symbol->st_shndx == SHN_UNDEF)
        continue;
      const char* name = names + symbol->st_name;
      for (int c = 0; c < count; ++c)
        if (codes[c]->pattern[0] != '\0' &&
            strstr(name, codes[c]->pattern) != NULL)
          add_part(codes[c], bias + symbol->st_value,
                   bias + symbol->st_value + symbol->st_size);
    }
  }
  munmap(image, (size_t)file.st_size);
}

/* Says on stderr that a named function is not in the program, so that a
   test that chose by it learns why nothing failed. */
static void report_missing(const struct Code* code) {
  if (code->parts > 0) return;
  char line[320];
  const int length = snprintf(
      line, sizeof line, "alloc_fault: no symbol of the program holds %s\n",
      code->pattern);
  if (length > 0 && write(2, line, (size_t)length) < 0) {
    /* Nothing to do: the test sees that nothing failed. */
  }
}

/* Reads RONDELO_FAIL_ALLOCATION_WITHIN and _AFTER and finds their code. */
static void choose_by_function(void) {
  const char* within = getenv("RONDELO_FAIL_ALLOCATION_WITHIN");
  if (within == NULL || within[0] == '\0') return;
  struct Code* codes[kMostFunctions + 1];
  int count = 0;
  for (const char* name = within; count < kMostFunctions;) {
    const char* comma = strchr(name, ',');
    const size_t length = comma != NULL ? (size_t)(comma - name) : strlen(name);
    struct Code* code = &g_within[count];
    mangled_pattern(name, length, code->pattern, sizeof code->pattern);
    codes[count++] = code;
    if (comma == NULL) break;
    name = comma + 1;
  }
  g_within_count = count;
  const char* after = getenv("RONDELO_FAIL_ALLOCATION_AFTER");
  if (after != NULL && after[0] != '\0') {
    mangled_pattern(after, strlen(after), g_after.pattern,
                    sizeof g_after.pattern);
    codes[count++] = &g_after;
    g_after_given = 1;
  }
  find_code(codes, count);
  for (int c = 0; c < count; ++c) report_missing(codes[c]);
  /* The first walk of a stack loads the unwinder: done now, not inside a
     test's allocation. */
  void* frames[4];
  g_walking = 1;
  backtrace(frames, 4);
  g_walking = 0;
}

__attribute__((constructor)) static void find_runtime(void) {
  g_terminate = (void (*)(void))dlsym(RTLD_DEFAULT, "_ZSt9terminatev");
  g_allocate_exception =
      (void* (*)(size_t))dlsym(RTLD_NEXT, "__cxa_allocate_exception");
  choose_by_function();
}

/* True when one of the return addresses lies in the code. */
static int on_stack(const struct Code* code, void* const* frames, int depth) {
  for (int f = 0; f < depth; ++f) {
    /* The call's own instruction: a return address may be the first byte
       past a function that ends in a call. */
    const uintptr_t address = (uintptr_t)frames[f] - 1;
    for (int p = 0; p < code->parts; ++p)
      if (address >= code->first[p] && address < code->end[p]) return 1;
  }
  return 0;
}

/* Whether the allocation now asked for is the one chosen by the functions
   it is made within. */
static int chosen_by_its_functions(void) {
  if (g_within_count == 0 || g_walking ||
      __atomic_load_n(&g_chosen_taken, __ATOMIC_ACQUIRE))
    return 0;
  void* frames[kMostFrames];
  g_walking = 1;
  const int depth = backtrace(frames, kMostFrames);
  g_walking = 0;
  if (g_after_given && !__atomic_load_n(&g_after_seen, __ATOMIC_ACQUIRE)) {
    if (on_stack(&g_after, frames, depth))
      __atomic_store_n(&g_after_seen, 1, __ATOMIC_RELEASE);
    return 0;
  }
  for (int c = 0; c < g_within_count; ++c)
    if (!on_stack(&g_within[c], frames, depth)) return 0;
  return !__atomic_exchange_n(&g_chosen_taken, 1, __ATOMIC_ACQ_REL);
}

/* Whether the allocation of `size` bytes now asked for is to fail. */
static int must_fail(size_t size) {
  if (chosen_by_its_functions()) {
    if (number_from("RONDELO_TERMINATE_INSTEAD") != 0) terminate_program();
    return 1;
  }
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
