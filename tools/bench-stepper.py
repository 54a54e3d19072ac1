"""What the lab's stepper costs, in Debian's chromium, headless (a benchmark,
not a test): for each version, the events and the steps recorded, the time
to record the whole run (the recording copy run, and every stop of `step`
worked out), the memory the recording takes, and the time to show a step
(one press of s), a jump to the last step and back to the first (each the
median of five; the first recording, which compiles the module, apart), as the
page shows them (the source, the frames, the output so far, the counts so
far). The goals: the longest run recorded in under 0.5 s, each move under
16 ms (a frame), the page under 1 MB gzipped.

Usage: PYTHONPATH=tests python3 tools/bench-stepper.py [BUILD]   (BUILD: build/wasm)"""

import gzip
import json
import os
import sys

from browser import Browser

HERE = os.path.dirname(os.path.abspath(__file__))

RUNS = 5  # each figure the median of so many


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "wasm")
    page = os.path.abspath(os.path.join(build, "lab.html"))
    with open(page, "rb") as f:
        raw = f.read()
    print(f"lab.html: {len(raw):,} bytes, {len(gzip.compress(raw, 9)):,} gzipped")
    browser = Browser()
    try:
        tab = browser.tab()
        browser.load(tab, "file://" + page, 1300)
        browser.evaluate(tab, "lab.ready.then(() => true)")
        print(f"{'version':8} {'events':>9} {'steps':>8} {'1st rec.':>9} {'record':>9} {'memory':>9} "
              f"{'step':>8} {'to last':>8} {'to first':>8}")
        for v in range(7):
            figures = json.loads(browser.evaluate(tab, f"""(async () => {{
                const median = (xs) => xs.sort((a, b) => a - b)[xs.length >> 1];
                const times = {{record: [], step: [], last: [], first: []}};
                let rec;
                for (let k = 0; k < {RUNS}; k++) {{
                    const t = performance.now();
                    rec = await stepper.record({v});
                    times.record.push(performance.now() - t);
                }}
                showRecording(rec, {{step: 0}});
                const timed = (what, f, from) => {{
                    for (let k = 0; k < {RUNS}; k++) {{
                        if (from) move(from);
                        const t = performance.now();
                        f();
                        document.body.offsetHeight; // the page laid out again
                        times[what].push(performance.now() - t);
                    }}
                }};
                timed("step", () => move("step"));
                timed("last", () => move("last"), "first");
                timed("first", () => move("first"), "last");
                const once = times.record[0]; // the module compiled as well
                return JSON.stringify({{events: rec.n, steps: rec.steps.length, bytes: rec.bytes,
                    once, record: median(times.record), step: median(times.step),
                    last: median(times.last), first: median(times.first)}});
            }})()"""))
            print(f"tally{v:<3} {figures['events']:>9,} {figures['steps']:>8,} "
                  f"{figures['once']:>7.1f}ms {figures['record']:>7.1f}ms {figures['bytes'] / 1e6:>7.2f}MB "
                  f"{figures['step']:>6.2f}ms {figures['last']:>6.2f}ms {figures['first']:>6.2f}ms")
    finally:
        browser.close()


if __name__ == "__main__":
    main()
