#!/usr/bin/env python3
"""Fails when one translation unit of the last build took longer to compile
than the budget.

The budget: a clean build of everything (studio, ruvo, tests, benchmarks)
cost 2,856 CPU-s when this check was written, and `make test` from a clean
clone on 2 cores must stay under 20 minutes as the code grows, so no single
file may take more than 12 s to compile (wall time of its compile step, as
ninja logged it; on a machine not otherwise busy that is its CPU time). A
file over that is split, or its heavy includes are moved behind a smaller
header, before it lands.

Only the last ninja run that compiled anything is judged: a compile served
from the compiler cache takes a fraction of a second, so the check bites on
cold builds. A build made while the machine was busy with other work can go
over; rebuild the named file alone to see its own time.

Units known to take longer today are listed in the allow-list file, one a
line as "<unit as the report names it> <seconds>": such a unit fails only
over its own ceiling. Shrink a ceiling, or remove the line, as the unit is
made smaller.

With --warn-only the findings are printed and the exit status is 0: `make
test` runs it so until the units listed below have been measured on an
idle machine (COMPILE_BUDGET=strict makes it fail).

usage: compile_budget.py [--budget SECONDS] [--allow FILE] [--warn-only] [BUILD_DIR]
The budget can also be given as SORVANI_COMPILE_BUDGET (seconds).
"""

import argparse
import os
import sys

DEFAULT_BUDGET_S = 12.0


def last_run(log_path):
    """(milliseconds, output) of each step of the log's last run. A run's
    times count from its own start and its steps are logged as they end,
    so a new run begins where the end times go back."""
    runs, current, previous_end = [], [], -1
    with open(log_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 4:
                continue
            start, end, output = int(fields[0]), int(fields[1]), fields[3]
            if end < previous_end and current:
                runs.append(current)
                current = []
            current.append((end - start, output))
            previous_end = end
    if current:
        runs.append(current)
    compiled = [run for run in runs if any(output.endswith(".o") for _, output in run)]
    return compiled[-1] if compiled else []


def source_of(output):
    """The source file an object names: ".../foo.dir/bar/baz.cpp.o" gives
    "bar/baz.cpp", with its component folder in front."""
    component = output.split("/CMakeFiles/")[0].replace("components/", "", 1)
    name = output.split(".dir/", 1)[-1]
    return component + ": " + name[:-2] if name.endswith(".o") else output


def read_ceilings(path):
    """{unit: seconds} from the allow-list file ('#' starts a comment)."""
    ceilings = {}
    if path and os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.split("#")[0].strip()
                if line:
                    unit, seconds = line.rsplit(None, 1)
                    ceilings[unit] = float(seconds)
    return ceilings


def check(log_path, budget_s, ceilings=None):
    ceilings = ceilings or {}
    steps = [(ms, output) for ms, output in last_run(log_path) if output.endswith(".o")]
    over = sorted(((ms, output) for ms, output in steps
                   if ms > ceilings.get(source_of(output), budget_s) * 1000), reverse=True)
    for ms, output in over:
        unit = source_of(output)
        print("%s: %.1f s to compile, over the budget of %.0f s" % (unit, ms / 1000, ceilings.get(unit, budget_s)))
    if over:
        print("compile budget: %d of %d files over %.0f s (tools/ci/compile_budget.py says why)"
              % (len(over), len(steps), budget_s))
    return 1 if over else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build_dir", nargs="?", default="build")
    parser.add_argument("--budget", type=float,
                        default=float(os.environ.get("SORVANI_COMPILE_BUDGET", DEFAULT_BUDGET_S)))
    parser.add_argument("--allow", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                          "compile_budget.allow"))
    parser.add_argument("--warn-only", action="store_true")
    args = parser.parse_args()
    log_path = os.path.join(args.build_dir, ".ninja_log")
    if not os.path.exists(log_path):
        print("compile budget: no %s (not a ninja build?)" % log_path)
        return 1
    status = check(log_path, args.budget, read_ceilings(args.allow))
    return 0 if args.warn_only else status


if __name__ == "__main__":
    sys.exit(main())
