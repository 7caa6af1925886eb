#!/usr/bin/env bash
# Builds Rondelo and starts it. Arguments are passed on (/SWEDISH, /ENGLISH).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DRONDELO_BENCH=OFF
cmake --build build -j"$(nproc)" --target rondelo
exec build/rondelo "$@"
