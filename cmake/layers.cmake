# The core's layers, each a library that sees only its own headers and those
# of the layers it links (docs/architecture.md draws them).
#
# Every source of the project includes by paths from the project's folder
# ("imaging/image.h"), so the project's folder itself is never an include
# folder of a layer. Instead each layer gets a folder of its own in the build
# tree, layers/<target>/, that holds a symbolic link for each header of its
# source folder (not of the folders inside it) under the same relative path.
# A layer's compiler thus finds its own headers and, through the libraries it
# links, those of the layers below it; a header of a layer above, or of a
# layer beside it, is not there, and including it fails the build.
#
#   rondelo_layer(<target> <OBJECT|INTERFACE> FOLDER <folder>
#                 [SOURCES <source>...] [LINK <library>...])
#
# The folder is relative to the project's folder; the libraries are linked
# publicly, so that a layer's users see what its headers include. The
# layer's headers, as paths relative to the project's folder, are kept in
# the target's property RONDELO_LAYER_HEADERS.
#
# A header named *_testing.h declares what a layer offers the tests and
# benchmarks beyond what the program calls. It is linked into a folder of
# its own, layers/<target>_testing/, which only the layer's own sources are
# given (they implement it): no layer above, and no backend, can include it.
# The tests and benchmarks include from the project's folder.
#
# The layers are object libraries, and one archive holds the objects of all
# of them (rondelo_core): a program links it as before, then its backend,
# which implements the face every layer calls. Separate archives would each
# have to come before the backend on every link line, which CMake does not
# keep where a program links the core and a backend side by side.
function(rondelo_layer target kind)
  cmake_parse_arguments(PARSE_ARGV 2 LAYER "" "FOLDER" "SOURCES;LINK")
  set(root ${PROJECT_BINARY_DIR}/layers/${target})
  set(testing_root ${PROJECT_BINARY_DIR}/layers/${target}_testing)
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
       ${PROJECT_SOURCE_DIR}/${LAYER_FOLDER}/*.h ${PROJECT_SOURCE_DIR}/${LAYER_FOLDER}/*.inc)
  set(testing_headers ${headers})
  list(FILTER testing_headers INCLUDE REGEX "_testing\\.h$")
  list(FILTER headers EXCLUDE REGEX "_testing\\.h$")
  rondelo_link_headers(${root} ${headers})
  file(REMOVE_RECURSE ${testing_root})
  if(testing_headers)
    rondelo_link_headers(${testing_root} ${testing_headers})
  endif()

  if(kind STREQUAL "INTERFACE")
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  else()
    add_library(${target} ${kind} ${LAYER_SOURCES})
    set(scope PUBLIC)
  endif()
  target_include_directories(${target} ${scope} ${root})
  if(testing_headers AND NOT kind STREQUAL "INTERFACE")
    target_include_directories(${target} PRIVATE ${testing_root})
  endif()
  target_link_libraries(${target} ${scope} ${LAYER_LINK})
  set_property(TARGET ${target} PROPERTY RONDELO_LAYER_HEADERS ${headers})
endfunction()

# The one include folder of the backends: links to the headers of platform/
# and of every folder in it (the face they implement, platform_testing.h
# among them, and the backends' own headers), and to no header of the core.
#
#   rondelo_backend_headers(<out_var>)
#
# Sets <out_var> to that folder, layers/rondelo_backends/.
function(rondelo_backend_headers out_var)
  set(root ${PROJECT_BINARY_DIR}/layers/rondelo_backends)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
       ${PROJECT_SOURCE_DIR}/platform/*.h)
  rondelo_link_headers(${root} ${headers})
  set(${out_var} ${root} PARENT_SCOPE)
endfunction()

# Makes <root> anew (so that a header moved away leaves no link behind) with
# a symbolic link for each header, given relative to the project's folder,
# under the same relative path.
function(rondelo_link_headers root)
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(header ${ARGN})
    get_filename_component(folder ${root}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${header} ${root}/${header} SYMBOLIC)
  endforeach()
endfunction()
