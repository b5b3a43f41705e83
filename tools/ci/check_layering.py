#!/usr/bin/env python3
"""Fails when the source tree breaks its layering.

Layers, lowest first:
  kernel-dsp  micro-kernel/ (includes nothing of the project outside it)
  base        src/base/
  records     src/records/
  audio       src/daw/audio/ src/daw/fft/ src/integrations/loudness/ (the block readers,
              the transforms and the measurement every subsystem's audio goes through)
  domain      src/daw/ src/graph/ src/lang/ src/lunvik/ src/integrations/ src/assist/ src/compose/
              src/studio/ src/touchpad/ (areas may include each other)
  server      src/server/, and any folder of src/ with a "routes" component
  app         src/app/
ruvo/ may include base and its own files only; tests/, bench/, tools/ and
fuzz/ may include anything. A project include names its header from src/
("daw/audio/wav.h"), from ruvo/src/ in ruvo, or from the including file's
own folder.

The files of src/, ruvo/ and micro-kernel/ are held to these rules:

  layer       a header of a layer above the file's own is not included.
  quoted      a project header is included with "...", never <...> (<...>
              is for the system's and libraries' headers).
  private     another subsystem's private header is not included. A header
              is private when its name ends in "_internal.h", when it lies
              in a "detail" folder, or when it lies in a "routes" folder
              and declares no add_* function (the add_* header is the one a
              routes folder shows the router). A subsystem is a folder
              with its "routes" and "detail" folders: src/daw/render/routes
              and src/daw/render are one subsystem.
  cmake       an include reaches only what the including file's library
              declares in its CMakeLists.txt: its own headers, its DEPS and
              PRIVATE_DEPS, and what those declare as DEPS, on down. A file
              belongs to the library of the nearest folder at or above it
              whose CMakeLists.txt makes one; a folder that makes none
              (header-only) is not checked.
  namespace   code is written in its folder's namespace (or one nested in
              it): src/<area>/<folder>/ is sorvani::<folder> ("-" read as
              "_"), ruvo/src/<folder>/ is ruvo::<folder>. A routes folder
              is in its subsystem's namespace (src/daw/render/routes is
              sorvani::render; src/lang/routes is sorvani::lang), and so is
              a detail folder. src/base/<x>/ is sorvani::<x> like any other
              folder. Exceptions, by folder and everything below it unless
              a deeper entry says otherwise: src/base/error and
              src/records are the vocabulary every layer names unqualified
              and live in sorvani itself; src/app is sorvani::app and
              src/server sorvani::server (one program, one HTTP layer),
              src/server/kernel is sorvani::kernel, src/app/modules (the
              module list) sorvani::modules. Another namespace may be
              opened for forward declarations and explicit specializations
              (a record's JSON description) only.
  routes      a routes folder declares one add_* function in its headers:
              add_<subsystem>_routes, or the first one when none is named
              so.
  kept        a name kept to the folder that defines it (KEPT_NAMES) is
              not named in code outside it (comments aside): the rest of
              the tree uses what that folder shows instead. WavReader is
              src/daw/audio's; every other reader of WAV files takes the
              block readers (open_wav_stream).

Each finding is printed as "<file>:<line>: <what>". Known findings are
listed in the allow-list file, one a line, in the form the finding names:
  <file> includes <header>                (layer, private)
  <file> includes <header> with <>        (quoted)
  <library> needs <library>               (cmake)
  <folder> is namespace <namespace>       (namespace)
  <routes folder> also adds <function>    (routes)
  <file> names <name>                     (kept)
Entries that no longer occur are noted so the list can be emptied.

usage: check_layering.py [--root DIR] [--allow FILE]
"""

import os
import re
import sys

from cmake_targets import Dependencies
from cpp_outline import add_functions, namespace_blocks
from source_tree import run_tree_check, source_files

ORDER = ["kernel-dsp", "base", "records", "audio", "domain", "server", "app"]
# The audio layer: below every subsystem that reads, transforms or measures
# audio, and including none of them.
AUDIO_FOLDERS = ("src/daw/audio/", "src/daw/fft/", "src/integrations/loudness/")
DOMAIN_AREAS = {"daw", "graph", "lang", "lunvik", "integrations", "studio", "touchpad", "assist",
                "compose"}
