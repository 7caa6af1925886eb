#!/usr/bin/env bash
# Builds Rondelo and starts it. Arguments are passed on (/SWEDISH, /ENGLISH).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh run
# build/ is shared with scripts/test.sh and scripts/check-deb.sh: every
# setting that decides whether the program is built, and how, is given
# here, so that whatever they left there, this builds the desktop program
# (as scripts/test.sh's compiler flags, so that neither rebuilds it all).
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DRONDELO_BENCH=OFF \
  -DRONDELO_BACKEND=gtk -DRONDELO_SANITIZE=OFF -DRONDELO_SANITIZE_THREAD=OFF \
  -DRONDELO_WARNINGS_AS_ERRORS="${RONDELO_WARNINGS_AS_ERRORS:-0}"
cmake --build build -j"$(nproc)" --target rondelo
exec build/rondelo "$@"
