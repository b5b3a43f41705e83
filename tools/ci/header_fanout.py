#!/usr/bin/env python3
"""Counts the translation units that read a header, and fails when the
count is over its ceiling.

records/session.h is the header nearly every subsystem's records build on:
each unit that reads it recompiles whenever the session gains a member.
Headers that only take or pass a session name it through
records/session_fwd.h, so the count stays with the files that read the
session's members. The count comes from ninja's deps log (the compiler's
own list of the headers each unit read), over the units of the default
build (the inputs of `all`): the benchmarks, built only by `make bench`,
are left out even when they were built in the same folder, so the count is
the same on every machine and every run.

Ceilings, "<header> <units>" a line, are in header_fanout.allow beside this
script; lower one as its count shrinks.

usage: header_fanout.py [--allow FILE] [--header PATH --max N] [--print] BUILD_DIR
With --print the counts are printed and the exit status is 0.
"""

import argparse
import os
import subprocess
import sys

# The allow-list has the compile budget's form: "<name> <number>" a line.
from compile_budget import read_ceilings


def ninja(build, *args):
    return subprocess.run(["ninja", "-C", build, *args], capture_output=True, text=True,
                          check=True).stdout


def default_units(build):
    """The object files the default target is built from, however deep."""
    return {line.strip() for line in ninja(build, "-t", "inputs", "all").splitlines()
            if line.strip().endswith(".o")}


def units_reading(build, headers):
    """{header: set of object files whose recorded dependencies name it}, over
    the units of the default build."""
    live = default_units(build)
    found = {header: set() for header in headers}
    current = None
    for line in ninja(build, "-t", "deps").splitlines():
        if line and not line[0].isspace():
            current = line.split(":")[0]
            continue
        path = line.strip()
        if current not in live:
            continue
        for header in headers:
            if path.endswith("/" + header):
                found[header].add(current)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build_dir")
    parser.add_argument("--allow", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                          "header_fanout.allow"))
    parser.add_argument("--header")
    parser.add_argument("--max", type=int)
    parser.add_argument("--print", action="store_true")
    args = parser.parse_args()
    if not os.path.exists(os.path.join(args.build_dir, ".ninja_deps")):
        print("header fan-out: no %s/.ninja_deps (not a finished ninja build?)" % args.build_dir)
        return 1
    ceilings = ({args.header: args.max} if args.header else
                {header: int(count) for header, count in read_ceilings(args.allow).items()})
    counts = {header: len(units) for header, units in units_reading(args.build_dir, ceilings).items()}
    over = False
    for header, count in sorted(counts.items()):
        ceiling = ceilings[header]
        if args.print or ceiling is None:
            print("units that read %s: %d" % (header, count))
        elif count > ceiling:
            over = True
            print("%s is read by %d translation units, over its ceiling of %d: name the "
                  "session through records/session_fwd.h in headers that only pass it "
                  "(tools/ci/header_fanout.py says why)" % (header, count, ceiling))
    return 1 if over and not args.print else 0


if __name__ == "__main__":
    sys.exit(main())
