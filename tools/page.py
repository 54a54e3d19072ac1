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

import profile_report as profile

# The builds a source can be shown in: (tab, the run's build, 87=N or not).
BUILDS = [("Debugger's build, -O0", "-O0", False), ("Optimized, -O2", "-O2", False),
          ("On the emulation, 87=N -O0", "-O0", True), ("87=N -O2", "-O2", True)]
# The two versions side by side at first, of the two columns a reader picks.
SIDE_BY_SIDE = (2, 3)
# Each method's line in the chart: its colour, each 4.5:1 or more on white
# so that its label reads as small text, and its dashes and marker, so that
# the lines are told apart without colour, in grey or by a reader who does
# not see the colours apart.
COLOURS = ["#9c5a00", "#c04000", "#0072b2", "#1a6e47", "#9a3c82", "#000000", "#555555"]
DASHES = ["none", "9 4", "2 3", "12 3 3 3", "5 5", "1 6", "14 6"]
MARKERS = ["circle", "square", "triangle", "diamond", "cross", "bar", "plus"]
SHADE = (213, 94, 0)  # a line's share of the test, at its darkest
BAR = 14  # em, the longest bar of the cost table

STYLE = """
body { font: 15px/1.45 system-ui, sans-serif; margin: 1.5em clamp(.6em, 3vw, 2em); color: #222; }
h1 { font-size: 1.6em; margin: 0 0 .3em; } h2 { font-size: 1.25em; margin: 1.6em 0 .4em; }
h2, h3, caption { break-after: avoid; page-break-after: avoid; }
p, ul { max-width: 52em; } .note { color: #555; font-size: .92em; }
code { overflow-wrap: anywhere; }
.scroll { max-width: 100%; overflow-x: auto; }
.scroll tr > :first-child { position: sticky; left: 0; background: #fff; }
table { border-collapse: collapse; font-variant-numeric: tabular-nums; }
th, td { padding: .15em .55em; } th { text-align: right; font-weight: 600; }
th:first-child, td:first-child { text-align: left; }
.figures td { text-align: right; border-top: 1px solid #ddd; white-space: nowrap; }
.figures td:first-child { text-align: left; }
.figures tr.exponent td { font-weight: 600; border-top: 2px solid #888; }
.bar { display: inline-block; height: .8em; background: #b84a00; vertical-align: middle; }
td.barcell { text-align: left; width: BARem; min-width: BARem;
  background: linear-gradient(to right, #bbb 1px, transparent 1px) 0 0 / DECADEem 100% repeat-x; }
.tables { display: flex; flex-wrap: wrap; gap: 1em 2.5em; align-items: flex-start; }
.tables > * { max-width: 100%; }
pre.legend { font-size: 12px; margin: 0; color: #444; max-width: 100%; overflow-x: auto; }
caption { text-align: left; font-weight: 600; padding-bottom: .2em; }
figure { margin: .5em 0; break-inside: avoid; }
#chart { display: block; width: 100%; max-width: WIDTHpx; height: auto; }
svg text { font: 13px system-ui, sans-serif; fill: #222; }
svg text.label { font-weight: 600; }
#chart .short { display: none; }
@media (max-width: 600px) {
  #chart text { font-size: 24px; } #chart .long { display: none; }
  #chart .short { display: inline; } #chart polyline.method { stroke-width: 4; }
  #chart path.point { transform-box: fill-box; transform-origin: center; transform: scale(1.8); }
}
.key td.sample { padding: 0 .3em; } .key svg { display: block; }
.tabs > input { position: absolute; opacity: 0; width: 1px; height: 1px; margin: 0; }
.tabs > label { display: inline-block; padding: .3em .9em; border: 1px solid #bbb;
  border-bottom: none; border-radius: .4em .4em 0 0; cursor: pointer; background: #f3f3f3; }
.tabs > label.pick { border-radius: .4em; border-bottom: 1px solid #bbb; padding: .1em .6em;
  margin: .15em 0; }
.tabs > input:focus-visible + label { outline: 3px solid #0050b0; outline-offset: 2px; }
.tabs > .group { display: block; margin: .6em 0 .1em; font-weight: 600; font-size: .92em; }
.view { display: none; border-top: 1px solid #bbb; padding-top: .6em; }
.view > h3.build { display: none; }
INPUTS
.sources { display: grid; gap: 1em;
  grid-template-columns: repeat(auto-fit, minmax(min(100%, 36em), 1fr)); align-items: start; }
.version { border: 1px solid #ccc; border-radius: .3em; padding: .4em .5em; min-width: 0; }
.view[data-emulated="0"] .version { display: none; }
.version h3 { font-size: 1em; margin: 0; } .version p { margin: .2em 0 .5em; font-size: .9em; }
.version .scroll { overflow-x: auto; }
table.lines { font: 12px/1.35 ui-monospace, "DejaVu Sans Mono", monospace; width: 100%; }
table.lines td { padding: 0 .35em; vertical-align: top; white-space: nowrap; }
table.lines td.n, table.lines td.r, table.lines td.i, table.lines td.s
  { text-align: right; color: #555; }
table.lines th { font: 11px system-ui, sans-serif; color: #555; }
table.lines td.c { white-space: pre-wrap; overflow-wrap: anywhere; width: 100%; }
table.lines tr.call td { color: #555; } table.lines tr.call td.c { padding-left: 2.5em; }
@media (max-width: 700px) { table.lines td.c { white-space: pre; width: auto; } }
@media print {
  body { margin: 0; font-size: 11pt; }
  .tabs > label, .tabs > .group { display: none; }
  .view, .view[data-emulated="0"] .version { display: block !important; }
  .view { border: none; break-before: page; }
  .view > h3.build { display: block; font-size: 1.1em; margin: 1em 0 .3em; }
  .view > p.note, .version > p { break-after: avoid; }
  .sources { display: block; } .version { margin-bottom: 1em; break-inside: avoid; }
  table.lines tr { break-inside: avoid; }
  .scroll, pre.legend { overflow: visible; }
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


def decades(values):
    """The powers of ten around values: the lowest and the highest."""
    return (math.floor(math.log10(min(values))), math.ceil(math.log10(max(values))))


def cost_table(rows):
    """The text report's table, with a bar of the test's instructions on a
    log scale, a mark at each power of ten: the runs differ a thousandfold,
    and on a linear scale the cheapest bars would be a pixel."""
    low, high = decades([r["test_instructions"] for r in rows])
    head = ["", "prime", "root", "divisions", "idiv -O0", "idiv -O2", "test -O0", "test -O2",
            "whole run"]
    keys = ["prime_calls", "root_calls", "divisions", "idiv", "idiv_optimized",
            "test_instructions", "test_instructions_optimized", "total_instructions"]
    out = ['<div class="scroll"><table id="cost" class="figures"><tr>']
    out += [f"<th>{esc(h)}</th>" for h in head]
    out.append(f'<th class="barcell">test -O0, log scale: a mark at {num(10**low)}, '
               "then at each 10\u00d7</th></tr>")
    for r in rows:
        width = BAR * (math.log10(r["test_instructions"]) - low) / (high - low)
        out.append(f"<tr><td>{esc(row_name(r))}</td>"
                   + "".join(f"<td>{num(r[k])}</td>" for k in keys)
                   + f'<td class="barcell"><span class="bar" style="width:{width:.2f}em" '
                   f'data-value="{r["test_instructions"]}"></span></td></tr>')
    out.append("</table></div>")
    return "\n".join(out), BAR / (high - low)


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
                          "exponent": v["exponents"]["test_instructions"],
                          "last": v["last_doubling"]})
    for i, m in enumerate(found):
        m.update(colour=COLOURS[i % len(COLOURS)], dashes=DASHES[i % len(DASHES)],
                 marker=MARKERS[i % len(MARKERS)])
    return found


def names(versions):
    if len(versions) == 1:
        return f"tally{versions[0]}"
    return f"tally{versions[0]}\u2013{versions[-1]}"


def listed(versions):
    """Versions by name: a run of them as one, tally4\u20136."""
    if versions == list(range(versions[0], versions[-1] + 1)):
        return names(versions)
    return " and ".join(f"tally{v}" for v in versions)


def marker(shape, x, y, r, colour):
    """A point of a line, drawn in its method's shape."""
    k = r * 0.9
    paths = {
        "circle": f"M{x - r:.2f},{y:.2f}a{r},{r} 0 1,0 {2 * r},0a{r},{r} 0 1,0 {-2 * r},0Z",
        "square": f"M{x - k:.2f},{y - k:.2f}h{2 * k:.2f}v{2 * k:.2f}h{-2 * k:.2f}Z",
        "triangle": f"M{x:.2f},{y - 1.2 * r:.2f}L{x + 1.1 * r:.2f},{y + 0.8 * r:.2f}"
                    f"H{x - 1.1 * r:.2f}Z",
        "diamond": f"M{x:.2f},{y - 1.3 * r:.2f}L{x + r:.2f},{y:.2f}L{x:.2f},{y + 1.3 * r:.2f}"
                   f"L{x - r:.2f},{y:.2f}Z",
        "cross": f"M{x - k:.2f},{y - k:.2f}L{x + k:.2f},{y + k:.2f}"
                 f"M{x - k:.2f},{y + k:.2f}L{x + k:.2f},{y - k:.2f}",
        "bar": f"M{x - r:.2f},{y:.2f}H{x + r:.2f}",
        "plus": f"M{x - r:.2f},{y:.2f}H{x + r:.2f}M{x:.2f},{y - r:.2f}V{y + r:.2f}",
    }
    stroked = shape in ("cross", "bar", "plus")
    paint = (f'fill="none" stroke="{colour}" stroke-width="2.2"' if stroked
             else f'fill="{colour}"')
    return f'<path class="point" d="{paths[shape]}" {paint}'


