"""The lab's stepper, in Debian's chromium over the DevTools protocol: its
stops are gdb's on the native build of the same sources by the same
compiler with the same options (BUILD/gdb-stops, made by gdb at build time:
tools/gdbstops.py), for every version, by step and by next, from main's
first line to the end, compared in full; a step back then forward comes back
to the same stop; the screen of tally6 at a step is the window's rules
replayed to that step; the address restores a stop; the stepper works from
the keyboard alone, its focus seen; the page says in one line why it cannot
run; and nothing reaches the console, nothing is fetched. Screenshots of
what was looked at: BUILD/stepper-*.png.

Where the lab and gdb must differ, and the comparison leaves it out: a local
that its call has not yet assigned holds whatever its slot of the stack held
before (gdb shows that, and so does the lab), which is the C library's
leftovers on Linux and another's in the module's memory; such a value is not
compared (a parameter is assigned by the call; a local by the line `name =
...;` once its stop has been passed in that call)."""

import json
import os
import re
import unittest

import pytest

from browser import CHROMIUM, Browser, console
from papers import doc_blocks
from rules import after
from tally import BIN, SOURCE
from tally.series import PRIMES, source_lines

pytestmark = pytest.mark.wasm

NODE = "node"
PAGE = os.path.join(BIN, "lab.html")
STOPS = os.path.join(BIN, "gdb-stops")
RULES = os.environ.get("TALLY_RULES", os.path.join(BIN, "tests", "wasm", "console_rules.wasm"))
HOST = os.path.join(SOURCE, "tests", "wasi.cjs")


def gdb_stops(version, how):
    path = os.path.join(STOPS, f"tally{version}.{how}")
    if not os.path.exists(path):
        raise AssertionError(f"{path}: not made (gdb and clang 14 at build time: cmake/lab.cmake)")
    with open(path) as f:
        return [json.loads(line) for line in f]


def params(version, function):
    """The parameters' names of a version's function, from its source."""
    name = function.split("(")[0]
    m = re.search(rf"^\w+ {name}\(([^)]*)\)$", "\n".join(source_lines(version)), re.M)
    return {p.split()[-1] for p in m.group(1).split(",") if p.strip()}


def assigned(version, stops):
    """For each stop, the names its call has assigned by then: the
    parameters, and each local whose assignment's line has been stopped at
    and left in this call. The calls follow from the functions: another
    function than the one stopped in before is a call of it, unless it is
    one of the callers, returned to."""
    lines = source_lines(version)
    out, calls = [], []  # calls: [function, names assigned], main first
    for line, function, _ in stops:
        callers = [f for f, _ in calls]
        if function in callers:
            del calls[callers.index(function) + 1:]
        else:
            calls.append([function, params(version, function)])
        out.append(set(calls[-1][1]))
        m = re.match(r"^\s*(\w+) = ", lines[line - 1])
        if m:
            calls[-1][1] = calls[-1][1] | {m.group(1)}
    return out


def differences(version, lab, gdb):
    """Where two sequences of stops differ: [(stop number, lab's, gdb's)],
    values that their call has not yet assigned left out."""
    found = []
    sets = assigned(version, gdb)
    for k, (a, b) in enumerate(zip(lab, gdb)):
        def kept(stop):
            return [stop[0], stop[1], [v for v in stop[2] if v[1] in sets[k]]]
        if kept(a) != kept(b):
            found.append((k, a, b))
    if len(lab) != len(gdb):
        found.append((min(len(lab), len(gdb)), f"{len(lab)} stops", f"{len(gdb)} stops"))
    return found


