#!/usr/bin/env python3
"""Runs the build's CTest tests and says what each costs in CPU seconds.

CPU seconds (user + system of a test and the processes it waits for) hold
still on a busy machine where wall time does not, so they are the figure to
compare before and after a change to the test phase.

  tools/ci/test_cpu.py BUILD [-j 2] [-R regex] [-E regex] [--starts] [--top 25] [--json file]

Prints the CPU seconds per test program (a GoogleTest program's groups
summed; a script test by its own name), the ten dearest tests, and the whole
run's CPU seconds and wall time. --starts also prints each GoogleTest
program's start cost: the CPU of running it with a filter that matches no
case (the best of three), times how often the run started it.
Tests are started dearest first (by COST), as CTest does. --split runs
every GoogleTest case and every end-to-end script as a process of its own
instead of the groups CTest has, to see what the grouping saves.
"""

import argparse
import collections
import json
import os
import re
import subprocess
import sys
import threading
import time


def load_tests(build, regex, exclude):
    cmd = ["ctest", "--test-dir", build, "--show-only=json-v1"]
    if regex:
        cmd += ["-R", regex]
    if exclude:
        cmd += ["-E", exclude]
    data = json.loads(subprocess.run(cmd, check=True, capture_output=True, text=True).stdout)
    tests = []
    for t in data["tests"]:
        props = {p["name"]: p["value"] for p in t.get("properties", [])}
        if props.get("DISABLED") or "command" not in t:
            continue
        env = dict(os.environ)
        for item in props.get("ENVIRONMENT", []):
            k, _, v = item.partition("=")
            env[k] = v
        tests.append({
            "name": t["name"],
            "command": t["command"],
            "cwd": props.get("WORKING_DIRECTORY", build),
            "env": env,
            "cost": float(props.get("COST", 0)),
            "timeout": float(props.get("TIMEOUT", 300)),
        })
    return tests


def split(test):
    """The group's cases (or scripts) as tests of their own."""
    cmd = test["command"]
    filters = [a for a in cmd if a.startswith("--gtest_filter=")]
    if filters and ":" in filters[0]:
        cases = filters[0][len("--gtest_filter="):].split(":")
        return [dict(test, name=c, cost=0, command=[a if a != filters[0] else "--gtest_filter=" + c for a in cmd])
                for c in cases]
    if "--" in cmd and any(a.endswith("run_e2e.mjs") for a in cmd):
        at = cmd.index("--")
        options = cmd[2:at]
        artifacts = options.index("--artifacts") + 1
        out = []
        for script in cmd[at + 1:]:
            name = os.path.splitext(os.path.basename(script))[0]
            own = list(options)
            own[artifacts] = os.path.join(options[artifacts], name)
            out.append(dict(test, name="web.e2e." + name, cost=0, command=[cmd[0], script] + own))
        return out
    return [test]


def cpu_of(command, cwd, env, timeout):
    """Runs command; returns (cpu seconds, wall seconds, exit status)."""
    start = time.monotonic()
    try:
        proc = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
    except OSError:
        return 0.0, 0.0, 127
    timer = threading.Timer(timeout, proc.kill)
    timer.start()
    _, status, usage = os.wait4(proc.pid, 0)
    timer.cancel()
    proc.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_utime + usage.ru_stime, time.monotonic() - start, proc.returncode


def program_of(test):
    """A GoogleTest program's groups count as the program; others by name."""
    return os.path.basename(test["command"][0]) if is_gtest(test) else test["name"]


def is_gtest(test):
    return any(a.startswith("--gtest_filter=") for a in test["command"])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("-j", type=int, default=2)
    ap.add_argument("-R", dest="regex")
    ap.add_argument("-E", dest="exclude")
    ap.add_argument("--starts", action="store_true")
    ap.add_argument("--split", action="store_true")
    ap.add_argument("--top", type=int, default=25)
    ap.add_argument("--json", help="also write every test's figures here")
    a = ap.parse_args()

    tests = load_tests(a.build, a.regex, a.exclude)
    if a.split:
        tests = [one for t in tests for one in split(t)]
    tests = sorted(tests, key=lambda t: -t["cost"])
    queue = collections.deque(tests)
    lock = threading.Lock()
    results = []

    def worker():
        while True:
            with lock:
                if not queue:
                    return
                t = queue.popleft()
            cpu, wall, code = cpu_of(t["command"], t["cwd"], t["env"], t["timeout"])
            with lock:
                results.append((t, cpu, wall, code))

    began = time.monotonic()
    threads = [threading.Thread(target=worker) for _ in range(a.j)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    wall = time.monotonic() - began

    per_program = collections.defaultdict(lambda: [0.0, 0, None])
    for t, cpu, _, _ in results:
        p = per_program[program_of(t)]
        p[0] += cpu
        p[1] += 1
        if is_gtest(t):
            p[2] = t
    total = sum(r[1] for r in results)
    starts = {}
    if a.starts:
        for name, (_, _, sample) in per_program.items():
            if sample:
                none = [sample["command"][0], "--gtest_filter=NoSuchSuite.NoSuchCase"]
                starts[name] = min(cpu_of(none, sample["cwd"], sample["env"], 60)[0] for _ in range(3))
    starts_total = sum(starts[n] * per_program[n][1] for n in starts)
    print(f"{'program':48} {'tests':>6} {'CPU-s':>8}" + (f" {'start':>7} {'starts':>7}" if a.starts else ""))
    for name, (cpu, count, _) in sorted(per_program.items(), key=lambda kv: -kv[1][0])[: a.top]:
        line = f"{name:48} {count:6d} {cpu:8.1f}"
        if name in starts:
            line += f" {starts[name]:7.3f} {starts[name] * count:7.1f}"
        print(line)
    print("dearest tests:")
    for t, cpu, w, code in sorted(results, key=lambda r: -r[1])[:10]:
        print(f"  {t['name'][:70]:70} {cpu:6.1f} CPU-s {w:6.1f} s" + ("" if code in (0, 77) else f" (exit {code})"))
    failed = [t["name"] for t, _, _, code in results if code not in (0, 77)]
    print(f"{len(results)} tests, {total:.1f} CPU-s, {wall:.1f} s wall at -j{a.j}"
          + (f", program starts {starts_total:.1f} CPU-s" if a.starts else ""))
    if failed:
        print("failed: " + " ".join(failed[:20]))
    if a.json:
        with open(a.json, "w") as f:
            json.dump([{"name": t["name"], "program": program_of(t), "cpu": cpu, "wall": w, "exit": code}
                       for t, cpu, w, code in results], f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
