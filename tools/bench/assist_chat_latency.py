#!/usr/bin/python3
"""Streams 10,000 text pieces from the fake provider through a running
studio's /api/assist/chat and prints the latency each piece gained between
the fake writing it and the client reading it (p50, p99, max), and how many
pieces arrived as events of their own (all of them: nothing is batched).
Both clocks are the system's CLOCK_MONOTONIC.

usage: tools/bench/assist_chat_latency.py --cpus LIST [build folder] [pieces] [pace ms]
       (everything, the studio and the fake included, runs on the CPUs of
       LIST; defaults: build, 10000, 1: the fake waits that long after each
       piece, a model ten times faster than the fast ones; 0 sends them as
       fast as it can, which measures the stream's throughput and queueing)
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time



def pinned_arguments(argv):
    """The arguments without --cpus LIST, once this process (and so every
    child it starts) runs on those CPUs."""
    rest, cpus = [], None
    i = 0
    while i < len(argv):
        if argv[i] == "--cpus" and i + 1 < len(argv):
            cpus = argv[i + 1]
            i += 2
            continue
        if argv[i].startswith("--cpus="):
            cpus = argv[i][len("--cpus="):]
        else:
            rest.append(argv[i])
        i += 1
    chosen = set()
    try:
        for part in (cpus or "").split(","):
            first, _, last = part.partition("-")
            chosen.update(range(int(first), int(last or first) + 1))
        os.sched_setaffinity(0, chosen)
    except (ValueError, OSError):
        sys.exit("give the CPUs to run on: --cpus LIST (for example --cpus 2-5)")
    return rest


root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
args = pinned_arguments(sys.argv[1:])
build = args[0] if len(args) > 0 else os.path.join(root, "build")
pieces = int(args[1]) if len(args) > 1 else 10000
pace = args[2] if len(args) > 2 else "1"
work = tempfile.mkdtemp(prefix="assist-latency-")
stamps = os.path.join(work, "stamps.txt")
processes = []


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


try:
    fake = subprocess.Popen(["/usr/bin/python3", os.path.join(root, "tools/fake_provider/fake_provider.py"),
                             "--port", "0", "--deltas", str(pieces), "--timestamps", stamps,
                             "--pace-ms", pace],
                            stdout=subprocess.PIPE)
    processes.append(fake)
    fake_port = int(fake.stdout.readline())
    home = os.path.join(work, "home")
    os.makedirs(home)
    env = dict(os.environ, DEEPSEEK_API_KEY="ds-bench", OPENAI_API_KEY="",
               SORVANI_DEEPSEEK_BASE_URL="http://127.0.0.1:%d" % fake_port)
    port = free_port()
    studio = subprocess.Popen([os.path.join(build, "sorvani"), "studio", "--home", home, "--port", str(port),
                               "--no-browser"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    processes.append(studio)
    record = os.path.join(home, ".sorvani", "studio.json")
    for _ in range(300):
        if os.path.exists(record):
            break
        time.sleep(0.05)
    time.sleep(0.3)
    instance = json.load(open(record))
    body = json.dumps({"provider": "deepseek", "model": "deepseek-chat", "tools": False,
                       "messages": [{"role": "user", "content": "go"}]}).encode()
    conn = socket.create_connection(("127.0.0.1", instance["port"]))
    conn.sendall(b"POST /api/assist/chat HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                 instance["token"].encode() + b"\r\nContent-Type: application/json\r\nContent-Length: " +
                 str(len(body)).encode() + b"\r\n\r\n" + body)
    arrived = {}
    events = 0
    buffer = b""
    done = False
    while not done:
        data = conn.recv(1 << 16)
        now = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        if not data:
            break
        lines = (buffer + data).split(b"\n")
        buffer = lines.pop()  # an unfinished line waits for the next read
        for line in lines:
            if not line.startswith(b'data: {"type":"'):
                continue
            event = json.loads(line[6:])
            if event["type"] == "text":
                events += 1
                arrived[int(event["text"][1:].strip())] = now
            elif event["type"] in ("done", "error"):
                done = True
    written = {}
    for line in open(stamps):
        index, ns = line.split()
        written[int(index)] = int(ns)
    latencies = sorted((arrived[i] - written[i]) / 1e6 for i in written if i in arrived)
    if not latencies:
        sys.exit("no pieces arrived")

    def pick(q):
        return latencies[min(len(latencies) - 1, int(q * len(latencies)))]
    seconds = (max(arrived.values()) - min(written.values())) / 1e9
    print("pieces %d (pace %s ms), text events %d, received %d, %.0f pieces/s" %
          (pieces, pace, events, len(latencies), len(latencies) / seconds))
    print("added latency ms: p50 %.3f  p99 %.3f  max %.3f" % (pick(0.5), pick(0.99), latencies[-1]))
finally:
    for p in processes:
        p.terminate()
        p.wait()
    shutil.rmtree(work, ignore_errors=True)
