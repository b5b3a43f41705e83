#!/usr/bin/env python3
"""Counts the translation units that reach each project header, and fails
when a count is over the header's ceiling.

A header included everywhere costs every unit that reaches it its compile
time, and each of those units compiles again whenever the header changes.
The count is worked out from the sources alone (no build needed): each
source file of the default build (src/, ruvo/, micro-kernel/, tests/,
tools/; the benchmarks and the fuzz programs are built on their own) is a
unit, and a unit reaches every project header its includes lead to, however
deep (a test's includes are looked for in tests/ as well, the include folder
its program adds, so tests/support and what it includes count too). A header that names another only by a forward declaration or through
a *_fwd.h (records/session_fwd.h for the session) is not reached through
it, so the count stays with the files that read its members.

Every project header has the default ceiling. The headers meant to be read
nearly everywhere (the error type, JSON, the records) are listed in
header_fanout.allow with a ceiling of their own, "<header> <units>" a line,
and "default <units>" there sets the default; lower a line as its count
shrinks. A header past the default shows up at once, listed or not: a new
header brought into many others (a platform header behind it) fails here
before anyone has built it.

usage: header_fanout.py [--root DIR] [--allow FILE] [--header PATH --max N] [--print]
With --print the counts over the default are printed and the exit status is 0.
"""

import argparse
import os
import sys

from check_layering import HEADER_EXTENSIONS, INCLUDE, resolve
from source_tree import source_files

# The folders whose sources the default build compiles.
UNIT_ROOTS = ["src", "ruvo", "micro-kernel", "tests", "tools"]
DEFAULT_CEILING = 60


def read_allow(path):
    """(default ceiling, {header: ceiling}) from the allow-list ('#' starts a
    comment)."""
    default, ceilings = DEFAULT_CEILING, {}
    if path and os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.split("#")[0].strip()
                if not line:
                    continue
                name, count = line.rsplit(None, 1)
                if name == "default":
                    default = int(count)
                else:
                    ceilings[name] = int(count)
    return default, ceilings


def resolve_unit_include(root, including, header, quoted):
    """The project header an include names, or None: as the layering check
    resolves it, and for the tests' files also from tests/, the include
    folder their programs add ("support/studio/test_studio.h")."""
    found = resolve(root, including, header, quoted)
    if found and os.path.isfile(os.path.join(root, found)):
        return found
    if including.startswith("tests/"):
        candidate = os.path.normpath(os.path.join("tests", header))
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


class Includes:
    """The project headers each file includes, and every header it
    reaches, read once."""

    def __init__(self, root):
        self.root = root
        self._direct = {}
        self._reached = {}

    def direct(self, path):
        if path not in self._direct:
            try:
                with open(os.path.join(self.root, path), encoding="utf-8", errors="replace") as f:
                    text = f.read()
            except OSError:
                text = ""
            found = []
            for m in INCLUDE.finditer(text):
                header = resolve_unit_include(self.root, path, m.group(2), m.group(1) == '"')
                if header:
                    found.append(header)
            self._direct[path] = found
        return self._direct[path]

    def reached(self, path):
        """Every project header `path` leads to (an include cycle counts each
        header once)."""
        if path in self._reached:
            return self._reached[path]
        self._reached[path] = set()
        reached = set()
        for header in self.direct(path):
            reached.add(header)
            reached |= self.reached(header)
        self._reached[path] = reached
        return reached


def unit_counts(root):
    """{header: units reaching it} over the default build's sources."""
    includes = Includes(root)
    counts = {}
    for path in source_files(root, UNIT_ROOTS):
        if path.endswith(HEADER_EXTENSIONS):
            continue
        for header in includes.reached(path):
            counts[header] = counts.get(header, 0) + 1
    return counts


def check(counts, default, ceilings):
    """The findings, and the notes on listed headers that are gone."""
    report = []
    for header, count in sorted(counts.items()):
        listed = header in ceilings
        ceiling = ceilings.get(header, default)
        if count <= ceiling:
            continue
        whose = "its ceiling" if listed else "the default ceiling"
        report.append("%s is reached by %d translation units, over %s of %d: include it only where "
                      "its members are used (a forward declaration or a *_fwd.h elsewhere), or list it "
                      "in tools/ci/header_fanout.allow with the reason" % (header, count, whose, ceiling))
    notes = ["note: header_fanout.allow lists %s, which no unit reaches" % header
             for header in sorted(ceilings) if header not in counts]
    return report, notes


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.join(here, "..", ".."))
    parser.add_argument("--allow", default=os.path.join(here, "header_fanout.allow"))
    parser.add_argument("--header")
    parser.add_argument("--max", type=int)
    parser.add_argument("--print", action="store_true")
    args = parser.parse_args()
    counts = unit_counts(os.path.abspath(args.root))
    default, ceilings = read_allow(args.allow)
    if args.header:
        counts = {args.header: counts.get(args.header, 0)}
        default, ceilings = args.max if args.max is not None else default, {}
    if args.print:
        for header, count in sorted(counts.items(), key=lambda item: (-item[1], item[0])):
            if count > default or args.header:
                print("%d %s" % (count, header))
        return 0
    report, notes = check(counts, default, ceilings)
    for line in report + notes:
        print(line)
    return 1 if report else 0


if __name__ == "__main__":
    sys.exit(main())
