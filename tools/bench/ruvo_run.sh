#!/usr/bin/env bash
# Times `ruvo run --generator lexical --budget 400` over generated folders
# of Markdown notes (tools/ruvo_notes, as the studio's tag graph hands them
# over) and prints wall time, peak memory and what the run did, and whether
# its outputs are byte for byte those saved in ruvo_run.sha256 (each file
# with the notes' folder shown as {notes} and report.json's "seconds" as
# 0.5; sizes without saved outputs print "-").
#
# usage: tools/bench/ruvo_run.sh [--cpus LIST] [--rounds N] [--before FOLDER]
#                                [build folder] [sizes...]
#   --cpus LIST     run every program under `taskset -c LIST` (one core:
#                   --cpus 5); default: the CPUs this shell may use
#   --rounds N      runs per size and program; the median is printed
#                   (default 3)
#   --before FOLDER a build folder of an earlier commit, timed in the same
#                   rounds, interleaved with this one
#   build folder    default build-ruvo (Release, made when missing)
#   sizes           default 1250 2500 5000 10000
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
cpus="$(taskset -pc $$ | sed 's/.*: //')"
rounds=3
before=""
while (($#)); do
  case "$1" in
    --cpus) cpus="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --before) before="$2"; shift 2 ;;
    *) break ;;
  esac
done
build="${1:-$root/build-ruvo}"
shift || true
sizes=("$@")
if ((${#sizes[@]} == 0)); then sizes=(1250 2500 5000 10000); fi

build_ruvo() {
  local folder="$1"
  if [[ ! -f "$folder/build.ninja" ]]; then
    cmake -S "$root" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSORVANI_TESTS=OFF -DSORVANI_BENCH=OFF \
      -DSORVANI_WEB=OFF >/dev/null
  fi
  local log
  if ! log="$(cmake --build "$folder" --target ruvo ruvo_notes 2>&1)"; then
    echo "$log" >&2
    exit 1
  fi
}
build_ruvo "$build"
programs=("ours=$build/ruvo")
if [[ -n "$before" ]]; then
  if [[ ! -x "$before/ruvo" ]]; then echo "no ruvo in $before" >&2; exit 1; fi
  programs+=("before=$before/ruvo")
fi
notes="$build/components/tools/ruvo_notes/ruvo_notes"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# same_bytes SIZE NOTES OUT: "same", "DIFFERENT (files)" or "-".
same_bytes() {
  local size="$1" dir="$2" out="$3" file want got differ=""
  grep -q "^$size " "$root/tools/bench/ruvo_run.sha256" || { echo "-"; return; }
  while read -r _ want file; do
    if [[ "$file" == report.json ]]; then
      got="$(sed "s|$dir|{notes}|g; 0,/^  \"seconds\": [^,]*,\$/s//  \"seconds\": 0.5,/" "$out/$file" | sha256sum)"
    else
      got="$(sed "s|$dir|{notes}|g" "$out/$file" | sha256sum)"
    fi
    [[ "${got%% *}" == "$want" ]] || differ="$differ $file"
  done < <(grep "^$size " "$root/tools/bench/ruvo_run.sha256")
  if [[ -z "$differ" ]]; then echo "same"; else echo "DIFFERENT ($differ )"; fi
}

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

echo "ruvo run --generator lexical --budget 400, on CPUs $cpus, median of $rounds" \
  "(load: $(cut -d' ' -f1-3 /proc/loadavg))"
printf '  %6s %8s %9s %10s  %-9s %s\n' program notes seconds "peak KB" "outputs" "record"
for n in "${sizes[@]}"; do
  dir="$work/notes-$n"
  "$notes" "$dir" "$n"
  for ((r = 0; r < rounds; ++r)); do
    for entry in "${programs[@]}"; do
      name="${entry%%=*}"
      out="$work/out-$name-$n"
      rm -rf "$out"
      /usr/bin/time -f "%e %M" -a -o "$work/time-$name-$n" taskset -c "$cpus" "${entry#*=}" run "$dir" \
        --generator lexical --ext md --budget 400 --max-entities 20000 --out "$out" \
        >/dev/null 2>"$work/err-$n" || { cat "$work/err-$n" >&2; exit 1; }
    done
  done
  for entry in "${programs[@]}"; do
    name="${entry%%=*}"
    out="$work/out-$name-$n"
    s="$(cut -d' ' -f1 "$work/time-$name-$n" | median)"
    kb="$(cut -d' ' -f2 "$work/time-$name-$n" | median)"
    acts="$(wc -l <"$out/record.jsonl")"
    commits="$(grep -c '"kind":"commit"' "$out/record.jsonl" || true)"
    probes="$(grep -c '"kind":"probe"' "$out/record.jsonl" || true)"
    stop="$(tail -n 1 "$out/record.jsonl" | sed 's/.*"reason":"\([^"]*\)".*/\1/')"
    printf '  %6s %8d %9.2f %10d  %-9s %d acts, %d commits, %d probes, stop: %s\n' "$name" "$n" "$s" "$kb" \
      "$(same_bytes "$n" "$dir" "$out")" "$acts" "$commits" "$probes" "$stop"
  done
  rm -rf "$dir" "$work"/out-*-"$n"
done
