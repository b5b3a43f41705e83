#!/usr/bin/env python3
"""Fails when a route leaves the route table or the folder that owns it.

The route table, src/app/modules/route_table.inc, lists every route the
studio serves, one line a route:

  SORVANI_ROUTE(router, method, "path", "body record", access, "owner")

where the owner is the subsystem folder below src/ ("daw/render") whose
routes/ folder registers it. The module list's test holds the routers as
built to the table's methods, paths, bodies and access; this check holds
the sources to it without a build:

  outside     a route is registered only in a routes/ folder (its
              subsystem's add_*_routes), never from a domain or server file
              that happens to hold a router.
  owner       a routes/ folder registers only the paths the table gives to
              its subsystem; a path of another subsystem's, or one the
              table lacks, is a finding.
  unserved    every line of the table is registered by its owner's routes.
  family      a path below another listed path ("/api/app/render/again"
              below "/api/app/render") has that path's owner, unless the
              allow-list says the two subsystems share it (the set, the
              live set and the projects are shared on purpose).
  named       a method and path that a routes/ header's comment names
              ("POST /api/app/render") is one the table lists.
  web         every path the browser interface asks (web/src, the "/api/",
              "/media/", "/ws" strings and templates it builds addresses
              from) is one the table's app or kernel routers serve.

A registration is a call of get, post, put, del, patch or route whose
path is a string literal, or one made on a router (a name declared with
the router's type, or `router`). Its path is read from the literal, or
from the name holding one: the file's own declaration, a project header
it includes, or a k-constant the tree declares once. A registration on a
router whose path or method cannot be read so is a finding of its own
("a path the check cannot read"): outside a routes/ folder it is one
there all the same.

Each finding is printed as "<file>:<line>: <what>". Known findings are
listed in the allow-list file, one a line, in the form the finding names:
  <file> registers <METHOD> <path>          (outside, owner; the argument
                                            as written where it cannot be read)
  <table> shares <path> with <owner>        (family)
  <file> names <METHOD> <path>              (named)
  <file> asks <path>                        (web)
Entries that no longer occur are noted so the list can be emptied.

usage: check_routes.py [--root DIR] [--allow FILE]
"""

import os
import re
import sys

from check_layering import INCLUDE, line_of, resolve, subsystem_of
from source_tree import blank_non_code, expression_end, run_tree_check, source_files

TABLE = "src/app/modules/route_table.inc"
TABLE_LINE = re.compile(r'^\s*SORVANI_ROUTE\(\s*(\w+)\s*,\s*(\w+)\s*,\s*"([^"]*)"\s*,\s*"([^"]*)"\s*,'
                        r'\s*(\w+)\s*,\s*"([^"]*)"\s*\)', re.M)
REGISTRATION = re.compile(r"(?:\.|->)\s*(get|post|put|del|patch|route)\s*\(\s*")
METHOD_OF_CALL = {"get": "GET", "post": "POST", "put": "PUT", "del": "DELETE", "patch": "PATCH"}
NAMED = re.compile(r"\b(GET|POST|PUT|DELETE|PATCH)\s+(/[\w/:*.\-]*)")
# A name given a path where it is declared: `kRoute = "/api/..."`,
# `kRoute{"/api/..."}`, `kRoute[] = "..."`, `path("...")`, after the type it
# is declared with (so a call, `router.post("/api/..."`, is not one).
PATH_NAME = re.compile(r'\b([A-Za-z_]\w*)\s*(?:\[\s*\]\s*)?(?:=\s*|\{\s*|\(\s*)"(/[^"\n]*)"')
NOT_A_NAME = {"return", "case", "else", "do", "throw", "co_return", "co_yield", "if", "while", "for", "switch"}
# A router a registration may be called on: a name declared with the
# router's type (a parameter, a local, a member), however it is held.
ROUTER_NAME = re.compile(r"\bRouter\b\s*(?:const\b\s*)?[&*]*\s*(\w+)"
                         r"|\bshared_ptr\s*<\s*(?:const\s+)?(?:\w+::)*Router\s*>\s*[&*]*\s*(\w+)"
                         r"|\bunique_ptr\s*<\s*(?:const\s+)?(?:\w+::)*Router\s*>\s*[&*]*\s*(\w+)")
