# Sourced by the benchmark scripts: the CPU list a script is given, and the
# median of its runs. Every figure runs under `taskset -c LIST`, and any
# load a script starts runs on that list alone, never on every core of the
# machine.

# cpu_list_count LIST: how many CPUs a list such as 2-5,8 names.
cpu_list_count() {
  local count=0 part
  local IFS=,
  for part in $1; do
    if [[ $part == *-* ]]; then
      count=$((count + ${part#*-} - ${part%-*} + 1))
    else
      count=$((count + 1))
    fi
  done
  echo "$count"
}

# require_cpu_list LIST: stops the script unless LIST is a CPU list that
# this machine has.
require_cpu_list() {
  if [[ ! $1 =~ ^[0-9]+(-[0-9]+)?(,[0-9]+(-[0-9]+)?)*$ ]]; then
    echo "not a CPU list: '$1' (for example 2-5 or 3,7)" >&2
    exit 2
  fi
  if ! taskset -c "$1" true 2>/dev/null; then
    echo "this machine cannot run on CPUs $1 (it has $(nproc))" >&2
    exit 2
  fi
}

# load_cpu_list LIST SECONDS: one busy stress-ng worker on each CPU of the
# list, for SECONDS; prints its process id.
load_cpu_list() {
  stress-ng --cpu "$(cpu_list_count "$1")" --taskset "$1" --timeout "${2}s" --quiet >/dev/null 2>&1 &
  echo $!
}

# median [FILE]: the median of the numbers in FILE (or the standard input),
# one a line.
median() {
  sort -g "$@" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
