#!/bin/sh
# Runs a command inside a network namespace of its own that holds only a
# loopback interface, with its own D-Bus system bus and Avahi daemon, so
# that DNS-SD can be exercised without a packet reaching the machine's
# network. Usage: avahi_netns.sh <command> [args...]
#
# Re-executes itself under unshare(1) (mapping the user to root inside
# when it is not root already); exits 77 with a line on standard error
# when the namespace or the daemons cannot be made here.
set -eu

if [ "${SORVANI_NETNS_INSIDE:-}" != 1 ]; then
  for tool in unshare dbus-daemon avahi-daemon ip; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "skipped: $tool is not installed" >&2
      exit 77
    fi
  done
  map=""
  [ "$(id -u)" = 0 ] || map="--map-root-user"
  SORVANI_NETNS_INSIDE=1 exec unshare --net --mount $map -- "$0" "$@"
fi

# Inside: a private /run, so the daemons' sockets and pid files are ours.
scratch=$(mktemp -d)
cleanup() {
  [ -n "${avahi_pid:-}" ] && kill "$avahi_pid" 2>/dev/null || true
  [ -n "${bus_pid:-}" ] && kill "$bus_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
mount -t tmpfs tmpfs /run 2>/dev/null || { echo "skipped: cannot mount a private /run" >&2; exit 77; }
mkdir -p /run/dbus /run/avahi-daemon
ip link set lo up
ip link set lo multicast on 2>/dev/null || true

cat >"$scratch/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
cat >"$scratch/avahi.conf" <<'CONF'
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
ratelimit-interval-usec=0
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF

dbus-daemon --config-file="$scratch/bus.conf" --nofork --nopidfile >"$scratch/bus.log" 2>&1 &
bus_pid=$!
i=0
while [ ! -S /run/dbus/system_bus_socket ]; do
  i=$((i + 1))
  if [ $i -gt 100 ]; then echo "skipped: the namespace's D-Bus did not start" >&2; exit 77; fi
  sleep 0.05
done
avahi-daemon -f "$scratch/avahi.conf" --no-drop-root --no-chroot --no-rlimits \
  >"$scratch/avahi.log" 2>&1 &
avahi_pid=$!
i=0
until grep -q "Server startup complete" "$scratch/avahi.log" 2>/dev/null; do
  i=$((i + 1))
  if [ $i -gt 200 ] || ! kill -0 "$avahi_pid" 2>/dev/null; then
    echo "skipped: the namespace's Avahi daemon did not start:" >&2
    cat "$scratch/avahi.log" >&2
    exit 77
  fi
  sleep 0.05
done

"$@"