# A quoted path, or a template's, whose ${...} parts may hold one level of
# braces (`${query({ rev })}`).
WEB_PATH = re.compile(r"""(['"`])(/(?:api|media|ws|peer)\b(?:\$\{(?:[^`{}]|\{[^`{}]*\})*\}|[^'"`\s$])*)\1""")
WEB_EXTENSIONS = (".ts", ".mts", ".js", ".mjs")


def read_table(root):
    """[(line, router, METHOD, path, owner)] of the route table."""
    try:
        with open(os.path.join(root, TABLE), encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return []
    return [(line_of(text, m.start()), m.group(1), m.group(2).upper(), m.group(3), m.group(6))
            for m in TABLE_LINE.finditer(text)]


def path_names(text, code):
    """[(position, name, path)] of the names the file declares with a path."""
    found = []
    for m in PATH_NAME.finditer(text):
        if code[m.start(1):m.end(1)] != m.group(1) or m.group(1) in NOT_A_NAME:
            continue  # in a comment or a literal
        before = code[:m.start()].rstrip()
        if not before or not (before[-1].isalnum() or before[-1] in "_>*&") or \
                re.search(r"\b(?:return|case|co_return|co_yield|throw|else)$", before):
            continue  # a call or an expression, not a declaration
        found.append((m.start(), m.group(1), m.group(2)))
    return found


class Paths:
    """The path a name holds where a registration names it: the file's own
    declaration (the nearest before the call), else one of the project
    headers the file includes, on down, else a k-constant the tree
    declares once."""

    def __init__(self, root, texts, codes):
        self.root = root
        self.texts = texts
        self.declared = {path: path_names(texts[path], codes[path]) for path in texts}
        self.constants = {}
        for path, names in self.declared.items():
            for _, name, value in names:
                if name.startswith("k"):
                    self.constants.setdefault(name, set()).add(value)
        self._reach = {}

    def included(self, path):
        """The project files `path` includes, on down."""
        if path in self._reach:
            return self._reach[path]
        self._reach[path] = []
        reached, queue = [], [path]
        while queue:
            current = queue.pop(0)
            text = self.texts.get(current)
            if text is None:
                continue
            for m in INCLUDE.finditer(text):
                header = resolve(self.root, current, m.group(2), m.group(1) == '"')
                if header and header not in reached and header != path:
                    reached.append(header)
                    queue.append(header)
        self._reach[path] = reached
        return reached

    def of(self, path, pos, name):
        own = [(at, value) for at, n, value in self.declared.get(path, []) if n == name]
        if own:
            before = [value for at, value in own if at < pos]
            return before[-1] if before else own[0][1]
        for header in self.included(path):
            values = {value for _, n, value in self.declared.get(header, []) if n == name}
            if len(values) == 1:
                return values.pop()
        values = self.constants.get(name, set())
        return next(iter(values)) if name.startswith("k") and len(values) == 1 else None


def first_argument(code, pos):
    """The text of a call's first argument, from `pos` (just inside the
    parenthesis) to the comma or parenthesis that ends it at its depth."""
    end = expression_end(code, pos, ",")
    return code[pos:end], end


def path_of(argument, text, at, path, paths):
    """The path a registration's first argument gives: a string literal, or
    a name holding one (a k-constant of another header, a local); None for
    anything else."""
    m = re.fullmatch(r'\s*(?:(?:std::)?string(?:_view)?\s*[({]\s*)?"([^"\n]*)"\s*[)}]?\s*',
                     text[at:at + len(argument)])
    if m:
        return m.group(1)
    m = re.fullmatch(r"\s*(?:[\w:]*::)?([A-Za-z_]\w*)\s*", argument)
    if m:
        return paths.of(path, at, m.group(1))
    return None


def receiver_of(code, pos):
    """The last name of the expression a call at `pos` (its "." or "->") is
    made on: `router` of `router.post(`, `r` of `state->r->get(`."""
    m = re.search(r"(\w+)\s*$", code[:pos])
    return m.group(1) if m else None


def registrations(root, paths):
    """([(file, line, METHOD, path)], [(file, line, METHOD, argument)]) of
    the route registrations in src/: those whose path and method the check
    reads, and those on a router whose path or method it cannot read."""
    texts, codes = {}, {}
    for path in paths:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            texts[path] = f.read()
        codes[path] = blank_non_code(texts[path])
    names = Paths(root, texts, codes)
    found, unread = [], []
    for path in paths:
        text, code = texts[path], codes[path]
        routers = {"router"} | {next(g for g in m.groups() if g) for m in ROUTER_NAME.finditer(code)}
        for m in REGISTRATION.finditer(code):
            call, at = m.group(1), m.end()
            argument, end = first_argument(code, at)
            route = path_of(argument, text, at, path, names)
            on_router = receiver_of(code, m.start()) in routers
            if route is None or not route.startswith("/"):
                if on_router:
                    unread.append((path, line_of(code, m.start()), METHOD_OF_CALL.get(call, "?"),
                                   " ".join(text[at:end].split())))
                continue
            if call == "route":
                method = re.match(r"\s*,\s*(?:[\w:]*::)?Method::(\w+)\b", code[end:])
                if not method:
                    unread.append((path, line_of(code, m.start()), "?", route))
                    continue
                method = method.group(1).upper()
            else:
                method = METHOD_OF_CALL[call]
            found.append((path, line_of(code, m.start()), method, route))
    return found, unread


def in_routes_folder(path):
    return "routes" in path.split("/")[:-1]


def owner_of(path):
    return subsystem_of(path)[len("src/"):]


def registration_findings(registered, table, allow):
    owners = {}
    for _, _, method, route, owner in table:
        owners.setdefault((method, route), set()).add(owner)
    report = []
    for path, line, method, route in registered:
        key = "%s registers %s %s" % (path, method, route)
        where = "%s:%d: " % (path, line)
        if not in_routes_folder(path):
            if not allow.allows(key):
                report.append(where + "registers the route %s %s outside a routes/ folder; a route is "
                              "registered by its subsystem's add_*_routes and listed in %s"
                              % (method, route, TABLE))
            continue
        listed = owners.get((method, route), set())
        mine = owner_of(path)
        if mine in listed or allow.allows(key):
            continue
        if listed:
            report.append(where + "registers %s %s, which %s gives to %s; a path is served by the "
                          "subsystem that owns it" % (method, route, TABLE, ", ".join(sorted(listed))))
        else:
            report.append(where + "registers %s %s, which %s does not list: add its line there, "
                          "owned by %s" % (method, route, TABLE, mine))
    return report


def unread_findings(unread, allow):
    """A registration on a router whose path (or, for route(), method) the
    check cannot read: outside a routes/ folder it is a route there all the
    same; inside one, the table cannot be held to it."""
    report = []
    for path, line, method, argument in unread:
        if allow.allows("%s registers %s %s" % (path, method, argument)):
            continue
        where = "%s:%d: " % (path, line)
        if not in_routes_folder(path):
            report.append(where + "registers a route (%s) outside a routes/ folder; a route is registered "
                          "by its subsystem's add_*_routes and listed in %s" % (argument, TABLE))
        elif method == "?":
            report.append(where + "registers %s with a method the check cannot read; give it as "
                          "http::Method::<name>" % argument)
        else:
            report.append(where + "registers %s %s, a path the check cannot read; give it as a string "
                          "literal or a k-constant holding one, as %s lists it" % (method, argument, TABLE))
    return report


def unserved_findings(registered, table):
    served = {(owner_of(path), method, route) for path, _, method, route in registered
              if in_routes_folder(path)}
    return ["%s:%d: lists %s %s for %s, whose routes do not register it" % (TABLE, line, method, route, owner)
            for line, _, method, route, owner in table if (owner, method, route) not in served]


def nearest_prefix(route, routes):
    """The longest other listed path that `route` lies below, segment by
    segment ("/api/app/render" of "/api/app/render/again"), or None."""
    segments = route.strip("/").split("/")
    for n in range(len(segments) - 1, 0, -1):
        prefix = "/" + "/".join(segments[:n])
        if prefix in routes:
            return prefix
    return None


def family_findings(table, allow):
    """A line below a path the table gives to another subsystem."""
    owners = {}
    for _, _, _, route, owner in table:
        owners.setdefault(route, set()).add(owner)
    report = []
    for line, _, method, route, owner in table:
        prefix = nearest_prefix(route, owners)
        if prefix is None or owner in owners[prefix]:
            continue
        if allow.allows("%s shares %s with %s" % (TABLE, prefix, owner)):
            continue
        holder = ", ".join(sorted(owners[prefix]))
        report.append("%s:%d: gives %s %s to %s, below %s, which is %s's: a path is served by the "
                      "subsystem that owns the path it lies below (give it to %s, or a path of %s's own)"
                      % (TABLE, line, method, route, owner, prefix, holder, holder, owner))
    return report


def named_findings(root, paths, table, allow):
    listed = {(method, route) for _, _, method, route, _ in table}
    report = []
    for path in paths:
        if not in_routes_folder(path) or not path.endswith(".h"):
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for comment in re.finditer(r"//[^\n]*", text):
            for m in NAMED.finditer(comment.group(0)):
                method, route = m.group(1), m.group(2).rstrip(".,;:)")
                if (method, route) in listed or allow.allows("%s names %s %s" % (path, method, route)):
                    continue
                report.append("%s:%d: names %s %s, which %s does not list"
                              % (path, line_of(text, comment.start()), method, route, TABLE))
    return report


def route_pattern(route):
    """A regular expression for the paths a table path matches (":x" one
    segment, "*x" the rest)."""
    parts = []
    for segment in route.strip("/").split("/"):
        if segment.startswith(":"):
            parts.append(r"[^/]+")
        elif segment.startswith("*"):
            parts.append(r".+")
        else:
            parts.append(re.escape(segment))
    return re.compile("^/" + "/".join(parts) + "$")


def web_address(raw):
    """The path a web string or template asks for: a ${...} right after a
    "/" is one segment of it, one appended to a segment (a query the
    client builds) ends it, as does a literal query."""
    path, i = "", 0
    while i < len(raw):
        if raw.startswith("${", i):
            depth, j = 0, i + 1
            while j < len(raw):
                depth += {"{": 1, "}": -1}.get(raw[j], 0)
                if depth == 0:
                    break
                j += 1
            if not path.endswith("/"):
                break
            path += "x"
            i = j + 1
        elif raw[i] in "?#":
            break
        else:
            path += raw[i]
            i += 1
    return path


def web_findings(root, table, allow):
    served = [route_pattern(route) for _, router, _, route, _ in table if router in ("App", "Kernel")]
    report = []
    for folder, dirs, files in os.walk(os.path.join(root, "web/src")):
        dirs[:] = sorted(d for d in dirs if d != "node_modules")
        for name in sorted(files):
            if not name.endswith(WEB_EXTENSIONS):
                continue
            full = os.path.join(folder, name)
            path = os.path.relpath(full, root)
            with open(full, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for m in WEB_PATH.finditer(text):
                asked = web_address(m.group(2))
                if asked.endswith("/") or any(p.match(asked) for p in served):
                    continue
                if allow.allows("%s asks %s" % (path, m.group(2))):
                    continue
                report.append("%s:%d: asks %s, which no route of %s serves"
                              % (path, line_of(text, m.start()), m.group(2), TABLE))
    return report


def check(root, allow):
    paths = [p for p in source_files(root, ["src"]) if not p.startswith("src/base/http/")]
    table = read_table(root)
    registered, unread = registrations(root, paths)
    report = registration_findings(registered, table, allow)
    report += unread_findings(unread, allow)
    report += unserved_findings(registered, table)
    report += family_findings(table, allow)
    report += named_findings(root, paths, table, allow)
    report += web_findings(root, table, allow)
    return sorted(report)


if __name__ == "__main__":
    sys.exit(run_tree_check(__doc__, check, "routes.allow"))
