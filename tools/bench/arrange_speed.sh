#!/usr/bin/env bash
# Times `sorvani arrange --dry-run` against records of 3, 6 and 12 minutes
# beside its yardstick, in one run on the CPUs it is given. Each song has 8
# stereo 24-bit 48 kHz stems two thirds as long as its record (a tone whose
# pitch moves with the bars over noise, each its own), and a record that is
# their sum followed by its first third again. The yardstick reads the same
# audio once: `sox FILE -n stats` over the 8 stems and the record, one after
# another. Ours and the yardstick alternate, RUNS times each, and the median
# counts, in wall and in CPU seconds; the peak memory of our run is printed
# beside it. CPU seconds per minute of record tell whether the arrangement
# is linear in the record's length.
#
# usage: tools/bench/arrange_speed.sh CPUS [BUILD_DIR] [RUNS]
#   CPUS: a CPU list for taskset (e.g. 5, or 4-7); every timed program runs
#         on those CPUs only, so the rest of the machine stays free.
#   BUILD_DIR: a build folder (default: build); sorvani is built there.
#   RUNS: runs of each program per length (default 3).
#   MINUTES in the environment: the record lengths (default "3 6 12").
#   BEFORE in the environment: sorvani binaries of earlier commits
#   (separated by spaces), timed in the same runs (CPU seconds, a column
#   each).
set -euo pipefail

if [[ $# -lt 1 ]]; then
  echo "usage: $0 CPUS [BUILD_DIR] [RUNS]   (CPUS: a taskset CPU list, e.g. 5)" >&2
  exit 2
fi
cpus=$1
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${2:-$root/build}"
runs="${3:-3}"
minutes="${MINUTES:-3 6 12}"
for tool in sox taskset /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "$tool not found (scripts/setup installs it)" >&2; exit 1; }
done
taskset -c "$cpus" true || { echo "not a CPU list taskset takes: $cpus" >&2; exit 2; }
if ! log="$(cmake --build "$build" --target sorvani 2>&1)"; then
  echo "$log" >&2
  exit 1
fi
sorvani="$build/sorvani"
work="$(mktemp -d /tmp/arrange-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT

# make_song RECORD_SECONDS: the song's folder with session.json. Made on the
# given CPUs too, so making it loads no other core.
make_song() {
  local record="$1" dir="$work/song-$1"
  local seconds=$((record * 2 / 3)) again=$((record - record * 2 / 3))
  mkdir -p "$dir"
  local tracks="" mix=()
  for i in 0 1 2 3 4 5 6 7; do
    taskset -c "$cpus" sox -V1 -n -r 48000 -c 2 -b 24 "$dir/stem-$i.wav" synth "$seconds" pinknoise \
      synth "$seconds" sine fmod "$((110 * (i + 1)))-$((330 * (i + 1)))" tremolo "$((i + 2))" 60 gain -22
    mix+=(-v 1 "$dir/stem-$i.wav")
    tracks+="${tracks:+,}{\"id\":\"s$i\",\"name\":\"stem $i\",\"file\":\"$dir/stem-$i.wav\",\"role\":\"\",\"colour\":\"#808080\",\"offset\":0,\"frames\":$((seconds * 48000)),\"channels\":2,\"bus\":\"other\"}"
  done
  taskset -c "$cpus" sox -V1 -m "${mix[@]}" "$dir/mix.wav"
  taskset -c "$cpus" sox -V1 "$dir/mix.wav" "$dir/again.wav" trim 0 "$again"
  taskset -c "$cpus" sox -V1 "$dir/mix.wav" "$dir/again.wav" "$dir/record.wav"
  rm "$dir/mix.wav" "$dir/again.wav"
  cat >"$dir/session.json" <<JSON
{"name":"bench","sample_rate":48000,"tempo":124.0,"tracks":[$tracks],"buses":[],"master":{},
 "reference":{"name":"record","file":"$dir/record.wav","offset":0,"frames":$((record * 48000)),"channels":2,"sample_rate":48000}}
JSON
}

# One timed run on the CPUs: "WALL_SECONDS CPU_SECONDS PEAK_MB EXIT". CPU
# seconds (user and system) hold stiller than wall time on a busy machine.
timed() {
  /usr/bin/python3 - "$cpus" "$@" <<'PY'
import os, subprocess, sys, tempfile, time
cpus, argv = sys.argv[1], sys.argv[2:]
with tempfile.NamedTemporaryFile() as out:
    start = time.monotonic()
    done = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "-o", out.name, "taskset", "-c", cpus] + argv,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.monotonic() - start
    peak, user, system = open(out.name).read().split()[-3:]
print(f"{wall:.3f} {float(user) + float(system):.3f} {int(peak) / 1024:.0f} {done.returncode}")
PY
}

