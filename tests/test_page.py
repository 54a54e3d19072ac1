"""The profile's page and its growth study, as this test command's one run
of the profile target made them (tests/profile_made.py): the study copies
differ from the versions in their bound alone and are built as the
debugger's build builds them; the page's figures are those of the
profile's files, its chart draws them, and its growth figures agree with a
count made here by following each method's loops; a line's runs are the
same in every build, its instructions' counts are callgrind's, and two
versions are aligned line by line; in Debian's chromium, headless, the page
loads with nothing in the browser's console and reads well from 320 to
1920 px and on paper, its colours apart under simulated colour-vision
deficiencies and a link to a line finds it, each check of that shown to
find its fault in a broken copy of the page. The picture at 1280 px and
the printed copy stay in BUILD/tests/page."""

import base64
import concurrent.futures
import contextlib
import difflib
import functools
import html.parser
import json
import math
import os
import pickle
import queue
import re
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

import pytest

import browser
import growth  # tools/growth.py
import page  # tools/page.py
import profile_made
from browser import console
from tally import BIN, SOURCE, run
from tally.series import TABLE, primes_below, sieve, walk

pytestmark = pytest.mark.profile

OUT = os.path.join(BIN, "profile")
GROWTH = os.path.join(BIN, "growth")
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
    return int(text.replace(",", "").replace("\u2212", "-"))


def cells(tr):
    """A row's own cells, not those of a table inside one."""
    return [c for c in tr.children if not isinstance(c, str) and c.tag in ("td", "th")]


def listing(column):
    """A version's listing on the page: {line: (runs, Ir, [(address, times,
    instruction, mark)])}, a figure None where the page has none."""
    found = {}
    for tr in column.all("tr"):
        if "data-line" not in tr.attrs:
            continue
        _, ran, ir, _, _ = [td.text() for td in cells(tr)]
        listed = [(int(a, 16), number(t), op, what) for a, t, op, what in
                  (tuple(td.text() for td in cells(row)) for row in tr.all("tr"))]
        found[int(tr.attrs["data-line"])] = (number(ran) if ran else None,
                                             number(ir) if ir else None, listed)
    return found


def callgrind_instructions(path, source):
    """callgrind's count of each instruction of the file source, read from
    its data here: {address: count}, the calls' inclusive costs aside."""
    counts, fl = {}, None
    here, calling = None, False
    with open(path) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            if key == "fl":
                fl = here = value
            elif key == "fn":
                here = fl
            elif key in ("fi", "fe"):
                here = value
            elif key == "calls":
                calling = True
            elif line.startswith("0x"):
                address, _, cost = line.split()[:3]
                if calling:
                    calling = False
                elif here == source:
                    counts[int(address, 16)] = counts.get(int(address, 16), 0) + int(cost)
    return counts


def annotated(path, source):
    """callgrind_annotate's instructions for each line of the file source:
    {line: Ir}, the lines it gives a count."""
    result = subprocess.run(["callgrind_annotate", "--auto=yes", "--show-percs=no",
                             "--threshold=100", "--context=100000", path],
                            capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise AssertionError(result.stderr)
    text = result.stdout.split(f"-- Auto-annotated source: {source}\n", 1)[1]
    found, line_no = {}, 0
    for line in text.splitlines()[3:]:  # after the rule, the heading and a blank line
        if line.startswith("---"):
            break
        m = re.match(r"^\s*([\d,]+|\.)(?:  (.*))?$", line)
        if m is None or (m.group(2) or "").startswith("=> "):
            continue
        if (m.group(2) or "").startswith("<counts for unidentified lines"):
            found[0] = number(m.group(1))  # what the compiler gave no line
            continue
        line_no += 1
        if m.group(1) != ".":
            found[line_no] = number(m.group(1))
    return found


def count(version, size):
    """What a version's loops do up to size, by the series' model: its %
    operations, calls of prime and of root."""
    w = walk(version, size)
    return w.total, w.prime_calls, w.roots


def slope(sizes, values):
    xs, ys = [math.log(s) for s in sizes], [math.log(v) for v in values]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)


