#!/usr/bin/env bash
# Send minus due time of the "midi-out" thread, idle and with every core
# busy (stress-ng --cpu 0). Usage: tools/bench/midi_send_latency.sh build
# [seconds idle] [seconds busy]; both default to 600 (a ten-minute set).
set -euo pipefail
build=${1:?usage: midi_send_latency.sh BUILD [IDLE_SECONDS] [BUSY_SECONDS]}
idle=${2:-600}
busy=${3:-600}
bench="$build/components/bench/midi/midi_send_bench"
echo "idle, ${idle} s at 174 BPM:"
MIDI_BENCH_SECONDS=$idle "$bench" --benchmark_format=console
echo "every core busy (stress-ng --cpu 0), ${busy} s at 174 BPM:"
stress-ng --cpu 0 --timeout "$((busy + 30))s" --quiet &
stress=$!
trap 'kill $stress 2>/dev/null || true' EXIT
sleep 2
MIDI_BENCH_SECONDS=$busy "$bench" --benchmark_format=console
