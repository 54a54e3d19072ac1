"""The lab page, BUILD/lab.html, in Debian's chromium, headless, over the
DevTools protocol (tests/browser.py): the shared behaviours that the page
can show (tests/behaviours.py: the lists, and each line's counts with the
emulation's roots) by this platform's runner; and its own: it loads from
file:// with nothing in the browser's console and nothing fetched, a list
goes out a line at a time, the screens of tally5 and tally6 are those of
the window's rules (console/window.h, run under node: tests/rules.py) at
every cursor tried, the lesson's figures are the page's, and DevTools
stops at a line of prime in tally1's source and steps line by line, from
the page's source map alone. Screenshots of what was looked at:
BUILD/lab-*.png."""

import base64
import json
import os
import re
import time
import unittest

import pytest

import behaviours
from behaviours import Counted, Ran
from browser import CHROMIUM, Browser, console
from papers import doc_blocks
from rules import after
from tally import BIN, SOURCE
from tally.series import expected_output, line_counts, source_lines

pytestmark = pytest.mark.wasm

NODE = "node"
PAGE = os.path.join(BIN, "lab.html")
RULES = os.environ.get("TALLY_RULES", os.path.join(BIN, "tests", "wasm", "console_rules.wasm"))
HOST = os.path.join(SOURCE, "tests", "wasi.cjs")

LESSON = "doc/lab.md"


def lesson_blocks():
    """The lesson's text blocks: the figures, then the stops."""
    blocks = [text for kind, text in doc_blocks(LESSON) if kind == "text"]
    if len(blocks) != 2:
        raise AssertionError(f"{LESSON}: {len(blocks)} text blocks, not the figures and the stops")
    return blocks
CURSORS = [(0, 0), (10, 3), (0, 24), (75, 24), (79, 24), (79, 0)]


def mapping(smap):
    """A source map's segments as [(module offset, line from 1 or 0)]."""
    digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    found, col, line = [], 0, 0
    for segment in smap["mappings"].split(","):
        values, value, shift = [], 0, 0
        for ch in segment:
            d = digits.index(ch)
            value |= (d & 31) << shift
            shift += 5
            if not d & 32:
                values.append(-(value >> 1) if value & 1 else value >> 1)
                value, shift = 0, 0
        col += values[0]
        if len(values) >= 3:
            line += values[2]
            found.append((col, line + 1))
        else:
            found.append((col, 0))
    return found


def span(segments, offset):
    """The range of module offsets that DevTools' frontend steps over from
    offset: the segment that holds it and those of the same line that
    follow each other around it."""
    k = max(i for i, (col, _) in enumerate(segments) if col <= offset)
    line = segments[k][1]
    first = last = k
    while first > 0 and segments[first - 1][1] == line:
        first -= 1
    while last + 1 < len(segments) and segments[last + 1][1] == line:
        last += 1
    end = segments[last + 1][0] if last + 1 < len(segments) else float("inf")
    return segments[first][0], end


def line_of(segments, offset):
    best = 0
    for col, line in segments:
        if col > offset:
            break
        best = line
    return best


class Lab:
    """The page in a tab of its own, every event of the tab kept."""

    def __init__(self, browser, url, debug=False):
        self.b = browser
        self.s = browser.tab("Network", *(("Debugger",) if debug else ()))
        self.events = []
        self.requests = []
        self.b.load(self.s, url, 1500, 1100)

    def js(self, expression):
        return self.b.evaluate(self.s, expression)

    def run(self, version, e87=None, col=0, row=0):
        options = json.dumps({"e87": e87, "col": col, "row": row})
        return json.loads(self.js(f"lab.run({version}, {options}).then(JSON.stringify)"))

    def drain(self):
        self.events += self.b.take(self.s)
        return self.events

    def said(self):
        """What the tab wrote to its console, and its errors, since asked last."""
        events, self.events = self.drain(), []
        self.requests += [e["params"]["request"]["url"] for e in events
                          if e["method"] == "Network.requestWillBeSent"]
        return console(events)

    def fetched(self):
        """What the tab asked for, from its start."""
        return self.requests

    def screenshot(self, name):
        path = os.path.join(BIN, name)
        self.b.screenshot(self.s, path)
        return path


