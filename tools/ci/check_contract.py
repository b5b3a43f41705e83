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
                            line_of, resolve, subsystem_of)
from cpp_outline import namespace_blocks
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


def asio_reach(tree, path, seen=None):
    """The chain of project headers by which `path` reaches an Asio or Beast
    header (the last element), or None when it reaches none."""
    if not hasattr(tree, "_asio_reach"):
        tree._asio_reach = {}
    if path in tree._asio_reach:
        return tree._asio_reach[path]
    tree._asio_reach[path] = None  # an include cycle reaches nothing new
    found = None
    for m in INCLUDE.finditer(tree.text(path)):
        header = m.group(2)
        if header.startswith(ASIO_OR_BEAST):
            found = [header]
            break
        header_path = resolve(tree.root, path, header, m.group(1) == '"')
        if header_path is None or not header_path.endswith(HEADER_EXTENSIONS) or \
                not os.path.isfile(os.path.join(tree.root, header_path)):
            continue
        chain = asio_reach(tree, header_path)
        if chain:
            found = [header_path] + chain
            break
    tree._asio_reach[path] = found
    return found


def asio_findings(tree, allow):
    """A domain header that includes Asio or Beast, itself or through a
    header below the subsystems (base/async, base/http, ...). A domain
    header it includes is judged on its own: the one that brings Asio in
    carries the finding or the allow-list's reason."""
    report = []
    for path in tree.paths:
        if not path.endswith(HEADER_EXTENSIONS) or layer_of(path) not in ("domain", "audio"):
            continue
        text = tree.text(path)
        includes = [(m.group(2), m.group(1) == '"', "%s:%d: " % (path, line_of(text, m.start())))
                    for m in INCLUDE.finditer(text)]
        # A header allowed Asio for its own awaitables may take the base
        # headers built on it too.
        allowed_asio = False
        for header, _, where in includes:
            if not header.startswith(ASIO_OR_BEAST):
                continue
            if allow.allows("%s includes %s" % (path, header)):
                allowed_asio = True
            else:
                report.append(where + "a domain header includes %s; Asio and Beast stay in routes/ "
                              "and the server" % header)
        if allowed_asio:
            continue
        for header, quoted, where in includes:
            if header.startswith(ASIO_OR_BEAST):
                continue
            header_path = resolve(tree.root, path, header, quoted)
            if header_path is None or layer_of(header_path) in ("domain", "audio"):
                continue
            if not os.path.isfile(os.path.join(tree.root, header_path)):
                continue
            chain = asio_reach(tree, header_path)
            if not chain or allow.allows("%s includes %s" % (path, header)):
                continue
            through = " through " + " -> ".join(chain[:-1]) if len(chain) > 1 else ""
            report.append(where + "a domain header includes %s, which brings in %s%s; Asio and Beast "
                          "stay in routes/ and the server" % (header, chain[-1], through))
    return report


# A file name the studio keeps as a document: what a store's format or an
# owner's pattern names ("session.json", "keys.env", "set.mix").
DOCUMENT_NAME = re.compile(r'"([\w.-]+\.(?:json|jsonl|env|mix))"')
NAMED_CONSTANT = re.compile(r'\b(k\w+)\s*=\s*"([^"\n]*)"')
OWN_CALL = re.compile(r"\bown\s*\(")
STORE_ACCESSOR = re.compile(r"\bDocumentStore\s*<[^;{}()]*>\s*&\s*(\w+)\s*\(\s*\)")
STORE_MEMBER = re.compile(r"\bDocumentStore\s*<[^;{}()]*>\s+(\w+)\s*[;{]")
DOCUMENT_WRITE = re.compile(r"\b(write_file_atomic|write_new_file|append_to_file|ofstream|fopen)\b")
# Where a store's registration counts as a module's: the module list, and
# the start-up's given states.
MODULE_FOLDERS = ("src/app/modules/", "src/app/startup/")