CHECKED_ROOTS = ["src", "ruvo", "micro-kernel"]
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)
HEADER_EXTENSIONS = (".h", ".hpp", ".inc")
# Folders whose namespace is not their own name; each holds for the folders
# below it too, unless a deeper entry says otherwise.
NAMESPACE_OF_FOLDER = {
    "src/base/error": "sorvani",
    "src/records": "sorvani",
    "src/app": "sorvani::app",
    "src/server": "sorvani::server",
    "src/server/kernel": "sorvani::kernel",
    "src/app/modules": "sorvani::modules",
}
SUBSYSTEM_PARTS = ("routes", "detail")
# Names only their own folder (and the folders below it) may use.
KEPT_NAMES = {"WavReader": "src/daw/audio"}
KEPT_NAME = re.compile(r"\b(%s)\b" % "|".join(sorted(KEPT_NAMES)))
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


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
    if path.startswith(AUDIO_FOLDERS):
        return "audio"
    if area in DOMAIN_AREAS:
        return "domain"
    return "?" + area


def resolve(root, including, header, quoted=True):
    """The header's path relative to the root, or None when it is not one of
    the project's (a system or library header). Only a quoted include is
    looked for beside the including file."""
    folder = os.path.dirname(including)
    candidates = [os.path.join(folder, header)] if quoted else []
    candidates.append(os.path.join("src", header))
    if including.startswith("ruvo/"):
        candidates.insert(len(candidates) - 1, os.path.join("ruvo/src", header))
    if including.startswith("micro-kernel/"):
        top = "/".join(including.split("/")[:2])
        candidates.insert(len(candidates) - 1, os.path.join(top, header))
    for candidate in candidates:
        candidate = os.path.normpath(candidate)
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    # A header that does not exist (yet) still belongs to the area it names.
    first = header.split("/")[0]
    if first in DOMAIN_AREAS or first in ("base", "records", "server", "app"):
        return "src/" + header
    return None


def layer_violation(file_layer, header_layer):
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


def subsystem_of(path):
    """The folder of the file without its routes and detail folders."""
    parts = os.path.dirname(path).split("/")
    for i, part in enumerate(parts):
        if part in SUBSYSTEM_PARTS:
            return "/".join(parts[:i])
    return "/".join(parts)


def expected_namespace(path):
    """The namespace the file's code belongs in; None where no rule holds."""
    folder = subsystem_of(path)
    parts = folder.split("/")
    if parts[0] == "src" and len(parts) >= 2:
        top = "sorvani"
    elif parts[:2] == ["ruvo", "src"] and len(parts) >= 3:
        top = "ruvo"
    else:
        return None
    for i in range(len(parts), 0, -1):
        named = NAMESPACE_OF_FOLDER.get("/".join(parts[:i]))
        if named:
            return named
    return top + "::" + parts[-1].replace("-", "_")


class Tree:
    """The checked files' texts, read once, and what is worked out from them."""

    def __init__(self, root):
        self.root = root
        self.paths = list(source_files(root, CHECKED_ROOTS))
        self._texts = {}
        self._adds = {}
        self.dependencies = Dependencies(root, CHECKED_ROOTS)

    def text(self, path):
        if path not in self._texts:
            try:
                with open(os.path.join(self.root, path), encoding="utf-8", errors="replace") as f:
                    self._texts[path] = f.read()
            except OSError:
                self._texts[path] = ""
        return self._texts[path]

    def adds(self, path):
        """(line, name) of the add_* functions a header declares."""
        if path not in self._adds:
            self._adds[path] = add_functions(self.text(path)) if path.endswith(HEADER_EXTENSIONS) else []
        return self._adds[path]

    def is_private(self, header_path):
        name = os.path.basename(header_path)
        parts = os.path.dirname(header_path).split("/")
        if name.endswith("_internal.h") or "detail" in parts:
            return True
        return "routes" in parts and not self.adds(header_path)


def line_of(text, pos):
    return text.count("\n", 0, pos) + 1


