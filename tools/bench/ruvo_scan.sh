#!/usr/bin/env bash
# Times `ruvo scan` beside `git ls-files` on the same trees: /usr/share/doc
# (when the machine has it), a generated folder of about its size, this
# repository's working tree, and this repository's history read as git
# revisions. Each pair (ours, then git on the same tree) runs RUNS times,
# interleaved, pinned to the CPU list given; prints the median wall time
# and peak memory of each.
#
# usage: tools/bench/ruvo_scan.sh BUILD CPUS [RUNS]   (RUNS: 3; a build
#        folder that does not exist yet is configured as Release)
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/tools/bench/bench_common.sh"
build=${1:?usage: ruvo_scan.sh BUILD CPUS [RUNS]}
cpus=${2:?usage: ruvo_scan.sh BUILD CPUS [RUNS]}
runs=${3:-3}
require_cpu_list "$cpus"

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

# once NAME COMMAND...: one run on the CPU list; its wall time and peak
# resident memory added to NAME's lists (the command's output is dropped).
once() {
  local name="$1"
  shift
  taskset -c "$cpus" /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1 || true
  read -r s kb <"$work/time"
  echo "$s" >>"$work/$name.s"
  echo "$kb" >>"$work/$name.kb"
}

# pair LABEL COMMAND... -- LABEL COMMAND...: ours and the yardstick, RUNS
# times each, one after the other; the median of each.
pair() {
  local ours_label="$1" theirs_label="" ours=() theirs=()
  shift
  while [[ $1 != -- ]]; do ours+=("$1"); shift; done
  shift
  theirs_label="$1"
  shift
  theirs=("$@")
  rm -f "$work"/ours.* "$work"/theirs.*
  for _ in $(seq "$runs"); do
    once ours "${ours[@]}"
    once theirs "${theirs[@]}"
  done
  printf '  %-52s %7.2f s %9d KB\n' "$ours_label" "$(median "$work/ours.s")" "$(median "$work/ours.kb")"
  printf '  %-52s %7.2f s %9d KB\n' "$theirs_label" "$(median "$work/theirs.s")" "$(median "$work/theirs.kb")"
}

# alone LABEL COMMAND...: a run of ours without a yardstick of its own.
alone() {
  local label="$1"
  shift
  rm -f "$work"/ours.*
  for _ in $(seq "$runs"); do once ours "$@"; done
  printf '  %-52s %7.2f s %9d KB\n' "$label" "$(median "$work/ours.s")" "$(median "$work/ours.kb")"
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

echo "ruvo scan beside git ls-files (median of $runs, interleaved, CPUs $cpus; load: $(cut -d' ' -f1-3 /proc/loadavg))"

if [[ -d /usr/share/doc ]]; then
  files=$(find /usr/share/doc -type f | wc -l)
  echo "/usr/share/doc: $files files, $(du -sh /usr/share/doc | cut -f1)"
  pair "ruvo scan /usr/share/doc" "$ruvo" scan /usr/share/doc -- \
    "git ls-files --others (same tree)" $(untracked /usr/share/doc)
fi

generate_docs "$work/docs"
echo "generated folder: $(find "$work/docs" -type f | wc -l) files, $(du -sh "$work/docs" | cut -f1)"
alone "ruvo scan <generated> --unit dir" "$ruvo" scan "$work/docs" --unit dir
pair "ruvo scan <generated>" "$ruvo" scan "$work/docs" -- \
  "git ls-files --others (same tree)" $(untracked "$work/docs")

echo "this repository: $(git -C "$root" ls-files | wc -l) tracked files"
pair "ruvo scan <repository>" "$ruvo" scan "$root" -- \
  "git ls-files --cached --others --exclude-standard" git -C "$root" ls-files --cached --others --exclude-standard

mapfile -t commits < <(git -C "$root" rev-list --first-parent HEAD)
revs=()
for c in "${commits[@]}"; do revs+=(--rev "$c"); done
echo "history: ${#commits[@]} commits of the first-parent line"
alone "ruvo scan <repository> --rev <every commit>" "$ruvo" scan "$root" "${revs[@]}"
pair "ruvo scan <repository> --all-branches" "$ruvo" scan "$root" --all-branches -- \
  "git ls-files (index of HEAD)" git -C "$root" ls-files
