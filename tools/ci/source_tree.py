"""What the source checks share: walking the tree's source files and the
allow-list of known findings."""

import os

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
