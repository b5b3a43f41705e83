"""The project's libraries and programs as their CMakeLists.txt files declare
them, for the layering check: which folder builds which target, and which
targets each one declares it depends on."""

import os
import re
from dataclasses import dataclass, field

COMMAND = re.compile(r"\b(sorvani_library|add_library|add_executable|target_link_libraries)\s*\(")
LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE"}


@dataclass
class Target:
    name: str
    folder: str                              # relative to the root
    public: set = field(default_factory=set)   # DEPS, PUBLIC and INTERFACE links
    private: set = field(default_factory=set)  # PRIVATE_DEPS, PRIVATE links


def _arguments(text, start):
    """The words of the command whose "(" is just before start."""
    depth, i = 1, start
    while i < len(text) and depth:
        depth += {"(": 1, ")": -1}.get(text[i], 0)
        i += 1
    return text[start:i - 1].split()


def _without_comments(text):
    return re.sub(r"#[^\n]*", "", text)


def _read(root, folder, targets):
    path = os.path.join(root, folder, "CMakeLists.txt")
    with open(path, encoding="utf-8", errors="replace") as f:
        text = _without_comments(f.read())
    has_sources = any(name.endswith(".cpp") for name in os.listdir(os.path.join(root, folder)))
    for m in COMMAND.finditer(text):
        command, words = m.group(1), _arguments(text, m.end())
        if not words:
            continue
        name = words[0]
        if command == "sorvani_library":
            # With no source files sorvani_library makes no target at all.
            if not has_sources:
                continue
            target = targets.setdefault(name, Target(name, folder))
            section = None
            for word in words[1:]:
                if word in ("DEPS", "PRIVATE_DEPS", "INCLUDE_ROOT"):
                    section = word
                elif section == "DEPS":
                    target.public.add(word)
                elif section == "PRIVATE_DEPS":
                    target.private.add(word)
        elif command in ("add_library", "add_executable"):
            if "ALIAS" not in words and "IMPORTED" not in words:
                targets.setdefault(name, Target(name, folder))
        elif name in targets:
            target, private = targets[name], False
            for word in words[1:]:
                if word in LINK_KEYWORDS:
                    private = word == "PRIVATE"
                else:
                    (target.private if private else target.public).add(word)


def read_targets(root, roots):
    """{folder: Target} for every folder under the given roots whose
    CMakeLists.txt makes a target (the first one it makes), {name: Target},
    and the folders that have a CMakeLists.txt."""
    targets, lists = {}, set()
    for top in roots:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if d != "node_modules" and not d.startswith(("build", ".")))
            if "CMakeLists.txt" in files:
                lists.add(os.path.relpath(folder, root))
                _read(root, os.path.relpath(folder, root), targets)
    by_folder = {}
    for target in targets.values():
        by_folder.setdefault(target.folder, target)
    return by_folder, targets, lists


class Dependencies:
    """Which target a file belongs to, and what a target may include from."""

    def __init__(self, root, roots):
        self.by_folder, self.targets, self.lists = read_targets(root, roots)
        self._reach = {}

    def target_of(self, path):
        """The target whose folder is the nearest one at or above the path's
        folder; None when no CMakeLists.txt there makes one."""
        folder = os.path.dirname(path)
        while folder:
            if folder in self.by_folder:
                return self.by_folder[folder]
            if folder in self.lists:  # a folder of its own that builds nothing
                return None
            folder = os.path.dirname(folder)
        return None

    def reaches(self, name):
        """The targets a target may include from: itself, what it declares,
        and what those declare publicly, on down."""
        if name not in self._reach:
            target = self.targets[name]
            seen = {name}
            todo = list(target.public | target.private)
            while todo:
                dep = todo.pop()
                if dep in seen:
                    continue
                seen.add(dep)
                if dep in self.targets:
                    todo.extend(self.targets[dep].public)
            self._reach[name] = seen
        return self._reach[name]
