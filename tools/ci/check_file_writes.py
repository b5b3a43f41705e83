#!/usr/bin/env python3
"""Fails when code writes, renames or removes a file by path around the file layer.

Every write, rename and removal the studio makes below its home or a
project goes through src/base/fs, which reaches each folder beneath its
root without following links and then works by descriptor in it. A call
that names a path to the system itself would follow whatever link stands
in the way, so outside src/base/fs these are findings in src/ and ruvo/:

  - streams that open files by path: std::ofstream, std::fstream, fopen,
    freopen;
  - open, openat and creat given a flag that writes (O_WRONLY, O_RDWR,
    O_CREAT, O_TRUNC, O_APPEND); reads stay free;
  - the system's renames, links, removals and folder calls: rename,
    renameat, link, linkat, symlink, symlinkat, unlink, unlinkat, rmdir,
    mkdir, mkdirat, mkdtemp, mkstemp, mkfifo, truncate, chmod, chown;
  - std::filesystem's writers: create_directory, create_directories,
    create_symlink, create_directory_symlink, create_hard_link, copy,
    copy_file, copy_symlink, rename, remove, remove_all, resize_file,
    permissions, last_write_time given a time.

The fs layer's calls (fs::write_file_atomic, fs::open_file, fs::remove_file,
fs::remove_tree, fs::rename_path, fs::create_folders, ...) take their place.
A finding is silenced by "// file-write-ok: <why>" on its line, and known
ones by lines of the allow-list ("<path>: <call>"), each with its reason
after " # ".

usage: check_file_writes.py [--root DIR] [--allow FILE]
Exit status 1 on findings.
"""

import os
import re
import sys

from source_tree import AllowList, blank_non_code, run_tree_check, source_files

SOURCE_FOLDERS = ["src", "ruvo"]
FILE_LAYER = "src/base/fs/"
SILENCE = re.compile(r"//\s*file-write-ok:\s*\S")

STREAMS = re.compile(r"\bstd::(?:w?ofstream|w?fstream)\b")
C_STREAMS = re.compile(r"(?<![\w.>])(?:::)?(fopen|freopen)\s*\(")
OPENS = re.compile(r"(?<![\w.>])(?:::)?(open|openat|openat2|creat)\s*\(")
WRITE_FLAGS = re.compile(r"\bO_(?:WRONLY|RDWR|CREAT|TRUNC|APPEND)\b")
SYSTEM_CALLS = re.compile(
    r"(?<![\w.>])(?:::)?(rename|renameat2?|link|linkat|symlink|symlinkat|unlink|unlinkat|rmdir|"
    r"mkdir|mkdirat|mkdtemp|mkstemp|mkfifo|mkfifoat|truncate|chmod|chown|lchown)\s*\(")
FILESYSTEM = re.compile(
    r"\b(?:std::)?filesystem::(create_directory|create_directories|create_symlink|"
    r"create_directory_symlink|create_hard_link|copy|copy_file|copy_symlink|rename|remove|"
    r"remove_all|resize_file|permissions)\s*\(")
# Words after which a name is called, not declared ("return rename(a, b)"
# is a call; "void rename(...)" declares a function of that name).
CALLING_WORDS = {"return", "co_return", "co_await", "throw", "else", "do", "case", "not", "and", "or"}
# Names classes use for members of their own (a writer's rename(), a
# store's open()): called bare, inside such a class, they are its members;
# the system's are written ::name, as this tree writes them.
MEMBER_NAMES = {"rename", "open", "link", "truncate"}


def call_arguments(code, start):
    """The text from the opening parenthesis at or after `start` to its match."""
    i = code.find("(", start)
    if i < 0:
        return ""
    depth = 0
    for j in range(i, len(code)):
        if code[j] == "(":
            depth += 1
        elif code[j] == ")":
            depth -= 1
            if depth == 0:
                return code[i:j + 1]
    return code[i:]


def line_of(code, index):
    return code.count("\n", 0, index) + 1


def system_name(code, match):
    """True when the match calls the system's function itself: ::name, or
    name alone (but for MEMBER_NAMES); not a member (a.rename(...),
    p->open(...)), a function of another namespace or class (json::rename,
    SetStore::open) nor the declaration of one (Status unlink(...))."""
    if match.group(0).startswith("::"):
        return not re.search(r"\w\s*$", code[:match.start()])
    if match.group(1) in MEMBER_NAMES:
        return False
    before = code[:match.start()].rstrip()
    if before.endswith(("::", ".", "->")):
        return False
    word = re.search(r"(\w+)$", before)
    return word is None or word.group(1) in CALLING_WORDS


def findings_in(code):
    """(line, call) of each finding in blanked code."""
    found = []
    for match in STREAMS.finditer(code):
        found.append((line_of(code, match.start()), match.group(0)))
    for match in C_STREAMS.finditer(code):
        if system_name(code, match):
            found.append((line_of(code, match.start()), match.group(1)))
    for match in OPENS.finditer(code):
        if not system_name(code, match):
            continue
        if WRITE_FLAGS.search(call_arguments(code, match.end() - 1)):
            found.append((line_of(code, match.start()), match.group(1)))
    for match in SYSTEM_CALLS.finditer(code):
        if system_name(code, match):
            found.append((line_of(code, match.start()), match.group(1)))
    for match in FILESYSTEM.finditer(code):
        found.append((line_of(code, match.start()), "std::filesystem::" + match.group(1)))
    return sorted(set(found))


def check(root, allow):
    report = []
    for path in source_files(root, SOURCE_FOLDERS):
        if path.replace(os.sep, "/").startswith(FILE_LAYER):
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        lines = text.split("\n")
        for line, call in findings_in(blank_non_code(text)):
            if SILENCE.search(lines[line - 1]) or allow.allows(f"{path}: {call}"):
                continue
            report.append(f"{path}:{line}: {call} writes, renames or removes by path around the file "
                          f"layer: use its call in base/fs (fs::write_file_atomic, fs::open_file, "
                          f"fs::remove_file, fs::rename_path, ...)")
    return report


class ReasonedAllowList(AllowList):
    """The allow-list with each entry's reason after " # " left off."""

    def __init__(self, path):
        super().__init__(None)
        if path and os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                for line in f:
                    entry = line.split(" # ")[0].strip()
                    if entry and not entry.startswith("#"):
                        self.entries[" ".join(entry.split())] = False


if __name__ == "__main__":
    sys.exit(run_tree_check(__doc__, check, "file_writes.allow", ReasonedAllowList))
