#!/usr/bin/python3
"""heavy_burst: the studio's resident memory and its cheap routes' answers
through bursts of heavy work, once per allocator.

  tools/bench/heavy_burst.py --sorvani build/sorvani --cpus 2-9
      [--client-cpus 10-14] [--allocators glibc,glibc:64,jemalloc,mimalloc]
      [--matches 45] [--checks 1000] [--check-kib 900]

For each allocator a fresh `sorvani studio` starts on a home of its own
(pinned to --cpus with taskset; the clients here keep to --client-cpus)
with a project of 24 stereo tracks of 40 s (made by sox) and a 10 s
example. Then:

  idle       resident memory once the project is open
  matches    --matches POST /api/app/match one after the other, resident
             memory after the last
  checks     --checks clients at once, each POSTing a --check-kib KiB keltra
             program to /api/check (asked again 200 ms after a 503 until it
             is answered), while one more client asks GET /api/app/info
             over and over: that route's 50th and 99th percentile wait,
             the checks answered per second of the burst and per second of
             the studio's own CPU time (the figure that holds on a machine
             others share), the 503s, and the resident memory at the
             burst's end and 15 s later

"glibc" is the studio as built (its bounded arena count, large blocks
mapped on their own, free pages handed back after heavy work); "glibc:N"
is the same with MALLOC_ARENA_MAX=N (glibc's own default is 8 per
processor), "glibc:N:BYTES" also with MALLOC_MMAP_THRESHOLD_=BYTES,
"glibc:N:BYTES:TRIM" also with MALLOC_TRIM_THRESHOLD_=TRIM; "jemalloc" and "mimalloc" are
preloaded (Debian's libjemalloc2 and libmimalloc2.0, which scripts/setup
does not install: apt-get install libjemalloc2 libmimalloc2.0), replacing
malloc; "jemalloc:CONF" also with MALLOC_CONF=CONF (background_thread:true
has jemalloc give pages back on a thread of its own while the studio idles).
Run it against an older build's `sorvani` for the figures before a change.
"""

import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PRELOADS = {
    "jemalloc": "/usr/lib/x86_64-linux-gnu/libjemalloc.so.2",
    "mimalloc": "/usr/lib/x86_64-linux-gnu/libmimalloc.so.2",
}

TRACKS = 24
STEMS = 6
STEM_SECONDS = 40
RATE = 48000


def options():
    p = argparse.ArgumentParser()
    p.add_argument("--sorvani", required=True)
    p.add_argument("--cpus", required=True, help="CPU list for the studio, as taskset takes it")
    p.add_argument("--client-cpus", help="CPU list for the clients")
    p.add_argument("--allocators", default="glibc,glibc:%d,jemalloc,mimalloc" % (8 * os.cpu_count()))
    p.add_argument("--matches", type=int, default=45)
    p.add_argument("--checks", type=int, default=1000)
    p.add_argument("--check-kib", type=int, default=900)
    return p.parse_args()


def cpu_count(cpus):
    n = 0
    for part in cpus.split(","):
        a, _, b = part.partition("-")
        n += int(b or a) - int(a) + 1
    return n


def make_audio(folder):
    for i in range(STEMS):
        subprocess.run(["sox", "-V1", "-n", "-r", str(RATE), "-c", "2", "-b", "24",
                        os.path.join(folder, "stem-%d.wav" % i), "synth", str(STEM_SECONDS),
                        "pinknoise", "sine", str(55 * (i + 1)), "tremolo", str(2 + i), "60",
                        "gain", "-12"], check=True)
    subprocess.run(["sox", "-V1", "-n", "-r", str(RATE), "-c", "2", "-b", "24",
                    os.path.join(folder, "example.wav"), "synth", "10", "pinknoise",
                    "sine", "220", "tremolo", "4", "40", "gain", "-9"], check=True)


