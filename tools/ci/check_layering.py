#!/usr/bin/env python3
"""Fails when a library includes a header of a layer above its own.

Layers, lowest first:
  kernel-dsp  micro-kernel/ (includes nothing of the project outside it)
  base        src/base/
  records     src/records/
  domain      src/daw/ src/graph/ src/lang/ src/lunvik/ src/integrations/ src/assist/ src/compose/
              src/studio/ src/touchpad/ (areas may include each other)
  server      src/server/, and any folder of src/ with a "routes" component
  app         src/app/
ruvo/ may include base and its own files only; tests/, bench/, tools/ and
fuzz/ may include anything. A project include is quoted and names its
header from src/ ("daw/audio/wav.h"), from ruvo/src/ in ruvo, or from the
including file's own folder.

Each violation is printed as
  <file>:<line>: <its layer> includes <header> (<header's layer>)
Known violations are listed in the allow-list file as
"<file> includes <header>", one a line; entries that no longer occur are
noted so the list can be emptied.

usage: check_layering.py [--root DIR] [--allow FILE]
"""

import argparse
import os
import re
import sys

from source_tree import AllowList, finish, source_files

ORDER = ["kernel-dsp", "base", "records", "domain", "server", "app"]
DOMAIN_AREAS = {"daw", "graph", "lang", "lunvik", "integrations", "studio", "touchpad", "assist",
                "compose"}
CHECKED_ROOTS = ["src", "ruvo", "micro-kernel"]
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def layer_of(path):
    """The layer of a file or header path relative to the root; None for
    files free to include anything, "?<area>" for an unknown src/ area."""
    parts = path.split("/")
    if parts[0] == "micro-kernel":
        return "kernel-dsp"
    if parts[0] == "ruvo":
        return "ruvo"
    if parts[0] != "src" or len(parts) < 3:
        return None
    area = parts[1]
    if area == "server" or "routes" in parts[1:-1]:
        return "server"
    if area == "app":
        return "app"
    if area in ("base", "records"):
        return area
    if area in DOMAIN_AREAS:
        return "domain"
    return "?" + area


def resolve(root, including, header):
    """The header's path relative to the root, or None when it is not one of
    the project's (a system or library header)."""
    folder = os.path.dirname(including)
    candidates = [os.path.join(folder, header), os.path.join("src", header)]
    if including.startswith("ruvo/"):
        candidates.insert(1, os.path.join("ruvo/src", header))
    if including.startswith("micro-kernel/"):
        top = "/".join(including.split("/")[:2])
        candidates.insert(1, os.path.join(top, header))
    for candidate in candidates:
        candidate = os.path.normpath(candidate)
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    # A header that does not exist (yet) still belongs to the area it names.
    first = header.split("/")[0]
    if first in DOMAIN_AREAS or first in ("base", "records", "server", "app"):
        return "src/" + header
    return None


def violation(file_layer, header_path, header_layer):
    """Why including the header is wrong, or None when it is allowed."""
    if header_layer is None:
        return None
    if file_layer == "ruvo":
        if header_layer in ("ruvo", "base"):
            return None
        return header_layer
    if file_layer == "kernel-dsp":
        return None if header_layer == "kernel-dsp" else header_layer
    if header_layer == "ruvo":
        return header_layer
    if header_layer.startswith("?"):
        return header_layer
    if ORDER.index(header_layer) > ORDER.index(file_layer):
        return header_layer
    return None


def check(root, allow):
    report = []
    unknown_areas = set()
    for path in source_files(root, CHECKED_ROOTS):
        file_layer = layer_of(path)
        if file_layer is None:
            continue
        if file_layer.startswith("?"):
            if file_layer not in unknown_areas:
                unknown_areas.add(file_layer)
                report.append("%s:1: src/%s has no layer (name it in tools/ci/check_layering.py)"
                              % (path, file_layer[1:]))
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for m in INCLUDE.finditer(text):
            header = m.group(1)
            header_path = resolve(root, path, header)
            if header_path is None:
                continue
            header_layer = layer_of(header_path)
            wrong = violation(file_layer, header_path, header_layer)
            if wrong is None:
                continue
            if allow.allows("%s includes %s" % (path, header)):
                continue
            shown = wrong[1:] + " (no layer)" if wrong.startswith("?") else wrong
            line = text.count("\n", 0, m.start()) + 1
            report.append("%s:%d: %s includes %s (%s)" % (path, line, file_layer, header, shown))
    return report


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.join(here, "..", ".."))
    parser.add_argument("--allow", default=os.path.join(here, "layering.allow"))
    args = parser.parse_args()
    allow = AllowList(args.allow)
    return finish(check(os.path.abspath(args.root), allow), allow)


if __name__ == "__main__":
    sys.exit(main())
