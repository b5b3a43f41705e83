#!/usr/bin/env bash
# Times the studio's audio core beside the usual tools, side by side in one
# run on one six-minute stereo 48 kHz file that sox makes (and ffmpeg encodes
# as FLAC, MP3 and AAC):
#   decoding              audio_probe decode      vs  ffmpeg -i FILE -f null -
#   measuring a WAV file  measure_probe           vs  ffmpeg -af ebur128=peak=true
#   analysing a track     analysis_probe          vs  aubio tempo -i FILE
# Each pair runs RUNS times, alternating, every program pinned to the CPU
# list given and ffmpeg held to as many threads as ours has, and the
# median run of each counts (the fastest would reward the luck of a quiet
# moment). Prints median wall and CPU seconds, peak
# memory, and our time as a multiple of theirs (below 1 is faster). The
# machine's load is printed first: read the figures with it.
#
# usage: tools/bench/audio_speed.sh BUILD_DIR CPUS [RUNS]
#   BUILD_DIR: a build folder; the probes are built there.
#   CPUS: a CPU list for taskset (e.g. 2-5); the runs with 2 and 4 threads
#   mean most with at least 4 CPUs in it. RUNS: 5 unless given.
#   SECONDS_OF_AUDIO in the environment changes the length (default 360).
#   BEFORE_BUILD in the environment: the build folder of an earlier commit
#   whose probes are built there and timed in the same runs, in a column of
#   their own (a probe that does not know a variable ignores it).
#   STEPS in the environment: the steps to time, any of "decode measure
#   analyse" (default all three), e.g. STEPS=analyse for the analysis alone.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/bench/bench_common.sh"
build=${1:?usage: audio_speed.sh BUILD_DIR CPUS [RUNS]}
cpus=${2:?usage: audio_speed.sh BUILD_DIR CPUS [RUNS]}
runs=${3:-5}
require_cpu_list "$cpus"
seconds=${SECONDS_OF_AUDIO:-360}
steps=" ${STEPS:-decode measure analyse} "
for step in $steps; do
  case $step in
    decode | measure | analyse) ;;
    *) echo "unknown step in STEPS: $step (decode, measure, analyse)" >&2; exit 2 ;;
  esac
done
# wanted STEP: whether STEPS asks for it.
wanted() { [[ $steps == *" $1 "* ]]; }
for tool in sox ffmpeg aubio /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool not found (scripts/setup installs it)" >&2; exit 1; }
done
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
fi
before=${BEFORE_BUILD:-}
for folder in "$build" $before; do
  if ! log=$(cmake --build "$folder" --target audio_probe measure_probe analysis_probe 2>&1); then
    echo "$log" >&2
    exit 1
  fi
done
audio_probe=$build/components/bench/audio/probe/audio_probe
measure_probe=$build/components/bench/audio/probe/measure_probe
analysis_probe=$build/components/bench/analysis/probe/analysis_probe

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
wav=$work/six.wav
# A moving mix: pink and brown noise against a sweeping tremolo tone.
sox -V1 -R -n -r 48000 -c 2 -b 16 "$wav" synth "$seconds" pinknoise brownnoise \
  synth "$seconds" sine mix 100-4000 tremolo 2.1 60 gain -12
if wanted decode; then
  ffmpeg -nostdin -v quiet -i "$wav" -c:a flac "$work/six.flac"
  ffmpeg -nostdin -v quiet -i "$wav" -c:a aac -b:a 256k "$work/six.m4a"
fi
if wanted decode || wanted analyse; then
  ffmpeg -nostdin -v quiet -i "$wav" -c:a libmp3lame -b:a 256k "$work/six.mp3"
fi

# ffmpeg_threads N: the options that hold ffmpeg to N threads of decoding
# and filtering.
# N is the number of threads ours is given in the same pair, so that on a
# CPU list of several cores neither side has cores the other leaves idle.
ffmpeg_threads() { echo "-nostdin -v quiet -threads $1 -filter_threads $1"; }

# timed NAME COMMAND...: one run pinned to the CPU list; its wall and CPU
# seconds and peak memory (KB) are added to NAME's lists.
timed() {
  local name=$1; shift
  taskset -c "$cpus" /usr/bin/time -o "$work/time" -f "%e %U %S %M" "$@" >/dev/null 2>"$work/err" ||
    { echo "failed: $*" >&2; cat "$work/err" >&2; exit 1; }
  local wall user sys rss
  read -r wall user sys rss <"$work/time"
  echo "$wall" >>"$work/$name.wall"
  awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f\n", u + s }' >>"$work/$name.cpu"
  echo "$rss" >>"$work/$name.rss"
}