def session(folder):
    strip = {"gain_db": 0.0, "pan": 0.0, "mute": False, "solo": False}
    eq = {"type": "eq", "hp_hz": 40.0, "low_hz": 100.0, "low_db": 0.0, "mid_hz": 1000.0,
          "mid_db": -2.0, "mid_q": 0.7, "high_hz": 8000.0, "high_db": 0.0, "lp_hz": 0.0,
          "bypass": False}
    compressor = {"type": "compressor", "threshold_db": -20.0, "ratio": 4.0, "attack_ms": 10.0,
                  "release_ms": 120.0, "knee_db": 6.0, "makeup_db": 0.0, "mix": 1.0,
                  "sidechain": [], "bypass": False}
    saturate = {"type": "saturate", "drive_db": 6.0, "output_db": 0.0, "mix": 1.0, "bypass": False}
    tracks = []
    for i in range(TRACKS):
        track = {"id": "t%d" % i, "name": "t%d" % i, "role": "", "colour": "#888888",
                 "file": os.path.join(folder, "stem-%d.wav" % (i % STEMS)), "offset": 0,
                 "frames": STEM_SECONDS * RATE, "channels": 2,
                 "bus": "verb" if i % 3 == 0 else "mix", "inserts": [eq, compressor, saturate]}
        track.update(strip, pan=-0.9 + 1.8 * i / TRACKS)
        tracks.append(track)
    reverb = {"type": "reverb", "size": 0.7, "damping": 0.4, "predelay_ms": 15.0, "width": 1.0,
              "mix": 0.2, "bypass": False}
    limiter = {"type": "limiter", "ceiling_db": -1.0, "release_ms": 80.0, "lookahead_ms": 5.0,
               "input_db": 0.0, "bypass": False}
    buses = [dict(strip, id="verb", name="Reverb", colour="", inserts=[reverb]),
             dict(strip, id="mix", name="Mix", colour="", inserts=[])]
    return {"name": "bench", "sample_rate": RATE, "tempo": 124.0, "tracks": tracks,
            "buses": buses, "master": dict(strip, inserts=[limiter]), "tail_seconds": 0.0}


def keltra_program(kib):
    text = "floor 0.02\n"
    i = 0
    while len(text) < kib * 1024:
        n = str(i)
        text += ("construct c" + n + " from track(t" + n + ") bars 1 to 8 {\n"
                 "  stage cut := filter(low, cutoff: 1800#10, q: 0.9)\n"
                 "  stage echo := delay(beats: 0.75, feedback: 0.4#0.01)\n"
                 "  set cut.cutoff 1200#10 at bar 2.5\n"
                 "  target { crest >= 6#1 }\n}\n")
        i += 1
    return json.dumps({"language": "keltra", "source": text}).encode()


class Studio:
    def __init__(self, sorvani, cpus, allocator, audio):
        self.home = tempfile.mkdtemp(prefix="heavy-burst-")
        project = os.path.join(self.home, "projects", "bench")
        os.makedirs(project)
        os.makedirs(os.path.join(self.home, ".sorvani"))
        with open(os.path.join(project, "session.json"), "w") as f:
            json.dump(session(audio), f)
        with open(os.path.join(self.home, ".sorvani", "last_project"), "w") as f:
            f.write("bench")
        env = {k: v for k, v in os.environ.items()
               if k not in ("OPENAI_API_KEY", "DEEPSEEK_API_KEY", "SORVANI_LOG", "LD_PRELOAD")
               and not k.startswith("MALLOC_")}
        env["SORVANI_HOME"] = self.home
        env["HOME"] = os.path.join(self.home, "profile")
        preload, _, conf = allocator.partition(":")
        if preload in PRELOADS:
            env["LD_PRELOAD"] = PRELOADS[preload]
        if preload == "jemalloc" and conf:
            env["MALLOC_CONF"] = conf
        if allocator.startswith("glibc:"):
            parts = allocator.split(":")
            env["MALLOC_ARENA_MAX"] = parts[1]
            if len(parts) > 2:
                env["MALLOC_MMAP_THRESHOLD_"] = parts[2]
            if len(parts) > 3:
                env["MALLOC_TRIM_THRESHOLD_"] = parts[3]
        self.process = subprocess.Popen(
            ["taskset", "-c", cpus, sorvani, "studio", "--no-browser", "--port", "0"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        record = os.path.join(self.home, ".sorvani", "studio.json")
        log = os.path.join(self.home, ".sorvani", "studio.log")
        for _ in range(600):
            if os.path.exists(record) and "to stop it." in open(log).read():
                break
            time.sleep(0.05)
        instance = json.load(open(record))
        self.port, self.token = instance["port"], instance["token"]

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.process.pid) as f:
            fields = f.read().rpartition(")")[2].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def rss_mib(self):
        pid = self.process.pid
        # taskset execs the studio in its own process.
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
        return 0.0

    def request(self, method, target, body=b"", content_type=b"application/json", sock=None):
        own = sock is None
        if own:
            sock = socket.create_connection(("127.0.0.1", self.port))
        head = (b"%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer %s\r\n"
                b"Content-Type: %s\r\nContent-Length: %d\r\n%s\r\n") % (
            method.encode(), target.encode(), self.token.encode(), content_type, len(body),
            b"Connection: close\r\n" if own else b"")
        sock.sendall(head + body)
        status, reply = read_reply(sock)
        if own:
            sock.close()
        return status, reply

    def stop(self):
        try:
            self.request("POST", "/api/app/quit")
            self.process.wait(timeout=30)
        except Exception:
            self.process.kill()
        shutil.rmtree(self.home, ignore_errors=True)


def read_reply(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = sock.recv(65536)
        if not piece:
            return 0, b""
        data += piece
    head, _, rest = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1])
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(rest) < length:
        piece = sock.recv(65536)
        if not piece:
            break
        rest += piece
    return status, rest[:length]