def page_data():
    with open(PAGE, encoding="utf-8") as f:
        text = f.read()
    data = re.search(r'<script id="versions-data" type="application/json">(.*?)</script>', text,
                     re.S).group(1)
    return text, json.loads(data)


def custom_sections(module):
    """The names of a module's custom sections."""
    names, at = [], 8
    while at < len(module):
        kind, at = module[at], at + 1
        size = shift = 0
        while True:
            b, at = module[at], at + 1
            size |= (b & 0x7F) << shift
            shift += 7
            if b < 0x80:
                break
        if kind == 0:
            n = module[at]  # names here are shorter than 128 bytes
            names.append(module[at + 1:at + 1 + n].decode())
        at += size
    return names


class SelfContained(unittest.TestCase):
    def test_nothing_to_fetch_and_the_modules_carry_their_map(self):
        text, data = page_data()
        self.assertEqual(re.findall(r"<(?:link|img|iframe)\b|\bsrc=|url\(|@import", text), [])
        # a link to the profile's page only where that page has been made
        profile = "../default/profile/page.html"
        there = os.path.exists(os.path.join(BIN, profile))
        self.assertEqual(re.findall(r'href="([^"]*)"', text), [profile] if there else [])
        self.assertEqual([v["file"] for v in data["versions"]],
                         [f"tally{v}.cpp" for v in range(7)])
        for v in data["versions"]:
            with self.subTest(version=v["version"]):
                module = base64.b64decode(v["module"])
                sections = custom_sections(module)
                self.assertEqual([s for s in sections if s.startswith(".debug")], [])
                self.assertEqual(sections[-1], "sourceMappingURL")
                self.assertEqual(v["source"], "\n".join(source_lines(v["version"])) + "\n")


