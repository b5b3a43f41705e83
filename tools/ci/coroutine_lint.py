#!/usr/bin/env python3
"""Finds code that g++ 12 compiles wrongly inside a co_await expression.

g++ 12 can destroy a temporary of a co_await expression twice. Flagged,
inside the operand of a co_await (up to the end of its full expression):

  - a braced temporary: co_await f(T{...}), co_await f({...});
  - a lambda temporary whose captures copy something (co_await f([x] {...}),
    [=], [x = ...], [*this]); when a copied name is a parameter of the
    enclosing coroutine the message says so.

A lambda that captures nothing or only by reference ([], [&], [&x], [this])
is trivially destructible, so destroying it twice does no harm: it is not
flagged. The fix is the same for every finding: put the value in a named
local first and pass that.

A finding is silenced by "// co_await-ok: <why>" on the line of the
co_await or of the flagged construct, and known findings by lines of the
allow-list file ("<path>: <the flagged line, blanks collapsed>").

usage: coroutine_lint.py [--root DIR] [--allow FILE] [PATH...]
Paths are files or folders (searched for .h/.hpp/.cpp/.cc) relative to the
root; by default the project's source folders. Exit status 1 on findings.
"""

import argparse
import os
import re
import sys

from source_tree import AllowList, blank_non_code, expression_end, finish, source_files
from source_tree import closing_bracket as matching

SOURCE_FOLDERS = ["src", "ruvo", "micro-kernel", "tools", "bench", "fuzz", "tests"]
SILENCE = re.compile(r"//\s*co_await-ok:\s*(\S.*)?$")
IDENT = re.compile(r"[A-Za-z_]\w*")
NOT_FUNCTIONS = {"if", "for", "while", "switch", "catch", "return", "co_return", "co_await",
                 "sizeof", "alignof", "decltype", "noexcept", "static_assert", "requires"}
SPECIFIERS = {"const", "noexcept", "override", "final", "mutable", "constexpr", "consteval",
              "volatile", "&", "&&"}


def skip_space(code, i):
    while i < len(code) and code[i].isspace():
        i += 1
    return i


def word_before(code, i):
    """The identifier ending just before i (blanks skipped), or ''."""
    j = i - 1
    while j >= 0 and code[j].isspace():
        j -= 1
    k = j
    while k >= 0 and (code[k].isalnum() or code[k] == "_"):
        k -= 1
    return code[k + 1:j + 1]


def char_before(code, i):
    j = i - 1
    while j >= 0 and code[j].isspace():
        j -= 1
    return code[j] if j >= 0 else ""


def body_after_parens(code, close):
    """The '{' of a function or lambda body whose parameter list ends at
    `close`, or -1: specifiers and a trailing return type may come between."""
    i = skip_space(code, close + 1)
    while True:
        m = IDENT.match(code, i)
        if m and m.group(0) in SPECIFIERS:
            i = skip_space(code, m.end())
            if m.group(0) == "noexcept" and i < len(code) and code[i] == "(":
                i = skip_space(code, matching(code, i) + 1)
            continue
        if code.startswith("&&", i) or code.startswith("&", i):
            i = skip_space(code, i + (2 if code.startswith("&&", i) else 1))
            continue
        break
    if code.startswith("->", i):
        depth = 0
        i += 2
        while i < len(code):
            c = code[i]
            if c in "<([":
                depth += 1
            elif c in ">)]":
                depth -= 1
            elif c == "{" and depth <= 0:
                return i
            elif c in ";}=" and depth <= 0:
                return -1
            i += 1
        return -1
    return i if i < len(code) and code[i] == "{" else -1


def split_top_level(text):
    """The parts of a list separated by commas outside any brackets."""
    parts, depth, part = [], 0, ""
    for c in text:
        if c in "<([{":
            depth += 1
        elif c in ">)]}":
            depth -= 1
        if c == "," and depth == 0:
            parts.append(part)
            part = ""
        else:
            part += c
    return parts + [part]


def parameter_names(params):
    names = []
    for declaration in split_top_level(params):
        words = IDENT.findall(declaration.split("=")[0])
        if words and words[-1] not in ("void", "const"):
            names.append(words[-1])
    return names


def function_bodies(code):
    """(body start, body end, parameter names) of every function and lambda."""
    bodies = []
    for m in re.finditer(r"\(", code):
        open_paren = m.start()
        if word_before(code, open_paren) in NOT_FUNCTIONS:
            continue
        close = matching(code, open_paren)
        if close < 0:
            continue
        body = body_after_parens(code, close)
        if body < 0:
            continue
        end = matching(code, body)
        if end > 0:
            bodies.append((body, end, parameter_names(code[open_paren + 1:close])))
    return bodies