@pytest.mark.needs("valgrind", "objdump")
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
                "idiv -O0": "idiv", "idiv -O2": "idiv_optimized", "test -O0": "test_instructions",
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
        """{version: {size: figure}}, {version: exponent} and {version: last
        doubling's slope} of a growth table, and the sizes it says the
        exponents are fitted over."""
        head, *body = table(self.tree.one("table", id=ident))
        versions = [int(h[len("tally"):]) for h in head[1:]]
        figures = {v: {} for v in versions}
        exponents, last, over = {}, {}, None
        for cells in body:
            m = re.fullmatch(r"exponent, ([\d,]+)\u2013([\d,]+)", cells[0])
            if m:
                over = (number(m[1]), number(m[2]))
            for v, cell in zip(versions, cells[1:]):
                if m:
                    exponents[v] = float(cell)
                elif cells[0] == "last doubling":
                    last[v] = float(cell)
                elif cell != "\u2014":
                    figures[v][number(cells[0])] = number(cell)
        return figures, exponents, last, over

    def test_growth_tables_are_the_study_s_and_the_exponents_their_slopes(self):
        for ident, key in (("growth-test", "test_instructions"), ("growth-divisions", "divisions")):
            figures, exponents, last, over = self.growth_table(ident)
            self.assertEqual(sorted(figures), list(range(7)))
            # fitted over the same sizes for every version: those all ran
            shared = sorted(set.intersection(*(set(shown) for shown in figures.values())))
            self.assertEqual(over, (shared[0], shared[-1]))
            for v, shown in figures.items():
                with self.subTest(table=ident, version=v):
                    runs = self.growth[v]["runs"]
                    self.assertEqual(shown, {r["size"]: r[key] for r in runs})
                    fitted = slope(shared, [shown[s] for s in shared])
                    self.assertAlmostEqual(exponents[v], fitted, delta=0.005)
                    a, b = sorted(shown)[-2:]
                    self.assertAlmostEqual(last[v], math.log(shown[b] / shown[a]) / math.log(b / a),
                                           delta=0.005)

    def test_the_chart_s_key_and_words_say_the_growth(self):
        """The key has each line's exponents as the tables have them, and
        the words say which version grows slowest, by each measure."""
        figures = {key: self.growth_table(ident) for ident, key in
                   (("growth-test", "test_instructions"), ("growth-divisions", "divisions"))}
        head, *body = table(self.tree.one("table", id="chart-key"))
        self.assertEqual(len(body), len(list(self.tree.one("svg", id="chart").all("polyline"))))
        for cells in body:
            v = int(cells[0][len("tally"):][0])
            _, exponents, last, _ = figures["test_instructions"]
            _, by_division, last_division, _ = figures["divisions"]
            self.assertEqual([float(cells[2]), float(cells[3].split()[0]), float(cells[4]),
                              float(cells[5])],
                             [exponents[v], last[v], by_division[v], last_division[v]], cells)
        text = " ".join(self.text.split())
        for key, what in (("test_instructions", "instructions of the test"),
                          ("divisions", "% operations")):
            _, exponents, last, (a, b) = figures[key]
            for slopes, where in ((exponents, f"over {a:,} to {b:,}"),
                                  (last, "over its last doubling")):
                least = min(slopes.values())
                slowest = [v for v in slopes if slopes[v] == least]
                name = f"tally{slowest[0]}" + (f"\u2013{slowest[-1]}" if len(slowest) > 1 else "")
                self.assertIn(f"by {what} {where}, {name} ({least:.2f})", text)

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
        figures, *_ = self.growth_table("growth-divisions")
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
                    fits = [s for s in self.sizes if primes_below(s) <= TABLE]
                    self.assertEqual(sizes, fits)
                    after = self.sizes[len(fits)]
                    self.assertIn(f"tally0 stops at {fits[-1]:,}: below {after:,} there are "
                                  f"{primes_below(after):,} primes, and its table holds 1,000.",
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
            name = f"tally{versions[0]}" + (f"\u2013{versions[-1]}" if len(versions) > 1 else "")
            self.assertIn(name, labels)
        self.assertEqual(drawn, set(range(7)))

    def views(self):
        return {(v.attrs["data-build"], v.attrs["data-emulated"]): v
                for v in self.tree.all("div", "view")}

    def test_every_version_in_every_build_one_tab_each(self):
        views = self.views()
        self.assertEqual(len(list(self.tree.all("input", type="radio", name="build"))), 4)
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
                            _, ran, ir, share, code = [td.text() for td in cells(tr)]
                            code = tr.one("span", "code").text()
                            last = lines[int(tr.attrs["data-line"])] = [ran, share, code, []]
                            # a line of the test has its instructions in text
                            if share:
                                self.assertRegex(ir, r"^\d[\d,]*$", code)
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

    def columns(self):
        """{run: its column}, every listing of the page."""
        return {c.attrs["data-run"]: c for c in self.tree.all("div", "version")}

    def test_runs_are_the_program_s_in_every_build(self):
        """A line's runs are the same in both builds' listings, the
        debugger's build's count, as its line file has it: one line
        that differs fails."""
        columns = self.columns()
        differ = []
        for each, column in columns.items():
            name, build = each.rsplit(" ", 1)
            shown = {n: ran for n, (ran, _, _) in listing(column).items() if n}
            other = {n: ran for n, (ran, _, _) in listing(columns[f"{name} -O0"]).items() if n}
            tag = each.replace(" 87=", ".87").replace(" -", ".")
            with open(os.path.join(OUT, f"{tag.replace('.O2', '.O0')}.lines.txt")) as f:
                from_file = {int(m[2]): number(m[1]) for m in re.finditer(
                    r"^.{10} +([\d,]+) .{7} .{6}  +(\d+) ", f.read(), re.M)}
            differ += [(each, n, shown[n], other.get(n)) for n in shown
                       if shown[n] != other.get(n)]
            differ += [(each, n, shown.get(n), ran) for n, ran in from_file.items()
                       if shown.get(n) != ran]
        self.assertEqual(differ, [])
        # the case that once differed: tally4's return n == 3, for the
        # 167 odd multiples of 3 up to 1000
        line = listing(columns["tally4 -O2"])[32]
        self.assertEqual(line[0], len([n for n in range(3, 1001, 6)]))

    def test_each_line_s_instructions_are_callgrind_s(self):
        """Under each line its instructions that ran, each with callgrind's
        count (read here from its data), adding up to the line's Ir, which
        is callgrind_annotate's; the divisions marked, as many each as the
        profile counted."""
        runs = {}
        for each in self.columns():
            name, build = each.rsplit(" ", 1)
            version = int(name[len("tally"):][0])
            tag = each.replace(" 87=", ".87").replace(" -", ".")
            runs[each] = (version, os.path.join(SOURCE, "versions", f"tally{version}.cpp"),
                          os.path.join(OUT, f"callgrind.{tag}"))
        # callgrind_annotate on every run at once
        with concurrent.futures.ThreadPoolExecutor(len(runs)) as pool:
            by_annotate = {each: pool.submit(annotated, path, source)
                           for each, (_, source, path) in runs.items()}
        for each, column in self.columns().items():
            name, build = each.rsplit(" ", 1)
            version, source, path = runs[each]
            with self.subTest(each=each):
                lines = listing(column)
                counts = callgrind_instructions(path, source)
                shown = {a: t for n, (_, _, listed) in lines.items() for a, t, _, _ in listed}
                self.assertEqual(shown, counts)
                sums = {n: sum(t for _, t, _, _ in listed) for n, (_, _, listed) in lines.items()
                        if listed}
                self.assertEqual(sums, by_annotate[each].result())
                self.assertEqual({n: ir for n, (_, ir, _) in lines.items() if ir}, sums)
                # every division instruction marked, and only those
                for n, (_, _, listed) in lines.items():
                    for a, _, op, what in listed:
                        divides = re.match(r"i?div[bwlq]? ", op) is not None
                        self.assertEqual(what == "\u00f7 division", divides, (n, hex(a), op))
                row = self.rows[(version, "emulation" if "87=N" in name else "unit")]
                divided = sum(t for _, (_, _, listed) in lines.items() for _, t, _, what in listed
                              if what == "\u00f7 division")
                self.assertEqual(divided, row["idiv" if build == "-O0" else "idiv_optimized"])

    def test_each_version_says_what_its_remainders_became(self):
        """The words above a listing say what its % became: each division,
        and each multiply or mask by a constant, that its instructions
        have marked, in the order of the code; a listing of a version with
        a % has some."""
        words = {"\u00f7 division": "a division", "\u00d7 multiply": "a multiply",
                 "& mask": "a mask"}
        for each, column in self.columns().items():
            with self.subTest(each=each):
                text = " ".join(column.one("p").text().split())
                said = re.findall(r"(?:line (\d+)|no line), (a \w+) \(([^)]*)\)", text)
                marked = sorted((a, n, op, what) for n, (_, _, listed) in listing(column).items()
                                for a, _, op, what in listed if what)
                self.assertEqual(said, [(str(n or ""), words[w], op) for _, n, op, w in marked])
                self.assertTrue(said)
                with open(os.path.join(SOURCE, "versions", f"{each.split()[0]}.cpp")) as f:
                    code = f.read().splitlines()
                for _, n, op, what in marked:
                    if what != "\u00f7 division":
                        self.assertRegex(op, r"^\w+ \$", op)  # by a constant
                    if what == "& mask":  # on a line with a %
                        self.assertIn("%", re.sub(r'"[^"]*"|/\*.*?\*/', "", code[n - 1]), n)

    # Two versions aligned: in a build, versions a and b, a function, a
    # line of a and the line of b beside it (None: a line alone).
    ALIGNED = [
        ("-O0", 2, 3, "prime", "while (i <= root(n)) {", "while (i <= limit) {"),
        ("-O0", 2, 3, "prime", None, "limit = root(n);"),
        ("-O0", 2, 3, "prime", "short i; /* the divisor */", "short i;     /* the divisor */"),
        ("-O0", 2, 3, "prime", "return 1;", "return 1;"),
        ("-O0", 2, 3, "root", "return (int) std::sqrt((double) n);",
         "return (int) std::sqrt((double) n);"),
        ("-O0", 1, 2, "prime", "while (i < n) {", "while (i <= root(n)) {"),
        ("-O0", 3, 4, "prime", "while (i <= limit) {", "while (i * i <= n) {"),
        ("-O0", 3, 4, "prime", "return 0;", "return 0;"),
        ("-O0", 0, 1, "main", "while (curprime < 1000) {", "while (i <= n) {"),
        ("-O0", 4, 5, "main", 'std::printf("%d\\n", i);', 'cprintf("%d\\r\\n", i);'),
        ("-O2", 1, 4, "prime", "while (i < n) {", "while (i * i <= n) {"),
        ("-O2", 1, 4, "prime", "if (n % i == 0)", "if (n % i == 0)"),
        ("-O2", 1, 4, "prime", "i = 2;", "i = 7;"),
        ("-O2", 1, 4, "prime", None, "if (n % 3 == 0)"),
        ("-O2", 5, 6, "prime", "i = i + 2;", "i = i + 2;"),
    ]

    def pair(self, build, a, b, emulated=False):
        """The table of versions a and b aligned in a build: its rows,
        each [function, (line, runs, Ir, code) of a, of b, delta of runs,
        of Ir], and the words above it."""
        fp = " 87=N" if emulated else ""
        node = self.tree.one("div", "pair", data_runs=f"tally{a}{fp} {build}|tally{b}{fp} {build}")
        rows, function = [], None
        for tr in node.one("tbody").all("tr"):
            got = [td.text() for td in cells(tr)]
            if "fn" in tr.attrs.get("class", ""):
                function = got[0]
                continue
            side = [(int(n) if n else None, number(r) if r else None, number(i) if i else None,
                     c.strip()) for n, r, i, c in (got[0:4], got[4:8])]
            rows.append([function, *side, *[number(d) if d else None for d in got[8:10]]])
        return rows, " ".join(node.one("p").text().split())

    def test_two_versions_aligned_line_by_line(self):
        for build, a, b, function, line_a, line_b in self.ALIGNED:
            with self.subTest(build=build, a=a, b=b, line=line_a or line_b):
                rows, _ = self.pair(build, a, b)
                here = [r for r in rows if r[0] == function and
                        (r[1][3] == line_a if line_a else r[2][3] == line_b)]
                self.assertEqual(len(here), 1, rows)
                _, left, right, _, _ = here[0]
                self.assertEqual((left[3] if left[0] else None, right[3] if right[0] else None),
                                 (line_a, line_b))

    def test_each_aligned_pair_s_figures_and_differences(self):
        """Every pair of versions in each build: each function's lines of
        both, every one once and in order; each line's figures those of
        its listing, the differences b less a; the tests' difference and
        ratio at the top."""
        columns = self.columns()
        pairs = [(build, a, b, False) for build in ("-O0", "-O2") for a in range(7)
                 for b in range(a + 1, 7)] + [(build, 2, 3, True) for build in ("-O0", "-O2")]
        for build, a, b, emulated in pairs:
            with self.subTest(build=build, a=a, b=b, emulated=emulated):
                rows, words = self.pair(build, a, b, emulated)
                fp = " 87=N" if emulated else ""
                key = "test_instructions" if build == "-O0" else "test_instructions_optimized"
                figures = []
                for k, v in ((1, a), (2, b)):
                    shown = listing(columns[f"tally{v}{fp} {build}"])
                    with open(os.path.join(SOURCE, "versions", f"tally{v}.cpp")) as f:
                        text = f.read().splitlines()
                    # each function's lines, from its signature to its
                    # closing brace, each once and in order
                    numbers = [r[k][0] for r in rows if r[k][0]]
                    self.assertEqual(numbers, sorted(set(numbers)))
                    for name in {r[0] for r in rows}:
                        mine = [r[k][0] for r in rows if r[0] == name and r[k][0]]
                        if mine:
                            self.assertRegex(text[mine[0] - 1], rf"\b{name}\(")
                            self.assertEqual(text[mine[-1] - 1], "}")
                            self.assertEqual(mine, list(range(mine[0], mine[-1] + 1)))
                    for r in rows:
                        n, ran, ir, code = r[k]
                        if n:
                            self.assertEqual((ran, ir, code), (shown[n][0], shown[n][1],
                                                               text[n - 1].strip()), n)
                    figures.append(self.rows[(v, "emulation" if emulated else "unit")][key])
                for r in rows:
                    (_, ra, ia, _), (_, rb, ib, _) = r[1], r[2]
                    want = [None if x is None and y is None else (y or 0) - (x or 0)
                            for x, y in ((ra, rb), (ia, ib))]
                    self.assertEqual(r[3:], want, r)
                diff = f"{figures[1] - figures[0]:,}".replace("-", "\u2212")
                if figures[1] > figures[0]:
                    diff = "+" + diff
                self.assertIn(f"the difference {diff}, the ratio {figures[1] / figures[0]:.2f}",
                              words)

    def test_every_link_on_the_page_finds_its_place(self):
        ids = {n.attrs["id"] for n in self.tree.all() if "id" in n.attrs}
        links = [n.attrs["href"] for n in self.tree.all("a")]
        self.assertEqual([h for h in links if h.startswith("#") and h[1:] not in ids], [])
        files = [h for h in links if not h.startswith("#") and "/" not in h]
        self.assertEqual([h for h in files if not os.path.exists(os.path.join(OUT, h))], [])
        # the data, every each's line file and callgrind's data
        for name in ("profile.json", "profile.csv", "growth.json"):
            self.assertIn(name, files)
        for name in os.listdir(OUT):
            if name.endswith(".lines.txt") or name.startswith("callgrind."):
                self.assertIn(name, files)
        # each line of each listing has its anchor, as a reader writes it
        for each, column in self.columns().items():
            name = each.replace(" 87=", "-87").replace(" -", "-")
            self.assertEqual(column.attrs["id"], name)
            for tr in column.all("tr"):
                if "data-line" in tr.attrs:
                    self.assertEqual(tr.attrs["id"], f"{name}-{tr.attrs['data-line']}")
        for h2 in self.tree.all("h2"):
            self.assertIn("id", h2.attrs, h2.text())

    def test_the_lab_is_linked_where_it_is_built(self):
        lab = os.path.normpath(os.path.join(OUT, page.LAB))
        hrefs = [n.attrs["href"] for n in self.tree.all("a")]
        self.assertEqual(page.LAB in hrefs, os.path.exists(lab))
        # made again with the lab at a file that is there, and at one that is not
        kept = page.LAB
        for where, linked in (("profile.json", True), ("no-lab-here.html", False)):
            with self.subTest(lab=where):
                try:
                    page.LAB = where
                    with read_once():
                        text = page.page(OUT, os.path.join(SOURCE, "versions"))
                finally:
                    page.LAB = kept
                self.assertEqual(f'<a href="{where}">the lab</a>' in text, linked)
                self.assertEqual("it is not built here" in text, not linked)

    def test_every_table_has_its_heading_in_a_thead(self):
        """So that a table broken across two pages of paper has its heading
        on both."""
        for t in self.tree.all("table"):
            heads = [c for c in t.children if not isinstance(c, str) and c.tag == "thead"]
            th = list(t.all("th"))
            with self.subTest(table=t.attrs.get("id", t.attrs.get("class"))):
                self.assertEqual(len(heads), 1 if th else 0)
                self.assertEqual([c.text() for c in th if c.parent.parent is not heads[0]], [])

    def test_self_contained(self):
        for node in self.tree.all():
            for attr in ("src", "href"):
                if attr in node.attrs:
                    # in the page, a file beside it, or the lab beside the build's folder
                    self.assertRegex(node.attrs[attr],
                                     r"^(#|data:|[\w.-]+$|\.\./\.\./wasm/lab\.html$)", node.tag)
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
        # the command that makes it, as it is run on a fresh clone
        words = " ".join(self.tree.text().split())
        self.assertIn("Made by cmake --workflow --preset profile (", words)
        self.assertNotIn(";:", words)
        # a call into the loader is said to be one
        loader = [tr.text() for tr in self.tree.all("tr", "call")
                  if tr.attrs["data-callee"].startswith("_dl_runtime_resolve")]
        self.assertEqual([t for t in loader if "the loader, finding a library's function" not in t],
                         [])
        # what the tools printed fits 80 columns, but for the folders' names
        printed = self.said.splitlines()
        printed = printed[next(k for k, line in enumerate(printed)
                               if "Profiling the series" in line) + 1:]
        self.assertIn("tally page: the figures, the growth", " ".join(printed))
        self.assertEqual([line for line in printed if len(line.replace(BIN, "BUILD")) > 80], [])


@pytest.mark.needs("valgrind", "objdump")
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
    """growth.py's rules, on sources and runs made up here, and its errors."""

    def test_a_study_without_valgrind_says_so(self):
        with tempfile.TemporaryDirectory(prefix="tally-growth-") as empty:
            result = subprocess.run(
                [sys.executable, os.path.join(SOURCE, "tools", "growth.py"), "study", "--source",
                 os.path.join(SOURCE, "versions"), "--copies", empty, "--out", empty],
                capture_output=True, text=True, timeout=60, env=dict(os.environ, PATH=empty))
        self.assertEqual((result.returncode, result.stderr),
                         (1, "tally growth: valgrind not found: apt-get install valgrind\n"))

    @classmethod
    def setUpClass(cls):
        cls.growth = growth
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


def read_png(path):
    """A PNG file's width, height and how many of its pixels are of each
    (r, g, b) colour (Pillow)."""
    import PIL.Image

    with PIL.Image.open(path) as image:
        pixels = image.convert("RGB")
    width, height = pixels.size
    return width, height, {rgb: n for n, rgb in pixels.getcolors(width * height)}


# What the tests read of the page in the browser, in one go: how wide it
# is, the chart's text and lines, the cost bars, the sources shown and, in
# print, the views shown.
PROBE = r"""(() => {
  const box = e => { const r = e.getBoundingClientRect();
                     return {left: r.left, right: r.right, top: r.top, width: r.width}; };
  const shown = e => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== "hidden";
  const svg = document.getElementById("chart");
  const scale = svg.getBoundingClientRect().width / svg.viewBox.baseVal.width;
  const words = ids => (ids || "").split(" ").map(id => document.getElementById(id))
    .filter(e => e).map(e => e.textContent).join(" ");
  const view = [...document.querySelectorAll(".view")].find(shown);
  return {
    width: innerWidth, scrollWidth: document.documentElement.scrollWidth,
    chart: box(svg),
    texts: [...svg.querySelectorAll("text")].filter(t => shown(t) && t.getBBox().width > 0)
      .map(t => { const b = t.getBBox();
        return {text: [...t.childNodes].filter(c => c.nodeType === 3 || shown(c))
                        .map(c => c.textContent).join(""),
                px: parseFloat(getComputedStyle(t).fontSize) * scale,
                turned: t.hasAttribute("transform"),
                box: [b.x, b.y, b.x + b.width, b.y + b.height]}; }),
    viewBox: [svg.viewBox.baseVal.width, svg.viewBox.baseVal.height],
    strokes: [...svg.querySelectorAll("g.line")].map(g =>
      [g.dataset.versions, getComputedStyle(g.querySelector("polyline")).stroke]),
    code: view ? [...view.querySelectorAll(".version")].filter(shown).map(c => {
      const td = c.querySelector("tr[data-line] td.c"), s = c.querySelector(".scroll");
      const probe = document.createElement("span");
      probe.textContent = "0".repeat(10); probe.style.whiteSpace = "pre";
      td.appendChild(probe); const ch = probe.getBoundingClientRect().width / 10; probe.remove();
      const style = getComputedStyle(td);
      const inner = td.clientWidth - parseFloat(style.paddingLeft)
                    - parseFloat(style.paddingRight);
      return {run: c.dataset.run, chars: Math.floor(inner / ch),
              scrolls: s.scrollWidth > s.clientWidth + 1}; }) : [],
    heads: [...document.querySelectorAll("th")].filter(th => shown(th) && th.textContent.trim()
        && !th.classList.contains("barcell")).map(th => {
      const r = document.createRange(); r.selectNodeContents(th);
      const tops = new Set([...r.getClientRects()].map(q => Math.round(q.top)));
      return [th.textContent, tops.size]; }),
    alignedCode: [...document.querySelectorAll("table.aligned tbody tr:not(.fn)")].filter(shown)
      .flatMap(tr => [tr.cells[3], tr.cells[7]]).filter(td => td.textContent.trim())
      .map(td => { const r = document.createRange(); r.selectNodeContents(td);
                   return [td.textContent.trim(), r.getClientRects().length]; }),
    pairs: [...document.querySelectorAll(".pair")].filter(shown)
      .map(p => p.dataset.runs || "same"),
    opened: [...document.querySelectorAll("#tally4-O2-32 table.asm tr")].filter(shown).length,
    target: (() => { const t = location.hash && document.getElementById(location.hash.slice(1));
                     if (!t) return null;
                     const r = t.getBoundingClientRect(), v = t.closest(".view");
                     return {shown: shown(t), top: r.top, bottom: r.bottom, height: innerHeight,
                             view: v && v.dataset.build + " " + v.dataset.emulated}; })(),
    labels: [...svg.querySelectorAll("text.label")].map(t => {
      const b = t.getBBox(), style = getComputedStyle(t);
      const m = t.transform.baseVal.consolidate();
      const turn = m ? [m.matrix.a, m.matrix.b, m.matrix.c, m.matrix.d, m.matrix.e, m.matrix.f]
                     : [1, 0, 0, 1, 0, 0];
      return {text: t.textContent, box: [b.x, b.y, b.x + b.width, b.y + b.height], turn,
              fill: style.fill, stroke: style.stroke, strokeWidth: style.strokeWidth}; }),
    segments: [...svg.querySelectorAll("polyline.method")].flatMap(p => {
      const pts = [...p.points].map(q => [q.x, q.y]);
      return pts.slice(1).map((q, k) => [pts[k], q]); })
      .concat([...svg.querySelectorAll("line.guide")].map(l =>
        [[l.x1.baseVal.value, l.y1.baseVal.value], [l.x2.baseVal.value, l.y2.baseVal.value]])),
    lines: [...svg.querySelectorAll("g.line")].map(g => {
      const p = g.querySelector("polyline"), point = g.querySelector("path.point");
      const b = point.getBBox(), style = getComputedStyle(point);
      return {versions: g.dataset.versions, dashes: getComputedStyle(p).strokeDasharray,
              marker: [point.getAttribute("d").replace(/[^A-Za-z]/g, ""), Math.round(b.width),
                       Math.round(b.height), style.fill === "none"]}; }),
    named: words(svg.getAttribute("aria-labelledby")),
    described: words(svg.getAttribute("aria-describedby")),
    bars: [...document.querySelectorAll("#cost .bar")].map(b => [+b.dataset.value, box(b).width]),
    barsRight: [...document.querySelectorAll("#cost .bar")].map(b => box(b).right),
    views: [...document.querySelectorAll(".view")].filter(shown).map(v => v.id),
    columns: view ? [...view.querySelectorAll(".version")].filter(shown).map(c => {
      const s = c.querySelector(".scroll");
      return {run: c.dataset.run, box: box(c), fits: s.scrollWidth <= s.clientWidth,
              unseen: [...c.querySelectorAll("tr[data-line] td.r, tr[data-line] td.i")]
                        .filter(td => td.textContent && !shown(td)).length}; }) : [],
    printed: [...document.querySelectorAll(".version")].filter(shown).map(c => c.dataset.run),
    focused: document.activeElement && document.activeElement.id,
    outline: (() => { const e = document.activeElement;
                      const l = e && e.id && document.querySelector(`label[for="${e.id}"]`);
                      if (!l) return null;
                      const s = getComputedStyle(l);
                      return [s.outlineStyle, parseFloat(s.outlineWidth)]; })(),
    headings: [...document.querySelectorAll("h2, h3, h4, caption")].filter(shown).map(h => {
      // the heading and the first words of what follows it
      let next = h.tagName === "CAPTION" ? h.parentElement.querySelector("tr")
               : h.nextElementSibling;
      if (h.classList.contains("build")) next = h.parentElement.querySelector(".version h3");
      if (next && next.tagName === "FIGURE") next = next.querySelector("text.label");
      const text = next ? (next.innerText || next.textContent) : "";
      return [h.textContent, text.replace(/\s+/g, "").slice(0, 10)]; }),
  };
})()"""

WIDTHS = (390, 800, 1280)
PAPER = 739  # px: a Letter page, 8.5 in, less chromium's margins of 0.4 in


def luminance(colour):
    rgb = [int(v) / 255 for v in re.findall(r"\d+", colour)[:3]]
    c = [v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4 for v in rgb]
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]


