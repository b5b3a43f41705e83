#!/bin/sh
# The master's memory while a guest asks it for a large body over the peer
# transport and then stops reading: flow control must hold the master to
# its windows, so its resident memory stays where it was whatever the
# body's size. Two peer_studio processes on 127.0.0.1.
#
# usage: tools/bench/peer_stall_memory.sh <build folder> [bytes] [seconds]
set -eu
build=${1:?usage: peer_stall_memory.sh <build folder> [bytes] [seconds]}
bytes=${2:-1073741824}
seconds=${3:-8}
studio="$build/components/tests/lunvik/peer/studio/peer_studio"
[ -x "$studio" ] || { echo "build peer_studio first: cmake --build $build --target peer_studio" >&2; exit 2; }

scratch=$(mktemp -d /tmp/peer-stall-XXXXXX)
cleanup() {
  [ -n "${guest_pid:-}" ] && kill "$guest_pid" 2>/dev/null || true
  [ -n "${master_pid:-}" ] && kill "$master_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
export SORVANI_P2P_DIRECTORY="$scratch/peers" SORVANI_P2P_ADDR=127.0.0.1:0 LARGE_BYTES="$bytes"
mkdir -p "$scratch/master" "$scratch/guest"

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

"$studio" "$scratch/master" host >"$scratch/master.out" &
master_pid=$!
i=0
until [ -s "$scratch/master.out" ]; do
  i=$((i + 1)); [ $i -lt 200 ] || { echo "the master did not start" >&2; exit 1; }
  sleep 0.05
done
id=$(head -n 1 "$scratch/master.out")
sleep 0.5
before=$(rss_kib "$master_pid")

"$studio" "$scratch/guest" stall "$id" $((seconds + 5)) >"$scratch/guest.out" &
guest_pid=$!
i=0
until grep -q stalled "$scratch/guest.out" 2>/dev/null; do
  i=$((i + 1)); [ $i -lt 400 ] || { echo "the guest did not reach the master" >&2; exit 1; }
  sleep 0.05
done
peak=$before
t=0
while [ $t -lt $((seconds * 4)) ]; do
  now=$(rss_kib "$master_pid")
  [ "$now" -gt "$peak" ] && peak=$now
  sleep 0.25
  t=$((t + 1))
done
echo "body: $bytes bytes, unread by the guest for ${seconds} s"
echo "master resident memory: $((before / 1024)) MiB before, $((peak / 1024)) MiB at most while stalled (+$(((peak - before) / 1024)) MiB)"
