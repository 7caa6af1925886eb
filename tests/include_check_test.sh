#!/bin/bash
# The includes of the program cannot climb its layers, in two ways:
#
# - the include check (cmake/check-includes.cmake), run on a small tree of
#   the program's folders with one planted source at a time: each include
#   it must refuse fails it, naming the source, and the same tree with
#   allowed includes passes;
# - the include folders the build gives a backend, the entry point and a
#   layer, with which a file outside the project's folders (so that no
#   folder of its own can help) including a header it may not see fails to
#   compile, and one including what it may see compiles.
#
#   include_check_test.sh CHECK_SCRIPT CXX BACKEND_DIRS MAIN_DIRS APP_DIRS ROWS_DIRS
#
# The *_DIRS are include folders joined by ":".
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/checks.sh
source "$here/support/checks.sh"

check_script=$1 cxx=$2 backend_dirs=$3 main_dirs=$4 app_dirs=$5 rows_dirs=$6
temp=$(mktemp -d)
trap 'rm -rf "$temp"' EXIT

# --- The include check on a planted tree --------------------------------------

tree=$temp/tree
for header in app/run.h app/run_testing.h codecs/codecs.h codecs/codecs_testing.h \
  imaging/image.h imaging/rows/stage.h text/language.h platform/platform.h \
  platform/program.h platform/platform_testing.h platform/posix/posix.h; do
  mkdir -p "$tree/$(dirname "$header")"
  echo "#pragma once" >"$tree/$header"
done

# Runs the check on the tree with `source` holding `include`; its status,
# its output in $temp/out.
check_planted() {
  local source=$1 include=$2
  mkdir -p "$tree/$(dirname "$source")"
  printf '#include %s\n' "$include" >"$tree/$source"
  cmake -DSOURCE_DIR="$tree" -P "$check_script" >"$temp/out" 2>&1
  local status=$?
  rm -f "$tree/$source"
  return $status
}

planted=(
  # source                       include                         the check
  "codecs/climb.cpp"             '"../app/run.h"'                refuses
  "imaging/rows/climb.cpp"       '"../image.h"'                  refuses
  "text/climb.cpp"               '"../codecs/codecs.h"'          refuses
  "app/climb.cpp"                '<../imaging/image.h>'          refuses
  "imaging/rows/own_folder.cpp"  '"stage.h"'                     refuses
  "imaging/below.cpp"            '"rows/stage.h"'                refuses
  "platform/gtk/core.cpp"        '"imaging/image.h"'             refuses
  "platform/posix/core.cpp"      '"app/run.h"'                   refuses
  "platform/face.h"              '"text/language.h"'             refuses
  "app/main.cpp"                 '"app/run.h"'                   refuses
  "app/main.cpp"                 '"platform/platform_testing.h"' refuses
  "app/batch.cpp"                '"codecs/codecs_testing.h"'     refuses
  "codecs/testing.cpp"           '"app/run_testing.h"'           refuses
  "text/testing.cpp"             '"platform/platform_testing.h"' refuses
  "codecs/reader.cpp"            '"codecs/codecs_testing.h"'     allows
  "app/run.cpp"                  '"app/run_testing.h"'           allows
  "app/batch.cpp"                '"codecs/codecs.h"'             allows
  "imaging/image.cpp"            '"imaging/rows/stage.h"'        allows
  "platform/posix/files.cpp"     '"platform/platform_testing.h"' allows
  "platform/posix/files.cpp"     '"platform/posix/posix.h"'      allows
  "app/main.cpp"                 '"platform/program.h"'          allows
  "app/main.cpp"                 '<cstdio>'                      allows
)
for ((i = 0; i < ${#planted[@]}; i += 3)); do
  source=${planted[i]} include=${planted[i + 1]} expected=${planted[i + 2]}
  title="the check $expected $include in $source"
  if check_planted "$source" "$include"; then got=allows; else got=refuses; fi
  if [ "$got" != "$expected" ]; then
    fail "$title" "the check $got it: $(tr '\n' ' ' <"$temp/out")"
  elif [ "$got" = refuses ] && ! grep -qF "$source: #include $include" "$temp/out"; then
    fail "$title" "it did not name the line: $(tr '\n' ' ' <"$temp/out")"
  else
    pass "$title"
  fi
done

# --- The include folders of the build ------------------------------------------

# Compiles a file that includes `include` with the folders `dirs`.
compiles_with() {
  local dirs=$1 include=$2 flags=()
  local IFS=:
  for dir in $dirs; do flags+=("-I$dir"); done
  unset IFS
  printf '#include %s\n' "$include" >"$temp/planted.cpp"
  "$cxx" -std=c++20 -fsyntax-only "${flags[@]}" "$temp/planted.cpp" >"$temp/out" 2>&1
}

folders=(
  # who          folders         include                         compiles
  "a backend"    "$backend_dirs" '"imaging/image.h"'             no
  "a backend"    "$backend_dirs" '"app/run.h"'                   no
  "a backend"    "$backend_dirs" '"platform/posix/posix.h"'      yes
  "a backend"    "$backend_dirs" '"platform/platform_testing.h"' yes
  "the entry"    "$main_dirs"    '"app/run.h"'                   no
  "the entry"    "$main_dirs"    '"platform/posix/posix.h"'      no
  "the entry"    "$main_dirs"    '"platform/platform_testing.h"' no
  "the entry"    "$main_dirs"    '"platform/program.h"'          yes
  "app"          "$app_dirs"     '"codecs/codecs_testing.h"'     no
  "app"          "$app_dirs"     '"platform/platform_testing.h"' no
  "app"          "$app_dirs"     '"platform/posix/posix.h"'      no
  "app"          "$app_dirs"     '"codecs/codecs.h"'             yes
  "imaging/rows" "$rows_dirs"    '"imaging/image.h"'             no
  "imaging/rows" "$rows_dirs"    '"imaging/rows/stage.h"'        yes
)
for ((i = 0; i < ${#folders[@]}; i += 4)); do
  who=${folders[i]} dirs=${folders[i + 1]} include=${folders[i + 2]} expected=${folders[i + 3]}
  if compiles_with "$dirs" "$include"; then got=yes; else got=no; fi
  if [ "$got" = "$expected" ]; then
    pass "$include with the folders of $who: compiles $expected"
  else
    fail "$include with the folders of $who: compiles $expected" "$(head -c 300 "$temp/out")"
  fi
done

checks_summary include_check
