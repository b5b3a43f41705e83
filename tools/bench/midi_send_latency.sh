#!/usr/bin/env bash
# Send minus exact due time of the "midi-out" thread (bench/midi), idle and
# with every CPU of the list busy (one stress-ng worker on each, nothing
# on the others), the benchmark pinned to the same list.
#
# usage: tools/bench/midi_send_latency.sh BUILD CPUS [IDLE_SECONDS] [BUSY_SECONDS]
#   CPUS: a CPU list for taskset, e.g. 2-5; both runs default to 600 s
#   (a ten-minute set at 174 BPM).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/bench/bench_common.sh"
build=${1:?usage: midi_send_latency.sh BUILD CPUS [IDLE_SECONDS] [BUSY_SECONDS]}
cpus=${2:?usage: midi_send_latency.sh BUILD CPUS [IDLE_SECONDS] [BUSY_SECONDS]}
idle=${3:-600}
busy=${4:-600}
require_cpu_list "$cpus"
command -v stress-ng >/dev/null || { echo "stress-ng not found (scripts/setup installs it)" >&2; exit 1; }
bench="$build/components/bench/midi/midi_send_bench"
[[ -x $bench ]] || cmake --build "$build" --target midi_send_bench >/dev/null
echo "CPUs $cpus idle, ${idle} s at 174 BPM (load $(cut -d' ' -f1-3 /proc/loadavg)):"
MIDI_BENCH_SECONDS=$idle taskset -c "$cpus" "$bench" --benchmark_format=console
echo "CPUs $cpus busy ($(cpu_list_count "$cpus") stress-ng workers on them), ${busy} s at 174 BPM:"
stress=$(load_cpu_list "$cpus" $((busy + 30)))
trap 'kill "$stress" 2>/dev/null || true' EXIT
sleep 2
MIDI_BENCH_SECONDS=$busy taskset -c "$cpus" "$bench" --benchmark_format=console