def own(turn, point):
    """A point of the chart in a text's own frame, the text turned by the
    matrix turn (a, b, c, d, e, f) from its frame to the chart's."""
    a, b, c, d, e, f = turn
    x, y = point[0] - e, point[1] - f
    det = a * d - b * c
    return ((d * x - c * y) / det, (-b * x + a * y) / det)


def crossing(box, segment):
    """Whether a segment passes through a box (x0, y0, x1, y1)."""
    (ax, ay), (bx, by) = segment
    x0, y0, x1, y1 = box
    t0, t1 = 0.0, 1.0
    for p, d, low, high in ((ax, bx - ax, x0, x1), (ay, by - ay, y0, y1)):
        if d == 0:
            if not low <= p <= high:
                return False
            continue
        ta, tb = (low - p) / d, (high - p) / d
        t0, t1 = max(t0, min(ta, tb)), min(t1, max(ta, tb))
    return t0 <= t1


# Each check: what it reads (a width, "keys": at 1280 after the reader's
# keys and clicks, "print": in print at the paper's width, "pdf": the
# printed pages) and the faults it finds there, in words; none is good.
def fits(m):
    return [f"{m['scrollWidth']} px wide at {m['width']}"] if m["scrollWidth"] > m["width"] else []


def chart_scales(m):
    said = [f"{t['text']!r} at {t['px']:.1f} px" for t in m["texts"] if t["px"] < 11]
    if m["chart"]["right"] > m["width"]:
        said.append(f"the chart reaches {m['chart']['right']:.0f} px of {m['width']}")
    # every text in the chart's frame, and none over another
    w, h = m["viewBox"]
    level = [t for t in m["texts"] if not t["turned"]]
    said += [f"{t['text']!r} out of the chart" for t in level
             if t["box"][0] < 0 or t["box"][1] < 0 or t["box"][2] > w or t["box"][3] > h]
    for k, a in enumerate(level):
        for b in level[k + 1:]:
            (a0, a1, a2, a3), (b0, b1, b2, b3) = a["box"], b["box"]
            if a0 < b2 and b0 < a2 and a1 < b3 and b1 < a3:
                said.append(f"{a['text']!r} over {b['text']!r}")
    return said