class Tab:
    """The page in a tab of its own, every event of the tab kept."""

    def __init__(self, browser, url, width=1300, before=None):
        self.b = browser
        self.s = browser.tab("Network")
        self.events = []
        if before:
            browser.call("Page.addScriptToEvaluateOnNewDocument", self.s, source=before)
        self.b.load(self.s, url, width, 1000)

    def js(self, expression):
        return self.b.evaluate(self.s, expression)

    def said(self):
        """What the tab wrote to its console and what it fetched, since asked last."""
        events = self.b.take(self.s)
        fetched = [e["params"]["request"]["url"] for e in events
                   if e["method"] == "Network.requestWillBeSent"
                   and e["params"]["request"]["url"].split("#")[0] != "file://" + PAGE]
        return console(events), fetched

    def keys(self, *names):
        """Keys pressed, as the keyboard sends them: a character, or a name
        (Tab, Home, End; Shift+Tab)."""
        codes = {"Tab": 9, "Home": 36, "End": 35, "Enter": 13}
        for name in names:
            shift = name.startswith("Shift+")
            key = name[6:] if shift else name
            down = {"type": "keyDown", "key": key, "modifiers": 8 if shift else 0,
                    "windowsVirtualKeyCode": codes[key] if key in codes else ord(key.upper())}
            if key not in codes or key == "Enter":
                down["text"] = "\r" if key == "Enter" else key
            self.b.call("Input.dispatchKeyEvent", self.s, **down)
            self.b.call("Input.dispatchKeyEvent", self.s, type="keyUp", key=key,
                        modifiers=down["modifiers"],
                        windowsVirtualKeyCode=down["windowsVirtualKeyCode"])

    def shown(self):
        """What the stepper shows: its status, the line highlighted, the
        stack, the locals, the globals, the output, the screen's rows and
        the address."""
        self.js("stepper.flushAddress()")  # the address follows a moment later
        return json.loads(self.js("""JSON.stringify({
            status: document.getElementById('step-status').textContent,
            line: [...document.querySelectorAll('#source tr.current')].map(tr => tr.rowIndex),
            stack: [...document.querySelectorAll('#stack li')].map(li => li.textContent),
            locals: [...document.querySelectorAll('#locals tr')].map(tr => tr.textContent),
            globals: document.getElementById('globals').textContent,
            list: document.getElementById('list').textContent,
            screen: document.getElementById('screen-rows').textContent,
            cells: [...document.querySelectorAll('#screen div')].map(d => d.textContent),
            cursor: [...document.querySelectorAll('#screen span.cursor')].map(
                c => [Number(c.dataset.col), Number(c.dataset.row)]),
            counts: [...document.querySelectorAll('#source tbody tr')].map(
                tr => tr.cells[1].textContent + '/' + tr.cells[2].textContent),
            hash: location.hash,
            focus: document.activeElement.id || document.activeElement.className,
            outline: getComputedStyle(document.activeElement).outlineStyle})"""))

    def screenshot(self, name):
        path = os.path.join(BIN, name)
        self.b.screenshot(self.s, path)
        return path


@pytest.mark.needs(CHROMIUM, "gdb")
class Stops(unittest.TestCase):
    """The lab's stops against gdb's, every version, by step and by next."""

    @classmethod
    def setUpClass(cls):
        cls.browser = Browser()
        cls.tab = Tab(cls.browser, "file://" + PAGE)
        cls.tab.js("lab.ready.then(() => true)")

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()

    def tearDown(self):
        self.assertEqual(self.tab.said(), ([], []))

    def test_every_stop_is_gdb_s(self):
        left_out = {}
        for version in range(7):
            for e87 in (None, "N") if version in (2, 3) else (None,):
                options = json.dumps({"e87": e87})
                both = json.loads(self.tab.js(
                    f"stepper.record({version}, {options}).then(rec => JSON.stringify("
                    "[stepper.stops(rec, true), stepper.stops(rec, false)]))"))
                for how, lab in zip(("step", "next"), both):
                    with self.subTest(version=version, e87=e87, how=how):
                        gdb = gdb_stops(version, how)
                        self.assertEqual(differences(version, lab, gdb)[:3], [])
                        sets = assigned(version, gdb)
                        left_out[(version, how)] = sum(
                            len(s[2]) - len(a) for s, a in zip(gdb, sets))
        print("values not yet assigned, left out:", left_out, flush=True)


