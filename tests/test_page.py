"""The profile's page and its growth study, as the profile target makes
them (cmake --build BUILD --target profile, which rewrites BUILD/profile):
the study copies differ from the versions in their bound alone and are
built as the debugger's build builds them; the page's figures are those of
the profile's files, its chart draws them, and its growth figures agree
with a count made here by following each method's loops; in Debian's
chromium, headless, the page loads with nothing in the browser's console,
prints, and leaves a screenshot, BUILD/profile/page.png."""

import concurrent.futures
import difflib
import functools
import html.parser
import json
import math
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

import profile_made
from tally import BIN, SOURCE, main, require, run, sieve

sys.path.insert(0, os.path.join(SOURCE, "tools"))
from loader import tool  # noqa: E402

OUT = os.path.join(BIN, "profile")
GROWTH = os.path.join(BIN, "growth")
CHROMIUM = "chromium"
LARGEST = 32000


@functools.cache
def made():
    """The page, figures and growth study of this test command's one run
    of the profile target (tests/profile_made.py), and what it said."""
    record = profile_made.made()
    page = os.path.join(OUT, "page.html")
    if os.path.getmtime(page) < record["start"] - 1:
        raise AssertionError("the profile target did not write page.html")
    with open(page, encoding="utf-8") as f:
        text = f.read()
    with open(os.path.join(OUT, "profile.json")) as f:
        rows = json.load(f)
    with open(os.path.join(OUT, "growth.json")) as f:
        growth = json.load(f)
    return text, rows, growth, record["said"]


class Node:
    def __init__(self, tag, attrs, parent):
        self.tag, self.attrs, self.parent, self.children = tag, dict(attrs), parent, []

    def text(self):
        return "".join(c if isinstance(c, str) else c.text() for c in self.children)

    def all(self, tag=None, cls=None, **attrs):
        """The nodes under this one with this tag, class and attributes."""
        for c in self.children:
            if isinstance(c, str):
                continue
            if ((tag is None or c.tag == tag)
                    and (cls is None or cls in c.attrs.get("class", "").split())
                    and all(c.attrs.get(k.replace("_", "-")) == v for k, v in attrs.items())):
                yield c
            yield from c.all(tag, cls, **attrs)

    def one(self, tag=None, cls=None, **attrs):
        found = list(self.all(tag, cls, **attrs))
        if len(found) != 1:
            raise AssertionError(f"{len(found)} of {tag} {cls} {attrs}")
        return found[0]


class Tree(html.parser.HTMLParser):
    """The page as a tree of nodes."""
    EMPTY = {"meta", "input", "br", "line", "rect", "circle", "img", "link", "polyline"}

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.root = self.at = Node("root", {}, None)
        self.feed(text)
        self.close()

    def handle_starttag(self, tag, attrs):
        node = Node(tag, attrs, self.at)
        self.at.children.append(node)
        if tag not in self.EMPTY:
            self.at = node

    def handle_startendtag(self, tag, attrs):
        self.at.children.append(Node(tag, attrs, self.at))

    def handle_endtag(self, tag):
        node = self.at
        while node is not self.root and node.tag != tag:
            node = node.parent
        if node is not self.root:
            self.at = node.parent

    def handle_data(self, data):
        self.at.children.append(data)


def table(node):
    """A table's rows as lists of the cells' text, the heading first."""
    return [[c.text().strip() for c in tr.children
             if not isinstance(c, str) and c.tag in ("th", "td")] for tr in node.all("tr")]


def number(text):
    return int(text.replace(",", ""))


def count(version, size):
    """What a version's loops do up to size, followed here step by step:
    its % operations, calls of prime and of root."""
    divisions = primes_calls = roots = 0
    if version == 0:
        primes, candidate = [2, 3], 3
        while candidate < size:
            for p in primes:
                divisions += 1
                if candidate % p == 0:
                    break
            else:
                primes.append(candidate)
            candidate += 2
        return divisions, 0, 0
    for n in range(2, size + 1):
        primes_calls += 1
        if version == 1:
            for i in range(2, n):
                divisions += 1
                if n % i == 0:
                    break
        elif version in (2, 3):
            i, limit = 2, math.isqrt(n)
            roots += 1
            while i <= limit:
                divisions += 1
                if n % i == 0:
                    break
                i += 1
                roots += version == 2  # tally2 works the root out at every test
        else:
            for d in (2, 3, 5):
                divisions += 1
                if n % d == 0:
                    break
            else:
                i = 7
                while i * i <= n:
                    divisions += 1
                    if n % i == 0:
                        break
                    i += 2
    return divisions, primes_calls, roots