# The common colour-vision deficiencies, simulated by the matrices of
# Machado, Oliveira and Fernandes (2009), at full severity, on linear RGB.
DEFICIENCIES = {
    "protanopia": ((0.152286, 1.052583, -0.204868), (0.114503, 0.786281, 0.099216),
                   (-0.003882, -0.048116, 1.051998)),
    "deuteranopia": ((0.367322, 0.860646, -0.227968), (0.280085, 0.672501, 0.047413),
                     (-0.011820, 0.042940, 0.968881)),
    "tritanopia": ((1.255528, -0.076749, -0.178779), (-0.078411, 0.930809, 0.147602),
                   (0.004733, 0.691367, 0.303900)),
}
APART = 12  # CIE76 colour difference of two lines' colours at the least; 2.3 is just seen


def linear(colour):
    rgb = [int(v) / 255 for v in re.findall(r"\d+", colour)[:3]]
    return [v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4 for v in rgb]


def lab(rgb):
    """CIE L*a*b* of a linear RGB colour (sRGB primaries, D65)."""
    x = (0.4124 * rgb[0] + 0.3576 * rgb[1] + 0.1805 * rgb[2]) / 0.95047
    y = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2]
    z = (0.0193 * rgb[0] + 0.1192 * rgb[1] + 0.9505 * rgb[2]) / 1.08883
    f = [t ** (1 / 3) if t > 0.008856 else 7.787 * t + 16 / 116 for t in (x, y, z)]
    return (116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2]))


