#!/usr/bin/python3
"""plugin_hang_answers: what a studio still answers while --hung renders
hang inside a CLAP plug-in's process(), and how long each answer took.

  tools/bench/plugin_hang_answers.py --sorvani build/sorvani
      --bundles build/components/tools/test_clap
      [--before OTHER/sorvani] [--rounds 3] [--hung 70] [--patience 5]

Each round starts a fresh `sorvani studio` on a home of its own whose one
plug-in folder (~/.clap) holds sorvani-hostile.clap (its
sorvani.test.hangs never returns from process()) and sorvani-full.clap
(sorvani.test.ramp behaves), creates and hosts the set "friday", sends
--hung renders of the hanging plug-in on connections of their own and
leaves them waiting. Once they hang (each plug-in's sign, a file in
SORVANI_TEST_CLAP_HANG_DIR, or 3 s for a studio that runs its plug-ins in
its own process, where they all share one process id), it asks, one after
the other: GET /api/app/midi, POST /api/app/midi/transport,
GET /api/app/info, POST /api/app/live/propose, GET /api/plugins and a
render of the ramp, each given --patience seconds. It prints each answer's
status and wait, or "none" when the patience ran out, and whether the
studio was still running after a render whose plug-in crashes (in a
round of its own, on a fresh studio). With
--before the two builds alternate round by round, in one run.
"""

import argparse
import http.client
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

def render_body(construct, plugin):
    return ('{"source":"construct %s { stage s clap \\"%s\\" }","construct":"%s","frames":10000,'
            '"sample_rate":44100}' % (construct, plugin, construct))


def raw_request(method, target, token, body=None):
    head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer %s\r\n" % (method, target, token)
    if body is not None:
        head += "Content-Type: application/json\r\nContent-Length: %d\r\n" % len(body.encode())
    return (head + "\r\n" + (body or "")).encode()


def ask(port, token, method, target, body, patience):
    """(status or None, seconds)"""
    start = time.monotonic()
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=patience)
        headers = {"Authorization": "Bearer " + token}
        if body is not None:
            headers["Content-Type"] = "application/json"
        conn.request(method, target, body=body, headers=headers)
        reply = conn.getresponse()
        reply.read()
        conn.close()
        return reply.status, time.monotonic() - start
    except (socket.timeout, TimeoutError, ConnectionError, http.client.HTTPException, OSError):
        return None, time.monotonic() - start


def one_round(sorvani, bundles, hung, patience):
    folder = tempfile.mkdtemp(prefix="plugin-hang-")
    home, profile, marks = (os.path.join(folder, n) for n in ("home", "profile", "hung"))
    os.makedirs(os.path.join(profile, ".clap"))
    os.makedirs(marks)
    shutil.copy(os.path.join(bundles, "hostile", "sorvani-hostile.clap"), os.path.join(profile, ".clap"))
    shutil.copy(os.path.join(bundles, "bundles", "sorvani-full.clap"), os.path.join(profile, ".clap"))
    env = dict(os.environ, SORVANI_HOME=home, HOME=profile, SORVANI_CLAP_TIME_LIMIT="3600",
               SORVANI_TEST_CLAP_HANG_DIR=marks)
    studio = subprocess.Popen([sorvani, "studio", "--no-browser", "--port", "0"], env=env, cwd=folder,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    results = {}
    sockets = []
    try:
        record = os.path.join(home, ".sorvani", "studio.json")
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
        if hung == 0:
            # The crash round: one render whose plug-in crashes, then the app's info.
            ask(port, token, "POST", "/api/render", render_body("crash", "sorvani.test.crashes"), patience)
            time.sleep(0.5)
            results["running after a crash"] = studio.poll() is None and \
                ask(port, token, "GET", "/api/app/info", None, patience)[0] == 200
            return results
        ask(port, token, "POST", "/api/app/sets", '{"name":"friday"}', 30)
        ask(port, token, "POST", "/api/app/live/host", '{"addr":"127.0.0.1:0"}', 30)
        for _ in range(hung):
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(raw_request("POST", "/api/render", token, render_body("hung", "sorvani.test.hangs")))
            sockets.append(s)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            marked = len(os.listdir(marks))
            if marked >= hung:
                break
            if marked >= 1 and str(studio.pid) in os.listdir(marks):
                time.sleep(3)  # all in the studio's own process: one file
                break
            time.sleep(0.05)
        results["hanging"] = len(os.listdir(marks))
        probes = [
            ("GET /api/app/midi", "GET", "/api/app/midi", None),
            ("POST /api/app/midi/transport", "POST", "/api/app/midi/transport", '{"playing": false}'),
            ("GET /api/app/info", "GET", "/api/app/info", None),
            ("POST /api/app/live/propose", "POST", "/api/app/live/propose",
             '{"text": "at bar 9 { }\\n"}'),
            ("GET /api/plugins", "GET", "/api/plugins", None),
            ("POST /api/render (ramp)", "POST", "/api/render", render_body("ramp", "sorvani.test.ramp")),
        ]
        for name, method, target, body in probes:
            results[name] = ask(port, token, method, target, body, patience)
    finally:
        for s in sockets:
            s.close()
        try:
            os.killpg(studio.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        studio.wait()
        for name in os.listdir(marks):  # a child a killed studio left behind
            try:
                os.kill(int(name), signal.SIGKILL)
            except (ProcessLookupError, ValueError):
                pass
        shutil.rmtree(folder, ignore_errors=True)
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sorvani", required=True)
    parser.add_argument("--bundles", required=True, help="build/components/tools/test_clap")
    parser.add_argument("--before", help="an earlier build's sorvani, run in the same rounds")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--hung", type=int, default=70)
    parser.add_argument("--patience", type=float, default=5.0)
    args = parser.parse_args()
    builds = [("before", args.before)] if args.before else []
    builds.append(("after", args.sorvani))
    seen = {label: [] for label, _ in builds}
    crashes = {label: [] for label, _ in builds}
    for _ in range(args.rounds):
        for label, program in builds:
            seen[label].append(one_round(os.path.abspath(program), args.bundles, args.hung, args.patience))
            crashes[label].append(one_round(os.path.abspath(program), args.bundles, 0, args.patience)
                                  ["running after a crash"])
    for label, rounds in seen.items():
        print("%s (%s), %d renders hanging in process(), %d rounds:" % (label, dict(builds)[label], args.hung,
                                                                        len(rounds)))
        print("  plug-ins seen hanging: %s" % [r["hanging"] for r in rounds])
        for name in rounds[0]:
            if name == "hanging":
                continue
            statuses = [r[name][0] for r in rounds]
            waits = [r[name][1] for r in rounds]
            answered = [w for s, w in zip(statuses, waits) if s is not None]
            shown = "median %.1f ms" % (1000 * statistics.median(answered)) if answered else "no answer"
            print("  %-30s statuses %-24s %s" % (name, statuses, shown if len(answered) == len(rounds)
                                                 else shown + ", none in %.0f s: %d" % (
                                                     args.patience, len(rounds) - len(answered))))
        print("  studio running after a render whose plug-in crashes (a round of its own): %s" % crashes[label])


if __name__ == "__main__":
    sys.exit(main())