def slope(sizes, values):
    xs, ys = [math.log(s) for s in sizes], [math.log(v) for v in values]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)


@require("valgrind", "objdump")
class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.text, rows, growth, cls.said = made()
        cls.tree = Tree(cls.text).root
        cls.rows = {(r["version"], r["fp"]): r for r in rows}
        cls.growth = {v["version"]: v for v in growth["versions"]}
        cls.sizes = growth["sizes"]

    def test_cost_table_is_the_profile_s(self):
        keys = {"prime": "prime_calls", "root": "root_calls", "divisions": "divisions",
                "idiv": "idiv", "-O2": "idiv_optimized", "test -O0": "test_instructions",
                "test -O2": "test_instructions_optimized", "whole run": "total_instructions"}
        head, *body = table(self.tree.one("table", id="cost"))
        self.assertEqual(len(body), len(self.rows))
        for cells in body:
            m = re.fullmatch(r"tally(\d)( 87=N)?", cells[0])
            row = self.rows[(int(m.group(1)), "emulation" if m.group(2) else "unit")]
            for name, cell in zip(head[1:], cells[1:]):
                if name in keys:
                    self.assertEqual(number(cell), row[keys[name]], (cells[0], name))
        self.assertEqual(set(keys), set(head) & set(keys))

    def growth_table(self, ident):
        """{version: {size: figure}} and {version: exponent} of a growth table."""
        head, *body = table(self.tree.one("table", id=ident))
        versions = [int(h[len("tally"):]) for h in head[1:]]
        figures = {v: {} for v in versions}
        exponents = {}
        for cells in body:
            for v, cell in zip(versions, cells[1:]):
                if cells[0] == "exponent":
                    exponents[v] = float(cell)
                elif cell != "\u2014":
                    figures[v][number(cells[0])] = number(cell)
        return figures, exponents

    def test_growth_tables_are_the_study_s_and_the_exponents_their_slopes(self):
        for ident, key in (("growth-test", "test_instructions"), ("growth-divisions", "divisions")):
            figures, exponents = self.growth_table(ident)
            self.assertEqual(sorted(figures), list(range(7)))
            for v, shown in figures.items():
                with self.subTest(table=ident, version=v):
                    runs = self.growth[v]["runs"]
                    self.assertEqual(shown, {r["size"]: r[key] for r in runs})
                    sizes = sorted(shown)
                    fitted = slope(sizes, [shown[s] for s in sizes])
                    self.assertAlmostEqual(exponents[v], fitted, delta=0.005)

    def test_calls_table(self):
        head, *body = table(self.tree.one("table", id="growth-calls"))
        columns = list(self.tree.one("table", id="growth-calls").all("th"))[1:]
        seen = set()
        for k, th in enumerate(columns, 1):
            name = th.text().split(",")[0]
            for v in map(int, th.attrs["data-versions"].split()):
                seen.add((name, v))
                shown = {number(c[0]): number(c[k]) for c in body if c[k] != "\u2014"}
                self.assertEqual(shown, {r["size"]: r[f"{name}_calls"]
                                         for r in self.growth[v]["runs"]})
        # every version's calls are there, and none that it does not make
        want = {(name, v) for v in range(1, 7) for name in ("prime", "root")
                if name == "prime" or v in (2, 3)}
        self.assertEqual(seen, want)

    def test_growth_is_what_the_methods_loops_do(self):
        figures, _ = self.growth_table("growth-divisions")
        head, *body = table(self.tree.one("table", id="growth-calls"))
        calls = {}
        for k, th in enumerate(list(self.tree.one("table", id="growth-calls").all("th"))[1:], 1):
            name = th.text().split(",")[0]
            for v in map(int, th.attrs["data-versions"].split()):
                for c in body:
                    if c[k] != "\u2014":
                        calls[(name, v, number(c[0]))] = number(c[k])
        for v in range(7):
            # the largest size is followed here where it takes a moment
            sizes = [125, 1000, 4000] + ([LARGEST] if v >= 2 and LARGEST in figures[v] else [])
            for size in sizes:
                with self.subTest(version=v, size=size):
                    divisions, prime, root = count(v, size)
                    self.assertEqual(figures[v][size], divisions)
                    self.assertEqual(calls.get(("prime", v, size), 0), prime)
                    self.assertEqual(calls.get(("root", v, size), 0), root)

    def test_the_copy_at_1000_costs_what_the_program_costs(self):
        for v in range(7):
            with self.subTest(version=v):
                [at] = [r for r in self.growth[v]["runs"] if r["size"] == 1000]
                program = self.rows[(v, "unit")]
                for key in ("test_instructions", "divisions", "idiv", "prime_calls", "root_calls"):
                    self.assertEqual(at[key], program[key], key)

    def test_sizes_double_up_to_what_a_version_can_hold(self):
        self.assertEqual(self.sizes, [125 * 2**k for k in range(9)])
        text = " ".join(self.text.split())
        for v, study in self.growth.items():
            with self.subTest(version=v):
                sizes = [r["size"] for r in study["runs"]]
                self.assertEqual(sizes, self.sizes[: len(sizes)])
                if v == 0:
                    # the primes below a size fill tally0's table of 1000
                    fits = [s for s in self.sizes if len(sieve(s - 1)) <= 1000]
                    self.assertEqual(sizes, fits)
                    after = self.sizes[len(fits)]
                    self.assertIn(f"tally0 stops at {fits[-1]:,}: below {after:,} there are "
                                  f"{len(sieve(after - 1)):,} primes, and its table holds 1,000.",
                                  text)
                elif sizes[-1] < LARGEST:
                    self.assertRegex(text, rf"tally{v} stops at {sizes[-1]:,}: its run at "
                                           rf"{2 * sizes[-1]:,} would take about [\d.]+ seconds")
                else:
                    self.assertNotIn(f"tally{v} stops", text)

    def test_chart_draws_the_growth(self):
        svg = self.tree.one("svg", id="chart")

        def axis(cls, attr):
            """The scale of an axis from its grid lines: position = a + b log(value)."""
            lines = [(math.log10(float(g.attrs["data-value"])), float(g.attrs[attr]))
                     for g in svg.all("line", cls)]
            (u0, p0), (u1, p1) = lines[0], lines[-1]
            b = (p1 - p0) / (u1 - u0)
            for u, p in lines:
                self.assertAlmostEqual(p, p0 + b * (u - u0), delta=0.02)
            return lambda p: 10 ** (u0 + (p - p0) / b)

        size_at, value_at = axis("xgrid", "x1"), axis("ygrid", "y1")
        drawn = set()
        labels = [t.text() for t in svg.all("text", "label")]
        for line in svg.all("polyline", "method"):
            versions = list(map(int, line.attrs["data-versions"].split()))
            drawn.update(versions)
            points = [tuple(map(float, p.split(","))) for p in line.attrs["points"].split()]
            for v in versions:
                runs = self.growth[v]["runs"]
                with self.subTest(versions=versions, version=v):
                    self.assertEqual(len(points), len(runs))
                    for (px, py), r in zip(points, runs):
                        self.assertAlmostEqual(size_at(px) / r["size"], 1, delta=0.002)
                        self.assertAlmostEqual(value_at(py) / r["test_instructions"], 1,
                                               delta=0.002)
            exponent = self.growth[versions[0]]["exponents"]["test_instructions"]
            name = f"tally{versions[0]}" + (f"\u2013{versions[-1]}" if len(versions) > 1 else "")
            self.assertIn(f"{name}: {exponent:.2f}", labels)
        self.assertEqual(drawn, set(range(7)))

    def views(self):
        return {(v.attrs["data-build"], v.attrs["data-emulated"]): v
                for v in self.tree.all("div", "view")}

    def test_every_version_in_every_build_one_tab_each(self):
        views = self.views()
        self.assertEqual(len(list(self.tree.all("input", type="radio"))), 4)
        for (build, emulated), view in views.items():
            runs = [c.attrs["data-run"] for c in view.all("div", "version")]
            if emulated == "1":
                want = [f"tally{v} 87=N {build}" for v in (2, 3)]
            else:
                want = [f"tally{v} {build}" for v in range(7)]
            self.assertEqual(runs, want)

    def test_lines_shares_runs_and_calls(self):
        rows = {f"tally{r['version']}" + (" 87=N" if r["fp"] == "emulation" else ""): r
                for r in self.rows.values()}
        for view in self.views().values():
            for column in view.all("div", "version"):
                run = column.attrs["data-run"]
                name, build = run.rsplit(" ", 1)
                with self.subTest(run=run):
                    lines = {}
                    for tr in column.all("tr"):
                        if "data-line" in tr.attrs:
                            # line 0: what the compiler gave no line, last
                            _, ran, share, code = [td.text() for td in tr.all("td")]
                            last = lines[int(tr.attrs["data-line"])] = [ran, share, code, []]
                        elif tr.attrs.get("class") == "call":
                            last[3].append((tr.attrs["data-callee"],
                                            number(tr.one("td", "r").text().rstrip("\u00d7"))))
                    with open(os.path.join(SOURCE, "versions", f"{name.split()[0]}.cpp")) as f:
                        self.assertEqual([lines[n][2].rstrip() for n in sorted(lines) if n],
                                         [line.rstrip() for line in f.read().splitlines()])
                    # the test's lines share it all out, to rounding
                    shares = [float(s) for _, s, _, _ in lines.values() if s]
                    self.assertAlmostEqual(sum(shares), 100, delta=0.05 * len(shares) + 0.01)
                    # in the debugger's build, the lines with a % ran as often
                    # as the profile counted divisions
                    if build == "-O0":
                        ran = sum(number(r) for r, _, code, _ in lines.values()
                                  if "%" in re.sub(r'"[^"]*"|/\*.*', "", code) and r)
                        self.assertEqual(ran, rows[name]["divisions"])
                    calls = {}
                    for _, _, _, made in lines.values():
                        for callee, times in made:
                            key = callee.split("(")[0]
                            calls[key] = calls.get(key, 0) + times
                    self.assertEqual(calls.get("prime", 0), rows[name]["prime_calls"])
                    self.assertEqual(calls.get("root", 0), rows[name]["root_calls"])

    def test_tally2_s_loop_test_calls_root_at_every_turn(self):
        column = self.tree.one("div", "version", data_run="tally2 -O0")
        [tr] = [tr for tr in column.all("tr") if "while (i <= root(n))" in tr.text()]
        cells = [td.text() for td in tr.all("td")]
        self.assertEqual(cells[1], f"{self.rows[(2, 'unit')]['root_calls']:,}")  # every test
        following = tr.parent.children[tr.parent.children.index(tr) + 1:]
        call = next(c for c in following if not isinstance(c, str))
        self.assertEqual(call.attrs.get("data-callee"), "root(short)")
        self.assertIn("5,456\u00d7", call.text())

    def test_self_contained(self):
        for node in self.tree.all():
            for attr in ("src", "href"):
                if attr in node.attrs:
                    self.assertRegex(node.attrs[attr], r"^(#|data:)", node.tag)
        self.assertEqual(list(self.tree.all("script")), [])
        self.assertEqual(list(self.tree.all("link")), [])
        self.assertNotIn("url(", self.text)
        self.assertNotIn("@import", self.text)
        addresses = set(re.findall(r"\b\w+://[^\s\"'<>]*", self.text))
        self.assertEqual(addresses, {"http://www.w3.org/2000/svg"})  # a name, never fetched

    def test_says_what_it_made(self):
        text = " ".join(self.text.split())
        self.assertIn("study copies", text)
        self.assertIn("The programs themselves keep their 1000.", text)
        self.assertIn("tally page: ", self.said)
        self.assertIn("tally growth: study copies", self.said)