@pytest.mark.needs(CHROMIUM, NODE)
class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.browser = Browser()
        cls.url = "file://" + PAGE
        cls.lab = Lab(cls.browser, cls.url)
        cls.lab.js("lab.ready.then(() => true)")
        cls.first = cls.lab.js("lab.firstList")

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()

    def test_a_page_that_errs_is_seen_to(self):
        # the same watch on a page that errs, to show that it sees
        bad = Lab(self.browser, "data:text/html,<p>x</p><script>console.error('wrong');"
                                "nothing();</script>")
        time.sleep(0.2)
        said = bad.said()
        self.assertEqual(said[0], "wrong")
        self.assertTrue(any("nothing is not defined" in s for s in said), said)

    def test_each_list_goes_out_a_line_at_a_time(self):
        # as on a terminal; the lists themselves are the shared behaviours'
        for version in range(5):
            with self.subTest(version=version):
                self.assertEqual(self.lab.run(version)["writes"], 168)

    def test_screens_are_the_window_s_rules_at_every_cursor(self):
        blank = [[" "] * 80 for _ in range(25)]
        cases = [(blank, None, col, row, 0x07, v) for v in (5, 6) for col, row in CURSORS]
        want = after(cases, command=[NODE, "--no-warnings", HOST, RULES, "console_rules"])
        for (_, _, col, row, _, version), (rows, _, cursor) in zip(cases, want):
            with self.subTest(version=version, cursor=(col, row)):
                r = self.lab.run(version, col=col, row=row)
                self.assertEqual((r["status"], r["stdout"], r["stderr"]), (0, "", ""))
                self.assertEqual(r["screen"], rows)
                self.assertEqual(tuple(r["cursor"]), cursor)

    def test_the_lesson_s_figures(self):
        figures = lesson_blocks()[0]
        for m in re.finditer(r"^tally(\d) +([\d,]+) %(?: +([\d,]+) root)?$", figures, re.M):
            version = int(m.group(1))
            with self.subTest(version=version):
                r = self.lab.run(version)
                counts = r["counts"].values()
                self.assertEqual(f"{sum(c['%'] for c in counts):,}", m.group(2))
                self.assertEqual(f"{sum(c['root'] for c in counts):,}", m.group(3) or "0")
        self.assertEqual(len(re.findall(r"^tally", figures, re.M)), 5)

    def test_the_learner_s_run_shows_counts_beside_the_source_and_the_screen(self):
        # tally2 with 87=N, through the page's controls
        shown = self.lab.js("""(async () => {
            document.querySelector('input[name=version][value="2"]').click();
            document.querySelector('input[name=e87][value="N"]').click();
            document.getElementById('run').click();
            await lab.last;
            const rows = [...document.querySelectorAll('#source tbody tr')].map(
                tr => [...tr.cells].map(td => td.textContent));
            return JSON.stringify({rows, totals: document.getElementById('totals').textContent,
                                   list: document.getElementById('list').textContent});
        })()""")
        shown = json.loads(shown)
        lines = source_lines(2)
        self.assertEqual([r[3] for r in shown["rows"]], lines)
        by_line = {int(r[0]): (r[1], r[2]) for r in shown["rows"] if r[1] or r[2]}
        want = {k: (f"{c['%']:,}" if c["%"] else "", f"{c['root']:,}" if c["root"] else "")
                for k, c in line_counts(2).items()}
        self.assertEqual(by_line, want)
        self.assertIn("5,456 square roots by the emulation", shown["totals"])
        self.assertEqual(shown["list"], expected_output(2).decode())
        self.lab.screenshot("lab-tally2.png")
        # tally6 at a cursor the learner placed by clicking a cell
        screen = json.loads(self.lab.js("""(async () => {
            document.querySelector('input[name=version][value="6"]').click();
            document.querySelector('#screen div:nth-child(21) span:nth-child(31)').click();
            document.getElementById('run').click();
            await lab.last;
            return JSON.stringify([...document.querySelectorAll('#screen div')].map(
                d => d.textContent));
        })()"""))
        blank = [[" "] * 80 for _ in range(25)]
        [(rows, _, _)] = after([(blank, None, 30, 20, 0x07, 6)],
                               command=[NODE, "--no-warnings", HOST, RULES, "console_rules"])
        self.assertEqual(screen, rows)
        self.lab.screenshot("lab-tally6.png")

    def tearDown(self):
        # after every test's runs: nothing in the console, nothing fetched
        self.assertEqual(self.lab.said(), [])
        self.assertEqual(self.lab.fetched(), [self.url])

    def test_loads_with_its_list(self):
        r = json.loads(self.lab.js("lab.ready.then(JSON.stringify)"))
        self.assertEqual(r["stdout"], expected_output(1).decode())
        self.lab.screenshot("lab-tally1.png")
        print(f"lab: {os.path.getsize(PAGE):,} bytes; the first list {self.first:.0f} ms after"
              f" the page began loading", flush=True)


class Runner:
    """The shared behaviours in the page, in a browser of its own: after
    each table's runs, nothing in the tab's console and nothing fetched."""

    name = "chromium"
    line_end = b"\n"
    browser = lab = None

    def start(self):
        if self.lab is None:
            Runner.browser = Browser()
            Runner.lab = Lab(self.browser, "file://" + PAGE)
            self.lab.js("lab.ready.then(() => true)")
        return self.lab

    def stop(self):
        if self.browser is not None:
            self.browser.close()
            Runner.browser = Runner.lab = None

    def quiet(self, found):
        if self.lab.said() != [] or self.lab.fetched() != ["file://" + PAGE]:
            raise AssertionError(f"the page said {self.lab.said()} and fetched {self.lab.fetched()}")
        return found

    def lists(self, cases):
        runs = [self.start().run(c.version, c.e87) for c in cases]
        return self.quiet([Ran(r["status"], r["stdout"].encode(), r["stderr"].encode())
                           for r in runs])

    def counts(self, cases):
        runs = [self.start().run(c.version, c.e87) for c in cases]
        return self.quiet([Counted({int(k): v for k, v in r["counts"].items()}, r["softsqrt"])
                           for r in runs])


@pytest.mark.needs(CHROMIUM)
class Behaviours(behaviours.Behaviours):
    runner = Runner()


def tearDownModule():
    Runner().stop()