def seen_apart(m):
    """Every two of the chart's lines differ in colour, as seen with
    normal vision and with each deficiency."""
    said = []
    for name, matrix in (("normal", None),) + tuple(DEFICIENCIES.items()):
        seen = []
        for versions, stroke in m["strokes"]:
            rgb = linear(stroke)
            if matrix:
                rgb = [min(1, max(0, sum(a * c for a, c in zip(row, rgb)))) for row in matrix]
            seen.append((versions, lab(rgb)))
        for k, (a, la) in enumerate(seen):
            for b, lb in seen[k + 1:]:
                if math.dist(la, lb) < APART:
                    said.append(f"{name}: {a} and {b} {math.dist(la, lb):.1f} apart")
    return said


def phone(m):
    """On a phone, a listing shows a line's code whole, at least 30
    characters of it, without scrolling; and the cost table's bars."""
    said = [f"{c['run']}: {c['chars']} characters of code" for c in m["code"] if c["chars"] < 30]
    said += [f"{c['run']} scrolls sideways" for c in m["code"] if c["scrolls"]]
    said += [f"a bar ends at {right:.0f} px" for right in m["barsRight"] if right > m["width"]]
    # two versions aligned: each line of code on one line of the screen
    said += [f"aligned, {code!r} on {lines} lines" for code, lines in m["alignedCode"]
             if lines > 1]
    if not m["alignedCode"]:
        said.append("no versions aligned")
    return said


