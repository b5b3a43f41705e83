#!/usr/bin/env bash
# Times `ruvo run --generator lexical --budget 400` over generated folders
# of Markdown notes (500 to 5,000 files, as the studio's tag graph hands
# them over) and prints wall time, peak memory and what the run did.
#
# usage: tools/bench/ruvo_run.sh [build folder] [sizes...]
#        (default: build-ruvo, Release; sizes 500 1000 2000 5000)
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-ruvo}"
shift || true
sizes=("$@")
if ((${#sizes[@]} == 0)); then sizes=(500 1000 2000 5000); fi

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
if ! log="$(cmake --build "$build" --target ruvo 2>&1)"; then
  echo "$log" >&2
  exit 1
fi
ruvo="$build/ruvo"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# notes DIR COUNT: COUNT notes, each on two of 60 topics: a title, a lead
# line, three headings and 120 to 400 words drawn mostly from its topics'
# words, partly from words every note shares. Fixed seed: the same folder
# every time.
notes() {
  local dir="$1" count="$2"
  mkdir -p "$dir"
  awk -v dir="$dir" -v count="$count" 'BEGIN {
    srand(11)
    split("ka lo mi nu ser tav ril bo den fa gu hel ix jor kem lun mar nol pev qua ros sil tum ulm ver wes yor zan", syl, " ")
    ns = length(syl)
    for (t = 1; t <= 60; t++)
      for (k = 1; k <= 40; k++) {
        w = ""
        for (p = 0; p < 3; p++) w = w syl[int(rand() * ns) + 1]
        topic[t, k] = w
      }
    for (k = 1; k <= 300; k++) {
      w = ""
      for (p = 0; p < 2; p++) w = w syl[int(rand() * ns) + 1]
      common[k] = w "e"
    }
    for (f = 1; f <= count; f++) {
      a = int(rand() * 60) + 1; b = int(rand() * 60) + 1
      file = sprintf("%s/note-%05d.md", dir, f)
      printf "# %s %s %d\n\n%s %s about %s.\n\n", topic[a, 1], topic[b, 2], f, common[1], topic[a, 3], topic[b, 4] > file
      for (h = 0; h < 3; h++) {
        printf "## %s %s\n\n", topic[(h % 2 ? a : b), int(rand() * 40) + 1], common[int(rand() * 300) + 1] > file
        words = 40 + int(rand() * 95)
        line = ""
        for (k = 0; k < words; k++) {
          r = rand()
          if (r < 0.45) w = topic[a, int(rand() * rand() * 40) + 1]
          else if (r < 0.7) w = topic[b, int(rand() * rand() * 40) + 1]
          else w = common[int(rand() * rand() * 300) + 1]
          line = line w " "
          if (k % 14 == 13) { print line > file; line = "" }
        }
        print line "\n" > file
      }
      close(file)
    }
  }'
}

echo "ruvo run --generator lexical --budget 400 (load: $(cut -d' ' -f1-3 /proc/loadavg))"
printf '  %8s %9s %10s  %s\n' notes seconds "peak KB" "record"
for n in "${sizes[@]}"; do
  notes "$work/notes-$n" "$n"
  out="$work/out-$n"
  /usr/bin/time -f "%e %M" -o "$work/time" \
    "$ruvo" run "$work/notes-$n" --generator lexical --ext md --budget 400 --max-entities 5000 --out "$out" \
    >/dev/null 2>"$work/err-$n" || { cat "$work/err-$n" >&2; exit 1; }
  read -r s kb <"$work/time"
  acts="$(wc -l <"$out/record.jsonl")"
  commits="$(grep -c '"kind":"commit"' "$out/record.jsonl" || true)"
  probes="$(grep -c '"kind":"probe"' "$out/record.jsonl" || true)"
  stop="$(tail -n 1 "$out/record.jsonl" | sed 's/.*"reason":"\([^"]*\)".*/\1/')"
  printf '  %8d %9.2f %10d  %d acts, %d commits, %d probes, stop: %s\n' "$n" "$s" "$kb" "$acts" "$commits" "$probes" "$stop"
done
