# Every header of the program (not of its tests), as paths relative to the
# project's folder.
function(rondelo_product_headers out_var)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
       ${PROJECT_SOURCE_DIR}/app/*.h ${PROJECT_SOURCE_DIR}/text/*.h
       ${PROJECT_SOURCE_DIR}/imaging/*.h ${PROJECT_SOURCE_DIR}/codecs/*.h
       ${PROJECT_SOURCE_DIR}/platform/*.h)
  set(${out_var} ${headers} PARENT_SCOPE)
endfunction()

# Compiles headers alone: for every header a generated source that includes
# it twice (the second time tests its include guard) and nothing else, all
# of them in one object library, so that a header missing an include of its
# own fails the build where it stands.
#
#   rondelo_check_headers(<target> HEADERS <path>... LINK <library>...
#                         [LAYER])
#
# The paths are relative to the project's folder, as the sources include
# them; the libraries give the include folders and definitions the headers
# need (a backend's toolkit, for instance). With LAYER the libraries give
# every include folder (a layer of cmake/layers.cmake and those below it),
# so that a header including one of a layer above fails here too.
function(rondelo_check_headers target)
  cmake_parse_arguments(PARSE_ARGV 1 CHECK "LAYER" "" "HEADERS;LINK")
  set(sources)
  foreach(header ${CHECK_HEADERS})
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}/${header}.cpp)
    file(CONFIGURE OUTPUT ${source}
         CONTENT "#include \"${header}\"\n#include \"${header}\"\n")
    list(APPEND sources ${source})
  endforeach()
  add_library(${target} OBJECT ${sources})
  if(NOT CHECK_LAYER)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  endif()
  target_link_libraries(${target} PRIVATE ${CHECK_LINK})
endfunction()