def operand_end(code, start):
    """Where the co_await operand starting at `start` ends: a ';' or ',' at
    its own depth, or a closing bracket of an enclosing one."""
    return expression_end(code, start, ";,")


def lambda_at(code, i, end):
    """(capture text, body start, body end) when the '[' at i opens a lambda."""
    if char_before(code, i) in ("]", ")") or (char_before(code, i).isalnum() or char_before(code, i) == "_"):
        if word_before(code, i) not in ("return", "co_return", "co_await", "co_yield"):
            return None
    close = matching(code, i)
    if close < 0 or close >= end:
        return None
    j = skip_space(code, close + 1)
    if j < len(code) and code[j] == "<":  # template lambda
        depth = 0
        while j < len(code):
            depth += code[j] == "<"
            depth -= code[j] == ">"
            j += 1
            if depth == 0:
                break
        j = skip_space(code, j)
    if j < len(code) and code[j] == "(":
        params_end = matching(code, j)
        body = body_after_parens(code, params_end) if params_end > 0 else -1
    else:
        body = body_after_parens(code, close)
    if body < 0:
        return None
    return code[i + 1:close], body, matching(code, body)


def copied_captures(capture):
    """Names (or '=' / '*this') a capture list copies; an init-capture
    copies what its initialiser names."""
    copies = []
    for entry in (part.strip() for part in split_top_level(capture)):
        if not entry or entry.startswith("&") or entry == "this":
            continue
        name = IDENT.match(entry)
        copies.append(name.group(0) if name else entry)
        if "=" in entry and entry != "=":
            copies += IDENT.findall(entry.split("=", 1)[1])
    return copies


def line_of(code, i):
    return code.count("\n", 0, i) + 1


def findings_in(text):
    """(line, message) of every finding in one file's text, before silencing."""
    code = blank_non_code(text)
    bodies = function_bodies(code)
    found = []
    for m in re.finditer(r"\bco_await\b", code):
        start, end = m.end(), operand_end(code, m.end())
        enclosing = [b for b in bodies if b[0] < m.start() < b[1]]
        params = min(enclosing, key=lambda b: b[1] - b[0])[2] if enclosing else []
        i = start
        while i < end:
            c = code[i]
            if c == "[":
                lam = lambda_at(code, i, end)
                if lam:
                    capture, body, body_end = lam
                    copies = copied_captures(capture)
                    if copies:
                        named = [p for p in params if p in copies or
                                 ("=" in copies and re.search(r"\b%s\b" % re.escape(p), code[body:body_end]))]
                        if named:
                            message = "lambda capturing coroutine parameter '%s' inside co_await" % named[0]
                        else:
                            message = "lambda temporary with copied captures [%s] inside co_await" % capture.strip()
                        found.append((line_of(code, i), line_of(code, m.start()), message))
                    i = body_end + 1 if body_end > 0 else end
                    continue
            elif c == "{":
                close = matching(code, i)
                type_name = re.search(r"((?:[\w:]+)(?:<[^<>;{}()]*>)?)\s*$", code[max(0, i - 200):i])
                first = i - len(type_name.group(0)) if type_name else i
                snippet = re.sub(r"\s+", " ", text[first:close + 1] if close > 0 else text[first:i + 20])
                if len(snippet) > 40:
                    snippet = snippet[:37] + "..."
                found.append((line_of(code, i), line_of(code, m.start()),
                              "braced temporary %s inside co_await" % snippet))
                i = close + 1 if close > 0 else end
                continue
            i += 1
    return found


def silenced(lines, line, await_line):
    for number in (line, await_line):
        m = SILENCE.search(lines[number - 1])
        if m:
            return bool(m.group(1))
    return False


def lint_file(path, shown, allow):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    if "co_await" not in text:
        return []
    lines = text.split("\n")
    report = []
    for line, await_line, message in findings_in(text):
        if silenced(lines, line, await_line):
            continue
        if allow.allows("%s: %s" % (shown, lines[line - 1])):
            continue
        report.append("%s:%d: %s" % (shown, line, message))
    for number, line in enumerate(lines, 1):
        m = SILENCE.search(line)
        if m and not m.group(1):
            report.append("%s:%d: co_await-ok needs a reason after the colon" % (shown, number))
    return report


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    parser.add_argument("--allow", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                        "coroutine_lint.allow"))
    parser.add_argument("paths", nargs="*")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    allow = AllowList(args.allow)
    report = []
    for path in source_files(root, args.paths or SOURCE_FOLDERS):
        report += lint_file(os.path.join(root, path), path, allow)
    return finish(report, allow)


if __name__ == "__main__":
    sys.exit(main())
