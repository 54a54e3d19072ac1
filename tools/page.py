#!/usr/bin/env python3
"""tally page: the profile as one page for a browser, page.html.

Made from what the profile and the growth study leave in the profile
folder (profile.json, growth.json and the callgrind files) and from the
versions' sources. The page holds everything it shows: its style and its
chart are in it, it fetches nothing and has no script, so that it reads
the same offline and on paper. It has the cost table of the text report; a
chart of how the cost of each method grows with the size of the work, drawn
here as SVG; and each version's source, every line shaded by its share of
the test, with how often it ran and the calls it made, in the debugger's
build, the optimized one and on the emulation (87=N).

The chart is drawn by this file rather than by a plotting library: it is a
few lines and points on two log scales, the page stays small, the profile
needs nothing that Python does not have, and a test can read the points
back from the page.

Usage: page.py --source DIR --profile DIR
"""

import argparse
import html
import json
import math
import os
import sys


sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from loader import tool  # noqa: E402

profile = tool("profile")

# The builds a source can be shown in: (tab, the run's build, 87=N or not).
BUILDS = [("Debugger's build, -O0", "-O0", False), ("Optimized, -O2", "-O2", False),
          ("On the emulation, 87=N -O0", "-O0", True), ("87=N -O2", "-O2", True)]
# Each method's colour in the chart, from a set that colour-blind readers
# can tell apart (Okabe and Ito).
COLOURS = ["#e69f00", "#d55e00", "#0072b2", "#56b4e9", "#009e73", "#cc79a7", "#000000"]
SHADE = (213, 94, 0)  # a line's share of the test, at its darkest

STYLE = """
body { font: 15px/1.45 system-ui, sans-serif; margin: 1.5em 2em; color: #222; }
h1 { font-size: 1.6em; margin: 0 0 .3em; } h2 { font-size: 1.25em; margin: 1.6em 0 .4em; }
p, ul { max-width: 52em; } .note { color: #555; font-size: .92em; }
table { border-collapse: collapse; font-variant-numeric: tabular-nums; }
th, td { padding: .15em .55em; } th { text-align: right; font-weight: 600; }
th:first-child, td:first-child { text-align: left; }
.figures td { text-align: right; border-top: 1px solid #ddd; white-space: nowrap; }
.figures td:first-child { text-align: left; }
.figures tr.exponent td { font-weight: 600; border-top: 2px solid #888; }
.bar { display: inline-block; height: .8em; background: #d55e00; vertical-align: middle; }
td.barcell { text-align: left; width: 14em; }
.tables { display: flex; flex-wrap: wrap; gap: 1em 2.5em; align-items: flex-start; }
pre.legend { font-size: 12px; margin: 0; color: #444; }
.tables caption { text-align: left; font-weight: 600; padding-bottom: .2em; }
figure { margin: .5em 0; } svg text { font: 12px system-ui, sans-serif; fill: #222; }
svg text.label { paint-order: stroke; stroke: #fff; stroke-width: 4px; font-weight: 600; }
.tabs > input { position: absolute; opacity: 0; }
.tabs > label { display: inline-block; padding: .3em .9em; border: 1px solid #bbb;
  border-bottom: none; border-radius: .4em .4em 0 0; cursor: pointer; background: #f3f3f3; }
.view { display: none; border-top: 1px solid #bbb; padding-top: .6em; }
INPUTS
.sources { display: flex; gap: 1.2em; overflow-x: auto; align-items: flex-start; }
.version { flex: none; border: 1px solid #ccc; border-radius: .3em; padding: .4em .5em; }
.version h3 { font-size: 1em; margin: 0; } .version p { margin: .2em 0 .5em; font-size: .9em; }
table.lines { font: 12px/1.35 ui-monospace, "DejaVu Sans Mono", monospace; }
table.lines td { padding: 0 .4em; vertical-align: top; white-space: pre; }
table.lines td.n, table.lines td.r, table.lines td.s { text-align: right; color: #555; }
table.lines th { font: 11px system-ui, sans-serif; color: #555; }
table.lines td.c { white-space: pre-wrap; width: 33em; }
table.lines tr.call td { color: #555; } table.lines tr.call td.c { padding-left: 2.5em; }
@media print {
  body { margin: 0; font-size: 11pt; } .tabs > label { display: none; }
  .sources { flex-wrap: wrap; overflow: visible; } .version { break-inside: avoid; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
}
"""