@require("valgrind", "objdump")
class StudyCopies(unittest.TestCase):
    """The copies on disk, and how growth.py makes them and when it stops."""

    @classmethod
    def setUpClass(cls):
        _, _, growth, _ = made()
        cls.copies = [(v["version"], r["size"]) for v in growth["versions"] for r in v["runs"]]

    def test_a_copy_differs_from_its_version_in_the_bound_alone(self):
        for version, size in self.copies:
            with self.subTest(version=version, size=size):
                with open(os.path.join(SOURCE, "versions", f"tally{version}.cpp")) as f:
                    old = f.read().splitlines()
                with open(os.path.join(GROWTH, str(size), f"tally{version}.cpp")) as f:
                    new = f.read().splitlines()
                changed = [line for line in difflib.unified_diff(old, new, lineterm="", n=0)
                           if line[:1] in "+-" and line[:3] not in ("+++", "---")]
                bound = "    while (curprime < {}) {{" if version == 0 else "    n = {};"
                note = (f"+// A study copy of versions/tally{version}.cpp, made by tools/growth.py:"
                        f" the bound 1000 is {size} here.")
                if size == 1000:
                    self.assertEqual(changed, [note])
                else:
                    self.assertEqual(changed, ["-" + bound.format(1000), "+" + bound.format(size),
                                               note])
                self.assertEqual(len(new), len(old) + 1)

    def test_built_as_the_debugger_s_build(self):
        with open(os.path.join(BIN, "compile_commands.json")) as f:
            # by the object's target, which names the build: tally2 or
            # tally2-optimized, and tally2-4000 for a copy
            commands = {m.group(1): c["command"] for c in json.load(f)
                        for m in [re.search(r" -o CMakeFiles/([^/]+)\.dir/", c["command"])] if m}

        def options(command, source):
            command = command.replace(source, "SOURCE")
            return re.sub(r"(-o|-MT|-MF) \S+", r"\1 OUT", command).split()

        for version, size in self.copies:
            with self.subTest(version=version, size=size):
                own = os.path.join(SOURCE, "versions", f"tally{version}.cpp")
                copy = os.path.join(GROWTH, str(size), f"tally{version}.cpp")
                self.assertEqual(options(commands[f"tally{version}-{size}"], copy),
                                 options(commands[f"tally{version}"], own))

    def test_copies_list_their_primes(self):
        for version in range(5):
            for size in (250, 4000):
                with self.subTest(version=version, size=size):
                    result = run([os.path.join(GROWTH, str(size), f"tally{version}")])
                    self.assertEqual(result.returncode, 0)
                    if version == 0:
                        want = "".join(f"prime {k} = {p}\n"
                                       for k, p in enumerate(sieve(size - 1)))
                    else:
                        want = "".join(f"{p}\n" for p in sieve(size))
                    self.assertEqual(result.stdout.decode(), want)


