#!/usr/bin/env bash
# Times the studio's audio decoding and file measurement against ffmpeg's
# ebur128 loudness filter on one six-minute stereo 48 kHz file, in the same
# run, and prints each as a multiple of real time.
#
# usage: tools/bench/audio_speed.sh [build folder]   (default: build-audio)
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-audio}"
seconds=360

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
if ! log="$(cmake --build "$build" --target audio_bench 2>&1)"; then
  echo "$log" >&2
  exit 1
fi
bench="$build/components/bench/audio/audio_bench"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
file="$work/six-minutes.wav"
# A moving mix: pink and brown noise against a sweeping tremolo tone.
sox -V1 -n -r 48000 -c 2 -b 24 "$file" synth "$seconds" pinknoise brownnoise \
  synth "$seconds" sine mix 100-4000 tremolo 1.5 60 gain -12

echo "file: ${seconds} s, stereo, 48 kHz, 24-bit WAV"

# Our decode and measurement: one timed pass each through the benchmark
# program, reading its x_realtime counter.
SORVANI_BENCH_AUDIO_FILE="$file" "$bench" \
  --benchmark_filter='BM_(DecodeAudioFile|MeasureAudioFile)' \
  --benchmark_min_time=0.01 --benchmark_format=json 2>/dev/null |
  awk -F'[:,]' '
    /"name"/ { gsub(/[" ]/, "", $2); name = $2 }
    /"x_realtime"/ { gsub(/ /, "", $2); printf "%-34s %8.1f x real time\n", name, $2 }'

start=$(date +%s.%N)
ffmpeg -hide_banner -nostats -nostdin -i "$file" -af ebur128=peak=true -f null - 2>/dev/null
end=$(date +%s.%N)
awk -v s="$seconds" -v a="$start" -v b="$end" \
  'BEGIN { printf "%-34s %8.1f x real time\n", "ffmpeg ebur128=peak=true", s / (b - a) }'
