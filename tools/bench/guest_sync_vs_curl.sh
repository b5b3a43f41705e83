#!/usr/bin/env bash
# A guest's download of one SIZE_MB (default 1024) MiB track over the peer
# transport (bench/live_join) beside curl fetching the very same file over
# TLS 1.3 from `openssl s_server -WWW` on 127.0.0.1, RUNS times each,
# interleaved, everything (both studios, the server and curl) on the CPU
# list given. Ours is timed from the track's first byte asked to its last
# byte written, the join before it reported apart; curl's from its connect
# to its last byte written to a file beside the track. Medians of the runs. Aim: the peer transport at least
# half curl's rate.
#
# usage: tools/bench/guest_sync_vs_curl.sh BUILD CPUS [RUNS]   (RUNS: 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/bench/bench_common.sh"
build=$(cd "${1:?usage: guest_sync_vs_curl.sh BUILD CPUS [RUNS]}" && pwd)
cpus=${2:?usage: guest_sync_vs_curl.sh BUILD CPUS [RUNS]}
runs=${3:-3}
size=${SIZE_MB:-1024}
require_cpu_list "$cpus"
bench=$build/components/bench/live_join/live_join_bench
cmake --build "$build" --target live_join_bench >/dev/null
work=$(mktemp -d /tmp/guest-sync-bench-XXXXXX)
server=
trap '[[ -n $server ]] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
head -c $((size * 1048576)) /dev/urandom >long.wav
openssl req -x509 -newkey ed25519 -nodes -subj /CN=bench -keyout key.pem -out cert.pem -days 1 2>/dev/null

# A port the system gave as free, released just before the server binds it.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
taskset -c "$cpus" openssl s_server -WWW -tls1_3 -accept "127.0.0.1:$port" -cert cert.pem -key key.pem \
  -quiet >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do
  kill -0 "$server" 2>/dev/null || { echo "openssl s_server could not listen on 127.0.0.1:$port" >&2; exit 1; }
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
cat long.wav >/dev/null  # both read it from the page cache

: >ours_join; : >ours_transfer; : >curl_total; : >curl_connect
for ((i = 1; i <= runs; i++)); do
  line=$(TRACK_FILE=$work/long.wav taskset -c "$cpus" "$bench" | tee /dev/stderr | grep '^join_s ')
  read -r _ join _ transfer _ bytes <<<"$line"
  echo "$join" >>ours_join
  echo "$transfer" >>ours_transfer
  read -r total connect < <(taskset -c "$cpus" curl -sk --tlsv1.3 -o fetched.wav \
    -w '%{time_total} %{time_appconnect}\n' "https://127.0.0.1:$port/long.wav")
  cmp -s fetched.wav long.wav || { echo "curl fetched other bytes" >&2; exit 1; }
  rm -f fetched.wav
  echo "$total" >>curl_total
  echo "$connect" >>curl_connect
  echo "run $i: ours $transfer s (join $join s), curl $total s" >&2
done
ours=$(median <ours_transfer)
theirs=$(median <curl_total)
echo "CPUs $cpus, $size MiB, median of $runs interleaved runs (load $(cut -d' ' -f1-3 /proc/loadavg)):"
awk -v o="$ours" -v j="$(median <ours_join)" -v t="$theirs" -v c="$(median <curl_connect)" -v b="$bytes" 'BEGIN {
  printf "  guest sync, first byte asked to last written: %.3f s = %.1f MB/s; the join before it %.3f s\n", o, b / 1e6 / o, j
  printf "  curl over TLS 1.3 from openssl s_server -WWW:  %.3f s = %.1f MB/s (its connect and handshake %.3f s of it)\n", t, b / 1e6 / t, c
  printf "  ours / curl rate: %.2f\n", t / o
}'
