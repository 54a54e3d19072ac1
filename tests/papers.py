"""The project's papers, as the tests read them: the list of them, their
fenced blocks, the first line that matches, and the debugger sessions they
show."""

import collections
import os
import re

from tally import SOURCE

# The project's papers: the front page, then a file per lesson or topic in
# doc/. The tests take every session, sample and set-up line from these, so
# that each is run where it stands; a paper left off this list would go
# untested, which test_docs checks.
DOCS = ("README.md", "doc/gdb.md", "doc/lldb.md", "doc/vscode.md", "doc/profile.md",
        "doc/terminal.md", "doc/windows.md", "doc/dos.md", "doc/lab.md", "doc/errors.md",
        "doc/maintainers.md")


def doc_text(name):
    with open(os.path.join(SOURCE, name), encoding="utf-8") as f:
        return f.read()


def doc_blocks(name):
    """A paper's fenced blocks, in order, as (kind, text): kind is the word
    after the opening ``` (gdb, lldb, sh, text), or empty."""
    return re.findall(r"^```(\w*)\n(.*?)^```", doc_text(name), re.M | re.S)


def doc_line(pattern):
    """The first line of the papers that matches pattern, as a match."""
    for name in DOCS:
        found = re.search(pattern, doc_text(name), re.M)
        if found:
            return found
    raise AssertionError(f"no line of the papers matches {pattern!r}")


Session = collections.namedtuple("Session", "paper version steps")


def sessions(start, kind):
    """The debugger sessions of the papers: a sh block whose line matching
    start (a pattern whose group is the version) starts the debugger on a
    program, then the blocks of kind up to the next sh block of the same
    paper. Returns a Session for each, in the order of DOCS, its steps a
    list of (command, [expected]), the expected being the lines of # that
    follow the command. Raises AssertionError where there is none, or where
    a debugger is started with no session after it, so that a test never
    passes on no session at all."""
    found = []
    for name in DOCS:
        version = None
        steps = []
        for block, text in doc_blocks(name) + [("sh", "")]:
            if block == "sh":
                if version is not None:
                    if not steps:
                        raise AssertionError(f"{name}: tally{version} started with no session")
                    found.append(Session(name, version, steps))
                m = re.search(start, text, re.M)
                version = int(m.group(1)) if m else None
                steps = []
            elif block == kind and version is not None:
                for line in text.splitlines():
                    if line.startswith("#"):
                        steps[-1][1].append(line[1:].strip())
                    elif line.strip():
                        steps.append((line.strip(), []))
    if not found:
        raise AssertionError(f"no {kind} session in {', '.join(DOCS)}")
    return found