def document_names(tree):
    """{name: constants spelling it} of the documents the stores own: the
    names a store's format or an owner's pattern gives, and the constants
    that hold them."""
    constants, names = {}, set()
    for path in tree.paths:
        if not path.startswith("src/"):
            continue
        text = tree.text(path)
        for m in NAMED_CONSTANT.finditer(text):
            constants.setdefault(m.group(2), set()).add(m.group(1))
        for statement in re.findall(r"\bname\s*=\s*\"[^\"]+\"|\bown\s*\([^;]*;", text):
            names.update(DOCUMENT_NAME.findall(statement))
            for constant in re.findall(r"\bk\w+", statement):
                names.update(v for v, ks in constants.items() if constant in ks)
    # Constants met after their use in another file.
    for path in tree.paths:
        if path.startswith("src/"):
            for statement in re.findall(r"\bown\s*\([^;]*;", tree.text(path)):
                for constant in re.findall(r"\bk\w+", statement):
                    names.update(v for v, ks in constants.items() if constant in ks)
    names = {n for n in names if DOCUMENT_NAME.fullmatch('"%s"' % n)}
    return {n: constants.get(n, set()) for n in sorted(names)}


def statement_at(code, pos):
    """The statement around `pos`: from the end of the one before to the next ';'."""
    start = max(code.rfind(";", 0, pos), code.rfind("{", 0, pos), code.rfind("}", 0, pos)) + 1
    end = code.find(";", pos)
    return start, (len(code) if end < 0 else end)


def document_write_findings(tree, allow):
    """A write of a studio document (by its name or the constant holding it)
    anywhere but its store."""
    names = document_names(tree)
    report = []
    for path in tree.paths:
        if not path.startswith("src/") or path.startswith("src/base/fs/"):
            continue
        text = tree.text(path)
        code = code_of(tree, path)
        for m in DOCUMENT_WRITE.finditer(code):
            start, end = statement_at(code, m.start())
            statement = text[start:end]
            for name, constants in names.items():
                if '"%s"' % name not in statement and \
                        not any(re.search(r"\b%s\b" % c, statement) for c in constants):
                    continue
                if allow.allows("%s writes %s" % (path, name)):
                    continue
                report.append("%s:%d: writes %s around its store (%s); a document is written by "
                              "its store alone" % (path, line_of(code, m.start()), name, m.group(1)))
    return report


def enclosing_function(code, pos):
    """The name of the function whose body holds `pos` (at namespace scope)."""
    depth, i = 0, pos
    while i > 0:
        i -= 1
        if code[i] == "}":
            depth += 1
        elif code[i] == "{":
            if depth == 0:
                head = code[max(0, code.rfind(";", 0, i), code.rfind("}", 0, i)):i]
                m = re.search(r"(\w+)\s*\([^()]*(?:\([^()]*\)[^()]*)*\)[^()]*$", head)
                if m and not re.match(r"(?:if|for|while|switch|catch)$", m.group(1)):
                    outer = enclosing_function(code, i)
                    return outer or m.group(1)
            else:
                depth -= 1
    return None


def store_findings(tree, allow):
    """A document store that no module declares: each store (an accessor
    returning one, or a store kept in a record) is handed to an owner's
    `own(...)`, in a function the module list or the start-up calls, itself
    or through the functions that call it."""
    stores = {}  # name -> (path, line)
    for path in tree.paths:
        if not path.startswith("src/") or path.startswith("src/base/fs/"):
            continue
        code = code_of(tree, path)
        for pattern in (STORE_ACCESSOR, STORE_MEMBER):
            for m in pattern.finditer(code):
                if pattern is STORE_MEMBER and re.search(r"\bstatic\s+(?:fs::)?$", code[:m.start()][-16:]):
                    continue  # the store an accessor returns
                stores.setdefault(m.group(1), (path, line_of(code, m.start())))
    owned_in = {}  # store name -> functions whose own(...) names it
    for path in tree.paths:
        if not path.startswith("src/"):
            continue
        code = code_of(tree, path)
        for m in OWN_CALL.finditer(code):
            start, end = statement_at(code, m.start())
            for name in stores:
                if re.search(r"\b%s\b" % name, code[start:end]):
                    owned_in.setdefault(name, set()).add(enclosing_function(code, m.start()))
    report = []
    for name, (path, line) in sorted(stores.items()):
        functions = owned_in.get(name, set()) - {None}
        if any(reached_from_modules(tree, f) for f in functions):
            continue
        if allow.allows("%s declares %s" % (path, name)):
            continue
        said = "no owner's own(...) names it" if not functions else \
            "it is owned in %s, which no module entry reaches" % ", ".join(sorted(functions))
        report.append("%s:%d: the document store %s is declared by no module (%s); declare it in "
                      "the module's documents" % (path, line, name, said))
    return report