def headers_on_one_line(m):
    return [f"{text!r} on {lines} lines" for text, lines in m["heads"] if lines > 1]


def aligned(m):
    """The two versions picked, tally0 and tally4 on the -O2 tab, aligned
    below them, and no other pair; a line opened shows its instructions."""
    said = [] if m["pairs"] == ["tally0 -O2|tally4 -O2"] else [f"aligned: {m['pairs']}"]
    if not m["opened"]:
        said.append("the line opened shows no instruction")
    return said


def link_found(m):
    """A link to a line shows that line, in its tab, on the screen."""
    t = m["target"]
    if t is None:
        return ["no element of the link's name"]
    said = [] if t["view"] == "-O2 0" else [f"in the view {t['view']}"]
    if not t["shown"] or t["top"] < -1 or t["bottom"] > t["height"] + 1:  # to a pixel
        said.append(f"not on the screen: {t}")
    return said


def side_by_side(m):
    # the reader picked tally0 first and tally4 second, on the -O2 tab
    columns = m["columns"]
    said = []
    if [c["run"] for c in columns] != ["tally0 -O2", "tally4 -O2"]:
        said.append(f"shown: {[c['run'] for c in columns]}")
    elif columns[0]["box"]["top"] != columns[1]["box"]["top"] or \
            columns[0]["box"]["right"] > columns[1]["box"]["left"]:
        said.append("the two are not side by side")
    said += [f"{c['run']} cut at {m['width']}" for c in columns
             if not c["fits"] or c["box"]["right"] > m["width"]]
    return said


def figures_shown(m):
    return [f"{c['run']}: {c['unseen']} figures not shown" for c in m["columns"] if c["unseen"]]


def apart(m):
    seen = {}
    for line in m["lines"]:
        seen.setdefault((line["dashes"], tuple(line["marker"])), []).append(line["versions"])
    return [f"drawn alike: {v}" for v in seen.values() if len(v) > 1]


def contrast(m):
    said = []
    for label in m["labels"]:
        ratio = 1.05 / (luminance(label["fill"]) + 0.05)
        if ratio < 4.5:
            said.append(f"{label['text']}: {ratio:.1f}:1")
    return said


def clear(m):
    said = [f"{label['text']} has a halo" for label in m["labels"]
            if label["stroke"] != "none" and float(label["strokeWidth"].rstrip("px")) > 0]
    said += [f"{label['text']} lies over a line" for label in m["labels"]
             if any(crossing(label["box"], [own(label["turn"], p) for p in s])
                    for s in m["segments"])]
    return said


def focus(m):
    if m["focused"] != "build0":
        return [f"the first key Tab went to {m['focused']}"]
    if m["outline"] is None or m["outline"][0] == "none" or m["outline"][1] < 2:
        return [f"no visible focus: {m['outline']}"]
    return []


def described(m):
    """The chart's name, and each of its lines in the words that describe it."""
    said = [] if m["named"] else ["the chart has no name"]
    for line in m["lines"]:
        versions = line["versions"].split()
        name = f"tally{versions[0]}" + (f"\u2013{versions[-1]}" if len(versions) > 1 else "")
        if name not in m["described"]:
            said.append(f"{name} is not in the chart's words")
    return said


def bars(m):
    (v0, w0), *rest = sorted(m["bars"])
    longest = max(w for _, w in m["bars"])
    said = [] if w0 >= longest / 8 else [f"the shortest bar is {w0:.1f} px of {longest:.1f}"]
    per = [(w - w0) / math.log(v / v0) for v, w in rest if v != v0]
    if max(per) - min(per) > 1:
        said.append("the bars' lengths do not go as the log of their values")
    return said


def printed_views(m):
    said = [] if len(m["views"]) == 4 else [f"printed views: {m['views']}"]
    if len(m["printed"]) != 18:
        said.append(f"{len(m['printed'])} of the 18 runs' sources printed")
    return said


def printed_chart(m):
    return [] if m["chart"]["right"] <= m["width"] else [f"the chart is {m['chart']['width']} px"]


def kept_with_what_follows(m):
    """Each heading on the page where what follows it starts."""
    said = []
    for heading, following in m["headings"]:
        heading = "".join(heading.split())
        if not any(heading in page and following in page for page in m["pages"]):
            said.append(f"{heading!r} apart from {following!r}")
    return said


CHECKS = {fits: (320, 360, 600, 768, 1920) + WIDTHS, chart_scales: (320, 360, 600) + WIDTHS,
          side_by_side: ("keys",), figures_shown: ("keys",), apart: (390, 1280),
          contrast: (390, 1280), clear: (320, 390, 1280), focus: ("keys",), described: (1280,),
          bars: (1280,), printed_views: ("print",), printed_chart: ("print",),
          kept_with_what_follows: ("pdf",), seen_apart: (1280,), phone: (320, 390),
          headers_on_one_line: (768, "print"), aligned: ("keys",), link_found: ("anchor",)}


def css(old, new):
    """A copy whose style has old replaced by new."""
    def broken(text):
        assert old in text, old
        return text.replace(old, new, 1)
    return broken


def styled(rule):
    return css("</style>", rule + "</style>")


def regenerated(**changes):
    """A copy made by tools/page.py with some of its choices changed."""
    def broken(_):
        kept = {name: getattr(page, name) for name in changes}
        try:
            for name, value in changes.items():
                setattr(page, name, value)
            return page.page(OUT, os.path.join(SOURCE, "versions"))
        finally:  # the module as it was, for the next copy
            for name, value in kept.items():
                setattr(page, name, value)
    return broken