def sample(m):
    """A short piece of a method's line, with its marker, for the key."""
    return (f'<svg width="54" height="16" viewBox="0 0 54 16" aria-hidden="true">'
            f'<line x1="2" y1="8" x2="52" y2="8" stroke="{m["colour"]}" stroke-width="2.5" '
            f'stroke-dasharray="{m["dashes"]}"/>{marker(m["marker"], 27, 8, 4.5, m["colour"])}/>'
            "</svg>")


# The chart's frame, in the units of its view box, and the largest size of
# its text: the text grows on a narrow screen, where the chart is drawn small.
WIDTH, HEIGHT = 720, 460
LEFT, RIGHT, TOP, BOTTOM = 100, 128, 15, 50
TEXT = 24


def text_box(x, y, text, anchor):
    """Where a label of the largest text size may reach: (x0, y0, x1, y1)."""
    width = 0.62 * TEXT * len(text)
    x0 = x - width if anchor == "end" else x
    return (x0, y - 0.8 * TEXT, x0 + width, y + 0.25 * TEXT)


def crosses(box, segments):
    """Whether any segment passes through the box."""
    x0, y0, x1, y1 = box
    for (ax, ay), (bx, by) in segments:
        # the segment, clipped to the box's columns, then its rows
        if max(ax, bx) < x0 or min(ax, bx) > x1:
            continue
        t0, t1 = 0.0, 1.0
        if bx != ax:
            ta, tb = (x0 - ax) / (bx - ax), (x1 - ax) / (bx - ax)
            t0, t1 = max(t0, min(ta, tb)), min(t1, max(ta, tb))
        ya, yb = ay + (by - ay) * t0, ay + (by - ay) * t1
        if t0 <= t1 and max(ya, yb) >= y0 and min(ya, yb) <= y1:
            return True
    return False


