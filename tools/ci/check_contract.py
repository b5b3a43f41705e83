#!/usr/bin/env python3
"""Fails when a subsystem of src/ leaves its contract.

A subsystem is a folder with its "routes" and "detail" folders
(src/daw/render and src/daw/render/routes are one). The contract, beside the
layers that check_layering.py holds:

  state       a subsystem that keeps state in the studio's registry (a type
              of its folder named in subsystems.get/find/share/keep/add<T>
              or keep_state<T>) has <name>_fwd.h, naming the state only,
              and <name>_state.h, the state itself, in its folder
              (src/daw/pad: pad_fwd.h, pad_state.h). A state is defined
              in the domain folder, never in its routes/.
  service     a subsystem whose routes do more than read a request, call
              the domain and write the reply has service.h in its folder,
              holding those use cases. Routes do more when they write, move
              or remove files themselves, run a job of the runner
              (run_job, run_job_and_wait, spawn_studio_task) or keep a
              *_task.cpp. Writing files is the service's alone: a route
              file that writes, moves or removes files itself is a finding
              even where service.h is there.
  registered  a state is made and registered by the module list only
              (src/app/modules) and the start-up's given states
              (src/app/startup): nothing else calls keep_state or
              subsystems.add / subsystems.keep.
  asio        a domain header (a subsystem's or the audio layer's, outside
              routes/) includes neither Asio nor Beast.

Each finding is printed as "<file>:<line>: <what>". Known findings are
listed in the allow-list file, one a line, with the reason after " # ":
  <folder> keeps state without <files>    (state)
  <file> defines a state                  (state, in routes/)
  <folder> has no service.h               (service)
  <file> writes files                     (service, a route beside service.h)
  <file> registers a state                (registered)
  <file> includes <header>                (asio)
A line without its reason silences nothing and is itself a finding.
Entries that no longer occur are noted so the list can be emptied.

usage: check_contract.py [--root DIR] [--allow FILE]
"""

import os
import re
import sys

from check_layering import (HEADER_EXTENSIONS, INCLUDE, Tree, expected_namespace, layer_of,
                            line_of, subsystem_of)
from source_tree import AllowList, blank_non_code, run_tree_check

# Where states are made and registered.
REGISTERING_FOLDERS = ("src/app/modules/", "src/app/startup/")
REGISTRY_FILES = ("src/server/kernel/subsystem_states.h", "src/server/kernel/subsystem_states.cpp")

STATE_USE = re.compile(
    r"\bsubsystems\s*(?:\.|->)\s*(?:get|find|share|keep|add)\s*<\s*([\w:]+)\s*>"
    r"|\bkeep_state\s*<\s*([\w:]+)\s*>"
    r"|\bsubsystems\s*(?:\.|->)\s*add\s*\(\s*std::make_shared\s*<\s*([\w:]+)\s*>")
REGISTRATION = re.compile(r"\bkeep_state\s*<|\bsubsystems\s*(?:\.|->)\s*(?:add|keep)\b")
DEFINITION = re.compile(r"\b(?:struct|class)\s+(\w+)\s*(?:final\s*)?(?::[^;{]*)?\{")
# What routes do beyond reading, calling and replying.
BEYOND_ROUTES = [
    (re.compile(r"\b(?:write_file_atomic|write_new_file|append_to_file|move_aside)\s*\("
                r"|\bstd::ofstream\b"
                r"|\b(?:std::filesystem|stdfs)::(?:remove|remove_all|rename|create_directories"
                r"|copy|copy_file)\s*\("),
     "write files"),
    (re.compile(r"\b(?:run_job|run_job_and_wait|spawn_studio_task)\s*\("), "run a job"),
]
ASIO_OR_BEAST = ("boost/asio", "boost/beast")


class ReasonedAllowList(AllowList):
    """The allow-list whose every line gives its reason after " # "."""

    def __init__(self, path):
        self.entries = {}
        self.unreasoned = []
        if path and os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                for line in f:
                    if not line.strip() or line.lstrip().startswith("#"):
                        continue
                    entry, _, reason = line.partition(" # ")
                    key = " ".join(entry.split())
                    if reason.strip():
                        self.entries[key] = False
                    else:
                        self.unreasoned.append(key)


def code_of(tree, path):
    if not hasattr(tree, "_code"):
        tree._code = {}
    if path not in tree._code:
        tree._code[path] = blank_non_code(tree.text(path))
    return tree._code[path]


def definitions(tree):
    """{type name: [(subsystem folder, namespace, file, line)]} of the
    classes and structs defined in src/."""
    found = {}
    for path in tree.paths:
        if not path.startswith("src/"):
            continue
        namespace = expected_namespace(path)
        code = code_of(tree, path)
        for m in DEFINITION.finditer(code):
            found.setdefault(m.group(1), []).append(
                (subsystem_of(path), namespace, path, line_of(code, m.start())))
    return found