def linear_bars(text):
    longest = max(int(v) for v in re.findall(r'data-value="(\d+)"></span>', text))
    return re.sub(r'style="width:[\d.]+em" data-value="(\d+)"',
                  lambda m: f'style="width:{14 * int(m[1]) / longest:.2f}em" '
                            f'data-value="{m[1]}"', text)


# The faults each check is to find: a broken copy of the page for each,
# the page as it once was or might become, and where the fault shows.
FAULTS = [
    ("tables as wide as they are", css(".scroll { max-width: 100%; overflow-x: auto; }",
                                       ".scroll { }"), fits, (390,)),
    ("a chart of a fixed width", styled("#chart { width: 720px; max-width: none; }"),
     chart_scales, (390,)),
    ("the chart's text as small as the chart",
     lambda text: css("#chart text { font-size: 24px; }", "")(
         css("#chart text { font-size: 26px; }", "")(text)), chart_scales, (390,)),
    ("one source under the other", styled(".sources { display: block; }"), side_by_side,
     ("keys",)),
    ("a source in a box of its own width", styled("table.lines td.c { white-space: pre; }"),
     side_by_side, ("keys",)),
    ("the instructions only on hovering", styled("table.lines td.i { display: none; }"),
     figures_shown, ("keys",)),
    ("lines told apart by colour alone", regenerated(DASHES=["none"] * 7, MARKERS=["circle"] * 7),
     apart, (1280,)),
    ("labels in light colours", regenerated(COLOURS=["#e69f00", "#d55e00", "#0072b2", "#56b4e9",
                                                     "#009e73", "#cc79a7", "#000000"]),
     contrast, (1280,)),
    ("labels with a halo", styled("svg text.label { paint-order: stroke; stroke: #fff; "
                                  "stroke-width: 4px; }"), clear, (390,)),
    ("a label put where a line passes", regenerated(crosses=lambda box, segments: False), clear,
     (390,)),
    ("no visible focus", css(".tabs > input:focus-visible + label", ".tabs > input:focus-visible"),
     focus, ("keys",)),
    ("a chart without words", css('aria-describedby="chart-words chart-key"', ""), described,
     (1280,)),
    ("bars on a linear scale", linear_bars, bars, (1280,)),
    ("the picked tab alone printed",
     css('.view, .view[data-emulated="0"] .version { display: block !important; }', ""),
     printed_views, ("print",)),
    ("a chart wider than the paper", styled("@media print { #chart { width: 900px; "
                                            "max-width: none; } }"), printed_chart, ("print",)),
    ("colours that red-green blindness mixes",
     regenerated(COLOURS=["#9c5a00", "#c04000", "#0072b2", "#1a6e47", "#9a3c82"]), seen_apart,
     (1280,)),
    ("a phone's listing as a wide screen's", css("@media (max-width: 480px) {",
                                                 "@media (max-width: 1px) {"), phone, (320,)),
    ("two versions aligned in a phone's width",
     css("table.aligned td:nth-child(4), table.aligned td:nth-child(8) { white-space: pre; "
         "width: auto; }", ""), phone, (320,)),
    ("a heading that wraps",
     css("th { text-align: right; font-weight: 600; white-space: nowrap; }",
         "th { text-align: right; font-weight: 600; }"),
     headers_on_one_line, (768,)),
    ("every size's tick on a phone", css("#chart .long { display: none; }", ""), chart_scales,
     (390,)),
    ("every pair aligned at once", css(".pair { display: none;", ".pair { display: block;"),
     aligned, ("keys",)),
    ("a line's instructions hidden", styled("table.asm { display: none; }"), aligned, ("keys",)),
    ("a link to a line in a tab not picked",
     css(".tabs:has(.view :target) > .view:has(:target) { display: block !important; }", ""),
     link_found,
     ("anchor",)),
    ("headings left at the foot of a page",
     lambda text: css(".view { border: none; break-before: page; }",
                     ".view { border: none; }")(
         css("h2, h3, h4, caption { break-after: avoid; page-break-after: avoid; }", "")(
             css(".view > p.note, .version > p { break-after: avoid; }", "")(text))),
     kept_with_what_follows, ("pdf",)),
]


def key(browser, session, name):
    codes = {"Tab": 9, "ArrowRight": 39}
    for kind in ("keyDown", "keyUp"):
        browser.call("Input.dispatchKeyEvent", session, type=kind, key=name, code=name,
                     windowsVirtualKeyCode=codes[name])


def click(browser, session, selector):
    """A click of the mouse on an element, as a reader makes it."""
    where = browser.evaluate(session, f"""(() => {{ const e = document.querySelector('{selector}');
        e.scrollIntoView({{block: "center"}}); const r = e.getBoundingClientRect();
        return [r.left + r.width / 2, r.top + r.height / 2]; }})()""")
    for kind in ("mousePressed", "mouseReleased"):
        browser.call("Input.dispatchMouseEvent", session, type=kind, x=where[0], y=where[1],
                     button="left", clickCount=1)