def chart(growth):
    """A log-log chart of the test's instructions against the size: a line
    and points per method, each of its own colour, dashes and marker, its
    name at its end where no line passes, and grey lines of slope 1 and 2
    to compare with. Every point has its figures as a title, which a
    browser shows on hovering; the key below the chart has them in text.
    The chart scales to the width of the screen."""
    lines = methods(growth)
    sizes = growth["sizes"]
    start = min(m["series"][0][1] for m in lines)
    guides = [(slope, start * (sizes[-1] / sizes[0]) ** slope) for slope in (1, 2)]
    low, high = decades([v for m in lines for _, v in m["series"]] + [g for _, g in guides])
    x0, x1 = math.log10(sizes[0]), math.log10(sizes[-1])
    right, bottom = WIDTH - RIGHT, HEIGHT - BOTTOM

    def x(size):
        return LEFT + (right - LEFT) * (math.log10(size) - x0) / (x1 - x0)

    def y(value):
        return TOP + (bottom - TOP) * (high - math.log10(value)) / (high - low)

    out = [f'<svg id="chart" xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" '
           f'height="{HEIGHT}" viewBox="0 0 {WIDTH} {HEIGHT}" role="img" '
           'aria-labelledby="chart-title" aria-describedby="chart-words chart-key">',
           '<title id="chart-title">The test\'s instructions against the size, both on log '
           "scales: a line per method; the key below has each line's figures</title>",
           f'<rect x="{LEFT}" y="{TOP}" width="{right - LEFT}" height="{bottom - TOP}" '
           'fill="none" stroke="#999"/>']
    for k, s in enumerate(sizes):
        out.append(f'<line class="xgrid" data-value="{s}" x1="{x(s):.2f}" y1="{TOP}" '
                   f'x2="{x(s):.2f}" y2="{bottom}" stroke="#eee"/>')
        # on a narrow screen, every other size
        both = "" if k % 2 == 0 else ' class="long"'
        out.append(f'<text class="xtick" x="{x(s):.1f}" y="{bottom + 18}" '
                   f'text-anchor="middle"><tspan{both}>{num(s)}</tspan></text>')
    words = {3: "1,000", 4: "10,000", 5: "100,000", 6: "1 million", 7: "10 million",
             8: "100 million", 9: "1 billion", 10: "10 billion"}
    short = {3: "1k", 4: "10k", 5: "100k", 6: "1M", 7: "10M", 8: "100M", 9: "1G", 10: "10G"}
    for e in range(low, high + 1):
        out.append(f'<line class="ygrid" data-value="{10**e}" x1="{LEFT}" y1="{y(10**e):.2f}" '
                   f'x2="{right}" y2="{y(10**e):.2f}" stroke="#eee"/>')
        out.append(f'<text class="ytick" x="{LEFT - 6}" y="{y(10**e) + 4:.1f}" '
                   f'text-anchor="end"><tspan class="long">{words.get(e, f"1e{e}")}</tspan>'
                   f'<tspan class="short">{short.get(e, f"1e{e}")}</tspan></text>')
    out.append(f'<text x="{(LEFT + right) / 2}" y="{HEIGHT - 8}" text-anchor="middle">'
               '<tspan class="long">the size: the primes listed up to it</tspan>'
               '<tspan class="short">the size</tspan></text>')
    out.append(f'<text transform="translate(16 {(TOP + bottom) / 2}) rotate(-90)" '
               'text-anchor="middle"><tspan class="long">instructions of the test</tspan>'
               '<tspan class="short">instructions</tspan></text>')
    segments, labels = [], []
    for slope, end in guides:
        ends = ((x(sizes[0]), y(start)), (x(sizes[-1]), y(end)))
        segments.append(ends)
        out.append(f'<line class="guide" data-slope="{slope}" x1="{ends[0][0]:.1f}" '
                   f'y1="{ends[0][1]:.1f}" x2="{ends[1][0]:.1f}" y2="{ends[1][1]:.1f}" '
                   'stroke="#999" stroke-width="1.2"/>')
        labels.append([ends[1][1], f"slope {slope}", "#595959", None])
    for m in lines:
        points = [(x(s), y(v)) for s, v in m["series"]]
        segments += list(zip(points, points[1:]))
        versions = " ".join(map(str, m["versions"]))
        out.append(f'<g class="line" data-versions="{versions}">'
                   f'<polyline class="method" data-versions="{versions}"'
                   f' points="{" ".join(f"{px:.2f},{py:.2f}" for px, py in points)}" fill="none" '
                   f'stroke="{m["colour"]}" stroke-width="2.5" stroke-dasharray="{m["dashes"]}"/>')
        for (s, v), (px, py) in zip(m["series"], points):
            out.append(marker(m["marker"], px, py, 4.5, m["colour"])
                       + f"><title>{esc(names(m['versions']))} at {num(s)}: {num(v)} "
                       "instructions</title></path>")
        out.append("</g>")
        labels.append([points[-1][1], names(m["versions"]), m["colour"], points[-1]])
    # The labels of the lines that reach the largest size, at the right edge,
    # moved apart where they would overlap and kept within the frame.
    edge = sorted((lab for lab in labels if lab[3] is None or lab[3][0] >= right - 0.01),
                  key=lambda lab: lab[0])
    gap = TEXT * 1.05
    for k in range(1, len(edge)):
        edge[k][0] = max(edge[k][0], edge[k - 1][0] + gap)
    if edge and edge[-1][0] > bottom - 4:
        edge[-1][0] = bottom - 4
        for k in range(len(edge) - 2, -1, -1):
            edge[k][0] = min(edge[k][0], edge[k + 1][0] - gap)
    for at, text, colour, _ in edge:
        out.append(f'<text class="label" x="{right + 10:.1f}" y="{at + 6:.1f}" '
                   f'text-anchor="start" style="fill:{colour}">{esc(text)}</text>')
    # A line that ends before the edge: its name near its end, where it
    # crosses no line.
    for at, text, colour, end in labels:
        if end is None or end[0] >= right - 0.01:
            continue
        spots = sorted(((dx, dy) for dx in (8, -8) for dy in range(-70, 71, 3)),
                       key=lambda d: (abs(d[1]), d[0] < 0))
        for dx, dy in spots:
            anchor = "start" if dx > 0 else "end"
            box = text_box(end[0] + dx, end[1] + dy, text, anchor)
            inside = box[0] > LEFT and box[2] < right and box[1] > TOP and box[3] < bottom
            if inside and not crosses(box, segments):
                break
        else:
            raise ValueError(f"no room in the chart for the name {text}")
        out.append(f'<text class="label" x="{end[0] + dx:.1f}" y="{end[1] + dy:.1f}" '
                   f'text-anchor="{anchor}" style="fill:{colour}">{esc(text)}</text>')
    out.append("</svg>")
    return "\n".join(out)