def esc(text):
    return html.escape(str(text), quote=True)


def num(n):
    return f"{n:,}"


def row_name(row):
    return profile.row_name(row)


def source_view(outdir, row, build, source):
    """The figures of each line of a version's source in one run: a list of
    (line, text, instructions, runs, share of the test or None, calls);
    last, as line 0, the instructions without a line, where there are any."""
    version = row["version"]
    run = f"{row_name(row)} {build}"
    path = os.path.join(outdir, f"callgrind.{profile.run_tag(run)}")
    data = profile.parse_callgrind(path, source)
    runs, unlined = data["runs"], data["unlined"]
    test = row["test_instructions" if build == "-O0" else "test_instructions_optimized"]
    own = set(data["fn_of"].values()) | set(unlined)
    in_test = profile.test_functions(version)

    def share(cost, calls):
        # A line of the test costs its own instructions and those of the
        # calls it makes out of the version's own functions (the square
        # root, on the unit or the emulation): they are the test's too, but
        # for tally0, whose test is main's own loop.
        if version != 0:
            cost += sum(c for name, (_, c) in calls if name.split("(")[0] not in own)
        return 100 * cost / test

    with open(source) as f:
        text = f.read().splitlines()
    lines = []
    for number, code in enumerate(text, 1):
        calls = sorted(data["calls_at"].get(number, {}).items())
        cost = data["lines"].get(number)
        part = None
        if cost is not None and data["fn_of"].get(number) in in_test:
            part = share(cost, calls)
        lines.append((number, code, cost, runs.get(number), part, calls))
    if unlined:
        cost = sum(c for c, _ in unlined.values())
        calls = sorted((callee, made) for _, made_by in unlined.values()
                       for callee, made in made_by.items())
        part = sum(share(c, sorted(m.items())) for fn, (c, m) in unlined.items() if fn in in_test)
        lines.append((0, "", cost, None, part, calls))
    return lines


def cost_table(rows):
    """The text report's table, with a bar of the test's instructions."""
    longest = max(r["test_instructions"] for r in rows)
    head = ["", "prime", "root", "divisions", "idiv", "-O2", "test -O0", "test -O2", "whole run"]
    keys = ["prime_calls", "root_calls", "divisions", "idiv", "idiv_optimized",
            "test_instructions", "test_instructions_optimized", "total_instructions"]
    out = ['<table id="cost" class="figures"><tr>']
    out += [f"<th>{esc(h)}</th>" for h in head] + ["<th>test -O0, as a bar</th></tr>"]
    for r in rows:
        width = 14 * r["test_instructions"] / longest
        out.append(f"<tr><td>{esc(row_name(r))}</td>"
                   + "".join(f"<td>{num(r[k])}</td>" for k in keys)
                   + f'<td class="barcell"><span class="bar" style="width:{width:.2f}em"></span>'
                   "</td></tr>")
    out.append("</table>")
    return "\n".join(out)


def methods(growth):
    """The chart's lines: versions whose tests cost the same at every size
    are one method, drawn once."""
    found = []
    for v in growth["versions"]:
        series = [(r["size"], r["test_instructions"]) for r in v["runs"]]
        if found and found[-1]["series"] == series:
            found[-1]["versions"].append(v["version"])
        else:
            found.append({"versions": [v["version"]], "series": series,
                          "exponent": v["exponents"]["test_instructions"]})
    return found


def names(versions):
    if len(versions) == 1:
        return f"tally{versions[0]}"
    return f"tally{versions[0]}\u2013{versions[-1]}"


