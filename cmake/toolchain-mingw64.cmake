# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the POSIX thread
# model compilers), linking everything statically so that the executable
# needs no DLL beside the system's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(RONDELO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RONDELO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RONDELO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${RONDELO_MINGW_TRIPLE}-windres)
set(CMAKE_ASM_NASM_COMPILER nasm)

# Headers and libraries come from the mingw-w64 sysroot and from the prefix
# the cross-built dependencies were installed into (-DRONDELO_WIN_DEPS=...,
# given by scripts/build-win.sh); programs are the build machine's.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RONDELO_WIN_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${RONDELO_MINGW_TRIPLE} ${RONDELO_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The same sources give the same bytes: no link time stamp in the PE header,
# and no build folder in any object (__FILE__, debug paths). A release
# program is stripped; the mingw-w64 runtime's archives bring debug
# sections of their own that would otherwise nearly double its size.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--no-insert-timestamp")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
foreach(language C CXX)
  set(CMAKE_${language}_FLAGS_INIT
      "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.")
endforeach()

