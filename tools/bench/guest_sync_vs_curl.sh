#!/bin/sh
# A guest's download of a SIZE_MB (default 1024) MiB track over the peer
# transport (build/components/bench/live_join/live_join_bench), beside curl
# fetching a file of the same size over TLS 1.3 from `openssl s_server
# -WWW` on 127.0.0.1. Aim: the peer transport at least half curl's rate.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
size=${SIZE_MB:-1024}
work=$(mktemp -d /tmp/guest-sync-bench-XXXXXX)
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT
SIZE_MB=$size "$root/build/components/bench/live_join/live_join_bench"
cd "$work"
openssl req -x509 -newkey ed25519 -nodes -subj /CN=bench -keyout key.pem -out cert.pem -days 1 2>/dev/null
head -c $((size * 1048576)) /dev/zero > track.bin
port=$(( 20000 + $$ % 20000 ))
openssl s_server -WWW -tls1_3 -accept 127.0.0.1:$port -cert cert.pem -key key.pem -quiet >/dev/null 2>&1 &
server=$!
sleep 1
curl -sk --tlsv1.3 -o /dev/null -w "curl over TLS 1.3 from openssl s_server -WWW: %{size_download} bytes in %{time_total} s = %{speed_download} B/s\n" "https://127.0.0.1:$port/track.bin"
