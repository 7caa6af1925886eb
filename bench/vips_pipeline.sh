#!/usr/bin/env bash
# What a user might run instead of Rondelo: the same round cut-out made with
# the vips command-line tools (Debian's libvips-tools).
#   bench/vips_pipeline.sh picture.jpg output.png
set -euo pipefail
input=$1
output=$2
work=$(mktemp -d /tmp/vips-pipeline-XXXXXX)
trap 'rm -rf "$work"' EXIT

w=$(vipsheader -f width "$input")
h=$(vipsheader -f height "$input")
m=$((w < h ? w : h))
vips black "$work/mask.v" $((4 * w)) $((4 * h))
vips draw_circle "$work/mask.v" 255 $((2 * w)) $((2 * h)) $((2 * m - 32)) --fill
vips reduce "$work/mask.v" "$work/small.v" 4 4 --kernel mitchell
vips cast "$work/small.v" "$work/alpha.v" uchar
vips bandjoin "$input $work/alpha.v" "$work/rgba.v"
vips pngsave "$work/rgba.v" "$output" --compression 9 --filter none
