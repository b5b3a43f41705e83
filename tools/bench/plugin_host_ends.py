#!/usr/bin/python3
"""plugin_host_ends: what a studio's plug-in host children leave when the
studio is killed, and what a bundle whose entry hangs costs the listings
after the first.

  tools/bench/plugin_host_ends.py --sorvani build/sorvani
      --bundles build/components/tools/test_clap
      [--before OTHER/sorvani] [--rounds 3] [--hung 10] [--limit 10]

Killed: a fresh `sorvani studio` (its one plug-in folder ~/.clap holding
sorvani-hostile.clap) is sent --hung renders of sorvani.test.hangs, whose
process() never returns, each on a connection of its own; once each
child's plug-in has left its sign (a file in SORVANI_TEST_CLAP_HANG_DIR)
the studio is killed with SIGKILL, and 3 s later the script counts the
children still running and tries to listen on the studio's port.

Listings: a fresh studio whose ~/.clap holds sorvani-entry-hangs.clap
(its entry's init() never returns) and sorvani-full.clap, with
SORVANI_CLAP_TIME_LIMIT=--limit, is asked GET /api/plugins twice; the
script prints how long each answer took.

With --before the two builds alternate round by round, in one run.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plugin_hang_answers import ask, raw_request, render_body  # noqa: E402


def start_studio(sorvani, bundles, names, limit):
    folder = tempfile.mkdtemp(prefix="plugin-ends-")
    home, profile, marks = (os.path.join(folder, n) for n in ("home", "profile", "hung"))
    os.makedirs(os.path.join(profile, ".clap"))
    os.makedirs(marks)
    for name in names:
        kind = "bundles" if name == "sorvani-full.clap" else "hostile"
        shutil.copy(os.path.join(bundles, kind, name), os.path.join(profile, ".clap"))
    env = dict(os.environ, SORVANI_HOME=home, HOME=profile, SORVANI_CLAP_TIME_LIMIT=str(limit),
               SORVANI_TEST_CLAP_HANG_DIR=marks)
    studio = subprocess.Popen([sorvani, "studio", "--no-browser", "--port", "0"], env=env, cwd=folder,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    record = os.path.join(home, ".sorvani", "studio.json")
    instance = None
    for _ in range(300):
        if os.path.exists(record):
            try:
                instance = json.load(open(record))
                break
            except ValueError:
                pass
        time.sleep(0.1)
    port, token = instance["port"], instance["token"]
    while ask(port, token, "GET", "/api/app/info", None, 1)[0] != 200:
        time.sleep(0.1)
    return folder, marks, studio, port, token


def running(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def port_free(port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("127.0.0.1", port))
        s.listen(1)
        return True
    except OSError:
        return False
    finally:
        s.close()


def finish(folder, marks, studio):
    try:
        os.killpg(studio.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    studio.wait()
    for name in os.listdir(marks):
        try:
            os.kill(int(name), signal.SIGKILL)
        except (ProcessLookupError, ValueError):
            pass
    shutil.rmtree(folder, ignore_errors=True)


def killed_round(sorvani, bundles, hung):
    folder, marks, studio, port, token = start_studio(sorvani, bundles, ["sorvani-hostile.clap"], 3600)
    sockets = []
    try:
        for _ in range(hung):
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(raw_request("POST", "/api/render", token, render_body("hung", "sorvani.test.hangs")))
            sockets.append(s)
        deadline = time.monotonic() + 60
        while len(os.listdir(marks)) < hung and time.monotonic() < deadline:
            time.sleep(0.05)
        children = [int(name) for name in os.listdir(marks)]
        os.kill(studio.pid, signal.SIGKILL)
        studio.wait()
        time.sleep(3)
        return {"hanging": len(children), "running 3 s after": sum(running(p) for p in children),
                "port free 3 s after": port_free(port)}
    finally:
        for s in sockets:
            s.close()
        finish(folder, marks, studio)


def listing_round(sorvani, bundles, limit):
    folder, marks, studio, port, token = start_studio(
        sorvani, bundles, ["sorvani-entry-hangs.clap", "sorvani-full.clap"], limit)
    try:
        first = ask(port, token, "GET", "/api/plugins", None, limit + 30)
        second = ask(port, token, "GET", "/api/plugins", None, limit + 30)
        return {"first": first, "second": second}
    finally:
        finish(folder, marks, studio)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sorvani", required=True)
    parser.add_argument("--bundles", required=True, help="build/components/tools/test_clap")
    parser.add_argument("--before", help="an earlier build's sorvani, run in the same rounds")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--hung", type=int, default=10)
    parser.add_argument("--limit", type=int, default=10)
    args = parser.parse_args()
    builds = [("before", args.before)] if args.before else []
    builds.append(("after", args.sorvani))
    killed = {label: [] for label, _ in builds}
    listed = {label: [] for label, _ in builds}
    for _ in range(args.rounds):
        for label, program in builds:
            killed[label].append(killed_round(os.path.abspath(program), args.bundles, args.hung))
            listed[label].append(listing_round(os.path.abspath(program), args.bundles, args.limit))
    for label, program in builds:
        print("%s (%s), %d rounds:" % (label, program, args.rounds))
        print("  kill -9 with %d renders hung in process():" % args.hung)
        for name in ("hanging", "running 3 s after", "port free 3 s after"):
            print("    %-22s %s" % (name, [r[name] for r in killed[label]]))
        print("  GET /api/plugins with an entry that hangs (limit %d s):" % args.limit)
        for name in ("first", "second"):
            rounds = listed[label]
            waits = [r[name][1] for r in rounds]
            print("    %-7s statuses %-16s median %.3f s" % (name, [r[name][0] for r in rounds],
                                                          statistics.median(waits)))


if __name__ == "__main__":
    sys.exit(main())