# The yardstick: sox reads every file of the song once.
read_once() {  # song folder
  local dir="$1"
  for f in "$dir"/stem-*.wav "$dir/record.wav"; do sox "$f" -n stats 2>/dev/null; done
}
export -f read_once

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

echo "arrangement against reading the same audio once (sox stats), CPUs $cpus, median of $runs;" \
  "load $(cut -d' ' -f1-3 /proc/loadavg)"
read -r -a before <<<"${BEFORE:-}"
heads=""
for ((b = 0; b < ${#before[@]}; b++)); do heads+=$(printf " %12s" "before$((b + 1)) CPU"); done
printf "%-8s %9s %9s %7s %9s %9s %7s %11s %8s%s\n" record "ours" "peer" ratio "ours CPU" "peer CPU" ratio \
  "CPU/minute" "peak MB" "$heads"
for ((b = 0; b < ${#before[@]}; b++)); do echo "before$((b + 1)): ${before[b]}"; done
for m in $minutes; do
  make_song "$((m * 60))"
  song="$work/song-$((m * 60))"
  ours=() peer=() ours_cpu=() peer_cpu=() peak=0
  declare -A before_cpu=()
  for ((r = 0; r < runs; r++)); do
    for ((b = 0; b < ${#before[@]}; b++)); do
      read -r _ cpu _ rc < <(timed "${before[b]}" arrange "$song" --dry-run)
      [[ $rc == 0 ]] || { echo "${before[b]} arrange failed (exit $rc)" >&2; exit 1; }
      before_cpu[$b]+="$cpu "
    done
    read -r wall cpu mb rc < <(timed "$sorvani" arrange "$song" --dry-run)
    [[ $rc == 0 ]] || { echo "sorvani arrange failed (exit $rc) on the $m-minute song" >&2; exit 1; }
    ours+=("$wall") ours_cpu+=("$cpu")
    ((mb > peak)) && peak=$mb
    read -r wall cpu _ _ < <(timed bash -c 'read_once "$0"' "$song")
    peer+=("$wall") peer_cpu+=("$cpu")
  done
  o=$(printf '%s\n' "${ours[@]}" | median)
  p=$(printf '%s\n' "${peer[@]}" | median)
  oc=$(printf '%s\n' "${ours_cpu[@]}" | median)
  pc=$(printf '%s\n' "${peer_cpu[@]}" | median)
  bc_=""
  for ((b = 0; b < ${#before[@]}; b++)); do
    bc_+=$(printf " %11.2fs" "$(printf '%s\n' ${before_cpu[$b]} | median)")
  done
  printf "%-8s %8.2fs %8.2fs %6.2fx %8.2fs %8.2fs %6.2fx %10.3fs %8d%s\n" "$m min" "$o" "$p" \
    "$(echo "$o / $p" | bc -l)" "$oc" "$pc" "$(echo "$oc / $pc" | bc -l)" "$(echo "$oc / $m" | bc -l)" "$peak" \
    "$bc_"
  rm -rf "$song"
done
