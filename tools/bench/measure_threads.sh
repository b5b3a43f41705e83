#!/usr/bin/env bash
# Measuring a WAV file on two threads against one: PAIRS interleaved pairs
# (one thread, then two) of measure_probe --timed on a six-minute stereo
# 48 kHz file that sox makes, every run pinned to the CPU list given. Prints
# each pair's seconds and its ratio (one thread over two: 2.0 is a perfect
# split), then the median ratio. The machine's load is printed first: read
# the figures with it. With BEFORE_PROBE set to a measure_probe built from
# an earlier commit, each pair also times that probe, in columns of its own.
#
# usage: tools/bench/measure_threads.sh BUILD_DIR CPUS [PAIRS]
#   CPUS: at least two CPUs for taskset (e.g. 2-3); PAIRS: 9 unless given.
#   SECONDS_OF_AUDIO in the environment changes the length (default 360).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/bench/bench_common.sh"
build=${1:?usage: measure_threads.sh BUILD_DIR CPUS [PAIRS]}
cpus=${2:?usage: measure_threads.sh BUILD_DIR CPUS [PAIRS]}
pairs=${3:-9}
require_cpu_list "$cpus"
seconds=${SECONDS_OF_AUDIO:-360}
probe=$build/components/bench/audio/probe/measure_probe
[[ -x $probe ]] || cmake --build "$build" --target measure_probe >/dev/null
before=${BEFORE_PROBE:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
wav=$work/mix.wav
sox -R -n -r 48000 -c 2 -b 24 "$wav" synth "$seconds" pinknoise sine 220 vol 0.5

# timed PROBE THREADS: the measurement's seconds (one run in the process).
timed() { SORVANI_MEASURE_THREADS=$2 taskset -c "$cpus" "$1" --timed "$wav" 1; }

echo "CPUs $cpus, ${seconds} s stereo 48 kHz 24-bit, load $(cut -d' ' -f1-3 /proc/loadavg)"
ratios=$work/ratios
before_ratios=$work/before_ratios
for ((pair = 1; pair <= pairs; pair++)); do
  one=$(timed "$probe" 1)
  two=$(timed "$probe" 2)
  ratio=$(echo "$one / $two" | bc -l)
  echo "$ratio" >>"$ratios"
  line=$(printf 'pair %d: 1 thread %.3f s, 2 threads %.3f s, ratio %.2f' "$pair" "$one" "$two" "$ratio")
  if [[ -n $before ]]; then
    b_one=$(timed "$before" 1)
    b_two=$(timed "$before" 2)
    b_ratio=$(echo "$b_one / $b_two" | bc -l)
    echo "$b_ratio" >>"$before_ratios"
    line+=$(printf ';  before: %.3f s, %.3f s, ratio %.2f' "$b_one" "$b_two" "$b_ratio")
  fi
  echo "$line"
done
printf 'median ratio, 1 thread over 2: %.2f (min %.2f, max %.2f)\n' "$(median "$ratios")" \
  "$(sort -g "$ratios" | head -1)" "$(sort -g "$ratios" | tail -1)"
if [[ -n $before ]]; then
  printf 'before, median ratio: %.2f (min %.2f, max %.2f)\n' "$(median "$before_ratios")" \
    "$(sort -g "$before_ratios" | head -1)" "$(sort -g "$before_ratios" | tail -1)"
fi
echo "load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