def resolve_state(written, using_path, defined):
    """The definition a state type written at a use names, or None."""
    parts = [p for p in written.split("::") if p]
    if parts and parts[0] == "sorvani":
        parts = parts[1:]
    if not parts:
        return None
    name, qualifier = parts[-1], "::".join(parts[:-1])
    candidates = defined.get(name, [])
    if qualifier:
        candidates = [c for c in candidates
                      if c[1] and (c[1] + "::").endswith("::" + qualifier + "::")]
    else:
        own = [c for c in candidates if c[0] == subsystem_of(using_path)]
        candidates = own or candidates
    return candidates[0] if len(candidates) == 1 else None


def state_findings(tree, allow):
    defined = definitions(tree)
    kept = {}  # folder -> {type name: (file, line)}
    in_routes = {}  # file -> {type name: line}
    for path in tree.paths:
        if not path.startswith("src/"):
            continue
        for m in STATE_USE.finditer(code_of(tree, path)):
            written = next(g for g in m.groups() if g)
            found = resolve_state(written, path, defined)
            if found is None:
                continue
            folder, _, def_path, def_line = found
            kept.setdefault(folder, {}).setdefault(written.split("::")[-1], (def_path, def_line))
            if "routes" in def_path.split("/")[:-1]:
                in_routes.setdefault(def_path, {})[written.split("::")[-1]] = def_line
    report = []
    for def_path, types in sorted(in_routes.items()):
        if allow.allows("%s defines a state" % def_path):
            continue
        for name, def_line in sorted(types.items(), key=lambda t: t[1]):
            report.append("%s:%d: the state %s is defined in a route file; it is the subsystem's, "
                          "beside its service (%s_state.h)"
                          % (def_path, def_line, name, os.path.basename(subsystem_of(def_path))))
    for folder, types in sorted(kept.items()):
        name = os.path.basename(folder)
        missing = [f for f in (name + "_fwd.h", name + "_state.h")
                   if not os.path.isfile(os.path.join(tree.root, folder, f))]
        if not missing:
            continue
        missing_text = " and ".join(missing)
        if allow.allows("%s keeps state without %s" % (folder, missing_text)):
            continue
        def_path, def_line = min(types.values())
        report.append("%s:%d: %s keeps state (%s) without %s"
                      % (def_path, def_line, folder, ", ".join(sorted(types)), missing_text))
    return report


def route_write_findings(tree, path, allow):
    """A route file beside its folder's service.h that writes files itself."""
    code = code_of(tree, path)
    pattern, _ = BEYOND_ROUTES[0]
    m = pattern.search(code)
    if m is None or allow.allows("%s writes files" % path):
        return []
    called = "".join(m.group(0).split()).rstrip("(")
    return ["%s:%d: a route writes files itself (%s); that is a use case of %s/service.h"
            % (path, line_of(code, m.start()), called, subsystem_of(path))]


def service_findings(tree, allow):
    report, seen = [], set()
    for path in tree.paths:
        parts = path.split("/")
        if parts[0] != "src" or "routes" not in parts[:-1]:
            continue
        folder = subsystem_of(path)
        if os.path.isfile(os.path.join(tree.root, folder, "service.h")):
            report += route_write_findings(tree, path, allow)
            continue
        if folder in seen:
            continue
        code = code_of(tree, path)
        what = None
        if os.path.basename(path).endswith("_task.cpp"):
            what, line = "keep a task file", 1
        else:
            for pattern, said in BEYOND_ROUTES:
                m = pattern.search(code)
                if m:
                    called = "".join(m.group(0).split()).rstrip("(")
                    what, line = "%s (%s)" % (said, called), line_of(code, m.start())
                    break
        if what is None:
            continue
        seen.add(folder)
        if allow.allows("%s has no service.h" % folder):
            continue
        report.append("%s:%d: the routes of %s %s, and it has no service.h holding those use cases"
                      % (path, line, folder, what))
    return report


def registration_findings(tree, allow):
    report = []
    for path in tree.paths:
        if not path.startswith("src/") or path.startswith(REGISTERING_FOLDERS) or path in REGISTRY_FILES:
            continue
        code = code_of(tree, path)
        m = REGISTRATION.search(code)
        if m is None or allow.allows("%s registers a state" % path):
            continue
        report.append("%s:%d: registers a state (%s); states are made by the module list"
                      % (path, line_of(code, m.start()), " ".join(m.group(0).split())))
    return report


def asio_findings(tree, allow):
    report = []
    for path in tree.paths:
        if not path.endswith(HEADER_EXTENSIONS) or layer_of(path) not in ("domain", "audio"):
            continue
        text = tree.text(path)
        for m in INCLUDE.finditer(text):
            header = m.group(2)
            if not header.startswith(ASIO_OR_BEAST):
                continue
            if allow.allows("%s includes %s" % (path, header)):
                continue
            report.append("%s:%d: a domain header includes %s; Asio and Beast stay in routes/ "
                          "and the server" % (path, line_of(text, m.start()), header))
    return report


def check(root, allow):
    tree = Tree(root)
    report = ["allow-list line without its reason (\"<entry> # <reason>\"): " + entry
              for entry in allow.unreasoned]
    report += state_findings(tree, allow)
    report += service_findings(tree, allow)
    report += registration_findings(tree, allow)
    report += asio_findings(tree, allow)
    return sorted(report)


if __name__ == "__main__":
    sys.exit(run_tree_check(__doc__, check, "contract.allow", ReasonedAllowList))