def key(growth):
    """The chart in text: each line, how it is drawn, its exponents over the
    sizes that all versions ran and over its last doubling, and its figures
    at its first and last size."""
    fitted = growth["fitted"]
    by = {v["version"]: v for v in growth["versions"]}
    span = f"{num(fitted[0])}\u2013{num(fitted[-1])}"
    out = ['<div class="scroll"><table id="chart-key" class="figures key">',
           f"<caption>The chart's lines: exponents fitted over {span}, and the slope of the "
           "last doubling</caption>",
           "<tr><th>method</th><th>line</th><th>exponent</th><th>last doubling</th>"
           f"<th>% exponent</th><th>last</th><th>at {num(growth['sizes'][0])}</th>"
           "<th>at the largest size</th></tr>"]
    for m in methods(growth):
        v = by[m["versions"][0]]
        last = v["last_doubling"]
        a, b = last["sizes"]
        (_, first), (largest, final) = m["series"][0], m["series"][-1]
        out.append(
            f'<tr data-versions="{" ".join(map(str, m["versions"]))}">'
            f"<td>{esc(names(m['versions']))}</td><td class=\"sample\">{sample(m)}</td>"
            f"<td>{v['exponents']['test_instructions']:.2f}</td>"
            f"<td>{last['test_instructions']:.2f} ({num(a)}\u2013{num(b)})</td>"
            f"<td>{v['exponents']['divisions']:.2f}</td><td>{last['divisions']:.2f}</td>"
            f"<td>{num(first)}</td><td>{num(final)} at {num(largest)}</td></tr>")
    out.append("</table></div>")
    return "\n".join(out)


