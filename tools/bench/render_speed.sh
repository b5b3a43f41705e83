#!/usr/bin/env bash
# Times the project render of a five-minute song (24 stereo tracks, each
# with eq, compressor and saturation, and a reverb bus) on 1, 2, 4 and 8
# worker threads against ffmpeg's amix of the same 24 stems, in the same
# run; prints each as a multiple of real time with the peak memory of the
# process, and the peak memory of a 20-second song beside it (memory must
# not grow with the song's length).
#
# usage: tools/bench/render_speed.sh [build folder] [cpu list for taskset]
#        (defaults: build-render, 0-7)
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-render}"
cpus="${2:-0-7}"
seconds=300

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
if ! log="$(cmake --build "$build" --target render_bench 2>&1)"; then
  echo "$log" >&2
  exit 1
fi
bench="$build/components/bench/render/render_bench"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Six different stems; the 24 tracks use each of them four times.
for i in 0 1 2 3 4 5; do
  sox -V1 -n -r 48000 -c 2 -b 16 "$work/stem-$i.wav" synth "$seconds" pinknoise \
    synth "$seconds" sine mix "$((55 * (i + 1)))-$((220 * (i + 1)))" tremolo "$((i + 1))" 40 gain -14
done
echo "song: ${seconds} s, 24 stereo tracks over 6 stems, 48 kHz; cpus $cpus; load $(cut -d' ' -f1-3 /proc/loadavg)"

run_bench() {  # threads, stems folder (empty: the benchmark's own 20-second stems)
  local out="$work/bench-$1.txt"
  SORVANI_BENCH_RENDER_STEMS="$2" /usr/bin/time -f '%M' -o "$work/rss" \
    taskset -c "$cpus" "$bench" --benchmark_filter="BM_RenderProject/$1/" \
    --benchmark_format=json >"$out" 2>/dev/null
  local rate
  rate="$(awk -F'[:,]' '/"x_realtime"/ { gsub(/ /, "", $2); print $2 }' "$out")"
  printf "%-36s %8.1f x real time  %7d MB peak\n" "$3" "$rate" "$(($(cat "$work/rss") / 1024))"
}

for threads in 1 2 4 8; do
  run_bench "$threads" "$work" "render, $threads threads"
done
if [[ -z "${SORVANI_SKIP_SHORT:-}" ]]; then
  out="$work/short.txt"
  /usr/bin/time -f '%M' -o "$work/rss" taskset -c "$cpus" "$bench" \
    --benchmark_filter='BM_RenderProject/8/' --benchmark_format=json >"$out" 2>/dev/null
  printf "%-36s %8s                 %7d MB peak\n" "render, 8 threads, 20 s song" "" "$(($(cat "$work/rss") / 1024))"
fi

inputs=()
for t in $(seq 0 23); do inputs+=(-i "$work/stem-$((t % 6)).wav"); done
start=$(date +%s.%N)
taskset -c "$cpus" ffmpeg -hide_banner -nostats -nostdin -loglevel error "${inputs[@]}" \
  -filter_complex "amix=inputs=24:normalize=0" -c:a pcm_f32le -y "$work/amix.wav"
end=$(date +%s.%N)
awk -v s="$seconds" -v a="$start" -v b="$end" \
  'BEGIN { printf "%-36s %8.1f x real time\n", "ffmpeg amix of the 24 stems", s / (b - a) }'