def chart(growth):
    """A log-log chart of the test's instructions against the size: a line
    and points per method, its name and exponent at its end, and dashed
    lines of slope 1 and 2 to compare with. Every point has its figures as
    a title, which a browser shows on hovering."""
    lines = methods(growth)
    sizes = growth["sizes"]
    values = [v for m in lines for _, v in m["series"]]
    low, high = math.floor(math.log10(min(values))), math.ceil(math.log10(max(values)))
    width, height = 760, 440
    left, right, top, bottom = 100, 150, 15, 50
    x0, x1 = math.log10(sizes[0]), math.log10(sizes[-1])

    def x(size):
        return left + (width - left - right) * (math.log10(size) - x0) / (x1 - x0)

    def y(value):
        return top + (height - top - bottom) * (high - math.log10(value)) / (high - low)

    out = [f'<svg id="chart" xmlns="http://www.w3.org/2000/svg" width="{width}" '
           f'height="{height}" viewBox="0 0 {width} {height}" role="img" '
           'aria-label="The test\'s instructions against the size, log-log">']
    out.append(f'<rect x="{left}" y="{top}" width="{width - left - right}" '
               f'height="{height - top - bottom}" fill="none" stroke="#999"/>')
    for s in sizes:
        out.append(f'<line class="xgrid" data-value="{s}" x1="{x(s):.2f}" y1="{top}" '
                   f'x2="{x(s):.2f}" y2="{height - bottom}" stroke="#eee"/>')
        out.append(f'<text class="xtick" x="{x(s):.1f}" '
                   f'y="{height - bottom + 16}" text-anchor="middle">{num(s)}</text>')
    words = {3: "1,000", 4: "10,000", 5: "100,000", 6: "1 million", 7: "10 million",
             8: "100 million", 9: "1 billion", 10: "10 billion"}
    for e in range(low, high + 1):
        out.append(f'<line class="ygrid" data-value="{10**e}" x1="{left}" y1="{y(10**e):.2f}" '
                   f'x2="{width - right}" y2="{y(10**e):.2f}" stroke="#eee"/>')
        out.append(f'<text class="ytick" x="{left - 6}" '
                   f'y="{y(10**e) + 4:.1f}" text-anchor="end">{words.get(e, f"1e{e}")}</text>')
    out.append(f'<text x="{(left + width - right) / 2}" y="{height - 12}" text-anchor="middle">'
               "the size: the primes listed up to it</text>")
    out.append(f'<text transform="translate(16 {(top + height - bottom) / 2}) rotate(-90)" '
               'text-anchor="middle">instructions of the test</text>')
    # The slopes to compare with, from the lowest start.
    start = min(m["series"][0][1] for m in lines)
    labels = []
    for slope, label in ((1, "slope 1: twice the size, twice the work"),
                         (2, "slope 2: twice the size, four times")):
        end = start * (sizes[-1] / sizes[0]) ** slope
        out.append(f'<line class="guide" x1="{x(sizes[0]):.1f}" y1="{y(start):.1f}" '
                   f'x2="{x(sizes[-1]):.1f}" y2="{y(end):.1f}" stroke="#888" '
                   'stroke-dasharray="5 4"/>')
        labels.append((y(end), f"slope {slope}", "#666", x(sizes[-1]), label))
    for i, m in enumerate(lines):
        colour = COLOURS[i % len(COLOURS)]
        name = names(m["versions"])
        points = " ".join(f"{x(s):.2f},{y(v):.2f}" for s, v in m["series"])
        out.append(f'<polyline class="method" data-versions="{" ".join(map(str, m["versions"]))}"'
                   f' points="{points}" fill="none" stroke="{colour}" stroke-width="2.5"/>')
        for s, v in m["series"]:
            out.append(f'<circle cx="{x(s):.2f}" cy="{y(v):.2f}" r="3.5" fill="{colour}">'
                       f"<title>{esc(name)} at {num(s)}: {num(v)} instructions</title></circle>")
        last_s, last_v = m["series"][-1]
        labels.append((y(last_v), f"{name}: {m['exponent']:.2f}", colour, x(last_s), None))
    # The labels at the right edge, moved apart where they would overlap.
    edge = [lab for lab in labels if lab[3] >= x(sizes[-1]) - 0.01]
    edge.sort()
    for k in range(1, len(edge)):
        if edge[k][0] - edge[k - 1][0] < 14:
            edge[k] = (edge[k - 1][0] + 14,) + edge[k][1:]
    # A line that ends before the edge has its label above its end.
    inside = [(at - 10, text, colour, lx - 4, title) for at, text, colour, lx, title in labels
              if lx < x(sizes[-1]) - 0.01]
    edge = [(at, text, colour, lx + 6, title) for at, text, colour, lx, title in edge]
    for at, text, colour, lx, title in inside + edge:
        hint = f"<title>{esc(title)}</title>" if title else ""
        anchor = "end" if (at, text, colour, lx, title) in inside else "start"
        out.append(f'<text class="label" x="{lx:.1f}" y="{at + 4:.1f}" text-anchor="{anchor}" '
                   f'style="fill:{colour}">{esc(text)}{hint}</text>')
    out.append("</svg>")
    return "\n".join(out)


