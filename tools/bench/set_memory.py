#!/usr/bin/env python3
"""The studio's memory while a set of long tracks is read, played and rendered.

Starts the real studio (build/sorvani, on loopback, in a home of its own),
reads N tracks of S seconds each into a new set through the track route,
plays the set as the browser does (chunks of 16 bars across the whole set)
and renders all of it, while the studio's /proc/<pid>/status is sampled
five times a second. Prints, per phase, the most anonymous resident memory
(RssAnon: the studio's own) and the most file-backed resident memory
(RssFile: the mapped track caches, which the system takes back under
pressure). Aim: RssAnon under 300 MB for eight one-hour tracks.

The studio and the track generation run on the CPU list given (never on
every core of the machine). Needs about 1.3 GB of free disk per hour-long
track at 44.1 kHz for the set's cache, and as much again for the bounce.

usage: tools/bench/set_memory.py <build folder> [--cpus 2-5] [--tracks 8]
                                 [--seconds 3600] [--rate 44100]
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
import urllib.request


def status_mb(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return 0.0


class Sampler(threading.Thread):
    """The most RssAnon and RssFile of the studio per phase."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.phase = "start"
        self.most = {}
        self.order = []
        self.stopped = threading.Event()

    def enter(self, phase):
        self.sample()
        self.phase = phase

    def sample(self):
        anon = status_mb(self.pid, "RssAnon:")
        file = status_mb(self.pid, "RssFile:")
        if self.phase not in self.most:
            self.most[self.phase] = [0.0, 0.0]
            self.order.append(self.phase)
        held = self.most[self.phase]
        held[0] = max(held[0], anon)
        held[1] = max(held[1], file)

    def run(self):
        while not self.stopped.wait(0.2):
            self.sample()


class Studio:
    def __init__(self, program, root, cpus):
        self.home = os.path.join(root, "home")
        os.makedirs(self.home)
        env = dict(os.environ, HOME=root, SORVANI_HOME=self.home)
        self.proc = subprocess.Popen(
            ["taskset", "-c", cpus, program, "studio", "--no-browser", "--home", self.home, "--port", "0"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        record = os.path.join(self.home, ".sorvani", "studio.json")
        for _ in range(600):
            if self.proc.poll() is not None:
                sys.exit("the studio ended at start: " + self.proc.stderr.read().decode(errors="replace"))
            try:
                with open(record) as f:
                    r = json.load(f)
                if r.get("pid") == self.proc.pid:
                    self.port, self.token = r["port"], r["token"]
                    break
            except (OSError, ValueError):
                pass
            time.sleep(0.1)
        else:
            sys.exit("the studio wrote no instance record")
        for _ in range(300):
            try:
                self.call("GET", "/api/app/info")
                return
            except OSError:
                time.sleep(0.1)
        sys.exit("the studio does not answer")

    def call(self, method, path, body=None, timeout=60):
        data = None if body is None else (body if isinstance(body, str) else json.dumps(body)).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method)
        request.add_header("Authorization", "Bearer " + self.token)
        if data is not None:
            request.add_header("Content-Type", "application/json")
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            return reply.read()

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def make_tracks(folder, count, seconds, rate, cpus):
    """Tone pairs, one pitch per track, FLAC: small files, long audio."""
    paths, running = [], []
    for i in range(count):
        path = os.path.join(folder, f"t{i + 1}.flac")
        paths.append(path)
        running.append(subprocess.Popen(
            ["taskset", "-c", cpus, "sox", "-n", "-r", str(rate), "-c", "2", "-b", "16", path,
             "synth", str(seconds), "sine", str(110 * (i + 2)), "sine", str(165 * (i + 2)), "gain", "-12"]))
    for proc in running:
        if proc.wait() != 0:
            sys.exit("sox could not make a track")
    return paths


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("--cpus", default="2-5")
    parser.add_argument("--tracks", type=int, default=8)
    parser.add_argument("--seconds", type=int, default=3600)
    parser.add_argument("--rate", type=int, default=44100)
    args = parser.parse_args()
    program = os.path.join(args.build, "sorvani")
    if not os.access(program, os.X_OK):
        sys.exit(f"no studio at {program}: build it first")

    root = tempfile.mkdtemp(prefix="set-memory-")
    studio = None
    try:
        began = time.time()
        paths = make_tracks(root, args.tracks, args.seconds, args.rate, args.cpus)
        print(f"{args.tracks} tracks of {args.seconds} s at {args.rate} Hz made in {time.time() - began:.0f} s")
        studio = Studio(program, root, args.cpus)
        sampler = Sampler(studio.proc.pid)
        sampler.start()
        time.sleep(1)
        sampler.enter("read tracks")
        studio.call("POST", "/api/app/sets", {"name": "memory"})
        ids = []
        for path in paths:
            state = json.loads(studio.call("POST", "/api/app/set/tracks", {"path": path}, timeout=3600))
            track_id = state["tracks"][-1]["id"]
            ids.append(track_id)
            studio.call("PUT", f"/api/app/set/tracks/{track_id}",
                        {"tempo": 120, "first_beat": 0,
                         "markers": [{"id": "intro", "kind": "intro", "group": "", "start_bar": 1, "end_bar": 0}]})
        decks = [chr(ord("a") + i) for i in range(len(ids))]
        source = "tempo 120\n" + "".join(f'deck {d} = "{os.path.basename(p)}"\n' for d, p in zip(decks, paths))
        source += "at bar 1 {" + " ".join(f"{d}: start at {d}.intro" for d in decks) + " }\n"
        studio.call("PUT", "/api/app/set/source", {"source": source})

        bars = args.seconds // 2  # 120 BPM: a bar is 2 s
        sampler.enter("play (chunks of 16 bars)")
        began = time.time()
        for k in range(10):
            first = 1 + k * max(bars - 17, 1) // 9
            studio.call("POST", "/api/app/set/chunk", [first, first + 16], timeout=600)
        played = time.time() - began
        sampler.enter("render the whole set")
        began = time.time()
        summary = json.loads(studio.call("POST", "/api/app/set/render", {}, timeout=7200))
        rendered = time.time() - began
        sampler.enter("after")
        time.sleep(1)
        sampler.stopped.set()
        sampler.join()
        sampler.sample()

        print(f"10 chunks in {played:.1f} s; the render of {summary['seconds']:.0f} s of set in {rendered:.1f} s "
              f"({summary['seconds'] / rendered:.1f}x real time on CPUs {args.cpus})")
        print(f"{'phase':<28} {'RssAnon MB':>11} {'RssFile MB':>11}")
        for phase in sampler.order:
            anon, file = sampler.most[phase]
            print(f"{phase:<28} {anon:>11.1f} {file:>11.1f}")
        print(f"most RssAnon: {max(v[0] for v in sampler.most.values()):.1f} MB (aim: under 300)")
    finally:
        if studio:
            studio.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