class Making(unittest.TestCase):
    """growth.py's rules, on sources and runs made up here."""

    @classmethod
    def setUpClass(cls):
        cls.growth = tool("growth")
        with open(os.path.join(SOURCE, "versions", "tally1.cpp")) as f:
            cls.tally1 = f.read()
        with open(os.path.join(SOURCE, "versions", "tally0.cpp")) as f:
            cls.tally0 = f.read()

    def test_a_bound_that_is_not_there_once_is_refused(self):
        cases = [
            (1, self.tally1.replace("n = 1000;", "n = 999;"), "0 times, not once"),
            (1, self.tally1.replace("n = 1000;", "n = 1000;\n    n = 1000;"), "2 times, not once"),
            (1, self.tally1.replace("n = 1000;", "/* n = 1000; */ n = 999;"), "0 times, not once"),
            (1, self.tally1.replace("n = 1000;", "n = 1000; /* n = 1000; */"), "also in a comment"),
            (1, self.tally1.replace("short i; /* the candidate */", "short i = 1000;"),
             "another 1000 in the code"),
            (0, self.tally0.replace("short primes[1000];", "short primes[2000];"),
             "another 1000 in the code"),
            (0, self.tally0.replace("primes[0] = 2;", "primes[0] = 2; /* 1000 */"), None),
        ]
        for version, text, error in cases:
            with self.subTest(error=error):
                if error is None:
                    self.assertIn("while (curprime < 500) {",
                                  self.growth.study_copy(text, version, 500))
                else:
                    with self.assertRaisesRegex(ValueError, re.escape(error)):
                        self.growth.study_copy(text, version, 500)

    def test_a_version_stops_before_a_run_that_would_take_too_long(self):
        # the seconds and whole-run instructions of each size's run, and
        # the stop: at which size, on what guess (None: every size ran)
        cases = [
            ([0.3] * 6, [10**5 * 2**k for k in range(6)], None),
            ([1, 4, 8, 16], [10**6, 4 * 10**6, 16 * 10**6, 64 * 10**6], (2, 16.0)),
            ([0.5, 0.6, 2.5, 9], [10**6, 10**6, 4 * 10**6, 16 * 10**6], None),  # 10 s: allowed
            ([0.5, 0.6, 2.5, 9, 30], [10**6, 10**6, 4 * 10**6, 15 * 10**6, 60 * 10**6],
             (4, 33.8)),
        ]
        for seconds, instructions, stop in cases:
            with self.subTest(seconds=seconds):
                sizes = [125 * 2**k for k in range(len(seconds))]
                by = dict(zip(sizes, zip(seconds, instructions)))
                runs, stopped = self.growth.grow(
                    sizes, lambda s: ({"total_instructions": by[s][1]}, by[s][0]), limit=10)
                ran = stop[0] if stop else len(sizes)
                self.assertEqual([r["size"] for r in runs], sizes[:ran])
                self.assertEqual([r["seconds"] for r in runs], seconds[:ran])
                self.assertEqual(stopped, stop and {"size": sizes[ran], "why": "time",
                                                    "seconds": stop[1], "limit": 10})


