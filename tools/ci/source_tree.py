"""What the source checks share: walking the tree's source files and the
allow-list of known findings."""

import argparse
import os
import re

SOURCE_EXTENSIONS = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")


def source_files(root, paths):
    """Paths (relative to root) of the source files at or below each path;
    build folders, hidden folders and node_modules are skipped."""
    for path in paths:
        full = os.path.join(root, path)
        if os.path.isfile(full):
            yield os.path.relpath(full, root)
            continue
        for folder, dirs, files in os.walk(full):
            dirs[:] = sorted(d for d in dirs if d != "node_modules" and not d.startswith(("build", ".")))
            for name in sorted(files):
                if name.endswith(SOURCE_EXTENSIONS):
                    yield os.path.relpath(os.path.join(folder, name), root)


class AllowList:
    """Known findings, one a line ('#' starts a comment), compared with
    blanks collapsed. Entries nothing matched are noted so the list can be
    emptied as the findings are mended."""

    def __init__(self, path):
        self.entries = {}
        if path and os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                for line in f:
                    if line.strip() and not line.lstrip().startswith("#"):
                        self.entries[" ".join(line.split())] = False

    def allows(self, key):
        key = " ".join(key.split())
        if key not in self.entries:
            return False
        self.entries[key] = True
        return True

    def unused_notes(self):
        return ["note: allow-list entry no longer needed: " + key
                for key, used in self.entries.items() if not used]


def finish(report, allow):
    """Prints the findings and the allow-list's notes; the exit status."""
    for line in report + allow.unused_notes():
        print(line)
    return 1 if report else 0


def run_tree_check(doc, check, allow_name, allow_type=AllowList):
    """The command line of a check over the whole tree: --root (the
    checkout, by default) and --allow (the allow-list beside the script);
    check(root, allow) gives the findings. Returns the exit status."""
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=doc.split("\n")[0])
    parser.add_argument("--root", default=os.path.join(here, "..", ".."))
    parser.add_argument("--allow", default=os.path.join(here, allow_name))
    args = parser.parse_args()
    allow = allow_type(args.allow)
    return finish(check(os.path.abspath(args.root), allow), allow)


def blank_non_code(text):
    """The text with comments, literal contents and preprocessor lines
    replaced by blanks (line feeds kept, so positions and lines stay)."""
    out = list(text)
    i, n = 0, len(text)
    line_start = True

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if line_start and c == "#":
            j = i
            while j < n and not (text[j] == "\n" and text[j - 1] != "\\"):
                j += 1
            blank(i, j)
            i = j
            continue
        if c == "\n":
            line_start = True
            i += 1
            continue
        if not c.isspace():
            line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
        elif c == "R" and text.startswith('"', i + 1) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^()\\\s]{0,16})\(', text[i:])
            if not m:
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i + m.end())
            end = n if end < 0 else end + len(m.group(1)) + 2
            blank(i + 2, end - 1)
            i = end
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # digit separator 1'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            blank(i + 1, min(j, n))
            i = j + 1
        else:
            i += 1
    return "".join(out)


def closing_bracket(code, i):
    """Index of the bracket closing the one at i, or -1."""
    opening, closing = code[i], {"(": ")", "[": "]", "{": "}"}[code[i]]
    depth = 0
    for j in range(i, len(code)):
        if code[j] == opening:
            depth += 1
        elif code[j] == closing:
            depth -= 1
            if depth == 0:
                return j
    return -1


def expression_end(code, start, stops):
    """Where the expression starting at `start` ends: one of `stops` at its
    own depth, or a closing bracket of an enclosing one (len(code) when
    neither comes)."""
    depth = 0
    for i in range(start, len(code)):
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                return i
            depth -= 1
        elif c in stops and depth == 0:
            return i
    return len(code)
