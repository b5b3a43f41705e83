#!/usr/bin/env bash
# Compares the track analysis with aubio (Debian's aubio-tools) on audio made
# by sox: click tracks of known tempo and phase, and short songs of known
# tempo and key. Prints one table row per fixture; nothing is asserted.
#
# usage: tools/bench/analysis_vs_aubio.sh [BUILD_DIR]
#   BUILD_DIR holds a build with the analysis_probe target (default: build).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
probe=$build/components/bench/analysis/probe/analysis_probe
[[ -x $probe ]] || { echo "build analysis_probe first: cmake --build $build --target analysis_probe" >&2; exit 1; }
command -v aubio >/dev/null || { echo "aubio not found (apt-get install aubio-tools)" >&2; exit 1; }
command -v sox >/dev/null || { echo "sox not found" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rate=44100

# click NAME BPM OFFSET SECONDS
click() {
  local beat; beat=$(echo "60 / $2" | bc -l)
  local beats; beats=$(echo "$4 / $beat" | bc)
  sox -R -r $rate -c 2 -n "$work/$1.wav" synth 0.01 whitenoise vol 0.5 \
    pad 0 "$(echo "$beat - 0.01" | bc -l)" repeat $((beats - 1)) pad "$3"
}

# song NAME BPM LOOPS "CHORD;CHORD;..." with each chord as MIDI notes "48 60 64 67"
song() {
  local name=$1 bpm=$2 loops=$3 beat bars=() i=0
  beat=$(echo "60 / $bpm" | bc -l)
  IFS=';' read -ra chords <<<"$4"
  for chord in "${chords[@]}"; do
    local notes=($chord) synth=()
    for m in "${notes[@]}"; do synth+=(sine "$(echo "440 * e(($m - 69) / 12 * l(2))" | bc -l)"); done
    sox -R -r $rate -c ${#notes[@]} -n -c 2 "$work/${name}_c$i.wav" \
      synth "$(echo "4 * $beat" | bc -l)" "${synth[@]}" remix "1-${#notes[@]}" "1-${#notes[@]}" vol 0.4
    bars+=("$work/${name}_c$i.wav"); i=$((i + 1))
  done
  local seq=()
  for ((l = 0; l < loops; l++)); do seq+=("${bars[@]}"); done
  sox "${seq[@]}" "$work/${name}_harmony.wav"
  local total=$((loops * ${#chords[@]} * 4))
  sox -R -r $rate -c 2 -n "$work/${name}_kick.wav" synth 0.12 sine 150:45 fade 0 0.12 0.1 vol 0.8 \
    pad 0 "$(echo "$beat - 0.12" | bc -l)" repeat $((total - 1))
  sox -m "$work/${name}_kick.wav" "$work/${name}_harmony.wav" "$work/$name.wav"
}

click click120 120 0 30
click click128_offset 128 0.3 30
click click140 140 0 30
click click174_offset 174 0.12 30
click click64 64 0 30
click click100_long 100 0.05 120
song c_major_128 128 5 "48 60 64 67;41 60 65 69;43 59 62 67;48 60 64 67"
song a_minor_100 100 4 "45 57 60 64;50 57 62 65;52 56 59 64;45 57 60 64"
song fsharp_minor_150 150 6 "42 54 57 61;47 54 59 62;49 53 56 61;42 54 57 61"

# Beat phases are compared modulo our beat period: aubio's beat tracker needs
# a few seconds to settle, so its phase is taken from its first beat after 5 s.
printf '%-18s %-10s %-10s %-12s %-12s %-10s %s\n' fixture aubio_bpm our_bpm aubio_phase our_phase diff_ms "our key / grid strength"
for wav in "$work"/click*.wav "$work"/c_major_128.wav "$work"/a_minor_100.wav "$work"/fsharp_minor_150.wav; do
  name=$(basename "$wav" .wav)
  sox "$wav" -t f32 -c 2 "$work/$name.f32"
  aubio_bpm=$(aubio tempo -i "$wav" 2>/dev/null | awk '/bpm/ {print $1}' || true)
  aubio beat -i "$wav" >"$work/$name.beats" 2>/dev/null || true
  ours=$("$probe" "$work/$name.f32" $rate)
  our_bpm=$(sed -E 's/.*tempo=([0-9.]+).*/\1/' <<<"$ours")
  our_first=$(sed -E 's/.*first_beat=(-?[0-9.]+).*/\1/' <<<"$ours")
  period=$(echo "60 / $our_bpm" | bc -l)
  phase() { awk -v t="$1" -v p="$period" 'BEGIN { r = t - int(t / p) * p; if (r < 0) r += p; printf "%.4f", r }'; }
  aubio_first=$(awk '$1 >= 5 {print $1; exit}' "$work/$name.beats")
  [[ -n $aubio_first ]] && aubio_first=$(phase "$aubio_first")
  our_first=$(phase "$our_first")
  key=$(sed -E 's/.*key="([^"]+)".*/\1/' <<<"$ours")
  strength=$(sed -E 's/.*grid_strength=([0-9.]+).*/\1/' <<<"$ours")
  diff=?
  [[ -n $aubio_first ]] && diff=$(awk -v a="$aubio_first" -v o="$our_first" -v p="$period" \
    'BEGIN { d = a - o; while (d > p / 2) d -= p; while (d <= -p / 2) d += p; printf "%.1f", d * 1000 }')
  printf '%-18s %-10s %-10s %-12s %-12s %-10s %s / %s\n' "$name" "${aubio_bpm:-?}" "$our_bpm" \
    "${aubio_first:-?}" "$our_first" "$diff" "$key" "$strength"
done
