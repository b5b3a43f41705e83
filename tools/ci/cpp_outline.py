"""The namespace outline of a C++ file, for the layering check: each
namespace block with its full name and the declarations written directly in
it (nested namespace blocks are blocks of their own; class and function
bodies stay inside the declaration they belong to)."""

import re
from dataclasses import dataclass, field

from source_tree import blank_non_code

ANONYMOUS = "{anonymous}"
TOKEN = re.compile(r"\bnamespace\s+([A-Za-z_][\w:]*)\s*\{|\bnamespace\s*\{|\{|\}|;")

# What another subsystem's namespace may hold in a file: forward
# declarations and explicit specializations (a record's JSON description, a
# hash), with the using-directives they read by, never definitions of its
# own.
FORWARD_DECLARATION = re.compile(
    r"^(template\s*<[^{};]*>\s*)?(struct|class|union|enum(\s+(class|struct))?)\s+\w+"
    r"(\s*:\s*[\w:\s]+)?\s*;$")
EXPLICIT_SPECIALIZATION = re.compile(r"^template\s*<\s*>")
USING_DIRECTIVE = re.compile(r"^using\s+namespace\s+[\w:]+\s*;$")


@dataclass
class Block:
    name: str                     # "sorvani::render", "sorvani::json::{anonymous}"
    line: int                     # of the opening
    statements: list = field(default_factory=list)  # (line, text), blanks collapsed

    def only_declares_for_others(self):
        """True when every statement is a forward declaration, an explicit
        specialization or a using-directive."""
        return all(FORWARD_DECLARATION.match(text) or EXPLICIT_SPECIALIZATION.match(text)
                   or USING_DIRECTIVE.match(text) for _, text in self.statements)


def _line(code, pos):
    return code.count("\n", 0, pos) + 1


def namespace_blocks(text):
    """Every namespace block of the file, in the order they close."""
    code = blank_non_code(text)
    blocks = []
    # Each frame is a Block for a namespace, None for any other brace.
    stack = []
    statement_start = 0

    def innermost_namespace():
        return stack[-1] if stack and stack[-1] is not None else None

    def take_statement(end):
        block = innermost_namespace()
        segment = code[statement_start:end]
        body = " ".join(segment.split())
        if block is not None and body:
            first = statement_start + len(segment) - len(segment.lstrip())
            block.statements.append((_line(code, first), body))

    for m in TOKEN.finditer(code):
        token = m.group(0)
        if token.startswith("namespace"):
            if stack and stack[-1] is None:
                stack.append(None)  # not at namespace scope: not a namespace of the file
                continue
            own = m.group(1) or ANONYMOUS
            parent = innermost_namespace()
            name = parent.name + "::" + own if parent is not None else own
            stack.append(Block(name, _line(code, m.start())))
            statement_start = m.end()
        elif token == "{":
            stack.append(None)
        elif token == "}":
            if not stack:
                continue
            closed = stack.pop()
            if closed is not None:
                take_statement(m.start())
                blocks.append(closed)
                statement_start = m.end()
            elif innermost_namespace() is not None and stack:
                # A body closed without ";" ends its declaration (a
                # function); a class or an initializer goes on to its ";".
                if not code[m.end():].lstrip().startswith(";"):
                    take_statement(m.end())
                    statement_start = m.end()
        else:  # ";"
            if innermost_namespace() is not None:
                take_statement(m.end())
                statement_start = m.end()
    return blocks


ADD_FUNCTION = re.compile(r"(?:^|[\s*&:])(add_\w+)\s*\(")


def add_functions(text):
    """(line, name) of each add_* function declared at namespace scope."""
    found = []
    for block in namespace_blocks(text):
        if ANONYMOUS in block.name:
            continue
        for line, statement in block.statements:
            head = re.split(r"[{=]", statement, maxsplit=1)[0]
            m = ADD_FUNCTION.search(head)
            if m:
                found.append((line, m.group(1)))
    return sorted(found)
