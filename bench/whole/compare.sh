#!/bin/bash
# Whole-process comparison of orvik-play with ffmpeg, mpg123 and ffprobe on the same files, plus
# the in-process figures of bench_player (open latency, event latency, seek). Every figure is the
# median of RUNS runs (default 3). Usage: bench/whole/compare.sh BUILD_DIR [FILES_DIR]
#   RUNS=N         runs per figure
#   SKIP_REALTIME=1  leave out the 3-minute real-time playback (it takes 3 minutes of wall time;
#                    its RUNS runs go in parallel, which does not change CPU time or peak memory)
set -euo pipefail
build=$(cd "${1:?usage: compare.sh BUILD_DIR [FILES_DIR]}" && pwd)
dir=${2:-${TMPDIR:-/tmp}/orvik-bench-whole}
runs=${RUNS:-3}
bin=$build/bin
for tool in ffmpeg ffprobe mpg123 /usr/bin/time bc python3; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing" >&2; exit 1; }
done
"$bin/make_bench_files" "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

calc() { echo "scale=6; $1" | bc -l; }

# median of the numbers on stdin
median() { sort -g | awk '{a[NR]=$1} END {if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }

# timed CMD...: runs CMD RUNS times; prints "wall_s cpu_s peak_kib" medians of each column (wall
# from the clock in nanoseconds: /usr/bin/time has only 10 ms steps).
timed() {
  local i
  : >"$work/t"
  for ((i = 0; i < runs; ++i)); do
    local t0 t1
    t0=$(date +%s%N)
    /usr/bin/time -f "%U %S %M" -o "$work/one" "$@" >/dev/null 2>"$work/err" ||
      { echo "compare.sh: failed: $* ($(tail -1 "$work/err"))" >&2; exit 1; }
    t1=$(date +%s%N)
    echo "$(calc "($t1 - $t0) / 1000000000") $(cat "$work/one")" >>"$work/t"
  done
  echo "$(awk '{print $1}' "$work/t" | median) $(awk '{print $2 + $3}' "$work/t" | median)" \
    "$(awk '{print $4}' "$work/t" | median)"
}

echo "== decode throughput: 10-minute files, audio seconds per wall second (median of $runs)"
printf "%-5s %-44s %8s %8s %9s %10s\n" file command wall_s cpu_s audio_x vs_ffmpeg
for ext in mp3 m4a wma; do
  f=$dir/tone10min.$ext
  read -r ffw ffc ffm < <(timed ffmpeg -v error -nostdin -i "$f" -f null -)
  read -r ow oc om < <(timed "$bin/orvik-play" --out wav:/dev/null "$f")
  printf "%-5s %-44s %8.3f %8.2f %9.1f %10.3f\n" "$ext" "orvik-play --out wav:/dev/null" "$ow" "$oc" \
    "$(calc "600 / $ow")" "$(calc "$ffw / $ow")"
  printf "%-5s %-44s %8.3f %8.2f %9.1f %10.3f\n" "$ext" "ffmpeg -i FILE -f null -" "$ffw" "$ffc" \
    "$(calc "600 / $ffw")" 1
  if [[ $ext == mp3 ]]; then
    read -r mw mc mm < <(timed mpg123 -q -t "$f")
    printf "%-5s %-44s %8.3f %8.2f %9.1f %10.3f\n" "$ext" "mpg123 -q -t FILE" "$mw" "$mc" \
      "$(calc "600 / $mw")" "$(calc "$ffw / $mw")"
  fi
done
echo "goal: orvik-play at least 0.9 of ffmpeg's throughput (the vs_ffmpeg column)"
echo

echo "== ffprobe on the same files: whole process, median of $runs (process start alone: ffprobe -version)"
read -r pw _ _ < <(timed ffprobe -v quiet -version)
printf "%-16s %10s %10s\n" file wall_ms minus_start_ms
printf "%-16s %10.1f %10s\n" "(-version)" "$(calc "$pw * 1000")" -
for name in tone10min.mp3 tone10min.m4a tone10min.wma tag1mib.mp3; do
  read -r w _ _ < <(timed ffprobe -v error -show_format -show_streams "$dir/$name")
  printf "%-16s %10.1f %10.1f\n" "$name" "$(calc "$w * 1000")" "$(calc "($w - $pw) * 1000")"
done
echo

echo "== in-process: bench_player (open, event latency, seek), median of $runs repetitions"
ORVIK_BENCH_DIR=$dir "$bin/bench_player" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true \
  --benchmark_format=json 2>"$work/bp.err" >"$work/bp.json" || { tail -3 "$work/bp.err" >&2; exit 1; }
python3 - "$work/bp.json" <<'PY'
import json, re, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    name = re.sub(r"/iterations:\d+/manual_time.*", "", b["run_name"])
    line = f"{name:32s} {b['real_time']:9.3f} {b['time_unit']}"
    if "err_ms_max" in b:
        line += (f"   stamp_err_ms max {b['err_ms_max']:.3f}   content_err_ms mean {b['content_err_ms_mean']:+.3f}"
                 f" max {b['content_err_ms_max']:.3f}   phase_err_ms mean {b['phase_err_ms_mean']:+.3f}")
    if "max_ms" in b:
        line += f"   worst iteration {b['max_ms']:.3f} ms, iterations over 20 ms {b['over_20ms']:.0f} (medians over the repetitions)"
    print(line)
PY
echo

echo "== first open that needs FFmpeg: bench_first_open, a fresh process per sample"
if [[ -x $bin/bench_first_open ]]; then
  "$bin/bench_first_open" "$dir" 9 || exit 1
else
  echo "(bench_first_open not built: cmake --build $build --target bench_first_open)"
fi
echo

# midplay LABEL CMD...: the memory of CMD 10 s into a real-time play of the 30-second MP3.
midplay() {
  local label=$1
  shift
  "$@" >/dev/null 2>&1 &
  local pid=$!
  sleep 10
  python3 - "/proc/$pid/smaps_rollup" "$label" <<'PY'
import sys
v = {}
for line in open(sys.argv[1]):
    parts = line.split()
    if len(parts) >= 3 and parts[2] == "kB":
        v[parts[0].rstrip(":")] = int(parts[1]) / 1024
print(f"{sys.argv[2]:28s} 10 s in: Rss {v['Rss']:5.1f} MiB  Pss {v['Pss']:5.1f} MiB  "
      f"anonymous {v.get('Anonymous', 0):5.1f} MiB")
PY
  wait "$pid"
}

if [[ -z ${SKIP_REALTIME:-} ]]; then
  echo "== real-time playback: orvik-play --out null on the 3-minute MP3 ($runs runs in parallel)"
  for ((i = 0; i < runs; ++i)); do
    /usr/bin/time -f "%e %U %S %M" -o "$work/rt$i" "$bin/orvik-play" --out null "$dir/tone3min.mp3" \
      >/dev/null 2>"$work/rterr$i" &
  done
  wait
  cat "$work"/rt? >"$work/rt"
  wall=$(awk '{print $1}' "$work/rt" | median)
  cpu=$(awk '{print $2 + $3}' "$work/rt" | median)
  rss=$(awk '{print $4}' "$work/rt" | median)
  printf "wall %.1f s, CPU %.3f s = %.3f s per minute of audio = %.3f %% of one core (goal < 1 %%)\n" \
    "$wall" "$cpu" "$(calc "$cpu / 3")" "$(calc "$cpu / 180 * 100")"
  printf "peak RSS %.1f MiB (goal < 30 MiB)\n" "$(calc "$rss / 1024")"
  # Peak RSS counts every page of the shared libraries the process touched (an MP3 play maps no
  # FFmpeg library; ffmpeg maps about 160). What a process holds of its own shows in smaps_rollup
  # mid-play.
  midplay "orvik-play --out null" "$bin/orvik-play" --out null "$dir/tone30s.mp3"
  midplay "ffmpeg -re ... -f null -" ffmpeg -v error -nostdin -re -i "$dir/tone30s.mp3" -f null -
  for c in "ffmpeg -version" "mpg123 --version"; do
    /usr/bin/time -f "%M" -o "$work/one" $c >/dev/null 2>&1
    printf "peak RSS of %s alone: %.1f MiB\n" "$c" "$(calc "$(cat "$work/one") / 1024")"
  done
  /usr/bin/time -f "%M" -o "$work/one" "$bin/orvik-play" --version >/dev/null 2>&1
  printf "peak RSS of orvik-play --version: %.1f MiB\n" "$(calc "$(cat "$work/one") / 1024")"
fi