def pdf_pages(path):
    result = subprocess.run(["pdftotext", path, "-"], capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise AssertionError(result.stderr)
    return ["".join(page.split()) for page in result.stdout.split("\f")]


def printed(browser, session, path):
    """The page in the tab, printed to a PDF file: its pages alone, without
    the tags of its structure (that would take chromium twice as long and
    a file five times as large, and change no page)."""
    data = browser.call("Page.printToPDF", session, printBackground=True,
                        displayHeaderFooter=False, generateTaggedPDF=False)["data"]
    with open(path, "wb") as f:
        f.write(base64.b64decode(data))


def visit(browser, session, path, where, also=(), pdf=None, shot=None):
    """What the checks read of the page at path, in the tab of that
    session, in one load: at where (a width, or "keys", "anchor", "pdf" or
    "print"), then at each width of also, the window made that wide
    without loading again; "pdf" prints the page into the file pdf and
    reads it in print too, as "print"; shot, a file for a picture of the
    page at its first width. {where: what was read}."""
    found, url = {}, "file://" + path
    if where in ("print", "pdf"):
        browser.load(session, url, PAPER)
        if where == "pdf":
            printed(browser, session, pdf)
        browser.call("Emulation.setEmulatedMedia", session, media="print")
        found["print"] = browser.evaluate(session, PROBE)
        if where == "pdf":
            found["pdf"] = dict(found["print"], pages=pdf_pages(pdf))
    elif where == "anchor":
        # a link to tally4's line 32 in the optimized build, from the tab
        # of the debugger's build
        browser.load(session, "about:blank", 1280)  # a load, not a move in the page
        browser.load(session, url + "#tally4-O2-32", 1280)
        found[where] = browser.evaluate(session, PROBE)
    elif where == "keys":
        browser.load(session, url, 1280)
        # the tabs by the keyboard, then the two versions by the mouse
        key(browser, session, "Tab")
        focused = browser.evaluate(session, PROBE)
        key(browser, session, "ArrowRight")
        click(browser, session, 'label[for="left0"]')
        click(browser, session, 'label[for="right4"]')
        # a line opened by the mouse, its instructions under it
        click(browser, session, "#tally4-O2-32 summary")
        found[where] = dict(browser.evaluate(session, PROBE), focused=focused["focused"],
                            outline=focused["outline"])
    else:
        browser.load(session, url, where)
        found[where] = browser.evaluate(session, PROBE)
        if shot:
            browser.screenshot(session, shot)
    said = console(browser.take(session))
    for each in found.values():
        each["console"] = said
    for width in also:
        browser.call("Emulation.setDeviceMetricsOverride", session, width=width, height=900,
                     deviceScaleFactor=1, mobile=False)
        found[width] = dict(browser.evaluate(session, PROBE), console=console(browser.take(session)))
    return found


# The page's loads: the widths at which it is loaded, each with the widths
# read after it without loading again; and the reader's keys, the link to a
# line and the printed copy, which is read in print too.
LOADS = [("pdf", ()), ("keys", ()), (1280, (1920,)), (800, (768, 600)), (390, (360, 320)),
         ("anchor", ())]
LONGEST = ["pdf", "keys", "print"]  # the reads that take longest, longest first


def tabs():
    """How many tabs read the pages side by side: one a CPU, two at the
    least (a tab's page lays out while the last one's figures are read
    here), four at the most."""
    return min(4, max(2, len(os.sched_getaffinity(0))))


@contextlib.contextmanager
def read_once():
    """tools/page.py's readers of the profile's files, each file read once
    while a page is made again and again (the files do not change while the
    tests run): each call is given a copy of what was read."""
    def once(read):
        def reader(*args):
            if (read.__name__, args) not in READ:
                READ[(read.__name__, args)] = pickle.dumps(read(*args))
            return pickle.loads(READ[(read.__name__, args)])
        return reader

    with unittest.mock.patch.object(page.profile, "parse_callgrind",
                                    once(page.profile.parse_callgrind)), \
            unittest.mock.patch.object(page.profile, "disassembly", once(page.profile.disassembly)):
        yield


READ = {}


@pytest.mark.needs(browser.CHROMIUM, "pdftotext", "valgrind", "objdump", "PIL")
class Browser(unittest.TestCase):
    """The page in Debian's chromium, headless: from 320 to 1920 px, on
    paper, and as a reader works it, by the keyboard and the mouse; and
    each check on a broken copy of the page, which it is to find faulty.
    The pages are read in several tabs of one browser side by side. The
    picture at 1280 px and the printed copy stay in BIN/tests/page, to
    look at."""

    @classmethod
    def setUpClass(cls):
        text = made()[0]
        cls.tmp = tempfile.TemporaryDirectory(prefix="tally-page-")
        cls.shots = os.path.join(BIN, "tests", "page")
        os.makedirs(cls.shots, exist_ok=True)
        wants = {w for ws in CHECKS.values() for w in ws}
        loaded = {w for where, also in LOADS for w in (where, *also)} | {"print"}
        assert loaded == wants, f"read: {sorted(loaded, key=str)}, checked: {sorted(wants, key=str)}"
        bad = os.path.join(cls.tmp.name, "bad.html")
        with open(bad, "w") as f:
            f.write('<!DOCTYPE html><p>x</p><script>console.error("wrong"); nothing();</script>')
        cls.browser = browser.Browser()
        try:
            free = queue.Queue()

            def visit_in_a_tab(*args, **kwargs):
                session = free.get()
                try:
                    return visit(cls.browser, session, *args, **kwargs)
                finally:
                    free.put(session)

            def bad_page():
                session = free.get()
                try:
                    cls.browser.load(session, "file://" + bad, 800)
                    return console(cls.browser.take(session))
                finally:
                    free.put(session)

            for _ in range(tabs()):
                free.put(cls.browser.tab())
            path = os.path.join(OUT, "page.html")
            with concurrent.futures.ThreadPoolExecutor(tabs()) as pool:
                page_read = [pool.submit(visit_in_a_tab, path, where, also,
                                         pdf=os.path.join(cls.shots, "page.pdf"),
                                         shot=os.path.join(cls.shots, f"page-{where}.png")
                                         if where == 1280 else None)
                             for where, also in LOADS]
                # each copy read where its fault shows, the longest first
                # (a copy is made while the tabs read the page)
                broken = {}
                for k in sorted(range(len(FAULTS)), key=lambda k: LONGEST.index(FAULTS[k][3][0])
                                if FAULTS[k][3][0] in LONGEST else len(LONGEST)):
                    _, breaking, _, (where,) = FAULTS[k]
                    copy = os.path.join(cls.tmp.name, f"broken{k}.html")
                    with read_once(), open(copy, "w", encoding="utf-8") as f:
                        f.write(breaking(text))
                    broken[k] = pool.submit(visit_in_a_tab, copy, where,
                                            pdf=os.path.join(cls.tmp.name, f"broken{k}.pdf"))
                bad_read = pool.submit(bad_page)
                cls.page = {w: m for future in page_read for w, m in future.result().items()}
                cls.broken = [broken[k].result() for k in range(len(FAULTS))]
                cls.bad = bad_read.result()
        finally:
            cls.browser.close()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_page_passes_every_check(self):
        for check, wheres in CHECKS.items():
            for where in wheres:
                with self.subTest(check=check.__name__, where=where):
                    self.assertEqual(check(self.page[where]), [])

    def test_each_check_finds_its_fault_in_a_broken_copy(self):
        for (fault, _, check, wheres), found in zip(FAULTS, self.broken):
            with self.subTest(fault=fault):
                self.assertNotEqual([said for where in wheres for said in check(found[where])],
                                    [])

    def test_loads_with_nothing_in_the_console(self):
        # a page that errs, to show that the console is read; then the page
        self.assertEqual([m.split("\n")[0] for m in self.bad],
                         ["wrong", "ReferenceError: nothing is not defined"])
        for where in WIDTHS:
            self.assertEqual(self.page[where]["console"], [], where)

    def test_screenshot_shows_the_chart_and_the_shaded_lines(self):
        width, height, seen = read_png(os.path.join(self.shots, "page-1280.png"))
        self.assertEqual(width, 1280)
        # each method's colour, as the chart draws it
        for colour in page.COLOURS[:5]:
            rgb = tuple(int(colour[k:k + 2], 16) for k in (1, 3, 5))
            self.assertGreater(seen.get(rgb, 0), 50, colour)
        # the darkest shade of the lines, the hottest line of a version's test
        shade = tuple(round(255 - 0.88 * (255 - c)) for c in page.SHADE)
        near = sum(n for p, n in seen.items() if max(abs(a - b) for a, b in zip(p, shade)) <= 2)
        self.assertGreater(near, 1000)
        self.assertGreater(sum(n for p, n in seen.items() if p != (255, 255, 255)),
                           width * height // 20)
