#!/usr/bin/env bash
# Times `ruvo scan` beside `git ls-files` on the same trees: /usr/share/doc
# (when the machine has it), a generated folder of about its size, this
# repository's working tree, and this repository's history read as git
# revisions. Prints the best of three runs: wall time and peak memory.
#
# usage: tools/bench/ruvo_scan.sh [build folder]   (default: build-ruvo, Release)
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-ruvo}"
runs=3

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

# measure LABEL COMMAND...: the best wall time and peak resident memory of
# a few runs (the command's output is dropped).
measure() {
  local label="$1"
  shift
  local best_s="" best_kb=""
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1 || true
    read -r s kb <"$work/time"
    if [[ -z "$best_s" ]] || awk -v a="$s" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then best_s="$s"; fi
    if [[ -z "$best_kb" || "$kb" -lt "$best_kb" ]]; then best_kb="$kb"; fi
  done
  printf '  %-52s %7.2f s %9d KB\n' "$label" "$best_s" "$best_kb"
}

# A folder shaped like /usr/share/doc: a thousand package folders with a
# copyright text, a read-me, news, a compressed change log, an HTML page and
# now and then an example script and an image.
generate_docs() {
  local dir="$1"
  mkdir -p "$dir"
  awk -v dir="$dir" 'BEGIN {
    srand(7)
    split("audio buffer channel decode filter frame gain latency mixer sample stream tempo track voice " \
          "license copyright permission software warranty author source binary package release", w, " ")
    n = length(w)
    for (p = 1; p <= 1000; p++) {
      pkg = dir "/package-" p
      system("mkdir -p " pkg "/examples")
      lines["copyright"] = 180; lines["README.md"] = 60; lines["NEWS.txt"] = 40; lines["index.html"] = 90
      for (name in lines) {
        file = pkg "/" name
        for (l = 0; l < lines[name]; l++) {
          line = ""
          for (k = 0; k < 12; k++) line = line w[int(rand() * n) + 1] " "
          print line > file
        }
        close(file)
      }
      if (p % 3 == 0) {
        file = pkg "/examples/example_" p ".py"
        print "# Example " p " of the package" > file
        for (l = 0; l < 50; l++) print "def step_" l "(x):\n    return x + " l > file
        close(file)
      }
    }
  }'
  for p in $(seq 1000); do
    head -c 3000 /dev/urandom >"$dir/package-$p/changelog.Debian.gz"
    if ((p % 5 == 0)); then head -c 20000 /dev/urandom >"$dir/package-$p/diagram.png"; fi
  done
}

# An empty repository kept aside, through which git lists any folder as an
# untracked tree: git then walks it as ruvo does.
git -C "$work" init -q lsrepo
untracked() { echo env GIT_DIR="$work/lsrepo/.git" GIT_WORK_TREE="$1" git -C "$1" ls-files --others --exclude-standard; }

echo "ruvo scan beside git ls-files (best of $runs; load: $(cut -d' ' -f1-3 /proc/loadavg))"

if [[ -d /usr/share/doc ]]; then
  files=$(find /usr/share/doc -type f | wc -l)
  echo "/usr/share/doc: $files files, $(du -sh /usr/share/doc | cut -f1)"
  measure "ruvo scan /usr/share/doc" "$ruvo" scan /usr/share/doc
  measure "git ls-files --others (same tree)" $(untracked /usr/share/doc)
fi

generate_docs "$work/docs"
echo "generated folder: $(find "$work/docs" -type f | wc -l) files, $(du -sh "$work/docs" | cut -f1)"
measure "ruvo scan <generated>" "$ruvo" scan "$work/docs"
measure "ruvo scan <generated> --unit dir" "$ruvo" scan "$work/docs" --unit dir
measure "git ls-files --others (same tree)" $(untracked "$work/docs")

echo "this repository: $(git -C "$root" ls-files | wc -l) tracked files"
measure "ruvo scan <repository>" "$ruvo" scan "$root"
measure "git ls-files --cached --others --exclude-standard" \
  git -C "$root" ls-files --cached --others --exclude-standard

mapfile -t commits < <(git -C "$root" rev-list --first-parent HEAD)
revs=()
for c in "${commits[@]}"; do revs+=(--rev "$c"); done
echo "history: ${#commits[@]} commits of the first-parent line"
measure "ruvo scan <repository> --rev <every commit>" "$ruvo" scan "$root" "${revs[@]}"
measure "ruvo scan <repository> --all-branches" "$ruvo" scan "$root" --all-branches
measure "git ls-files (index of HEAD)" git -C "$root" ls-files