def include_findings(tree, path, file_layer, allow):
    report = []
    text = tree.text(path)
    own_target = tree.dependencies.target_of(path)
    for m in INCLUDE.finditer(text):
        quoted, header = m.group(1) == '"', m.group(2)
        header_path = resolve(tree.root, path, header, quoted)
        if header_path is None:
            continue
        line = line_of(text, m.start())
        where = "%s:%d: " % (path, line)
        key = "%s includes %s" % (path, header)
        if not quoted and not allow.allows(key + " with <>"):
            report.append(where + "project header %s included with <...>; write \"%s\"" % (header, header))
        wrong = layer_violation(file_layer, layer_of(header_path))
        if wrong is not None and not allow.allows(key):
            shown = wrong[1:] + " (no layer)" if wrong.startswith("?") else wrong
            report.append(where + "%s includes %s (%s)" % (file_layer, header, shown))
            continue
        if (subsystem_of(header_path) != subsystem_of(path) and tree.is_private(header_path)
                and not allow.allows(key)):
            report.append(where + "includes %s, private to %s" % (header, subsystem_of(header_path)))
            continue
        header_target = tree.dependencies.target_of(header_path)
        if own_target is None or header_target is None or \
                header_target.name in tree.dependencies.reaches(own_target.name):
            continue
        if not allow.allows("%s needs %s" % (own_target.name, header_target.name)):
            report.append(where + "includes %s of %s, which %s does not declare in its CMakeLists.txt"
                          % (header, header_target.name, own_target.name))
    return report


def namespace_findings(tree, path, allow):
    expected = expected_namespace(path)
    if expected is None:
        return []
    top = expected.split("::")[0]
    report, seen = [], set()
    for block in namespace_blocks(tree.text(path)):
        name = block.name
        if name != top and not name.startswith(top + "::"):
            continue
        if name == expected or name.startswith(expected + "::") or not block.statements:
            continue
        if block.only_declares_for_others():
            continue
        # The namespace as written, without the anonymous ones inside it.
        shown = name.split("::{")[0]
        if shown in seen:
            continue
        seen.add(shown)
        folder = os.path.dirname(path)
        if allow.allows("%s is namespace %s" % (folder, shown)):
            continue
        report.append("%s:%d: code in namespace %s; %s is %s"
                      % (path, block.line, shown, subsystem_of(path), expected))
    return report


def kept_name_findings(tree, path, allow):
    """Names kept to another folder, once per line; comments may name them."""
    text = COMMENT.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), tree.text(path))
    report, lines = [], set()
    for m in KEPT_NAME.finditer(text):
        name = m.group(1)
        folder = KEPT_NAMES[name]
        line = line_of(text, m.start())
        if path.startswith(folder + "/") or (name, line) in lines:
            continue
        lines.add((name, line))
        if allow.allows("%s names %s" % (path, name)):
            continue
        report.append("%s:%d: names %s, which is kept to %s" % (path, line, name, folder))
    return report


def routes_findings(tree, allow):
    """A routes folder with more than one add_* function in its headers."""
    by_folder = {}
    for path in tree.paths:
        folder = os.path.dirname(path)
        if os.path.basename(folder) == "routes":
            for line, name in tree.adds(path):
                by_folder.setdefault(folder, []).append((path, line, name))
    report = []
    for folder, adds in sorted(by_folder.items()):
        names = []
        for _, _, name in adds:
            if name not in names:
                names.append(name)
        own_name = "add_%s_routes" % expected_namespace(folder + "/x.h").split("::")[-1]
        kept = own_name if own_name in names else names[0]
        reported = set()
        for path, line, name in adds:
            if name == kept or name in reported:
                continue
            reported.add(name)
            if allow.allows("%s also adds %s" % (folder, name)):
                continue
            report.append("%s:%d: a second add_* function in %s: %s (its one is %s)"
                          % (path, line, folder, name, kept))
    return report


def check(root, allow):
    tree = Tree(root)
    report = []
    unknown_areas = set()
    for path in tree.paths:
        file_layer = layer_of(path)
        if file_layer is None:
            continue
        if file_layer.startswith("?"):
            if file_layer not in unknown_areas:
                unknown_areas.add(file_layer)
                report.append("%s:1: src/%s has no layer (name it in tools/ci/check_layering.py)"
                              % (path, file_layer[1:]))
            continue
        report += include_findings(tree, path, file_layer, allow)
        report += namespace_findings(tree, path, allow)
        report += kept_name_findings(tree, path, allow)
    report += routes_findings(tree, allow)

    def order(finding):
        where = finding.split(": ")[0].split(":")
        return (where[0], int(where[1]) if len(where) > 1 and where[1].isdigit() else 0, finding)

    return sorted(report, key=order)


if __name__ == "__main__":
    sys.exit(run_tree_check(__doc__, check, "layering.allow"))