def growth_tables(growth):
    """For each size and version: the test's instructions, the % operations,
    and the calls of prime and root; under each version its exponent over
    the sizes that all ran, and its last doubling's slope."""
    versions = growth["versions"]
    fitted = growth["fitted"]
    by = {v["version"]: {r["size"]: r for r in v["runs"]} for v in versions}
    out = ['<div class="tables">']
    for key_, caption, ident in (("test_instructions", "Instructions of the test", "growth-test"),
                                 ("divisions", "% operations executed", "growth-divisions")):
        out.append(f'<div class="scroll"><table id="{ident}" class="figures"><caption>{caption}'
                   "</caption><tr><th>size</th>"
                   + "".join(f"<th>tally{v['version']}</th>" for v in versions) + "</tr>")
        for s in growth["sizes"]:
            cells = "".join(f"<td>{num(by[v['version']][s][key_])}</td>"
                            if s in by[v["version"]] else "<td>\u2014</td>" for v in versions)
            out.append(f"<tr><td>{num(s)}</td>{cells}</tr>")
        out.append(f'<tr class="exponent" data-sizes="{fitted[0]} {fitted[-1]}"><td>exponent, '
                   f"{num(fitted[0])}\u2013{num(fitted[-1])}</td>" + "".join(
                       f"<td>{v['exponents'][key_]:.2f}</td>" for v in versions) + "</tr>")
        out.append('<tr class="last"><td>last doubling</td>' + "".join(
            f"<td>{v['last_doubling'][key_]:.2f}</td>" for v in versions)
            + "</tr></table></div>")
    # The calls: a column per version that makes any, versions with the same
    # calls at every size in one column.
    columns = []
    for key_, name in (("prime_calls", "prime"), ("root_calls", "root")):
        for v in versions:
            series = [r[key_] for r in v["runs"]]
            if not any(series):
                continue
            if columns and columns[-1][0] == name and columns[-1][2] == series:
                columns[-1][1].append(v["version"])
            else:
                columns.append((name, [v["version"]], series))
    out.append('<div class="scroll"><table id="growth-calls" class="figures"><caption>Calls of '
               "prime and root</caption><tr><th>size</th>" + "".join(
                   f'<th data-versions="{" ".join(map(str, vs))}">{name}, {names(vs)}</th>'
                   for name, vs, _ in columns) + "</tr>")
    for i, s in enumerate(growth["sizes"]):
        cells = "".join(f"<td>{num(series[i])}</td>" if i < len(series) else "<td>\u2014</td>"
                        for _, _, series in columns)
        out.append(f"<tr><td>{num(s)}</td>{cells}</tr>")
    out.append("</table></div></div>")
    return "\n".join(out)


