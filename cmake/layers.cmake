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
# The layers are object libraries, and one archive holds the objects of all
# of them (rondelo_core): a program links it as before, then its backend,
# which implements the face every layer calls. Separate archives would each
# have to come before the backend on every link line, which CMake does not
# keep where a program links the core and a backend side by side.
function(rondelo_layer target kind)
  cmake_parse_arguments(PARSE_ARGV 2 LAYER "" "FOLDER" "SOURCES;LINK")
  set(root ${PROJECT_BINARY_DIR}/layers/${target})
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
       ${PROJECT_SOURCE_DIR}/${LAYER_FOLDER}/*.h ${PROJECT_SOURCE_DIR}/${LAYER_FOLDER}/*.inc)
  # Made anew each time, so that a header moved away leaves no link behind.
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${LAYER_FOLDER})
  foreach(header ${headers})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${header} ${root}/${header} SYMBOLIC)
  endforeach()

  if(kind STREQUAL "INTERFACE")
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  else()
    add_library(${target} ${kind} ${LAYER_SOURCES})
    set(scope PUBLIC)
  endif()
  target_include_directories(${target} ${scope} ${root})
  target_link_libraries(${target} ${scope} ${LAYER_LINK})
  set_property(TARGET ${target} PROPERTY RONDELO_LAYER_HEADERS ${headers})
endfunction()