def run_matches(studio, count, audio):
    with open(os.path.join(audio, "example.wav"), "rb") as f:
        status, body = studio.request("POST", "/api/app/examples?name=example.wav", f.read(),
                                      b"audio/wav")
    if status != 200:
        sys.exit("upload: %d %s" % (status, body[:200]))
    body = json.dumps({"example": "example", "target": "bus:mix", "from": 5, "to": 35,
                       "start": 0, "end": 10}).encode()
    for i in range(count):
        status, reply = studio.request("POST", "/api/app/match", body)
        if status != 200:
            sys.exit("match %d: %d %s" % (i, status, reply[:200]))


def run_checks(studio, clients, program):
    waits = []
    refused = [0]
    answered = [0]
    lock = threading.Lock()
    done = threading.Event()

    def poll():
        sock = socket.create_connection(("127.0.0.1", studio.port))
        while not done.is_set():
            t = time.perf_counter()
            status, _ = studio.request("GET", "/api/app/info", sock=sock)
            waits.append(time.perf_counter() - t)
            if status != 200:
                sys.exit("info: %d" % status)
            time.sleep(0.005)
        sock.close()

    def check():
        while True:
            status, _ = studio.request("POST", "/api/check", program)
            with lock:
                if status == 200:
                    answered[0] += 1
                    return
                refused[0] += 1
            if status != 503:
                sys.exit("check: %d" % status)
            time.sleep(0.2)

    poller = threading.Thread(target=poll)
    poller.start()
    cpu_before = studio.cpu_seconds()
    started = time.perf_counter()
    threads = [threading.Thread(target=check) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    took = time.perf_counter() - started
    cpu = studio.cpu_seconds() - cpu_before
    done.set()
    poller.join()
    waits.sort()
    return {"p50_ms": 1000 * waits[len(waits) // 2], "p99_ms": 1000 * waits[int(len(waits) * 0.99)],
            "infos": len(waits), "checks_per_s": answered[0] / took,
            "checks_per_cpu_s": answered[0] / cpu, "refused": refused[0],
            "seconds": took}


def main():
    opt = options()
    if opt.client_cpus:
        os.sched_setaffinity(0, {c for part in opt.client_cpus.split(",")
                                 for c in range(int(part.partition("-")[0]),
                                                int(part.partition("-")[2] or part.partition("-")[0]) + 1)})
    threading.stack_size(256 * 1024)
    audio = tempfile.mkdtemp(prefix="heavy-burst-audio-")
    make_audio(audio)
    program = keltra_program(opt.check_kib)
    print("studio on CPUs %s (%d), %d matches, %d checks of %d KiB at once" % (
        opt.cpus, cpu_count(opt.cpus), opt.matches, opt.checks, opt.check_kib))
    print("%-13s %8s %9s %9s %9s %8s %8s %9s %9s %8s" % (
        "allocator", "idle MiB", "matches", "checks", "+15 s", "p50 ms", "p99 ms", "checks/s",
        "per CPU s", "refused"))
    try:
        for allocator in opt.allocators.split(","):
            preload = allocator.partition(":")[0]
            if preload in PRELOADS and not os.path.exists(PRELOADS[preload]):
                print("%-13s skipped: %s is not installed" % (allocator, PRELOADS[preload]))
                continue
            studio = Studio(opt.sorvani, opt.cpus, allocator, audio)
            try:
                time.sleep(2)
                idle = studio.rss_mib()
                run_matches(studio, opt.matches, audio)
                after_matches = studio.rss_mib()
                burst = run_checks(studio, opt.checks, program)
                after_checks = studio.rss_mib()
                time.sleep(15)
                settled = studio.rss_mib()
                print("%-13s %8.0f %9.0f %9.0f %9.0f %8.1f %8.1f %9.1f %9.2f %8d" % (
                    allocator, idle, after_matches, after_checks, settled, burst["p50_ms"],
                    burst["p99_ms"], burst["checks_per_s"], burst["checks_per_cpu_s"],
                    burst["refused"]), flush=True)
            finally:
                studio.stop()
    finally:
        shutil.rmtree(audio, ignore_errors=True)


if __name__ == "__main__":
    main()