def console_messages(stderr):
    """What a page wrote to chromium's console, from its log (--enable-logging)."""
    return re.findall(r":CONSOLE[:(]\d+\)?\] (.*)", stderr)


def chromium(folder, *args):
    """Runs Debian's chromium headless with its home, profile and temporary
    files in folder; returns its log and standard output. Ended with all it
    started if it takes too long."""
    home = os.path.join(folder, "home")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home, TMPDIR=folder, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"))
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    argv = [CHROMIUM, "--headless", "--disable-gpu", "--no-sandbox", "--no-first-run",
            f"--user-data-dir={os.path.join(folder, 'profile')}", "--enable-logging=stderr",
            "--v=0", "--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--disable-extensions", "--hide-scrollbars", *args]
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=env, start_new_session=True)
    try:
        out, err = proc.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        raise
    return proc.returncode, out, err


def read_png(path):
    """A PNG file's width, height and rows of (r, g, b) pixels: 8-bit RGB or
    RGBA, not interlaced, as chromium writes its screenshots. Most rows of a
    screenshot are filtered by Up: those are undone a whole row at a time."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file"
    pos, idat = 8, []
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, body
        elif kind == b"IDAT":
            idat.append(body)
        pos += 12 + length
    bpp = 3 if colour == 2 else 4
    raw, stride = zlib.decompress(b"".join(idat)), width * bpp
    # Bytes added without carries from one to the next, eight bits at a
    # time across a whole row: the Up filter at the speed of big integers.
    low, high = int.from_bytes(b"\x7f" * stride, "big"), int.from_bytes(b"\x80" * stride, "big")
    prev, rows = bytes(stride), []
    for r in range(height):
        at = r * (stride + 1)
        kind, line = raw[at], raw[at + 1:at + 1 + stride]
        if kind == 2 or (kind == 4 and not any(line) and prev[bpp:] == prev[:-bpp]):
            # Up; or Paeth where nothing changes over a row of one colour
            x, y = int.from_bytes(line, "big"), int.from_bytes(prev, "big")
            line = (((x & low) + (y & low)) ^ ((x ^ y) & high)).to_bytes(stride, "big")
        elif kind:
            line = bytearray(line)
            # the first pixel has none to its left: Average takes half of
            # the one above, Paeth all of it
            for i in range(bpp):
                line[i] = (line[i] + (0, 0, 0, prev[i] >> 1, prev[i])[kind]) & 255
            if kind == 1:
                for i in range(bpp, stride):
                    line[i] = (line[i] + line[i - bpp]) & 255
            elif kind == 3:
                for i in range(bpp, stride):
                    line[i] = (line[i] + ((line[i - bpp] + prev[i]) >> 1)) & 255
            else:
                for i in range(bpp, stride):
                    a, b, c = line[i - bpp], prev[i], prev[i - bpp]
                    pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                    near = a if pa <= pb and pa <= pc else b if pb <= pc else c
                    line[i] = (line[i] + near) & 255
            line = bytes(line)
        rows.append(line)
        prev = line
    return width, height, [[tuple(row[i:i + 3]) for i in range(0, stride, bpp)] for row in rows]


@require(CHROMIUM, "valgrind", "objdump")
class Browser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        made()
        cls.page = "file://" + os.path.join(OUT, "page.html")
        cls.tmp = tempfile.TemporaryDirectory(prefix="tally-page-")
        bad = os.path.join(cls.tmp.name, "bad.html")
        with open(bad, "w") as f:
            f.write('<!DOCTYPE html><p>x</p><script>console.error("wrong"); nothing();</script>')
        cls.pdf = os.path.join(cls.tmp.name, "page.pdf")
        cls.shot = os.path.join(OUT, "page.png")
        if os.path.exists(cls.shot):
            os.remove(cls.shot)
        runs = {
            "bad": ["--dump-dom", "file://" + bad],
            "page": ["--dump-dom", cls.page],
            "pdf": ["--no-pdf-header-footer", f"--print-to-pdf={cls.pdf}", cls.page],
            # Every stage of drawing done before the picture is taken,
            # however busy the machine: on two busy CPUs the picture was
            # once taken with the sources not yet shaded. The whole page in
            # the picture: what the study shows (a version that stops early
            # says so) moves the sources down, and the lines below the
            # picture's edge would not be seen.
            "shot": [f"--screenshot={cls.shot}", "--window-size=1280,4400",
                     "--run-all-compositor-stages-before-draw", "--virtual-time-budget=10000",
                     cls.page],
        }
        # The browser's runs side by side, each with a folder of its own:
        # one after the other, they were the longest part of this module
        # after the profile itself. Each test takes its run's result.
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(runs)) as pool:
            cls.runs = {name: pool.submit(chromium, os.path.join(cls.tmp.name, name), *argv)
                        for name, argv in runs.items()}
            concurrent.futures.wait(cls.runs.values())

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_loads_with_nothing_in_the_console(self):
        # a page that errs, to show that the log has its console; then the page
        cases = [("bad", ['"wrong"', '"Uncaught ReferenceError: nothing is not defined"']),
                 ("page", [])]
        for run, messages in cases:
            with self.subTest(page=run):
                status, dom, log = self.runs[run].result()
                self.assertEqual(status, 0, log)
                said = console_messages(log)
                self.assertEqual([m.split(", source: ")[0] for m in said], messages, log)
        tree = Tree(dom).root
        self.assertEqual(tree.one("h1").text(), "What each version of tally costs")
        self.assertEqual(len(list(tree.one("svg", id="chart").all("polyline", "method"))), 5)

    def test_prints(self):
        status, _, log = self.runs["pdf"].result()
        self.assertEqual(status, 0, log)
        with open(self.pdf, "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"%PDF-"))
        self.assertGreaterEqual(len(re.findall(rb"/Type\s*/Page\b", data)), 3)

    def test_screenshot_shows_the_chart_and_the_shaded_lines(self):
        status, _, log = self.runs["shot"].result()
        self.assertEqual(status, 0, log)
        width, height, rows = read_png(self.shot)
        self.assertEqual((width, height), (1280, 4400))
        white = (255, 255, 255)
        self.assertEqual([r for r, row in enumerate(rows[-100:], height - 100)
                          if any(p != white for p in row)], [], "the page is taller than this")
        seen = {}
        for row in rows:
            for pixel in row:
                seen[pixel] = seen.get(pixel, 0) + 1
        # each method's colour, as the chart draws it
        page = tool("page")
        for colour in page.COLOURS[:5]:
            rgb = tuple(int(colour[k:k + 2], 16) for k in (1, 3, 5))
            self.assertGreater(seen.get(rgb, 0), 50, colour)
        # the darkest shade of the lines, the hottest line of a version's test
        shade = tuple(round(255 - 0.88 * (255 - c)) for c in page.SHADE)
        near = sum(n for p, n in seen.items() if max(abs(a - b) for a, b in zip(p, shade)) <= 2)
        self.assertGreater(near, 1000)
        self.assertGreater(sum(n for p, n in seen.items() if p != (255, 255, 255)),
                           width * height // 20)


if __name__ == "__main__":
    main()