def growth_tables(growth):
    """For each size and version: the test's instructions, the % operations,
    and the calls of prime and root; under each version its exponent."""
    versions = growth["versions"]
    by = {v["version"]: {r["size"]: r for r in v["runs"]} for v in versions}
    out = ['<div class="tables">']
    for key, caption, ident in (("test_instructions", "Instructions of the test", "growth-test"),
                                ("divisions", "% operations executed", "growth-divisions")):
        out.append(f'<table id="{ident}" class="figures"><caption>{caption}</caption><tr>'
                   "<th>size</th>" + "".join(f"<th>tally{v['version']}</th>" for v in versions)
                   + "</tr>")
        for s in growth["sizes"]:
            cells = "".join(f"<td>{num(by[v['version']][s][key])}</td>"
                            if s in by[v["version"]] else "<td>\u2014</td>" for v in versions)
            out.append(f"<tr><td>{num(s)}</td>{cells}</tr>")
        out.append('<tr class="exponent"><td>exponent</td>' + "".join(
            f"<td>{v['exponents'][key]:.2f}</td>" for v in versions) + "</tr></table>")
    # The calls: a column per version that makes any, versions with the same
    # calls at every size in one column.
    columns = []
    for key, name in (("prime_calls", "prime"), ("root_calls", "root")):
        for v in versions:
            series = [r[key] for r in v["runs"]]
            if not any(series):
                continue
            if columns and columns[-1][0] == name and columns[-1][2] == series:
                columns[-1][1].append(v["version"])
            else:
                columns.append((name, [v["version"]], series))
    out.append('<table id="growth-calls" class="figures"><caption>Calls of prime and root'
               "</caption><tr><th>size</th>" + "".join(
                   f'<th data-versions="{" ".join(map(str, vs))}">{name}, {names(vs)}</th>'
                   for name, vs, _ in columns) + "</tr>")
    for i, s in enumerate(growth["sizes"]):
        cells = "".join(f"<td>{num(series[i])}</td>" if i < len(series) else "<td>\u2014</td>"
                        for _, _, series in columns)
        out.append(f"<tr><td>{num(s)}</td>{cells}</tr>")
    out.append("</table></div>")
    return "\n".join(out)


def growth_words(growth):
    """What the chart shows, in words: the fastest growth against the
    cheapest method, at the smallest size and the largest they share."""
    lines = methods(growth)
    steep = max(lines, key=lambda m: m["exponent"])
    last = steep["series"][-1][0]
    cheap = min((m for m in lines if last in dict(m["series"])),
                key=lambda m: dict(m["series"])[last])
    first = growth["sizes"][0]
    ratio = [dict(steep["series"])[s] / dict(cheap["series"])[s] for s in (first, last)]
    return (f"Each line is one method, run at sizes from {num(first)} to {num(growth['largest'])}"
            ", each twice the one before. Both scales are logarithmic: a cost that grows as a "
            "power of the size is a straight line, and the steeper it is, the faster the cost "
            "grows. The number by each name is that power, the exponent: with 1, twice the size "
            f"costs twice as much; with 2, four times. {names(steep['versions'])} grows fastest "
            f"({steep['exponent']:.2f}). At {num(first)} it costs {ratio[0]:.0f} times what "
            f"{names(cheap['versions'])} costs, at {num(last)} {ratio[1]:.0f} times: the gap "
            "grows with the work.")


def stops(growth):
    """Why a version has fewer sizes than the others, in words."""
    said = []
    for v in growth["versions"]:
        stop = v["stop"]
        if not stop:
            continue
        last = num(v["runs"][-1]["size"])
        if stop["why"] == "table":
            said.append(f"tally{v['version']} stops at {last}: below {num(stop['size'])} there "
                        f"are {num(stop['primes'])} primes, and its table holds "
                        f"{num(stop['table'])}.")
        else:
            said.append(f"tally{v['version']} stops at {last}: its run at {num(stop['size'])} "
                        f"would take about {stop['seconds']} seconds of CPU under callgrind "
                        f"here, more than the {stop['limit']} that one run is given.")
    return said


