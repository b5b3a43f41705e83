#!/usr/bin/env bash
# Times the project render of a five-minute song (24 stereo tracks, each
# with eq, compressor and saturation, and a reverb bus) beside ffmpeg's
# amix of the same 24 stems, in one run: RUNS rounds, each rendering once
# per thread count and then mixing with amix, everything pinned to the CPU
# list given. Prints the median of each as a multiple of real time, with
# the peak memory of the process, and the peak memory of a 20-second song
# beside it (memory must not grow with the song's length).
#
# usage: tools/bench/render_speed.sh BUILD CPUS [RUNS]   (RUNS: 3)
#   THREADS in the environment: the worker thread counts (default "1 2 4 8");
#   e.g. THREADS=1 with one CPU for the one-core figure, THREADS=8 with
#   seven CPUs for the eight-threads figure. SORVANI_SKIP_SHORT=1 leaves
#   the 20-second song out. BEFORE_BUILD: the build folder of an earlier
#   commit whose render_bench (built there already) renders in the same
#   rounds, on the same thread counts, in lines of its own.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/tools/bench/bench_common.sh"
build=${1:?usage: render_speed.sh BUILD CPUS [RUNS]}
cpus=${2:?usage: render_speed.sh BUILD CPUS [RUNS]}
runs=${3:-3}
threads_list=${THREADS:-1 2 4 8}
seconds=300
require_cpu_list "$cpus"

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
if ! log="$(cmake --build "$build" --target render_bench 2>&1)"; then
  echo "$log" >&2
  exit 1
fi
bench="$build/components/bench/render/render_bench"
before=${BEFORE_BUILD:+$BEFORE_BUILD/components/bench/render/render_bench}
if [[ -n $before && ! -x $before ]]; then
  echo "no render_bench in $BEFORE_BUILD (build its target render_bench there)" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Six different stems; the 24 tracks use each of them four times.
for i in 0 1 2 3 4 5; do
  sox -V1 -n -r 48000 -c 2 -b 16 "$work/stem-$i.wav" synth "$seconds" pinknoise \
    synth "$seconds" sine mix "$((55 * (i + 1)))-$((220 * (i + 1)))" tremolo "$((i + 1))" 40 gain -14
done
echo "song: ${seconds} s, 24 stereo tracks over 6 stems, 48 kHz; CPUs $cpus; $runs rounds; load $(cut -d' ' -f1-3 /proc/loadavg)"

render_once() {  # threads [program [name]]: appends the rate and the peak memory (KB)
  local program=${2:-$bench} name=${3:-$1}
  local out="$work/bench-$name.json"
  SORVANI_BENCH_RENDER_STEMS="$work" /usr/bin/time -f '%M' -o "$work/rss" \
    taskset -c "$cpus" "$program" --benchmark_filter="BM_RenderProject/$1/" \
    --benchmark_format=json >"$out" 2>/dev/null
  awk -F'[:,]' '/"x_realtime"/ { gsub(/ /, "", $2); print $2 }' "$out" >>"$work/rate-$name"
  cat "$work/rss" >>"$work/rss-$name"
}

inputs=()
for t in $(seq 0 23); do inputs+=(-i "$work/stem-$((t % 6)).wav"); done
amix_once() {
  /usr/bin/time -f '%e' -o "$work/amix-time" taskset -c "$cpus" ffmpeg -hide_banner -nostats -nostdin \
    -loglevel error "${inputs[@]}" -filter_complex "amix=inputs=24:normalize=0" -c:a pcm_f32le -y "$work/amix.wav"
  awk -v s="$seconds" '{ print s / $1 }' "$work/amix-time" >>"$work/rate-amix"
  rm -f "$work/amix.wav"
}

for ((r = 0; r < runs; r++)); do
  for threads in $threads_list; do
    render_once "$threads"
    [[ -n $before ]] && render_once "$threads" "$before" "before-$threads"
  done
  amix_once
done
amix_rate=$(median "$work/rate-amix")
one_thread=$(median "$work/rate-$(echo $threads_list | cut -d' ' -f1)")
# line LABEL NAME: the median rate of NAME's runs, beside amix's and the
# first thread count's, and its peak memory.
line() {
  local rate
  rate=$(median "$work/rate-$2")
  printf "%-36s %8.1f x real time  %7d MB peak  %5.2f of amix  %5.2f of the first\n" "$1" "$rate" \
    "$(($(median "$work/rss-$2") / 1024))" "$(awk -v r="$rate" -v a="$amix_rate" 'BEGIN { print r / a }')" \
    "$(awk -v r="$rate" -v o="$one_thread" 'BEGIN { print r / o }')"
}
for threads in $threads_list; do
  line "render, $threads threads" "$threads"
  [[ -n $before ]] && line "before, $threads threads" "before-$threads"
done
printf "%-36s %8.1f x real time\n" "ffmpeg amix of the 24 stems" "$amix_rate"
echo "load $(cut -d' ' -f1-3 /proc/loadavg) at the end"
if [[ -z "${SORVANI_SKIP_SHORT:-}" ]]; then
  out="$work/short.txt"
  /usr/bin/time -f '%M' -o "$work/rss" taskset -c "$cpus" "$bench" \
    --benchmark_filter='BM_RenderProject/8/' --benchmark_format=json >"$out" 2>/dev/null
  printf "%-36s %8s                 %7d MB peak\n" "render, 8 threads, 20 s song" "" "$(($(cat "$work/rss") / 1024))"
fi