def slowest(growth, key_, by_last):
    """The versions that grow slowest by a figure, with their slope."""
    slope = {v["version"]: (v["last_doubling"] if by_last else v["exponents"])[key_]
             for v in growth["versions"]}
    least = min(slope.values())
    return [v for v in slope if slope[v] == least], least


def growth_words(growth):
    """What the chart shows, in words: the fastest growth against the
    cheapest method, at the smallest size and the largest they share; and
    which grows slowest, by each measure."""
    lines = methods(growth)
    fitted = growth["fitted"]
    steep = max(lines, key=lambda m: m["exponent"])
    last = steep["series"][-1][0]
    cheap = min((m for m in lines if last in dict(m["series"])),
                key=lambda m: dict(m["series"])[last])
    first = growth["sizes"][0]
    ratio = [dict(steep["series"])[s] / dict(cheap["series"])[s] for s in (first, last)]
    span = f"{num(fitted[0])} to {num(fitted[-1])}"
    said = []
    for key_, what in (("test_instructions", "instructions of the test"),
                       ("divisions", "% operations")):
        for by_last, where in ((False, f"over {span}"), (True, "over its last doubling")):
            versions, slope = slowest(growth, key_, by_last)
            said.append(f"by {what} {where}, {listed(versions)} ({slope:.2f})")
    return (f"Each line is one method, run at sizes from {num(first)} to {num(growth['largest'])}"
            ", each twice the one before. Both scales are logarithmic: a cost that grows as a "
            "power of the size is a straight line, and the steeper it is, the faster the cost "
            "grows. That power is the exponent: with 1, twice the size costs twice as much; "
            f"with 2, four times. Each exponent is fitted over the sizes that every version "
            f"ran, {span}, so that they compare; the slope changes with the size, and the last "
            f"doubling's slope is beside it in the key. {names(steep['versions'])} grows fastest "
            f"({steep['exponent']:.2f}). At {num(first)} it costs {ratio[0]:.0f} times what "
            f"{names(cheap['versions'])} costs, at {num(last)} {ratio[1]:.0f} times: the gap "
            "grows with the work. Slowest: " + "; ".join(said) + ".")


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
    """Every version's source in each build, a tab per build; in the builds
    on the unit, the two versions that the reader picks side by side."""
    inputs, views = [], []
    for k, (tab, build, emulated) in enumerate(BUILDS):
        ident = f"build{k}"
        checked = " checked" if k == 0 else ""
        inputs.append(f'<input type="radio" name="build" id="{ident}"{checked}>'
                      f'<label for="{ident}">{esc(tab)}</label>')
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
                      "roots, and both are here side by side.")
        else:
            words += (" The two versions picked above are side by side on a wide screen, one "
                      "above the other on a narrow one, where each scrolls in its box.")
        views.append(f'<div class="view" id="view{k}" data-build="{build}" '
                     f'data-emulated="{int(emulated)}"><h3 class="build">{esc(tab)}</h3>'
                     f'<p class="note">{esc(words)}</p>'
                     f'<div class="sources">{"".join(columns)}</div></div>')
    versions = sorted({r["version"] for r in rows})
    for side, first in zip(("left", "right"), SIDE_BY_SIDE):
        inputs.append(f'<span class="group" id="{side}-name">'
                      f'{"First" if side == "left" else "Second"} version, on the unit:</span>')
        for v in versions:
            checked = " checked" if v == first else ""
            inputs.append(f'<input type="radio" name="{side}" id="{side}{v}"{checked} '
                          f'aria-describedby="{side}-name"><label class="pick" '
                          f'for="{side}{v}">tally{v}</label>')
    return inputs, views, versions