def relative(path, root):
    path = os.path.abspath(path)
    return os.path.relpath(path, root) if path.startswith(root + os.sep) else path


def sources(outdir, rows, source_dir):
    """Every version's source in each build, a tab per build."""
    inputs, labels, views = [], [], []
    for k, (tab, build, emulated) in enumerate(BUILDS):
        ident = f"build{k}"
        checked = " checked" if k == 0 else ""
        inputs.append(f'<input type="radio" name="build" id="{ident}"{checked}>')
        labels.append(f'<label for="{ident}">{esc(tab)}</label>')
        chosen = [r for r in rows if (r["fp"] == "emulation") == emulated]
        columns = []
        for r in chosen:
            source = os.path.join(source_dir, f"tally{r['version']}.cpp")
            columns.append(version_column(r, build, source_view(outdir, r, build, source)))
        words = {"-O0": "In the debugger's build each line is its own code, so the figures are "
                        "exact.",
                 "-O2": "In the optimized build the compiler spreads and merges the lines' code, "
                        "so a line's figures are rough: read them as where the work is."}[build]
        if emulated:
            words += (" On the emulation (87=N) the square root is worked out by the program's "
                      "own code instead of the floating-point unit; only tally2 and tally3 take "
                      "roots.")
        views.append(f'<div class="view" id="view{k}" data-build="{build}" '
                     f'data-emulated="{int(emulated)}"><p class="note">{esc(words)}</p>'
                     f'<div class="sources">{"".join(columns)}</div></div>')
    return inputs, labels, views


def version_column(row, build, lines):
    version = row["version"]
    run = f"{row_name(row)} {build}"
    shares = [s for *_, s, _ in lines if s is not None]
    top = max(shares) if shares else 0
    hottest = max((ln for ln in lines if ln[4] is not None and ln[0]), key=lambda ln: ln[4])
    test = row["test_instructions" if build == "-O0" else "test_instructions_optimized"]
    out = [f'<div class="version" data-run="{esc(run)}"><h3>{esc(run)}</h3>'
           f"<p>{esc(profile.CHANGES[version])}.<br>The test: {num(test)} instructions. Most of "
           f"them at line {hottest[0]}, <code>{esc(hottest[1].strip())}</code>: "
           f"{hottest[4]:.1f}%.</p>",
           '<table class="lines"><tr><th>line</th><th>runs</th><th>% test</th><th></th></tr>']
    for number, code, cost, runs, share, calls in lines:
        style = ""
        if share:
            alpha = 0.08 + 0.8 * share / top
            style = f' style="background:rgba({SHADE[0]},{SHADE[1]},{SHADE[2]},{alpha:.2f})"'
        shown = f"{share:.1f}" if share is not None else ""
        ran = num(runs) if runs is not None else ""
        cost_attr = f' title="{num(cost)} instructions"' if cost is not None else ""
        if number == 0:
            code = "(instructions that the compiler gave no line)"
        out.append(f'<tr data-line="{number}"{cost_attr}><td class="n">{number or ""}</td>'
                   f'<td class="r">{ran}</td><td class="s">{shown}</td>'
                   f'<td class="c"{style}>{esc(code) or " "}</td></tr>')
        for callee, (count, inclusive) in calls:
            out.append(f'<tr class="call" data-callee="{esc(callee)}"><td></td>'
                       f'<td class="r">{num(count)}\u00d7</td><td></td>'
                       f'<td class="c">\u2192 {esc(callee)}, {num(inclusive)} instructions'
                       "</td></tr>")
    out.append("</table></div>")
    return "\n".join(out)


