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
  stores      every document store (an accessor returning one, `auto&`
              over a static one too; a store kept in a record or at
              namespace scope; one under a name of its own (`using`), or a
              class built on the stores' interface) is handed to an owner's
              own(...) in a function the module list reaches.
  documents   a studio document (a name a store's format or an owner's
              pattern gives) is written by its store alone: a writer of the
              file layer, a stream or a rename into place whose file is
              named by the document's name, a constant holding it or a
              function returning its path, given to it directly, through
              the names it is given in its function, or through a helper
              that hands a path parameter on to one, is a finding.
  kept        a route file (.cpp or header) keeps nothing for the life of
              the studio: no variable at namespace scope, no static (of a
              function or a class), and nothing a registering function
              makes and hands its handlers (an init-capture that makes an
              object, a capture of a local that is not a constant).

Each finding is printed as "<file>:<line>: <what>". Known findings are
listed in the allow-list file, one a line, with the reason after " # ":
  <folder> keeps state without <files>    (state)
  <file> defines a state                  (state, in routes/)
  <folder> has no service.h               (service)
  <file> writes files                     (service, a route beside service.h)
  <file> registers a state                (registered)
  <file> includes <header>                (asio)
  <file> declares <store>                 (stores)
  <file> writes <document>                (documents)
  <file> keeps <name>                     (kept)
A line without its reason silences nothing and is itself a finding.
Entries that no longer occur are noted so the list can be emptied.

usage: check_contract.py [--root DIR] [--allow FILE]
"""

import functools
import os
import re
import sys

from check_layering import (HEADER_EXTENSIONS, INCLUDE, Tree, expected_namespace, layer_of,
                            line_of, resolve, subsystem_of)
from cpp_outline import namespace_blocks
from source_tree import AllowList, blank_non_code, closing_bracket, run_tree_check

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
# A constant holding a text: `kName = "x"`, `kName{"x"}`, `kName[] = "x"`.
NAMED_CONSTANT = re.compile(r'\b(k\w+)\s*(?:\[\s*\]\s*)?(?:=\s*|\{\s*|\(\s*)"([^"\n]*)"')
OWN_CALL = re.compile(r"\bown\s*\(")
# A store's type: the file layer's DocumentStore<T>, a name given to one, or
# a class of its own built on the stores' interface.
STORE_TEMPLATE = r"\bDocumentStore\s*<[^;{}()]*>"
STORE_ALIAS = re.compile(r"\busing\s+(\w+)\s*=\s*(?:typename\s+)?(?:\w+::)*(?:DocumentStore\s*<[^;{}()]*>|"
                         r"TextDocumentStore)\s*;")
STORE_CLASS = re.compile(r"\b(?:class|struct)\s+(\w+)\s*(?:final\s*)?:\s*(?:public\s+)?(?:\w+::)*"
                         r"(?:TextDocumentStore|DocumentStore\s*<[^;{}()]*>)\s*\{")
# The calls that put bytes into a file by its path: the file layer's
# writers and renames into place, and the streams.
DOCUMENT_WRITE = re.compile(r"\b(write_file_atomic|write_new_file|append_to_file|replace_file_with|"
                            r"move_new_into_place|rename_path|copy_into_new_file|ofstream|fstream|fopen)\b"
                            r"|\b(?:std::filesystem|stdfs)::(rename|copy_file|copy)\b")
FUNCTION_HEAD = re.compile(r"(?<![\w.>\]])(?<!->)([A-Za-z_]\w*(?:\s*::\s*~?[A-Za-z_]\w*)*)\s*\(")
NOT_A_FUNCTION = {"if", "for", "while", "switch", "catch", "return", "sizeof", "alignof", "decltype",
                  "static_assert", "co_return", "co_await", "throw", "noexcept", "requires", "new",
                  "delete", "defined"}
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


def matching(code, pos):
    """The index just past the bracket that closes the one at `pos`."""
    close = closing_bracket(code, pos)
    return len(code) if close < 0 else close + 1


def split_top(text):
    """[(start, end)] of the comma-separated parts of an argument or
    parameter list's text."""
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "," and depth == 0:
            parts.append((start, i))
            start = i + 1
    parts.append((start, len(text)))
    return [(a, b) for a, b in parts if text[a:b].strip()]


# Words after which a name is called, not declared.
CALLING_WORDS = {"return", "co_return", "co_await", "throw", "else", "do", "case", "not", "and", "or"}
# Which argument of a writer is the file it writes.
WRITTEN_ARGUMENT = {"move_new_into_place": 1, "rename_path": 1, "copy_into_new_file": 1, "rename": 1,
                    "copy_file": 1, "copy": 1}
NAME = re.compile(r"\b[A-Za-z_]\w*\b")


@functools.lru_cache(maxsize=None)
def given_pattern(word):
    """Where `word` is given a value: `word = `, `word{`, `word(`."""
    return re.compile(r"\b%s\s*(=(?!=)|\{|\()" % re.escape(word))


def is_declaration_at(code, pos):
    """True when the name at `pos` is declared there (`Status write(...)`,
    `std::ofstream out`) rather than called."""
    before = code[max(0, pos - 80):pos].rstrip()
    if not before or before.endswith(("::", ".", "->")) or not (before[-1].isalnum() or before[-1] in "_>*&"):
        return False
    last = re.search(r"(\w+)$", before)
    return not (last and last.group(1) in CALLING_WORDS)


def function_bodies(code):
    """[(name, parameter names, body start, body end)] of the functions the
    blanked code defines (members too)."""
    found = []
    for m in FUNCTION_HEAD.finditer(code):
        name = re.sub(r"\s+", "", m.group(1))
        if name.split("::")[-1] in NOT_A_FUNCTION:
            continue
        close = matching(code, m.end() - 1)
        tail = re.match(r"(?:\s*(?:const|noexcept|override|final|mutable)\b|\s*->\s*[\w:<>,\s*&]+?(?=\{))*\s*(\{)?",
                        code[close:close + 200])
        if not tail or not tail.group(1) or not is_declaration_at(code, m.start()):
            continue
        body = close + tail.start(1)
        inside = code[m.end():close - 1]
        params = []
        for a, b in split_top(inside):
            words = NAME.findall(inside[a:b].split("=")[0])
            if len(words) >= 2:
                params.append(words[-1])
        found.append((name, params, body, matching(code, body)))
    return found


class DocumentFlow:
    """Where a write's file comes from: the argument the writer is given,
    the declarations before it in its function that give the names in that
    argument their values (on back), the documents the functions it calls
    return, and the helpers that hand a path parameter on to a writer."""

    def __init__(self, tree, names):
        self.tree = tree
        alternatives = []
        for name, constants in names.items():
            alternatives.append(re.escape('"%s"' % name))
            alternatives += [r"\b%s\b" % re.escape(c) for c in constants]
        self.document_of = {}
        for name, constants in names.items():
            self.document_of['"%s"' % name] = name
            for c in constants:
                self.document_of.setdefault(c, name)
        self.document_pattern = re.compile("|".join(alternatives)) if alternatives else None
        self.bodies = {path: function_bodies(code_of(tree, path)) for path in self.paths()}
        self._origins = {}
        self.returns = {}   # function -> documents its returned path names
        self.returns_pattern = None
        self.writers = {}   # helper -> (the places of the path's parts, the writer it hands them to)
        self._find_path_functions()
        self._find_writer_helpers()

    def paths(self):
        return [p for p in self.tree.paths if p.startswith("src/") and not p.startswith("src/base/fs/")]

    def named_in(self, text):
        """The documents a piece of source names: by name, by a constant
        holding it, or by a function returning a path to it."""
        found = set()
        if self.document_pattern:
            found |= {self.document_of[m.group(0)] for m in self.document_pattern.finditer(text)}
        if self.returns_pattern:
            for m in self.returns_pattern.finditer(text):
                found |= self.returns[m.group(1)]
        return found

    def body_at(self, path, pos):
        """The innermost function body holding `pos`, or None."""
        best = None
        for _, _, start, end in self.bodies[path]:
            if start <= pos < end and (best is None or start > best[0]):
                best = (start, end)
        return best

    def origin(self, path, pos, text):
        """The text `text` (at `pos` of the file) and the values its names
        were given by declarations earlier in the function, on back."""
        key = (path, pos, text)
        if key in self._origins:
            return self._origins[key]
        self._origins[key] = self._trace(path, pos, text)
        return self._origins[key]

    def _trace(self, path, pos, text):
        code = code_of(self.tree, path)
        body = self.body_at(path, pos)
        pieces = [text]
        if body is None:
            return text
        seen, queue = set(), set(NAME.findall(text))
        while queue:
            word = queue.pop()
            if word in seen or len(seen) > 40:
                continue
            seen.add(word)
            given = None
            for m in given_pattern(word).finditer(code, body[0], pos):
                if m.group(1) == "=" or is_declaration_at(code, m.start()) or \
                        code[max(0, m.start() - 80):m.start()].rstrip().endswith((",", "[")):
                    given = m
            if given is None:
                continue
            end = code.find(";", given.end())
            value = code[given.end():pos if end < 0 or end > pos else end]
            pieces.append(self.tree.text(path)[given.end():given.end() + len(value)])
            queue |= set(NAME.findall(value))
        return "\n".join(pieces)

    def arguments(self, code, pos):
        """[(start, end)] of the arguments of the call whose name ends before
        `pos`, in file positions; [] when no list follows."""
        m = re.compile(r"\s*(?:[A-Za-z_]\w*\s*)?([({])").match(code, pos)
        if not m:
            return []
        opening = m.start(1)
        close = matching(code, opening)
        inner = code[opening + 1:close - 1]
        return [(opening + 1 + a, opening + 1 + b) for a, b in split_top(inner)]

    def write_calls(self, path, start, end):
        """(call, written argument's (start, end), position) of the writes in
        [start, end): the file layer's writers and streams, and the helpers
        called bare."""
        code = code_of(self.tree, path)
        for m in DOCUMENT_WRITE.finditer(code, start, end):
            call = m.group(1) or m.group(2)
            args = self.arguments(code, m.end())
            index = WRITTEN_ARGUMENT.get(call, 0)
            if len(args) > index:
                yield call, args[index], m.start()
        if self.writers:
            if getattr(self, "_helpers_for", None) != len(self.writers):
                self._helpers_for = len(self.writers)
                self._helpers = re.compile(r"(?<![\w.>:])(%s)\s*(?=\()" % "|".join(map(re.escape, self.writers)))
            for m in self._helpers.finditer(code, start, end):
                if code[max(0, m.start() - 2):m.start()] == "->" or is_declaration_at(code, m.start()):
                    continue
                indices, _ = self.writers[m.group(1)]
                args = self.arguments(code, m.end())
                for index in indices:
                    if len(args) > index:
                        yield m.group(1), args[index], m.start()

    def _find_path_functions(self):
        """The functions returning a path to a document
        (`Path set_mix_path(const Path& f) { return f / kSetMix; }`)."""
        for _ in range(3):
            grown = False
            for path in self.paths():
                code, text = code_of(self.tree, path), self.tree.text(path)
                for name, _, start, end in self.bodies[path]:
                    short = name.split("::")[-1]
                    if not self.named_in(text[start:end]):
                        continue  # no document it could return
                    for m in re.finditer(r"\breturn\b", code[start:end]):
                        at = start + m.end()
                        stop = code.find(";", at)
                        documents = self.named_in(self.origin(path, at, text[at:stop]))
                        if documents - self.returns.get(short, set()):
                            self.returns.setdefault(short, set()).update(documents)
                            grown = True
            if self.returns:
                self.returns_pattern = re.compile(r"(?<![\w.>])(%s)\s*\(" % "|".join(map(re.escape, self.returns)))
            if not grown:
                break

    def _find_writer_helpers(self):
        """The free functions that hand a path parameter on to a writer (or
        to such a helper), with the parameter's place."""
        for _ in range(3):
            grown = False
            for path in self.paths():
                text = self.tree.text(path)
                for name, params, start, end in self.bodies[path]:
                    if "::" in name or name in self.writers or not params:
                        continue
                    for call, (a, b), at in self.write_calls(path, start, end):
                        used = set(NAME.findall(self.origin(path, at, text[a:b])))
                        given = [i for i, p in enumerate(params) if p in used]
                        if given:
                            self.writers[name] = (given, call)
                            grown = True
                            break
            if not grown:
                break


def document_write_findings(tree, allow):
    """A write of a studio document anywhere but its store: the file it
    writes named by the document's name, a constant holding it or a
    function returning its path, given to the writer itself, through the
    names it is given, or through a helper handing a path on to one."""
    flow = DocumentFlow(tree, document_names(tree))
    report = []
    for path in flow.paths():
        code, text = code_of(tree, path), tree.text(path)
        reported = set()
        for call, (a, b), at in flow.write_calls(path, 0, len(code)):
            line = line_of(code, at)
            for name in sorted(flow.named_in(flow.origin(path, at, text[a:b]))):
                if (line, name) in reported:
                    continue
                reported.add((line, name))
                if allow.allows("%s writes %s" % (path, name)):
                    continue
                through = call if call not in flow.writers else "%s, which writes with %s" % (
                    call, flow.writers[call][1])
                report.append("%s:%d: writes %s around its store (%s); a document is written by "
                              "its store alone" % (path, line, name, through))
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


def declared_stores(tree):
    """{name: (path, line)} of the document stores src/ declares: each
    accessor returning one (`fs::DocumentStore<T>& x_store()`, or `auto&`
    over a static one), each store kept in a record or at namespace scope,
    and each class of its own built on the stores' interface that nothing
    of those holds."""
    files = [p for p in tree.paths if p.startswith("src/") and not p.startswith("src/base/fs/")]
    aliases, classes = set(), {}
    for path in files:
        code = code_of(tree, path)
        aliases |= set(STORE_ALIAS.findall(code))
        for m in STORE_CLASS.finditer(code):
            classes.setdefault(m.group(1), (path, line_of(code, m.start())))
    named = "".join(r"|\b%s\b" % re.escape(n) for n in sorted(aliases | set(classes)))
    accessor = re.compile(r"(?:%s|\bTextDocumentStore\b%s)\s*&\s*(\w+)\s*\(\s*\)" % (STORE_TEMPLATE, named))
    member = re.compile(r"(%s%s)\s+(\w+)\s*[;{(]" % (STORE_TEMPLATE, named))
    stores, held = {}, set()
    for path in files:
        code = code_of(tree, path)
        for m in accessor.finditer(code):
            stores.setdefault(m.group(1), (path, line_of(code, m.start())))
            held |= {c for c in classes if re.search(r"\b%s\b" % c, m.group(0))}
        for m in member.finditer(code):
            held |= {c for c in classes if re.search(r"\b%s\b" % c, m.group(1))}
            name = m.group(2)
            if re.search(r"\bstatic\s+(?:\w+::)?$", code[max(0, m.start() - 24):m.start()]):
                # A store made once in a function is the one that function returns.
                name = enclosing_function(code, m.start()) or name
            stores.setdefault(name, (path, line_of(code, m.start())))
    for name, where in classes.items():
        if name not in held:
            stores.setdefault(name, where)
    return stores


def store_findings(tree, allow):
    """A document store that no module declares: each store (an accessor
    returning one, or a store kept in a record) is handed to an owner's
    `own(...)`, in a function the module list or the start-up calls, itself
    or through the functions that call it."""
    stores = declared_stores(tree)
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
STATIC_LOCAL = re.compile(r"\bstatic\s+(?:inline\s+)?(?!const(?:expr|init)?\b|_assert|inline\b)"
                          r"(?:thread_local\s+)?([^;(){}=]*[\w>*&])\s+(\w+)\s*(?:=|;|\{)")


# A registration of a route: what a registering function's handlers capture
# lives as long as the router.
ROUTE_REGISTRATION = re.compile(r"(?:\.|->)\s*(?:get|post|put|del|patch|route)\s*\(\s*(?:\"|k\w+)")
LAMBDA_CAPTURE = re.compile(r"(?<=[(,=\s])\[([^\[\]]*)\]\s*(?=\(|\{|mutable\b)")
MADE_HERE = re.compile(r"\bmake_shared\b|\bmake_unique\b|\bnew\b")


def captured_state(code):
    """(line, name) of what a function registering routes makes and hands to
    its handlers: an init-capture that makes an object, or a capture of a
    local of the function that is not a constant (or is one made there)."""
    kept = []
    for _, params, start, end in function_bodies(code):
        if not ROUTE_REGISTRATION.search(code, start, end):
            continue
        for m in LAMBDA_CAPTURE.finditer(code, start, end):
            for a, b in split_top(m.group(1)):
                item = m.group(1)[a:b].strip().lstrip("&").strip()
                init = re.match(r"(\w+)\s*(?:=|\{|\()(.*)$", item, re.S)
                if init:
                    if MADE_HERE.search(init.group(2)):
                        kept.append((line_of(code, m.start()), init.group(1)))
                    continue
                if not re.fullmatch(r"\w+", item) or item in params or item == "this":
                    continue
                for d in given_pattern(item).finditer(code, start, m.start()):
                    if not is_declaration_at(code, d.start()):
                        continue
                    s_, e_ = statement_at(code, d.start())
                    declaration = code[s_:e_]
                    if MADE_HERE.search(declaration) or not re.search(r"\bconst(?:expr)?\b", declaration):
                        kept.append((line_of(code, d.start()), item))
                    break
    return kept


def kept_state_findings(tree, allow):
    report = []
    for path in tree.paths:
        parts = path.split("/")
        if parts[0] != "src" or "routes" not in parts[:-1] or not path.endswith((".cpp", ".h")):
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
        kept += captured_state(code)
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
