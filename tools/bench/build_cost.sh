#!/usr/bin/env bash
# What the build costs, from a configured ninja build folder:
#   - the units rebuilt when records/session.h changes (the header nearly
#     every subsystem reads);
#   - the ten slowest translation units by CPU time, the compiles' total
#     CPU time, per 1,000 lines of C++, and the tests' share of it (from
#     the compile timer's log; after a cold build);
#   - with --clean: a clean build of everything, without the compiler
#     cache, its wall time and CPU seconds; --cores LIST runs it under
#     `taskset -c LIST` (0,1 for a two-core machine) with as many jobs.
#
# usage: tools/bench/build_cost.sh <build-dir> [--clean] [--cores LIST]
# The clean build takes the machine for the better part of an hour on two
# cores; run it when nothing else does.
set -euo pipefail

if [ $# -lt 1 ] || [ ! -f "$1/build.ninja" ]; then
  echo "usage: $0 <build-dir> [--clean] [--cores LIST]  (a configured ninja build folder)" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
clean=0
cores=""
while [ $# -gt 0 ]; do
  case "$1" in
    --clean) clean=1 ;;
    --cores) cores="$2"; shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")

if [ "$clean" = 1 ]; then
  jobs=$(nproc)
  pin=()
  if [ -n "$cores" ]; then
    source "$source_dir/tools/bench/bench_common.sh"
    require_cpu_list "$cores"
    pin=(taskset -c "$cores")
    jobs=$(cpu_list_count "$cores")
  fi
  ninja -C "$build" -t clean >/dev/null
  times=$(mktemp)
  CCACHE_DISABLE=1 /usr/bin/time -f "%e %U %S" -o "$times" \
    "${pin[@]}" ninja -C "$build" -j "$jobs" >/dev/null
  read -r wall user sys <"$times"
  rm -f "$times"
  printf 'clean build, %s jobs%s, no compiler cache: %.0f s wall, %.0f CPU-s\n' \
    "$jobs" "${cores:+ on cores $cores}" "$wall" "$(echo "$user + $sys" | bc)"
fi

# From the compile timer's log (tools/ci/compile_timer): each unit's CPU
# time in the last build that compiled it. Compiles served by ccache take a
# few hundredths of a second, so this means something after a clean build
# without the cache (--clean).
python3 - "$source_dir" "$build" <<'PY'
import os, subprocess, sys
source_dir, build = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(source_dir, "tools", "ci"))
from compile_budget import cpu_times, source_of
times = cpu_times(os.path.join(build, "compile_times.log"))
units = sorted(((cpu, out) for out, cpu in times.items() if out.endswith(".o")), reverse=True)
print("ten slowest translation units (CPU seconds of their last compile):")
for cpu, out in units[:10]:
    print("  %6.1f s  %s" % (cpu, source_of(out)))
total = sum(cpu for cpu, _ in units)
tests = sum(cpu for cpu, out in units if out.startswith("components/tests/"))
files = subprocess.run(["git", "-C", source_dir, "ls-files", "*.cpp", "*.h", "*.hpp", "*.cc"],
                       capture_output=True, text=True).stdout.split()
lines = 0
for name in files:
    with open(os.path.join(source_dir, name), "rb") as f:
        lines += f.read().count(b"\n")
if total:
    print("compiles: %.0f CPU-s over %d units, %.1f CPU-s per 1,000 lines of C++ (%d lines); "
          "tests %.0f%% of it" % (total, len(units), total / lines * 1000, lines, 100 * tests / total))
PY

# The units whose recorded dependencies (ninja's deps log, from the
# compiler's own list of the headers it read) name records/session.h: what
# `touch src/records/session.h` rebuilds. (A dry run `ninja -n` after a touch
# would say the same, but with CMake's CONFIGURE_DEPENDS globs it stops at
# re-running CMake.) Counted over a finished build.
rebuilt=$(ninja -C "$build" -t deps | awk '
  /^[^ \t]/ { unit = $1; sub(/:$/, "", unit) }
  /^[ \t]/ && $1 ~ /\/src\/records\/session\.h$/ && unit ~ /\.o$/ && unit !~ /bench/ { n++ }
  END { print n + 0 }')
echo "units rebuilt when records/session.h changes: $rebuilt"