def page(outdir, source_dir):
    with open(os.path.join(outdir, "profile.json")) as f:
        rows = json.load(f)
    with open(os.path.join(outdir, "growth.json")) as f:
        growth = json.load(f)
    root = os.path.dirname(os.path.abspath(source_dir))
    unit = {r["version"]: r for r in rows if r["fp"] == "unit"}
    dearest = max(unit.values(), key=lambda r: r["test_instructions"])
    cheapest = min(unit.values(), key=lambda r: r["test_instructions"])
    inputs, labels, views = sources(outdir, rows, source_dir)
    css = STYLE.replace("INPUTS", "\n".join(
        f"#build{k}:checked ~ #view{k} {{ display: block; }} "
        f"#build{k}:checked + label {{ background: #fff; font-weight: 600; }}"
        for k in range(len(BUILDS))))
    copies = relative(growth["copies"], root)
    terminal = [f"tally{r['version']} sends {r['terminal_bytes'] / r['terminal_chars']:.3f} bytes "
                "to the terminal per character of its list." for r in rows
                if r["terminal_bytes"] is not None]
    same = [m for m in methods(growth) if len(m["versions"]) > 1]
    body = [
        "<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
        '<meta name="viewport" content="width=device-width, initial-scale=1">',
        "<title>tally: what each version costs</title>", f"<style>{css}</style></head><body>",
        "<h1>What each version of tally costs</h1>",
        '<p>Each version run, counted and stepped in a browser tab: <a href="../../wasm/lab.html">the lab</a>.</p>',
        "<p>Every version lists the primes up to 1000, each by its own method. Each ran under "
        "valgrind's callgrind, which counts every instruction the program executes: the same "
        "count on every run, unlike a time. Made by <code>cmake --build --preset profile</code>"
        f" (tools/profile.py, tools/growth.py, tools/page.py) from the files in "
        f"{esc(relative(outdir, root))}.</p>",
        "<h2>The cost at 1000</h2>",
        f'<div class="tables">{cost_table(rows)}<pre class="legend">{esc(profile.LEGEND)}</pre>'
        "</div>",
        f"<p>Each row is one run. The bar is the test's instructions in the debugger's build. "
        f"On the floating-point unit {esc(row_name(dearest))} pays the most: "
        f"{num(dearest['test_instructions'])} "
        f"instructions, {dearest['test_instructions'] / cheapest['test_instructions']:.0f} times "
        f"what {esc(row_name(cheapest))} pays. On the emulation (87=N) the square root is done "
        "by the program's own code, and the rows of tally2 and tally3 grow long.</p>",
        f'<p class="note">{" ".join(esc(t) for t in terminal)}</p>',
        "<h2>How the cost grows</h2>",
        f"<figure>{chart(growth)}</figure>",
        f"<p>{esc(growth_words(growth))}</p>",
        "<p>" + " ".join(esc(s) for s in stops(growth)) + (
            " " + " ".join(f"{esc(names(m['versions']))} share one test and one line."
                           for m in same) if same else "") + "</p>",
        growth_tables(growth),
        "<p>The exponent is the slope of the straight line that fits the sizes best. At small "
        "sizes each candidate's call costs as much as its divisions, so the curves start "
        "flatter.</p>",
        f"<p class=\"note\">The study copies: for each size, each version's source with its bound"
        f" 1000 replaced, <code>n = 1000;</code> (in tally0 <code>while (curprime &lt; 1000)"
        f"</code>) and nothing else, made by tools/growth.py in {esc(copies)}/SIZE/ and built "
        "there with the options of the debugger's build (cmake/growth.cmake). The programs "
        "themselves keep their 1000.</p>",
        "<h2>Where each method spends its time</h2>",
        '<div class="tabs">', *[i + lab for i, lab in zip(inputs, labels)], *views, "</div>",
        "<p>Each column is one version's source, side by side. The darker a line, the larger "
        "its share of the test: its own instructions and those of the square root it calls. "
        "<i>runs</i> is how often the line ran (a loop's test, every test); below a line that "
        "calls, how often each call was made and what the calls cost. In tally2 the loop's "
        "test calls root at every turn; tally3 works the root out once per candidate.</p>",
        "</body></html>", ""]
    return "\n".join(body)


def main():
    ap = argparse.ArgumentParser(description="The profile of tally as one page.")
    ap.add_argument("--source", required=True, help="the folder of the versions' sources")
    ap.add_argument("--profile", required=True, help="the profile's folder; page.html goes there")
    args = ap.parse_args()
    for name in ("profile.json", "growth.json"):
        if not os.path.exists(os.path.join(args.profile, name)):
            print(f"tally page: no {name} in {args.profile}: run the profile first",
                  file=sys.stderr)
            sys.exit(1)
    text = page(args.profile, os.path.abspath(args.source))
    path = os.path.join(args.profile, "page.html")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    print(f"tally page: {path}, {len(text.encode()) // 1024} KB: the figures, the growth and "
          "each source line by line, for a browser")


if __name__ == "__main__":
    main()
