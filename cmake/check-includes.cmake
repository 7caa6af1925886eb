# Checks the includes of every source of the program (app/, text/,
# imaging/, codecs/, platform/) where the include folders cannot: a quoted
# include is searched for in the including file's own folder first, so
# "../app/run.h" in codecs/ would compile, and a layer's own folder would
# let it include what no include folder of its gives it. Fails, naming each
# offending line, when
#
# - an include climbs: a path with a ".." part;
# - a quoted include is not a path from the project's folder to a header
#   there ("imaging/image.h", never "image.h" or "rows/stage.h");
# - a backend (platform/ and the folders in it) or the entry point
#   (app/main.cpp) includes a header outside platform/;
# - a *_testing.h header is included by a source outside its own folder
#   (for platform/platform_testing.h: outside platform/, whose backends
#   implement it). The tests and benchmarks, which are not checked here,
#   include them.
#
#   cmake -DSOURCE_DIR=<project folder> -P check-includes.cmake
cmake_minimum_required(VERSION 3.22)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check-includes.cmake needs -DSOURCE_DIR=<project folder>")
endif()

set(faults)
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/app/* ${SOURCE_DIR}/text/* ${SOURCE_DIR}/imaging/*
     ${SOURCE_DIR}/codecs/* ${SOURCE_DIR}/platform/*)
list(FILTER sources INCLUDE REGEX "\\.(h|c|cpp|inc)$")
list(SORT sources)

foreach(source ${sources})
  get_filename_component(folder ${source} DIRECTORY)
  set(sees_platform_only FALSE)
  if(source MATCHES "^platform/" OR source STREQUAL "app/main.cpp")
    set(sees_platform_only TRUE)
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${lines})
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]*)[>\"]")
      continue()
    endif()
    set(path "${CMAKE_MATCH_2}")
    if(CMAKE_MATCH_1 STREQUAL "\"")
      set(quoted TRUE)
      set(where "${source}: #include \"${path}\"")
    else()
      set(quoted FALSE)
      set(where "${source}: #include <${path}>")
    endif()
    if(path MATCHES "(^|/)\\.\\.(/|$)")
      list(APPEND faults "${where}: climbs with \"..\"")
      continue()
    endif()
    if(NOT quoted)
      continue()
    endif()
    if(NOT path MATCHES "/" OR NOT EXISTS ${SOURCE_DIR}/${path})
      list(APPEND faults "${where}: not a path from the project's folder")
      continue()
    endif()
    if(sees_platform_only AND NOT path MATCHES "^platform/")
      list(APPEND faults "${where}: a backend or the entry point includes only platform/")
      continue()
    endif()
    if(path MATCHES "_testing\\.h$")
      get_filename_component(header_folder ${path} DIRECTORY)
      if(NOT folder STREQUAL header_folder AND
         NOT (header_folder STREQUAL "platform" AND source MATCHES "^platform/"))
        list(APPEND faults "${where}: only the sources of ${header_folder}/ include it")
      endif()
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " listed)
  message(FATAL_ERROR "Includes the program may not have:\n  ${listed}")
endif()