@pytest.mark.needs(CHROMIUM)
class Stepping(unittest.TestCase):
    """What DevTools does with the page's source map, without the DWARF
    extension: a line breakpoint in prime, steps by line."""

    @classmethod
    def setUpClass(cls):
        cls.browser = Browser()
        cls.lab = Lab(cls.browser, "file://" + PAGE, debug=True)
        cls.lab.js("lab.ready.then(() => true)")

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()

    def test_a_breakpoint_in_prime_and_steps_by_line(self):
        b, s = self.browser, self.lab.s
        scripts = [e["params"] for e in self.lab.drain() if e["method"] == "Debugger.scriptParsed"
                   and e["params"].get("scriptLanguage") == "WebAssembly"
                   and e["params"].get("sourceMapURL", "").startswith("data:")]
        self.assertEqual(len(scripts), 1, "tally1's module, with its map")  # the copy has none
        script = scripts[0]
        smap = json.loads(base64.b64decode(script["sourceMapURL"].split(",", 1)[1]))
        self.assertEqual(smap["sources"], ["tally1.cpp"])
        self.assertEqual(smap["sourcesContent"][0].splitlines(), source_lines(1))
        segments = mapping(smap)
        lines = source_lines(1)
        test = lines.index("        if (n % i == 0)") + 1  # the test in prime's loop
        offset = min(col for col, line in segments if line == test)
        mark = b.call("Debugger.setBreakpoint", s, location={
            "scriptId": script["scriptId"], "lineNumber": 0, "columnNumber": offset})["breakpointId"]
        running = b.post("Runtime.evaluate", s, expression="lab.run(1).then(JSON.stringify)",
                         awaitPromise=True, returnByValue=True)

        def paused():
            p = b.event("Debugger.paused", s)
            frame = p["callFrames"][0]
            return frame, line_of(segments, frame["location"]["columnNumber"])

        def step_range(frame, line):
            # DevTools' "step over" on a source-mapped location, as its
            # frontend makes it: the source map's segments of the line that
            # follow each other make one range, and the step goes on while
            # in the range that holds the location (a line of two ranges,
            # such as a loop's test and its jump back, is two stops); a
            # step that lands on no line goes on
            start = frame["location"]["columnNumber"]
            low, high = span(segments, start)
            for _ in range(400):
                b.call("Debugger.stepOver", s)
                frame, now = paused()
                at = frame["location"]["columnNumber"]
                if now and not low <= at < high:
                    return frame, now
            raise AssertionError(f"still at line {line} after 400 steps")

        def argument(frame):
            """$var0 in the frame's Local scope: n, prime's argument."""
            [scope] = [c for c in frame["scopeChain"] if c["type"] == "local"]
            found = b.call("Runtime.getProperties", s,
                           objectId=scope["object"]["objectId"])["result"]
            [var0] = [p for p in found if p["name"] == "$var0"]
            self.assertEqual(var0["value"]["description"], "i32")  # a wasm value: its type
            inside = b.call("Runtime.getProperties", s,
                            objectId=var0["value"]["objectId"])["result"]
            return next(p["value"]["value"] for p in inside if p["name"] == "value")

        # the lesson's stops: prime(3), 3 % 2 is not 0, the divisor goes
        # up, the loop's jump back, its test
        stops = [(int(n), text) for n, text in
                 re.findall(r"^(\d+): (.*)$", lesson_blocks()[1], re.M)]
        for n, text in stops:
            self.assertEqual(lines[n - 1].strip(), text)
        frame, line = paused()
        self.assertEqual(line, test)
        self.assertEqual(stops[0][0], test)
        self.assertEqual(frame["functionName"], "$prime(short)")
        self.assertEqual(argument(frame), 3)
        seen = [line]
        for _ in stops[1:]:
            frame, line = step_range(frame, line)
            seen.append(line)
        self.assertEqual(seen, [n for n, _ in stops])
        # the breakpoint again, in the next call: prime(4)
        b.call("Debugger.resume", s)
        frame, line = paused()
        self.assertEqual(line, test)
        self.assertEqual(argument(frame), 4)
        frame, line = step_range(frame, line)
        self.assertEqual(line, test + 1)  # 4 % 2 is 0: return 0
        b.call("Debugger.removeBreakpoint", s, breakpointId=mark)
        b.call("Debugger.resume", s)
        result = json.loads(b.reply(running)["result"]["value"])
        self.assertEqual(result["stdout"], expected_output(1).decode())
