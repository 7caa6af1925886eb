#!/usr/bin/env bash
# Times Rondelo's whole conversion side by side with the vips pipeline,
# alternating runs, and prints the ratio of the medians.
#   bench/compare_vips.sh [picture.jpg] [runs]
# Without a picture it uses a generated 3000 x 2250 one. Needs a build in
# build/ (scripts/test.sh makes one) and libvips-tools.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=build/bench/bench_conversion
[[ -x $bench ]] || { echo "build first: scripts/test.sh" >&2; exit 1; }
command -v vips >/dev/null || { echo "needs: apt-get install libvips-tools" >&2; exit 1; }

work=$(mktemp -d /tmp/compare-vips-XXXXXX)
trap 'rm -rf "$work"' EXIT
picture=${1:-}
runs=${2:-5}
if [[ -z $picture ]]; then
  # The bench generates its picture when given none; keep it for vips.
  "$bench" >/dev/null
  picture=/tmp/rondelo-bench-3000x2250.jpg
fi

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

"$bench" "$picture" "$work/rondelo.png" | tee "$work/stages.txt"
for ((i = 0; i < runs; i++)); do
  t0=$(now); "$bench" "$picture" "$work/rondelo.png" >/dev/null; t1=$(now)
  bench/vips_pipeline.sh "$picture" "$work/vips.png"; t2=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}' >>"$work/rondelo.times"
  awk -v a="$t1" -v b="$t2" 'BEGIN {print b - a}' >>"$work/vips.times"
done
r=$(median <"$work/rondelo.times")
v=$(median <"$work/vips.times")
printf 'picture: %s (%d alternating runs)\n' "$picture" "$runs"
printf 'rondelo median: %.3f s\nvips median:    %.3f s\nratio rondelo/vips: %.2f\n' \
  "$r" "$v" "$(awk -v r="$r" -v v="$v" 'BEGIN {print r / v}')"
