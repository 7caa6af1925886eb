#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers), writes their seed corpus and runs each target for a bounded
# time. Fails on any crash, leak, timeout or memory-cap breach; the input
# that failed is left in $build_dir/fuzz-artifacts/TARGET/ and belongs, once
# fixed, in tests/fuzz_regressions/TARGET/.
#   FUZZ_SECONDS         seconds per target (default 60)
#   RONDELO_BUILD_DIR    build folder (default: build-fuzz)
#   RONDELO_WARNINGS_AS_ERRORS=1  fail the build on any compiler warning
#   FUZZ_TARGETS         targets to run (default: image_load command_line)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh fuzz

build_dir=${RONDELO_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
targets=${FUZZ_TARGETS:-image_load command_line}

CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRONDELO_FUZZ=ON -DBUILD_TESTING=OFF -DRONDELO_BENCH=OFF \
  -DRONDELO_WARNINGS_AS_ERRORS="${RONDELO_WARNINGS_AS_ERRORS:-0}"
read -r -a target_list <<<"$targets"
cmake --build "$build_dir" -j"$(nproc)" --target make_fuzz_seeds \
  "${target_list[@]/#/fuzz_}"

seeds="$build_dir/fuzz-seeds"
rm -rf "$seeds"
"$build_dir/tests/fuzz/make_fuzz_seeds" "$seeds"

# Limits of one input: 30 s, for the largest JPEG the reader decodes whole,
# three times as the image target reads every row, and once more as
# libFuzzer looks for a leak (8191 x 8191 pixels from a few hundred bytes
# takes 1 to 3 s under the sanitizers, most of it libjpeg's own decoding,
# which its scans can make a few times longer); any single allocation up
# to the largest stored block a header may ask for (32767 rows of 98304
# bytes, 3 GiB) and a little more; and the memory actually touched: what
# the readers keep in proportion to the input's size (inputs of up to
# 16 KiB are made), and a progressive JPEG's coefficients, which libjpeg
# keeps for the whole picture (400 MB at 8191 x 8191 with full-size colour
# channels, twice while the decoder starts again).
limits=(-timeout=30 -malloc_limit_mb=3200 -rss_limit_mb=2048)
# A header may ask for a store of gigabytes that the data never fill: cheap
# pages in the program, but the address sanitizer poisons and unpoisons the
# shadow of every block. Clearing shadow by writing it rather than by
# releasing its pages halves that cost (about 0.35 s for the largest store).
# Allocations that cannot be had give null, as in the program.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1:clear_shadow_mmap_threshold=1099511627776}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

for target in "${target_list[@]}"; do
  binary="$build_dir/tests/fuzz/fuzz_$target"
  corpus="$build_dir/fuzz-corpus/$target"
  artifacts="$build_dir/fuzz-artifacts/$target"
  regressions="tests/fuzz_regressions/$target"
  mkdir -p "$corpus" "$artifacts" "$regressions"

  echo "== fuzz_$target: the regression inputs"
  mapfile -t inputs < <(find "$regressions" -type f ! -name '*.md' | sort)
  if [[ ${#inputs[@]} -gt 0 ]]; then
    "$binary" "${limits[@]}" -artifact_prefix="$artifacts/" -runs=1 \
      "${inputs[@]}"
  fi

  echo "== fuzz_$target: ${seconds} s"
  # New inputs go into the first folder, the working corpus kept between
  # runs; the seeds and the regressions are read only.
  "$binary" "${limits[@]}" -max_len=16384 -max_total_time="$seconds" \
    -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" "$seeds/$target" "$regressions" \
    || { echo "fuzz_$target failed; the input is in $artifacts/" >&2; exit 1; }
done
