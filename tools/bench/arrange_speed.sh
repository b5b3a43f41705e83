#!/usr/bin/env bash
# Times `sorvani arrange --dry-run` of a four-minute song of 8 stereo 24-bit
# 48 kHz stems whose record runs two minutes longer, on 1, 2 and 8 cores
# (taskset; the arrangement starts one stem reader per processor the system
# reports, at most 12), with the peak memory of the process; the stem
# reading (from the start to "reading the reference" on the progress line)
# beside `sox STEM -n stats` over the same 8 files, 8 at a time; and the
# peak memory again for a song twice as long.
#
# usage: tools/bench/arrange_speed.sh [build folder]   (default: build)
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
if ! log="$(cmake --build "$build" --target sorvani 2>&1)"; then
  echo "$log" >&2
  exit 1
fi
sorvani="$build/sorvani"
work="$(mktemp -d /tmp/arrange-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT

# The song: 8 stems of `seconds`, each a tone whose pitch moves with the
# bars over noise, and their sum followed by its first two minutes again.
make_song() {  # seconds
  local seconds="$1" dir="$work/song-$1"
  mkdir -p "$dir"
  local tracks="" mix=()
  for i in 0 1 2 3 4 5 6 7; do
    sox -V1 -n -r 48000 -c 2 -b 24 "$dir/stem-$i.wav" synth "$seconds" pinknoise \
      synth "$seconds" sine fmod "$((110 * (i + 1)))-$((330 * (i + 1)))" tremolo "$((i + 2))" 60 gain -22
    mix+=(-v 1 "$dir/stem-$i.wav")
    tracks+="${tracks:+,}{\"id\":\"s$i\",\"name\":\"stem $i\",\"file\":\"$dir/stem-$i.wav\",\"role\":\"\",\"colour\":\"#808080\",\"offset\":0,\"frames\":$((seconds * 48000)),\"channels\":2,\"bus\":\"other\"}"
  done
  sox -V1 -m "${mix[@]}" "$dir/mix.wav"
  sox -V1 "$dir/mix.wav" "$dir/again.wav" trim 0 120
  sox -V1 "$dir/mix.wav" "$dir/again.wav" "$dir/record.wav"
  rm "$dir/mix.wav" "$dir/again.wav"
  local record_frames=$(((seconds + 120) * 48000))
  cat >"$dir/session.json" <<JSON
{"name":"bench","sample_rate":48000,"tempo":124.0,"tracks":[$tracks],"buses":[],"master":{},
 "reference":{"name":"record","file":"$dir/record.wav","offset":0,"frames":$record_frames,"channels":2,"sample_rate":48000}}
JSON
}

# Wall seconds, seconds to "reading the reference", peak MB.
run_arrange() {  # cpus, song folder
  /usr/bin/python3 - "$1" "$2" "$sorvani" <<'PY'
import subprocess, sys, time, resource
cpus, song, sorvani = sys.argv[1:4]
start = time.monotonic()
p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", song + "/rss", "taskset", "-c", cpus,
                      sorvani, "arrange", song, "--dry-run"],
                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
seen, stems = b"", None
while True:
    chunk = p.stderr.read1(256)
    if not chunk:
        break
    seen += chunk
    if stems is None and b"reading the reference" in seen:
        stems = time.monotonic() - start
p.wait()
wall = time.monotonic() - start
rss = int(open(song + "/rss").read().split()[-1]) / 1024
print(f"{wall:.2f} {stems if stems is not None else float('nan'):.2f} {rss:.0f} {p.returncode}")
PY
}

make_song 240
song="$work/song-240"
echo "song: 240 s, 8 stereo 24-bit 48 kHz stems, record 360 s; load $(cut -d' ' -f1-3 /proc/loadavg)"
for cpus in 0 0-1 0-7; do
  read -r wall stems rss rc < <(run_arrange "$cpus" "$song")
  printf "arrange --dry-run, cpus %-4s %6.2f s wall, stems read in %5.2f s, %4d MB peak (exit %s)\n" \
    "$cpus" "$wall" "$stems" "$rss" "$rc"
done
start=$(date +%s.%N)
printf '%s\n' "$song"/stem-*.wav | xargs -P 8 -I{} sox {} -n stats 2>/dev/null
end=$(date +%s.%N)
printf "sox STEM -n stats, 8 at a time:  %6.2f s wall\n" "$(echo "$end - $start" | bc)"
rm -rf "$song"

make_song 480
read -r wall stems rss rc < <(run_arrange 0-7 "$work/song-480")
printf "song twice as long, cpus 0-7:  %6.2f s wall, stems read in %5.2f s, %4d MB peak (exit %s)\n" \
  "$wall" "$stems" "$rss" "$rc"
