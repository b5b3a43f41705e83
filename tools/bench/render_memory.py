#!/usr/bin/env python3
"""render_memory: the studio's memory through a session render and a run of
set renders, and what it keeps afterwards.

  tools/bench/render_memory.py --sorvani build/sorvani --cpus 2-5
      [--tracks 1024] [--seconds 10] [--decks 64] [--set-renders 7] [--delays 0]

A fresh `sorvani studio` (pinned to --cpus with taskset) starts on a home of
its own with a project of --tracks stereo tracks of --seconds each (six sox
stems shared among them, each track with an EQ and a compressor, a third of
them through a reverb bus, and --delays one-minute delays on the master),
opened at start. Then:

  session   POST /api/app/render, sampled five times a second until it
            ends: the most RssAnon (the studio's own memory) and VmHWM
            (the most resident memory of any kind), and RssAnon 3 s after
  set       a set of one track read through the track route, --decks decks
            all playing it, rendered --set-renders times (bars 1 to 17):
            RssAnon after each render, 2 s after its end

A session past the studio's ceilings (of tracks, of inserts) does not
open: the script says what the studio answered and logged. Run it against an older build's `sorvani`
for the figures before a change.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

RATE = 48000
STEMS = 6


def options():
    p = argparse.ArgumentParser()
    p.add_argument("--sorvani", required=True)
    p.add_argument("--cpus", required=True, help="CPU list for the studio, as taskset takes it")
    p.add_argument("--tracks", type=int, default=1024)
    p.add_argument("--seconds", type=int, default=10)
    p.add_argument("--decks", type=int, default=64)
    p.add_argument("--set-renders", type=int, default=7)
    p.add_argument("--delays", type=int, default=0, help="one-minute delays on the master")
    return p.parse_args()


def make_stems(folder, seconds, cpus):
    paths = []
    for i in range(STEMS):
        path = os.path.join(folder, "stem-%d.wav" % i)
        subprocess.run(["taskset", "-c", cpus, "sox", "-V1", "-n", "-r", str(RATE), "-c", "2", "-b", "16",
                        path, "synth", str(seconds), "pinknoise", "sine", str(55 * (i + 1)),
                        "gain", "-18"], check=True)
        paths.append(path)
    return paths


def session(stems, tracks, seconds, delays):
    strip = {"gain_db": 0.0, "pan": 0.0, "mute": False, "solo": False}
    eq = {"type": "eq", "hp_hz": 40.0, "low_hz": 100.0, "low_db": 0.0, "mid_hz": 1000.0,
          "mid_db": -2.0, "mid_q": 0.7, "high_hz": 8000.0, "high_db": 0.0, "lp_hz": 0.0,
          "bypass": False}
    compressor = {"type": "compressor", "threshold_db": -20.0, "ratio": 4.0, "attack_ms": 10.0,
                  "release_ms": 120.0, "knee_db": 6.0, "makeup_db": 0.0, "mix": 1.0,
                  "sidechain": [], "bypass": False}
    listed = []
    for i in range(tracks):
        track = {"id": "t%d" % i, "name": "t%d" % i, "role": "", "colour": "#888888",
                 "file": stems[i % STEMS], "offset": 0, "frames": seconds * RATE, "channels": 2,
                 "bus": "verb" if i % 3 == 0 else "mix", "inserts": [eq, compressor]}
        track.update(strip, pan=-0.9 + 1.8 * i / max(tracks, 1), gain_db=-30.0)
        listed.append(track)
    reverb = {"type": "reverb", "size": 0.7, "damping": 0.4, "predelay_ms": 15.0, "width": 1.0,
              "mix": 0.2, "bypass": False}
    buses = [dict(strip, id="verb", name="Reverb", colour="", inserts=[reverb]),
             dict(strip, id="mix", name="Mix", colour="", inserts=[])]
    delay = {"type": "delay", "time_ms": 60000.0, "feedback": 0.3, "mix": 0.2, "bypass": False}
    return {"name": "memory", "sample_rate": RATE, "tempo": 120.0, "tracks": listed, "buses": buses,
            "master": dict(strip, inserts=[delay] * delays), "tail_seconds": 0.0}


def status_kib(pid, field):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def mib(kib):
    return kib / 1024.0


class Studio:
    def __init__(self, sorvani, cpus, home):
        self.home = home
        env = {k: v for k, v in os.environ.items()
               if k not in ("OPENAI_API_KEY", "DEEPSEEK_API_KEY", "SORVANI_LOG", "LD_PRELOAD")
               and not k.startswith("MALLOC_")}
        env["SORVANI_HOME"] = home
        env["HOME"] = os.path.join(home, "profile")
        self.process = subprocess.Popen(
            ["taskset", "-c", cpus, sorvani, "studio", "--no-browser", "--port", "0"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        record = os.path.join(home, ".sorvani", "studio.json")
        log = os.path.join(home, ".sorvani", "studio.log")
        for _ in range(1200):
            if os.path.exists(record) and os.path.exists(log) and "to stop it." in open(log).read():
                break
            if self.process.poll() is not None:
                sys.exit("the studio ended at start")
            time.sleep(0.05)
        instance = json.load(open(record))
        self.port, self.token = instance["port"], instance["token"]

    def call(self, method, path, body=None, timeout=3600):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data,
                                         method=method)
        request.add_header("Authorization", "Bearer " + self.token)
        if data is not None:
            request.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(request, timeout=timeout) as reply:
                return reply.status, reply.read().decode()
        except urllib.error.HTTPError as refused:
            return refused.code, refused.read().decode()

    def anon(self):
        return status_kib(self.process.pid, "RssAnon:")

    def stop(self):
        try:
            self.call("POST", "/api/app/quit", timeout=30)
            self.process.wait(timeout=30)
        except Exception:
            self.process.kill()


class Peak(threading.Thread):
    """The most RssAnon while it runs."""

    def __init__(self, studio):
        super().__init__(daemon=True)
        self.studio = studio
        self.most = 0
        self.stopped = threading.Event()

    def run(self):
        while not self.stopped.is_set():
            self.most = max(self.most, self.studio.anon())
            time.sleep(0.2)

    def stop(self):
        self.stopped.set()
        self.join()
        self.most = max(self.most, self.studio.anon())
        return self.most


def session_phase(studio, args):
    status, body = studio.call("GET", "/api/app/session")
    if status != 200:
        print("session of %d tracks: the studio opened no project (%d %s)" % (args.tracks, status, body[:200]))
        log = open(os.path.join(studio.home, ".sorvani", "studio.log")).read()
        for line in log.splitlines():
            if "session.json" in line or ("tracks" in line and ("session" in line or "project" in line)):
                print("  log: " + line[:300])
        return
    idle = studio.anon()
    peak = Peak(studio)
    peak.start()
    began = time.time()
    status, body = studio.call("POST", "/api/app/render", {})
    if status != 200:
        sys.exit("render: %d %s" % (status, body[:200]))
    while True:
        time.sleep(0.2)
        status, body = studio.call("GET", "/api/app/render/status")
        if status == 200 and not json.loads(body)["rendering"]:
            break
    took = time.time() - began
    most = peak.stop()
    time.sleep(3)
    hwm = status_kib(studio.process.pid, "VmHWM:")
    print("session of %d tracks of %d s, %d delays on the master, rendered in %.0f s:"
          % (args.tracks, args.seconds, args.delays, took))
    print("  RssAnon idle %.0f MiB, most %.0f MiB, 3 s after %.0f MiB; VmHWM %.0f MiB"
          % (mib(idle), mib(most), mib(studio.anon()), mib(hwm)))


def set_phase(studio, args, track):
    def ok(reply, what):
        if reply[0] != 200:
            sys.exit("%s: %d %s" % (what, reply[0], reply[1][:300]))
        return json.loads(reply[1])

    ok(studio.call("POST", "/api/app/sets", {"name": "memory"}), "set")
    added = ok(studio.call("POST", "/api/app/set/tracks", {"path": track}), "track")
    track_id = added["tracks"][-1]["id"]
    ok(studio.call("PUT", "/api/app/set/tracks/" + track_id,
                   {"tempo": 120, "first_beat": 0,
                    "markers": [{"id": "intro", "kind": "intro", "group": "", "start_bar": 1, "end_bar": 0}]}),
       "markers")
    decks = ["d%d" % i for i in range(args.decks)]
    name = os.path.basename(track)
    source = "tempo 120\n" + "".join('deck %s = "%s"\n' % (d, name) for d in decks)
    source += "at bar 1 {" + " ".join("%s: start at %s.intro" % (d, d) for d in decks) + " }\n"
    ok(studio.call("PUT", "/api/app/set/source", {"source": source}), "source")
    before = studio.anon()
    after = []
    for _ in range(args.set_renders):
        ok(studio.call("POST", "/api/app/set/render", {"from_bar": 1, "to_bar": 17}), "set render")
        time.sleep(2)
        after.append(studio.anon())
    print("set of %d decks, %d renders of bars 1 to 17:" % (args.decks, args.set_renders))
    print("  RssAnon before %.0f MiB; after each: %s MiB"
          % (mib(before), ", ".join("%.0f" % mib(a) for a in after)))


def main():
    args = options()
    root = tempfile.mkdtemp(prefix="render-memory-")
    studio = None
    try:
        stems = make_stems(root, args.seconds, args.cpus)
        home = os.path.join(root, "home")
        project = os.path.join(home, "projects", "memory")
        os.makedirs(project)
        os.makedirs(os.path.join(home, ".sorvani"))
        with open(os.path.join(project, "session.json"), "w") as f:
            json.dump(session(stems, args.tracks, args.seconds, args.delays), f)
        with open(os.path.join(home, ".sorvani", "last_project"), "w") as f:
            f.write("memory")
        studio = Studio(args.sorvani, args.cpus, home)
        session_phase(studio, args)
        if args.set_renders > 0:
            set_phase(studio, args, stems[0])
    finally:
        if studio:
            studio.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