def reached_from_modules(tree, function, depth=0):
    """True when the module list (or the start-up) names `function`, or a
    function that calls it, up to a few calls away."""
    if not hasattr(tree, "_callers"):
        tree._callers = {}
    key = (function, depth)
    if key in tree._callers:
        return tree._callers[key]
    tree._callers[key] = False
    found = False
    word = re.compile(r"\b%s\b" % re.escape(function))
    for path in tree.paths:
        if not path.startswith("src/"):
            continue
        code = code_of(tree, path)
        for m in word.finditer(code):
            if path.startswith(MODULE_FOLDERS):
                found = True
                break
            caller = enclosing_function(code, m.start())
            if caller and caller != function and depth < 4 and reached_from_modules(tree, caller, depth + 1):
                found = True
                break
        if found:
            break
    tree._callers[key] = found
    return found


# A variable a route file keeps for the life of the process: at namespace
# scope, or static in a function, and not a constant.
NOT_STATE = re.compile(r"^(?:template\b|using\b|typedef\b|struct\b|class\b|union\b|enum\b|namespace\b|"
                       r"extern\b|static_assert\b|constexpr\b|inline\s+constexpr\b|const\b|"
                       r"static\s+const(?:expr)?\b|friend\b)")
STATIC_LOCAL = re.compile(r"\bstatic\s+(?!const(?:expr|init)?\b|_assert|inline\b)"
                          r"(?:thread_local\s+)?([^;(){}=]*[\w>*&])\s+(\w+)\s*(?:=|;|\{)")


def kept_state_findings(tree, allow):
    report = []
    for path in tree.paths:
        parts = path.split("/")
        if parts[0] != "src" or "routes" not in parts[:-1] or not path.endswith(".cpp"):
            continue
        code = code_of(tree, path)
        kept = []
        for block in namespace_blocks(tree.text(path)):
            for line, statement in block.statements:
                if not statement.endswith(";") or NOT_STATE.match(statement):
                    continue
                head = re.split(r"[={]", statement, maxsplit=1)[0]
                m = re.search(r"[\w>*&]\s+(\w+)\s*(?:\[[^\]]*\])?\s*$", head.rstrip(";").strip())
                if "(" in head or m is None:
                    continue
                kept.append((line, m.group(1)))
        for m in STATIC_LOCAL.finditer(code):
            kept.append((line_of(code, m.start()), m.group(2)))
        for line, name in sorted(set(kept)):
            if allow.allows("%s keeps %s" % (path, name)):
                continue
            report.append("%s:%d: a route file keeps %s for the life of the studio; a state is "
                          "kept in the registry (a module's state, found with subsystems.get<T>())"
                          % (path, line, name))
    return report


def check(root, allow):
    tree = Tree(root)
    report = ["allow-list line without its reason (\"<entry> # <reason>\"): " + entry
              for entry in allow.unreasoned]
    report += state_findings(tree, allow)
    report += service_findings(tree, allow)
    report += registration_findings(tree, allow)
    report += asio_findings(tree, allow)
    report += store_findings(tree, allow)
    report += document_write_findings(tree, allow)
    report += kept_state_findings(tree, allow)
    return sorted(report)


if __name__ == "__main__":
    sys.exit(run_tree_check(__doc__, check, "contract.allow", ReasonedAllowList))