@pytest.mark.needs(CHROMIUM, NODE)
class Moves(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.browser = Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()

    def open(self, fragment="", width=1300, before=None):
        tab = Tab(self.browser, "file://" + PAGE + fragment, width, before)
        tab.js("lab.ready.then(() => true)")
        self.addCleanup(lambda: self.assertEqual(tab.said(), ([], [])))
        return tab

    def test_back_then_forward_is_the_same_stop(self):
        tab = self.open("#v=3&87=N&step=0")
        first = tab.shown()
        for step in (1, 2, 3, 17, 18, 40, 41, 500, 23364):
            with self.subTest(step=step):
                tab.js(f"document.getElementById('step-number').value = {step};"
                       "document.getElementById('step-number').dispatchEvent("
                       "new Event('change'))")
                there = tab.shown()
                self.assertTrue(there["status"].startswith(f"Step {step:,} of "), there["status"])
                tab.keys("b")
                back = tab.shown()
                self.assertTrue(back["status"].startswith(f"Step {step - 1:,} of "))
                tab.keys("s")
                self.assertEqual(tab.shown(), there)
        tab.keys("Home")
        self.assertEqual(tab.shown()["status"], first["status"])
        tab.keys("End")
        self.assertIn("the run's last stop", tab.shown()["status"])

    def test_a_stop_in_prime_shows_every_local_by_name_and_type(self):
        tab = self.open("#v=1")
        lines = source_lines(1)
        test = lines.index("        if (n % i == 0)") + 1
        # a breakpoint on the test in prime's loop, by its line number
        tab.js(f"document.querySelectorAll('#source button.line')[{test - 1}].click()")
        tab.keys("Home", "c")
        first = tab.shown()
        self.assertEqual(first["line"], [test])
        self.assertEqual(first["locals"], ["shortn=3parameter", "shorti=2local"])
        self.assertEqual(first["stack"], ["prime(n=3) at line 30", "main() at line 17"])
        self.assertEqual(first["list"], "2\n")
        tab.screenshot("stepper-prime.png")
        tab.keys("c", "c")
        self.assertEqual(tab.shown()["locals"], ["shortn=5parameter", "shorti=2local"])
        tab.keys("b")
        back = tab.shown()  # the loop's test, before the test of 5 % 2
        self.assertEqual(back["line"], [test - 1])
        self.assertEqual(back["locals"], ["shortn=5parameter", "shorti=2local"])
        tab.screenshot("stepper-back.png")

    def test_tally0_s_table_as_far_as_filled(self):
        tab = self.open("#v=0&step=200")
        shown = tab.shown()
        m = re.match(r"short primes\[1000\] = \{([\d, ]*)\} \((\d+) of 1000 filled\)",
                     shown["globals"])
        found = [int(x) for x in m.group(1).split(", ")]
        self.assertEqual(found, PRIMES[:len(found)])
        self.assertEqual(len(found), int(m.group(2)))
        self.assertTrue(shown["list"].startswith("prime 0 = 2\n"))

    def test_the_screen_at_a_step_is_the_window_s_rules_replayed(self):
        # at line 20 with i the k-th prime, the k primes drawn and the
        # cursor after them
        for col, row in ((0, 0), (70, 24), (30, 12)):
            with self.subTest(cursor=(col, row)):
                tab = self.open(f"#v=6&col={col}&row={row}&step=0")
                lines = source_lines(6)
                after_print = lines.index("        i = i + 1;") + 1
                tab.js(f"document.querySelectorAll('#source button.line')[{after_print - 1}]"
                       ".click()")
                # from the first step, 270 continues: i = 271, the 58th prime
                tab.keys("Home")
                tab.js("for (let k = 0; k < 270; k++) move('continue')")
                shown = tab.shown()
                self.assertIn("line 20 in main(), n = 1000, i = 271", shown["status"])
                k = sum(1 for p in PRIMES if p <= 271)
                blank = [[" "] * 80 for _ in range(25)]
                [(rows, _, cursor)] = after([(blank, None, col, row, 0x07, 6)], upto=k,
                                            command=[NODE, "--no-warnings", HOST, RULES,
                                                     "console_rules"])
                self.assertEqual(shown["cells"], rows)
                self.assertEqual(shown["cursor"], [list(cursor)])
                self.assertEqual(shown["screen"].split("\n"),
                                 [r.rstrip(" ") for r in rows])
                if (col, row) == (30, 12):
                    tab.screenshot("stepper-tally6.png")

    def test_the_address_restores_a_stop(self):
        tab = self.open("#v=2&step=0")
        tab.js("document.querySelector('input[name=e87][value=\"N\"]').click()")
        tab.js("document.getElementById('run').click(); lab.last.then(() => true)")
        tab.keys("Home", *"ssssssss")
        there = tab.shown()
        self.assertIn("87=N", there["hash"])
        other = self.open(there["hash"])
        again = other.shown()
        for what in ("status", "line", "stack", "locals", "list", "counts", "hash"):
            self.assertEqual(again[what], there[what], what)
        six = self.open("#v=6&col=40&row=10&step=300")
        shown = six.shown()
        self.assertTrue(shown["status"].startswith("Step 300 of "), shown["status"])
        self.assertIn("col=40&row=10&step=300", shown["hash"])

    def test_keyboard_alone_and_the_focus_seen(self):
        tab = self.open("#v=4&step=0")
        tab.keys("Tab")
        seen = {}
        for _ in range(40):
            shown = tab.shown()
            seen[shown["focus"]] = shown["outline"]
            if shown["focus"] == "step-into":
                break
            tab.keys("Tab")
        self.assertEqual(seen.get("step-into"), "solid", seen)
        self.assertNotIn("none", seen.values(), seen)
        tab.keys("Enter")
        self.assertIn("Step 1 of", tab.shown()["status"])
        tab.keys("n", "n", "s")  # 17, 18, into prime(2)
        self.assertIn("prime(short)", tab.shown()["status"])
        tab.keys("f")
        self.assertIn("After step", tab.shown()["status"])

    def test_readable_from_360_px(self):
        tab = self.open("#v=6&col=10&row=5&step=2000", width=360)
        wide = json.loads(tab.js("JSON.stringify([document.documentElement.scrollWidth,"
                                 " innerWidth])"))
        self.assertLessEqual(wide[0], wide[1])  # the boxes scroll, not the page
        tab.screenshot("stepper-360.png")

    def test_the_lesson_s_sessions(self):
        sessions = [text for kind, text in doc_blocks("doc/lab.md") if kind == "stepper"]
        self.assertEqual(len(sessions), 2)
        for text in sessions:
            head, *moves = text.splitlines()
            version, line = map(int, re.fullmatch(r"tally(\d), a breakpoint on line (\d+)",
                                                   head).groups())
            with self.subTest(version=version):
                tab = self.open(f"#v={version}")
                tab.js(f"document.querySelectorAll('#source button.line')[{line - 1}].click()")
                tab.keys("Home")
                for move in moves:
                    key, times, status = re.fullmatch(r"(\w)(?: ×(\d+))? +(Step .*)",
                                                      move).groups()
                    tab.keys(*[key] * int(times or 1))
                    self.assertEqual(tab.shown()["status"], status)

    def test_failures_said_in_one_line(self):
        tab = self.open("", before="delete window.WebAssembly;")
        self.assertEqual(tab.js("document.getElementById('stderr').textContent"),
                         "This browser runs no WebAssembly: the programs cannot run in this page.")
        # a module that does not compile: the page says which and why
        tab = self.open("#v=1")
        said = tab.js("""(async () => {
            lab.versions[4].tracing = btoa('not a module');
            document.querySelector('input[name=version][value="4"]').click();
            document.getElementById('run').click();
            await lab.last;
            return document.getElementById('stderr').textContent; })()""")
        self.assertRegex(said, r"^tally4: the module failed: .+$")
        self.assertNotIn("\n", said)
        # script off: the page's own line
        s = self.browser.tab()
        self.browser.call("Emulation.setScriptExecutionDisabled", s, value=True)
        self.browser.load(s, "file://" + PAGE, 800)
        text = self.browser.evaluate(s, "document.getElementById('output').innerText")
        self.assertIn("Script is off: the programs cannot run in this page without it.",
                      " ".join(text.split()))
