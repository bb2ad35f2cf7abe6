#!/bin/bash
# Runs bench_formats and times ffmpeg's null output on the same files, then prints the ratios the
# format work is judged by. Usage: bench/formats/compare.sh BUILD_DIR
set -euo pipefail
build=${1:?build dir}
out=$(mktemp)
"$build/bin/bench_formats" --benchmark_format=csv 2>/dev/null >"$out"
dir="${TMPDIR:-/tmp}/orvik-bench-formats"
ms() { grep "^\"$1/" "$out" | cut -d, -f3; }
ffmpeg_ms() {
  local best=999999
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s%N)
    ffmpeg -v error -nostdin -i "$1" -f null - >/dev/null 2>&1
    t1=$(date +%s%N)
    local t=$(((t1 - t0) / 1000000))
    ((t < best)) && best=$t
  done
  echo $best
}
# ratio: plain loop time / graph time (1.0 = as fast as the bare loop). "kept" loops also append
# their PCM to one growing buffer, as the capture renderer does with the graph's output.
printf "%-6s %10s %10s %7s %10s %7s %10s\n" format graph_ms plain_ms ratio kept_ms ratio ffmpeg_ms
for f in Mp3:Mp3PlainMpg123:tone10min_128k.mp3 M4a:M4aPlainAvcodec:tone10min.m4a Wma:WmaPlainAvcodec:tone10min.wma; do
  IFS=: read -r name plain file <<<"$f"
  g=$(ms "BM_${name}Graph")
  p=$(ms "BM_${plain}")
  k=$(ms "BM_${plain}Kept")
  ff=$(ffmpeg_ms "$dir/$file")
  printf "%-6s %10.1f %10.1f %7.3f %10.1f %7.3f %10s\n" "$name" "$g" "$p" "$(echo "$p / $g" | bc -l)" "$k" \
    "$(echo "$k / $g" | bc -l)" "$ff"
done
count=$(ms BM_SplitterFrameCount)
printf "splitter frame count: %.2f ms per 10 min = %.2f ms per hour of audio (full decode %.1f ms per 10 min)\n" \
  "$count" "$(echo "$count * 6" | bc -l)" "$(ms BM_Mp3PlainMpg123)"
rm -f "$out"