# column NAME: its median wall, CPU and peak memory.
column() {
  awk -v w="$(median "$work/$1.wall")" -v c="$(median "$work/$1.cpu")" -v m="$(median "$work/$1.rss")" \
    'BEGIN { printf "%7.2f s %6.2f cpu %5d MB", w, c, m / 1024 }'
}

# pair STEP OURS... -- THEIRS...: the median of RUNS alternating runs each
# (and of the earlier build's, with BEFORE_BUILD).
pair() {
  local step=$1; shift
  local ours=() theirs=() earlier=()
  while [[ $1 != -- ]]; do
    ours+=("$1")
    earlier+=("${1/#$build\//$before/}")
    shift
  done
  shift
  theirs=("$@")
  rm -f "$work"/ours.* "$work"/theirs.* "$work"/earlier.*
  for ((i = 0; i < runs; i++)); do
    [[ -n $before ]] && timed earlier "${earlier[@]}"
    timed ours "${ours[@]}"
    timed theirs "${theirs[@]}"
  done
  local line o t
  o=$(median "$work/ours.wall")
  t=$(median "$work/theirs.wall")
  line=$(printf '%-26s %s | %s' "$step" "$(column ours)" "$(column theirs)")
  line+=$(awk -v o="$o" -v t="$t" -v s="$seconds" 'BEGIN { printf " | %5.2fx %5.0fx real time", o / t, s / o }')
  [[ -n $before ]] && line+=$(printf ' | before %s %5.2fx' "$(column earlier)" \
    "$(awk -v e="$(median "$work/earlier.wall")" -v t="$t" 'BEGIN { printf "%.2f", e / t }')")
  echo "$line"
}

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); CPUs $cpus; audio: ${seconds} s, stereo, 48 kHz"
printf '%-26s %-31s | %-31s | %s\n' step ours theirs "ours / theirs, ours x real time${before:+ | before: earlier build, its / theirs}"
if wanted decode; then
  for codec in flac mp3 m4a; do
    f=$work/six.$codec
    pair "decode $codec" "$audio_probe" decode "$f" -- ffmpeg $(ffmpeg_threads 1) -i "$f" -f null -
  done
fi
if wanted measure; then
  pair "measure wav" "$measure_probe" "$wav" -- \
    ffmpeg $(ffmpeg_threads 1) -i "$wav" -af ebur128=peak=true -f null -
  for threads in 2 4; do
    pair "measure wav, $threads threads" env SORVANI_MEASURE_THREADS=$threads "$measure_probe" "$wav" -- \
      ffmpeg $(ffmpeg_threads "$threads") -i "$wav" -af ebur128=peak=true -f null -
  done
  # The measurement alone, in one process, the thread counts interleaved
  # run by run (the median of RUNS each): how its time scales with
  # threads, without any program's start-up.
  rm -f "$work"/inproc.*
  for ((i = 0; i < runs; i++)); do
    for threads in 1 2 4; do
      SORVANI_MEASURE_THREADS=$threads taskset -c "$cpus" "$measure_probe" --timed "$wav" 1 \
        >>"$work/inproc.$threads"
    done
  done
  line="measure wav, in process  "
  for threads in 1 2 4; do
    line+=$(printf ' %d thread(s) %.3f s' "$threads" "$(median "$work/inproc.$threads")")
  done
  echo "$line$(awk -v a="$(median "$work/inproc.1")" -v b="$(median "$work/inproc.2")" \
    'BEGIN { printf " | 2 threads: %.2fx of 1", a / b }')"
fi
if wanted analyse; then
  for f in "$wav" "$work/six.mp3"; do
    pair "analyse ${f##*.}" "$analysis_probe" "$f" -- aubio tempo -i "$f"
    pair "analyse ${f##*.}, 3 threads" env SORVANI_ANALYSIS_THREADS=3 "$analysis_probe" "$f" -- aubio tempo -i "$f"
  done
fi
echo "machine: load $(cut -d' ' -f1-3 /proc/loadavg) at the end"
