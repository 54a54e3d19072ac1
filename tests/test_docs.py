"""The project's papers: the manual page renders clean, its examples work
as written, the front page and the lessons show what the programs show,
every paper is one the tests read, and their links lead somewhere."""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import pytest

import faketerm  # tools/faketerm.py
from papers import DOCS, doc_blocks, doc_text
from tally import BIN, SANITIZED, SOURCE, program
from terminal_model import blank, show
from terminals import ENV

pytestmark = pytest.mark.docs

PAGE = os.path.join(SOURCE, "doc", "tally.1")


@pytest.mark.needs("groff")
class ManualPage(unittest.TestCase):
    def test_renders_without_warnings(self):
        result = subprocess.run(["groff", "-man", "-ww", "-z", PAGE], capture_output=True,
                                text=True, timeout=60)
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_names_every_program_and_the_variable_87(self):
        with open(PAGE) as f:
            page = f.read()
        for version in range(7):
            self.assertIn(f".B tally{version}\n", page)
        self.assertIn(".B 87\n", page)


def examples():
    """The commands of the page's example blocks, as a reader types them."""
    with open(PAGE) as f:
        page = f.read()
    blocks = re.findall(r"^\.EX\n(.*?)^\.EE\n", page, re.S | re.M)
    return [b.strip().replace("\\-", "-").replace("\\(aq", "'") for b in blocks]


# A debuginfod server, as where one is set up: gdb would ask whether to use
# it (and fetch from it). Nothing listens on the port.
DEBUGINFOD_URLS = "http://127.0.0.1:9"


def shell(command, cwd):
    """A command run by /bin/sh as a reader's shell would, with the built
    programs first on PATH, and debuginfod set up."""
    env = dict(os.environ, PATH=BIN + os.pathsep + os.environ["PATH"], SHELL="/bin/sh",
               ASAN_OPTIONS="detect_leaks=0", DEBUGINFOD_URLS=DEBUGINFOD_URLS)
    return subprocess.run(["/bin/sh", "-c", command], cwd=cwd, env=env, capture_output=True,
                          text=True, stdin=subprocess.DEVNULL, timeout=120)


def callgrind_total(command, cwd):
    for old in glob.glob(os.path.join(cwd, "callgrind.out.*")):
        os.remove(old)
    result = shell(command, cwd)
    if result.returncode != 0:
        raise AssertionError(result.stderr)
    [out] = glob.glob(os.path.join(cwd, "callgrind.out.*"))
    with open(out) as f:
        return int(re.search(r"^totals: (\d+)", f.read(), re.M).group(1))


class Examples(unittest.TestCase):
    def setUp(self):
        self.cwd = tempfile.mkdtemp(prefix="tally-docs-")
        self.addCleanup(shutil.rmtree, self.cwd)

    def check_list(self, command):
        result = shell(command, self.cwd)
        self.assertEqual((result.returncode, result.stdout), (0, "168\n"), result.stderr)

    def check_gdb(self, command):
        result = shell(command, self.cwd)
        self.assertIn("Breakpoint 1, prime (n=961)", result.stdout, result.stderr)
        # On a terminal, gdb would stop here to ask whether to use it.
        self.assertNotIn("debuginfod", result.stdout + result.stderr)

    def check_emulation(self, command):
        if SANITIZED:
            self.skipTest("callgrind cannot run a sanitized program")
        emulated = callgrind_total(command, self.cwd)
        unit = callgrind_total(command.replace("87=N", "87=Y"), self.cwd)
        # The emulation works the root out in integer arithmetic, bit by bit:
        # many times the unit's cost, which a dropped variable would not show.
        self.assertGreater(emulated, 5 * unit)

    @pytest.mark.needs("gdb", "valgrind")
    def test_every_example_works_as_written(self):
        checks = {
            "tally1 | wc -l": self.check_list,
            "gdb -q -iex 'set debuginfod enabled off' -ex 'break prime if n == 961' -ex run tally3":
                self.check_gdb,
            "valgrind --tool=callgrind --trace-children=yes env 87=N tally2 > /dev/null":
                self.check_emulation,
        }
        self.assertEqual(examples(), list(checks))
        for command, check in checks.items():
            with self.subTest(command=command):
                check(command)


def samples():
    """The papers' samples of what the programs show: {version: lines}, from
    their text blocks, each program's after its "$ build/default/tallyN"
    line; a line "…" stands for lines left out."""
    found = {}
    for name in DOCS:
        for kind, block in doc_blocks(name):
            if kind != "text":
                continue
            for part in re.split(r"^\$ ", block, flags=re.M)[1:]:
                command, *lines = part.splitlines()
                version = int(re.fullmatch(r"build/default/tally(\d)", command).group(1))
                if version in found:
                    raise AssertionError(f"two samples of tally{version}")
                found[version] = lines
    return found


def shows(version):
    """The lines a program shows on a terminal of 80 columns, tall enough
    that nothing scrolls away."""
    if version < 5:
        result = subprocess.run([program(version)], capture_output=True, timeout=60, check=True)
        return result.stdout.decode().splitlines()
    with faketerm.Terminal([program(version)], env=ENV, cols=80, rows=200) as term:
        if term.finish() != 0:
            raise AssertionError(f"tally{version} failed")
        output = term.output.replace(faketerm.CPR, b"").replace(faketerm.DA, b"")
    screen, _, _ = show(output, blank(80, 200), 0, 0)
    return "\n".join(row.rstrip() for row in screen).rstrip("\n").splitlines()


def sections(name):
    """The names by which a link reaches the headings of a paper, as GitHub
    makes them: lower case, spaces as hyphens, other punctuation dropped."""
    text = re.sub(r"^```.*?^```", "", doc_text(name), flags=re.M | re.S)
    return {re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
            for heading in re.findall(r"^#+ (.*)$", text, re.M)}


class Papers(unittest.TestCase):
    def test_every_paper_is_one_the_tests_read(self):
        papers = ["README.md"] + sorted(os.path.relpath(path, SOURCE) for path in
                                        glob.glob(os.path.join(SOURCE, "doc", "*.md")))
        self.assertEqual(sorted(DOCS), sorted(papers))

    def test_links_lead_to_files_and_sections(self):
        # [text](target): a file of the checkout, a section of it after #
        for name in DOCS:
            for target in re.findall(r"\]\(([^)\s]+)\)", doc_text(name)):
                if re.match(r"\w+:", target):
                    continue
                with self.subTest(paper=name, target=target):
                    file, _, section = target.partition("#")
                    path = os.path.normpath(os.path.join(os.path.dirname(name), file)) if file \
                        else name
                    self.assertTrue(os.path.exists(os.path.join(SOURCE, path)), path)
                    if section:
                        self.assertIn(section, sections(path))

    def test_samples_are_what_the_programs_show(self):
        found = samples()
        self.assertEqual(sorted(found), [0, 1, 6])
        for version, lines in found.items():
            with self.subTest(version=version):
                got = shows(version)
                if "…" in lines:
                    head, tail = lines[: lines.index("…")], lines[lines.index("…") + 1 :]
                    self.assertEqual((got[: len(head)], got[-len(tail) :]), (head, tail))
                else:
                    self.assertEqual(got, lines)

    def test_the_others_show_what_tally1_shows(self):
        tally1 = shows(1)
        for version in (2, 3, 4, 5):
            with self.subTest(version=version):
                self.assertEqual(shows(version), tally1)