def picked_style(versions):
    """The style that shows the tab picked, and in it the two versions
    picked, the first one first."""
    rules = []
    for k in range(len(BUILDS)):
        rules.append(f"#build{k}:checked ~ #view{k} {{ display: block; }} "
                     f"#build{k}:checked + label {{ background: #fff; font-weight: 600; }}")
    for order, side in enumerate(("left", "right"), 1):
        for v in versions:
            rules.append(f"#{side}{v}:checked ~ .view .v{v} {{ display: block; order: {order}; }} "
                         f"#{side}{v}:checked + label {{ background: #fff; font-weight: 600; "
                         "border-color: #555; }")
    return "\n".join(rules)


def version_column(row, build, lines):
    version = row["version"]
    run = f"{row_name(row)} {build}"
    shares = [s for *_, s, _ in lines if s is not None]
    top = max(shares) if shares else 0
    hottest = max((ln for ln in lines if ln[4] is not None and ln[0]), key=lambda ln: ln[4])
    test = row["test_instructions" if build == "-O0" else "test_instructions_optimized"]
    out = [f'<div class="version v{version}" data-run="{esc(run)}"><h3>{esc(run)}</h3>'
           f"<p>{esc(profile.CHANGES[version])}.<br>The test: {num(test)} instructions. The "
           f"most, {hottest[4]:.1f}%, at line {hottest[0]}: "
           f"<code>{esc(hottest[1].strip())}</code></p>",
           '<div class="scroll"><table class="lines"><tr><th>line</th><th>runs</th><th>Ir</th>'
           "<th>% test</th><th></th></tr>"]
    for number, code, cost, runs, share, calls in lines:
        style = ""
        if share:
            alpha = 0.08 + 0.8 * share / top
            style = f' style="background:rgba({SHADE[0]},{SHADE[1]},{SHADE[2]},{alpha:.2f})"'
        shown = f"{share:.1f}" if share is not None else ""
        ran = num(runs) if runs is not None else ""
        spent = num(cost) if cost is not None else ""
        if number == 0:
            code = "(instructions that the compiler gave no line)"
        out.append(f'<tr data-line="{number}"><td class="n">{number or ""}</td>'
                   f'<td class="r">{ran}</td><td class="i">{spent}</td><td class="s">{shown}</td>'
                   f'<td class="c"{style}>{esc(code) or " "}</td></tr>')
        for callee, (count, inclusive) in calls:
            why = ""
            if callee.startswith("_dl_runtime_resolve"):
                why = (": the loader, finding a library's function the first time the program "
                       "calls it")
            out.append(f'<tr class="call" data-callee="{esc(callee)}"><td></td>'
                       f'<td class="r">{num(count)}\u00d7</td><td class="i">{num(inclusive)}</td>'
                       f'<td></td><td class="c">\u2192 {esc(callee)}, {num(inclusive)} '
                       f"instructions{esc(why)}</td></tr>")
    out.append("</table></div></div>")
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
    inputs, views, versions = sources(outdir, rows, source_dir)
    bars, decade = cost_table(rows)
    css = (STYLE.replace("INPUTS", picked_style(versions)).replace("BAR", str(BAR))
           .replace("DECADE", f"{decade:.4f}").replace("WIDTH", str(WIDTH)))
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
        "<p>Every version lists the primes up to 1000, each by its own method. Each ran under "
        "valgrind's callgrind, which counts every instruction the program executes: the same "
        "count on every run, unlike a time. Made by <code>cmake --workflow --preset profile</code>"
        f" (tools/profile_report.py, tools/growth.py, tools/page.py) from the files in "
        f"{esc(relative(outdir, root))}.</p>",
        "<h2>The cost at 1000</h2>",
        f'<div class="tables">{bars}<pre class="legend">{esc(profile.LEGEND)}</pre>'
        "</div>",
        f"<p>Each row is one run. The bar is the test's instructions in the debugger's build, "
        "on a log scale: each mark is ten times the one before, and a bar one mark longer "
        "than another costs ten times as much. "
        f"On the floating-point unit {esc(row_name(dearest))} pays the most: "
        f"{num(dearest['test_instructions'])} "
        f"instructions, {dearest['test_instructions'] / cheapest['test_instructions']:.0f} times "
        f"what {esc(row_name(cheapest))} pays. On the emulation (87=N) the square root is done "
        "by the program's own code, and the rows of tally2 and tally3 grow long.</p>",
        f'<p class="note">{" ".join(esc(t) for t in terminal)}</p>',
        "<h2>How the cost grows</h2>",
        f"<figure>{chart(growth)}</figure>",
        f'<p id="chart-words">{esc(growth_words(growth))}</p>',
        key(growth),
        "<p>" + " ".join(esc(s) for s in stops(growth)) + (
            " " + " ".join(f"{esc(names(m['versions']))} share one test and one line."
                           for m in same) if same else "") + "</p>",
        growth_tables(growth),
        "<p>The exponent is the slope of the straight line that fits those sizes best; the "
        "last doubling's is the slope between the largest two sizes the version ran. At small "
        "sizes each candidate's call costs as much as its divisions, so the curves start "
        "flatter, and the slope grows with the size.</p>",
        f"<p class=\"note\">The study copies: for each size, each version's source with its bound"
        f" 1000 replaced, <code>n = 1000;</code> (in tally0 <code>while (curprime &lt; 1000)"
        f"</code>) and nothing else, made by tools/growth.py in {esc(copies)}/SIZE/ and built "
        "there with the options of the debugger's build (cmake/growth.cmake). The programs "
        "themselves keep their 1000.</p>",
        "<h2>Where each method spends its time</h2>",
        "<p>Each column is one version's source. Pick a build, and two versions to see side by "
        "side. The darker a line, the larger its share of the test: its own instructions and "
        "those of the square root it calls. <i>runs</i> is how often the line ran (a loop's "
        "test, every test), <i>Ir</i> the instructions it executed; below a line that calls, "
        "how often each call was made and what the calls cost, the callee's own instructions "
        "included. In tally2 the loop's test calls root at every turn; tally3 works the root "
        "out once per candidate. On paper, every build and every version is printed.</p>",
        '<div class="tabs">', *inputs, *views, "</div>",
        # after the tabs, so that the first key Tab goes to the tabs
        '<p>Each version run, counted and stepped in a browser tab: <a href="../../wasm/lab.html">'
        "the lab</a> (built by <code>cmake --workflow --preset wasm</code>).</p>",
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
    profile.write_new(path, text)
    print("tally page: the figures, the growth and each source line by line, for a browser,")
    print(f"  {len(text.encode()) // 1024} KB in {path}")


if __name__ == "__main__":
    main()
