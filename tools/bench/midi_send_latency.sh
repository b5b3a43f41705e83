#!/usr/bin/env bash
# Send minus exact due time of the "midi-out" thread (bench/midi), idle and
# with every CPU of the list busy (one stress-ng worker on each, nothing
# on the others), the benchmark pinned to the same list.
#
# Beside it, in the same minutes, the yardstick: cyclictest (rt-tests), a
# SCHED_FIFO thread at the output thread's priority that sleeps one clock
# pulse (14368 us at 174 BPM) and reports how late the system woke it. The
# last CPU of the list is then the yardstick's and the benchmark runs on
# the others; what the host adds to every wake-up shows in both at once.
# Without cyclictest (or with a single CPU) the benchmark has the whole
# list and the script says so.
#
# usage: tools/bench/midi_send_latency.sh BUILD[,BUILD...] CPUS [IDLE_SECONDS] [BUSY_SECONDS]
#   BUILD: a build folder; several, separated by commas, take turns in
#   each phase (idle, then busy), e.g. a branch against main's build.
#   CPUS: a CPU list for taskset, e.g. 13-14; each run defaults to 600 s
#   (a ten-minute set at 174 BPM).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/bench/bench_common.sh"
usage="usage: midi_send_latency.sh BUILD[,BUILD...] CPUS [IDLE_SECONDS] [BUSY_SECONDS]"
builds=${1:?$usage}
cpus=${2:?$usage}
idle=${3:-600}
busy=${4:-600}
require_cpu_list "$cpus"
command -v stress-ng >/dev/null || { echo "stress-ng not found (scripts/setup installs it)" >&2; exit 1; }

IFS=, read -r -a build_list <<<"$builds"
benches=()
for build in "${build_list[@]}"; do
  bench="$build/components/bench/midi/midi_send_bench"
  [[ -x $bench ]] || cmake --build "$build" --target midi_send_bench >/dev/null
  benches+=("$bench")
done

# every CPU of the list, one a line
cpu_list_each() {
  local part
  local IFS=,
  for part in $1; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}
mapfile -t each_cpu < <(cpu_list_each "$cpus")
bench_cpus=$cpus
yardstick_cpu=
if ! command -v cyclictest >/dev/null; then
  echo "cyclictest not installed (Debian: rt-tests): no yardstick beside the benchmark"
elif ((${#each_cpu[@]} < 2)); then
  echo "one CPU only: no yardstick beside the benchmark (give two for cyclictest)"
else
  yardstick_cpu=${each_cpu[-1]}
  bench_cpus=$(IFS=,; echo "${each_cpu[*]:0:${#each_cpu[@]}-1}")
fi

# The clock pulse at 174 BPM in microseconds, the yardstick's sleep.
pulse_us=14368
work=$(mktemp -d)
stress=
trap 'kill "$stress" 2>/dev/null || true; rm -rf "$work"' EXIT

# cyclictest_figures HISTOGRAM: its samples' p50, p99 and max (overflows,
# past the histogram's 100 ms, count above it).
cyclictest_figures() {
  awk '/^[0-9]/ { n = $2 + 0; if (n > 0) { at[$1 + 0] += n; total += n } }
       /^# Max Latencies/ { max = $4 + 0 }
       /^# Histogram Overflows/ { over = $4 + 0 }
       END {
         total += over; seen = 0; p50 = ">100000"; p99 = ">100000"; got50 = 0; got99 = 0
         for (us = 0; us < 100000; us++) if (us in at) {
           seen += at[us]
           if (!got50 && seen >= 0.50 * total) { p50 = us; got50 = 1 }
           if (!got99 && seen >= 0.99 * total) { p99 = us; got99 = 1 }
         }
         printf "wakes=%d p50_us=%s p99_us=%s max_us=%d\n", total, p50, p99, max
       }' "$1"
}

# run_once BENCH SECONDS: the benchmark, and the yardstick beside it for
# the same seconds.
run_once() {
  local bench=$1 seconds=$2 yardstick=
  if [[ -n $yardstick_cpu ]]; then
    # --laptop leaves /dev/cpu_dma_latency alone: set to 0 it keeps every
    # core of the machine polling instead of halting, which would change
    # the benchmark's own figures.
    taskset -c "$yardstick_cpu" cyclictest --laptop --mlockall --priority=10 --threads=1 \
      --affinity="$yardstick_cpu" --interval="$pulse_us" --duration="$seconds" \
      --histogram=100000 --quiet >"$work/cyclictest" 2>&1 &
    yardstick=$!
  fi
  echo "  $bench on CPUs $bench_cpus:"
  MIDI_BENCH_SECONDS=$seconds taskset -c "$bench_cpus" "$bench" --benchmark_format=console 2>&1 |
    grep BM_ || true
  if [[ -n $yardstick ]]; then
    wait "$yardstick" || true
    echo "  cyclictest on CPU $yardstick_cpu (SCHED_FIFO 10, every $pulse_us us), the same minutes:"
    echo "    $(cyclictest_figures "$work/cyclictest")"
  fi
}

echo "idle, ${idle} s at 174 BPM (load $(cut -d' ' -f1-3 /proc/loadavg)):"
for bench in "${benches[@]}"; do run_once "$bench" "$idle"; done
echo "busy ($(cpu_list_count "$cpus") stress-ng workers on CPUs $cpus), ${busy} s at 174 BPM (load $(cut -d' ' -f1-3 /proc/loadavg)):"
stress=$(load_cpu_list "$cpus" $((busy * ${#benches[@]} + 60)))
sleep 2
for bench in "${benches[@]}"; do run_once "$bench" "$busy"; done
