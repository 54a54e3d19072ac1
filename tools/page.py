#!/usr/bin/env python3
"""tally page: the profile as one page for a browser, page.html.

Made from what the profile and the growth study leave in the profile
folder (profile.json, growth.json and the callgrind files), from the
versions' sources and from the programs the callgrind files name, which
objdump disassembles, into the page's file (page.html beside this one,
with page.css, its style). The page holds everything it shows: its style
and its chart are in it, it fetches nothing
and has no script, so that it reads the same offline and on paper; it
links to the files it is made from. It has the cost table of the text
report; a chart of how the cost of each method grows with the size of the
work, drawn here as SVG; and each version's source, every line shaded by
its share of the test, with how often it ran (the program's count, from
the debugger's build, in every build) and the calls it made, and under it,
opened, its instructions with callgrind's count of each, in the debugger's
build, the optimized one and on the emulation (87=N); and below two
versions picked, the two aligned line by line, each figure's difference
beside it.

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
import re
import sys

import profile_report as profile

# The builds a source can be shown in: (tab, the run's build, 87=N or not).
BUILDS = [("Debugger's build, -O0", "-O0", False), ("Optimized, -O2", "-O2", False),
          ("On the emulation, 87=N -O0", "-O0", True), ("87=N -O2", "-O2", True)]
# The two versions side by side at first, of the two columns a reader picks.
SIDE_BY_SIDE = (2, 3)
# Each method's line in the chart: its colour, each 4.5:1 or more on white
# so that its label reads as small text, the five that the series draws
# apart to a reader who does not tell red from green or blue from yellow
# (the test simulates each); and its dashes and marker, so that the lines
# are told apart without colour, in grey.
COLOURS = ["#000000", "#c04000", "#0072b2", "#1a6e47", "#9a3c82", "#555555", "#7a5c00"]
DASHES = ["none", "9 4", "2 3", "12 3 3 3", "5 5", "1 6", "14 6"]
MARKERS = ["circle", "square", "triangle", "diamond", "cross", "bar", "plus"]
SHADE = (213, 94, 0)  # a line's share of the test, at its darkest
BAR = 14  # em, the longest bar of the cost table

# The page's file, which this one fills with the figures, and its style,
# to which the page adds the rules that name its tabs and versions.
TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page.html")
STYLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page.css")


def esc(text):
    return html.escape(str(text), quote=True)


def num(n):
    return f"{n:,}"


def row_name(row):
    return profile.row_name(row)


# What a remainder can become, by its instructions: a division; a multiply
# by a constant, the divisor's reciprocal or, to test divisibility, its
# inverse; a mask by a constant, for a power of two.
DIVISION = re.compile(r"^i?div[bwlq]?$")
MULTIPLY = re.compile(r"^i?mul[bwlq]?$")
MASK = re.compile(r"^(and|test)[bwlq]?$")
BECAME = {"div": "a division", "mul": "a multiply", "mask": "a mask"}
MARKS = {"div": "\u00f7 division", "mul": "\u00d7 multiply", "mask": "& mask"}


def kind(text, in_function, on_line):
    """What an instruction is to the reader of a line: a division; in a
    function with a %, a multiply by a constant; on a line with a %, a
    mask by a constant (elsewhere a mask is as likely a truth value's);
    else None."""
    op, _, operands = text.partition(" ")
    if DIVISION.match(op):
        return "div"
    if in_function and operands.startswith("$") and MULTIPLY.match(op):
        return "mul"
    if on_line and operands.startswith("$") and MASK.match(op):
        return "mask"
    return None


def instructions(data, remainders):
    """Each line's instructions that ran, in the order of their addresses:
    {line: [(address, times it ran, the instruction, its kind)]}, from
    callgrind's count of each instruction and the program's disassembly.
    The multiplies are marked anywhere in the functions with a %: the
    optimizer moves a remainder's code to other lines of its function."""
    code, main = profile.disassembly(data["object"])
    shift = data["low"]["main"] - main
    holding = {data["fn_of"][n] for n in remainders if n in data["fn_of"]}
    lines = {}
    for address, line in sorted(data["line_at"].items()):
        text = code.get(address - shift, "?")
        lines.setdefault(line, []).append((address - shift, data["counts"][address], text,
                                           kind(text, data["fn_of"].get(line) in holding,
                                                line in remainders)))
    return lines


def became(lines):
    """What a listing's % became, in words: each marked instruction with
    its line, in the order of the code."""
    marked = sorted((address, number, text, what) for number, *_, listed in lines
                    for address, _, text, what in listed if what)
    if not marked:
        return "no division, multiply or mask"
    return "; ".join(f"{f'line {number}' if number else 'no line'}, {BECAME[what]} "
                     f"(<code>{esc(text)}</code>)" for _, number, text, what in marked)


def source_view(outdir, row, build, source, runs, data=None):
    """The figures of each line of a version's source in one run: a list of
    (line, text, instructions, runs, share of the test or None, calls,
    its instructions that ran); last, as line 0, the instructions without
    a line, where there are any. The runs are the debugger's build's. data:
    the run's callgrind file, where it is read already."""
    version = row["version"]
    run = f"{row_name(row)} {build}"
    if data is None:
        path = os.path.join(outdir, f"callgrind.{profile.run_tag(run)}")
        data = profile.parse_callgrind(path, source)
    unlined = data["unlined"]
    test = row["test_instructions" if build == "-O0" else "test_instructions_optimized"]
    own = set(data["fn_of"].values()) | set(unlined)
    in_test = profile.test_functions(version)
    remainders = set(profile.remainder_lines(source))
    listed = instructions(data, remainders)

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
        lines.append((number, code, cost, runs.get(number), part, calls, listed.get(number, [])))
    if unlined:
        cost = sum(c for c, _ in unlined.values())
        calls = sorted((callee, made) for _, made_by in unlined.values()
                       for callee, made in made_by.items())
        part = sum(share(c, sorted(m.items())) for fn, (c, m) in unlined.items() if fn in in_test)
        lines.append((0, "", cost, None, part, calls, listed.get(0, [])))
    return lines


def decades(values):
    """The powers of ten around values: the lowest and the highest."""
    return (math.floor(math.log10(min(values))), math.ceil(math.log10(max(values))))


def cost_table(rows):
    """The text report's table, with a bar of the test's instructions on a
    log scale, a mark at each power of ten: the runs differ a thousandfold,
    and on a linear scale the cheapest bars would be a pixel. The bars come
    next to the names, so that a narrow screen shows them."""
    low, high = decades([r["test_instructions"] for r in rows])
    head = ["", "prime", "root", "divisions", "idiv -O0", "idiv -O2", "test -O0", "test -O2",
            "whole run"]
    keys = ["prime_calls", "root_calls", "divisions", "idiv", "idiv_optimized",
            "test_instructions", "test_instructions_optimized", "total_instructions"]
    out = [f'<div class="scroll"><table id="cost" class="figures" '
           f'style="--decade:{BAR / (high - low):.4f}em"><thead><tr><th></th>',
           f'<th class="barcell">test -O0, log scale: a mark at {num(10**low)}, '
           "then at each 10\u00d7</th>"]
    out += [f"<th>{esc(h)}</th>" for h in head[1:]]
    out.append("</tr></thead><tbody>")
    for r in rows:
        width = BAR * (math.log10(r["test_instructions"]) - low) / (high - low)
        out.append(f"<tr><td>{esc(row_name(r))}</td>"
                   f'<td class="barcell"><span class="bar" style="width:{width:.2f}em" '
                   f'data-value="{r["test_instructions"]}"></span></td>'
                   + "".join(f"<td>{num(r[k])}</td>" for k in keys) + "</tr>")
    out.append("</tbody></table></div>")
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
WIDTH, HEIGHT = 720, 600
LEFT, RIGHT, TOP, BOTTOM = 100, 150, 24, 70
TEXT = 26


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


def along(own, text, segments):
    """Where a line's name goes along its own segments, from the last one
    back: (x, y, angle) of the text's baseline centre, on either side, the
    first place where the turned text crosses no segment and stays in the
    frame; None if there is none."""
    width = 0.62 * TEXT * len(text)
    for (ax, ay), (bx, by) in reversed(own):
        angle = math.degrees(math.atan2(by - ay, bx - ax))
        length = math.hypot(bx - ax, by - ay)
        ux, uy = (bx - ax) / length, (by - ay) / length  # along the segment
        nx, ny = uy, -ux  # across it, upward on the screen for a rising line
        for t in (0.5, 0.4, 0.6, 0.3, 0.7, 0.2, 0.8):
            for side, gap in ((1, 0.4 * TEXT), (-1, 0.95 * TEXT), (1, 0.55 * TEXT),
                              (-1, 1.1 * TEXT)):
                cx = ax + t * (bx - ax) + side * gap * nx
                cy = ay + t * (by - ay) + side * gap * ny
                # the text's box in its own turned frame, around (cx, cy)
                box = (-width / 2, -0.8 * TEXT, width / 2, 0.25 * TEXT)

                def turned(p):
                    dx, dy = p[0] - cx, p[1] - cy
                    return (dx * ux + dy * uy, dx * -uy + dy * ux)
                corners = [(cx + x * ux - y * uy, cy + x * uy + y * ux)
                           for x in box[::2] for y in box[1::2]]
                inside = all(LEFT < x < WIDTH - RIGHT and TOP < y < HEIGHT - BOTTOM
                             for x, y in corners)
                if inside and not crosses(box, [(turned(p), turned(q)) for p, q in segments]):
                    return cx, cy, angle
    return None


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
        both = "" if k % 2 == 1 else ' class="long"'
        out.append(f'<text class="xtick" x="{x(s):.1f}" y="{bottom + 24}" '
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
    out.append(f'<text x="{(LEFT + right) / 2}" y="{HEIGHT - 10}" text-anchor="middle">'
               '<tspan class="long">the size: the primes listed up to it</tspan>'
               '<tspan class="short">the size</tspan></text>')
    out.append(f'<text transform="translate(24 {(TOP + bottom) / 2}) rotate(-90)" '
               'text-anchor="middle"><tspan class="long">instructions of the test</tspan>'
               '<tspan class="short">instructions</tspan></text>')
    segments, labels, lines_of = [], [], {}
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
        lines_of[names(m["versions"])] = list(zip(points, points[1:]))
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
    gap = TEXT * 1.25  # the height of a line of text, as a browser boxes it
    for k in range(1, len(edge)):
        edge[k][0] = max(edge[k][0], edge[k - 1][0] + gap)
    if edge and edge[-1][0] > bottom - 4:
        edge[-1][0] = bottom - 4
        for k in range(len(edge) - 2, -1, -1):
            edge[k][0] = min(edge[k][0], edge[k + 1][0] - gap)
    for at, text, colour, _ in edge:
        out.append(f'<text class="label" x="{right + 10:.1f}" y="{at + 6:.1f}" '
                   f'text-anchor="start" style="fill:{colour}">{esc(text)}</text>')
    # A line that ends before the edge: its name along its last segments,
    # turned to their slope, just beside the line, where it crosses no line.
    # (Between the lines, a name written level does not fit at the size of
    # a phone's text.)
    for at, text, colour, end in labels:
        if end is None or end[0] >= right - 0.01:
            continue
        # the points' markers too, at their size on a phone
        r = 4.5 * 1.8
        marks = [seg for m in lines if names(m["versions"]) != text
                 for s, v in m["series"] for px, py in [(x(s), y(v))]
                 for seg in (((px - r, py), (px + r, py)), ((px, py - r), (px, py + r)))]
        place = along(lines_of[text], text, segments + marks)
        if place is None:
            raise ValueError(f"no room in the chart for the name {text}")
        cx, cy, angle = place
        out.append(f'<text class="label" x="{cx:.1f}" y="{cy:.1f}" text-anchor="middle" '
                   f'transform="rotate({angle:.2f} {cx:.1f} {cy:.1f})" '
                   f'style="fill:{colour}">{esc(text)}</text>')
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
           "<thead><tr><th>method</th><th>line</th><th>exponent</th><th>last doubling</th>"
           f"<th>% exponent</th><th>last</th><th>at {num(growth['sizes'][0])}</th>"
           "<th>at the largest size</th></tr></thead><tbody>"]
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
    out.append("</tbody></table></div>")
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
                   "</caption><thead><tr><th>size</th>"
                   + "".join(f"<th>tally{v['version']}</th>" for v in versions)
                   + "</tr></thead><tbody>")
        for s in growth["sizes"]:
            cells = "".join(f"<td>{num(by[v['version']][s][key_])}</td>"
                            if s in by[v["version"]] else "<td>\u2014</td>" for v in versions)
            out.append(f"<tr><td>{num(s)}</td>{cells}</tr>")
        out.append(f'<tr class="exponent" data-sizes="{fitted[0]} {fitted[-1]}"><td>exponent, '
                   f"{num(fitted[0])}\u2013{num(fitted[-1])}</td>" + "".join(
                       f"<td>{v['exponents'][key_]:.2f}</td>" for v in versions) + "</tr>")
        out.append('<tr class="last"><td>last doubling</td>' + "".join(
            f"<td>{v['last_doubling'][key_]:.2f}</td>" for v in versions)
            + "</tr></tbody></table></div>")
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
               "prime and root</caption><thead><tr><th>size</th>" + "".join(
                   f'<th data-versions="{" ".join(map(str, vs))}">{name}, {names(vs)}</th>'
                   for name, vs, _ in columns) + "</tr></thead><tbody>")
    for i, s in enumerate(growth["sizes"]):
        cells = "".join(f"<td>{num(series[i])}</td>" if i < len(series) else "<td>\u2014</td>"
                        for _, _, series in columns)
        out.append(f"<tr><td>{num(s)}</td>{cells}</tr>")
    out.append("</tbody></table></div></div>")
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


def anchor(run, number=None):
    """The name of a run's listing on the page, and of a line in it:
    tally4-O2, tally4-O2-32, tally2-87N-O0-32."""
    name = profile.run_tag(run).replace(".", "-")
    return name if number is None else f"{name}-{number}"


# Two versions aligned: by function, then line by line, the lines that are
# the same first, then the rest by what each line is (a loop with a loop, a
# return with a return).
SIGNATURE = re.compile(r"^[A-Za-z_][\w:<> ]*?\b(\w+)\([^;]*\)\s*$")


def functions(text):
    """The functions of a source: [(name, first line, last line)], each
    from its signature to its closing brace, numbered from 1."""
    found, k = [], 0
    while k < len(text):
        m = SIGNATURE.match(text[k])
        if m and k + 1 < len(text) and text[k + 1].strip() == "{":
            end = next(j for j in range(k + 1, len(text)) if text[j].rstrip() == "}")
            found.append((m.group(1), k + 1, end + 1))
            k = end
        k += 1
    return found


def line_kind(code):
    """What a line of code is, for the alignment."""
    code = re.sub(r"/\*.*?\*/|//.*", "", code).strip()
    for word, what in (("while", "loop"), ("for", "loop"), ("do", "loop"), ("if", "if"),
                       ("else", "else"), ("return", "return"), ("break", "break"),
                       ("continue", "continue")):
        if re.match(rf"{word}\b", code):
            return what
    if code in ("{", "}", ""):
        return code or "blank"
    if SIGNATURE.match(code):
        return "signature"
    if re.match(r"^[A-Za-z_][\w:]*\s+\w+(\[\w*\])?;$", code):
        return "declaration"
    if re.match(r"^[\w\[\]]+\s*=[^=]", code):
        return "assignment"
    return "statement"


def shape(code):
    """A line of code for the alignment: what it is, how deep it is in the
    function's blocks, and the variable it declares or sets."""
    what = line_kind(code)
    name = ""
    bare = re.sub(r"/\*.*?\*/|//.*", "", code).strip()
    if what == "declaration":
        name = re.findall(r"(\w+)(?:\[\w*\])?;$", bare)[0]
    elif what == "assignment":
        name = bare.split("=")[0].strip()
    return what, (len(code) - len(code.lstrip(" "))) // 4, name


def align_lines(a, b):
    """The lines of two pieces of code paired: [(line of a or None, line of
    b or None)], by their index in a and b. First the lines that are the
    same; between them, the lines of one shape (shape()); between those,
    the lines of one kind at one depth; the rest alone."""
    import difflib

    keys = [lambda x: " ".join(x.split()), shape, lambda x: shape(x)[:2]]

    def pair(a0, a1, b0, b1, level):
        if level == len(keys):
            return [(x, None) for x in range(a0, a1)] + [(None, y) for y in range(b0, b1)]
        key = keys[level]
        match = difflib.SequenceMatcher(None, [key(x) for x in a[a0:a1]],
                                        [key(y) for y in b[b0:b1]], autojunk=False)
        out = []
        for op, c0, c1, d0, d1 in match.get_opcodes():
            if op == "equal":
                out += zip(range(a0 + c0, a0 + c1), range(b0 + d0, b0 + d1))
            else:
                out += pair(a0 + c0, a0 + c1, b0 + d0, b0 + d1, level + 1)
        return out

    return pair(0, len(a), 0, len(b), 0)


def align(text_a, text_b):
    """Two sources' functions aligned line by line: [(function, [(line of
    a or None, line of b or None)])], lines numbered from 1; a function of
    one alone has the other's side empty."""
    fa, fb = functions(text_a), functions(text_b)
    by_b = {name: (s, e) for name, s, e in fb}
    out, seen = [], set()
    for name, s, e in fa:
        if name in by_b:
            t, f = by_b[name]
            seen.add(name)
            pairs = align_lines(text_a[s - 1:e], text_b[t - 1:f])
            out.append((name, [(None if x is None else s + x, None if y is None else t + y)
                               for x, y in pairs]))
        else:
            out.append((name, [(n, None) for n in range(s, e + 1)]))
    for name, t, f in fb:
        if name not in seen:
            out.append((name, [(None, n) for n in range(t, f + 1)]))
    return out


def signed(n):
    if n == 0:
        return "0"
    return f"+{n:,}" if n > 0 else f"\u2212{-n:,}"


def pair_table(build, a, b, emulated=False):
    """Two runs' listings aligned, a and b: (row, lines) each, with each
    figure's difference (b less a) beside it and the totals at the top."""
    (ra, la), (rb, lb) = a, b
    key_ = "test_instructions" if build == "-O0" else "test_instructions_optimized"
    ta, tb = ra[key_], rb[key_]
    na, nb = f"{row_name(ra)} {build}", f"{row_name(rb)} {build}"
    by_a = {ln[0]: ln for ln in la if ln[0]}
    by_b = {ln[0]: ln for ln in lb if ln[0]}
    text_a = [by_a[n][1] for n in sorted(by_a)]
    text_b = [by_b[n][1] for n in sorted(by_b)]
    classes = "pair always" if emulated else f"pair pair-{ra['version']}-{rb['version']}"
    ident = f"align-{anchor(na)}-{rb['version']}"
    out = [f'<div class="{classes}" id="{ident}" data-runs="{esc(na)}|{esc(nb)}">',
           f"<h4>{esc(na)} and {esc(nb)}, aligned</h4>",
           f'<p class="totals">The test: {esc(row_name(ra))} {num(ta)} instructions, '
           f"{esc(row_name(rb))} {num(tb)}; the difference <b>{signed(tb - ta)}</b>, the ratio "
           f"<b>{tb / ta:.2f}</b> ({esc(row_name(rb))} to {esc(row_name(ra))}). Each "
           f"\u0394 is {esc(row_name(rb))}'s figure less {esc(row_name(ra))}'s.</p>",
           '<div class="scroll"><table class="lines aligned"><thead><tr>'
           f'<th>{esc(row_name(ra))}</th><th>runs</th><th>Ir</th><th></th>'
           f'<th>{esc(row_name(rb))}</th><th>runs</th><th>Ir</th><th></th>'
           "<th>\u0394 runs</th><th>\u0394 Ir</th></tr></thead><tbody>"]

    # the cells told apart by their place in the row (page.css), the page
    # holds many of these
    def side(ln):
        if ln is None:
            return "<td></td>" * 4
        number, code, cost, runs = ln[:4]
        return (f'<td>{number}</td><td>{num(runs) if runs else ""}</td>'
                f'<td>{num(cost) if cost else ""}</td><td>{esc(code) or " "}</td>')

    def delta(x, y):
        if x is None and y is None:
            return "<td></td>"
        d = (y or 0) - (x or 0)
        cls = ' class="less"' if d < 0 else ' class="more"' if d > 0 else ""
        return f"<td{cls}>{signed(d)}</td>"

    for name, pairs in align(text_a, text_b):
        out.append(f'<tr class="fn"><td colspan="10">{esc(name)}</td></tr>')
        for x, y in pairs:
            p, q = by_a.get(x), by_b.get(y)
            figures = [(p and p[3], q and q[3]), (p and p[2], q and q[2])]
            out.append(f"<tr>{side(p)}{side(q)}"
                       + "".join(delta(u, v) for u, v in figures) + "</tr>")
    out.append("</tbody></table></div></div>")
    return "\n".join(out)


def sources(outdir, rows, source_dir):
    """Every version's source in each build, a tab per build; in the builds
    on the unit, the two versions that the reader picks side by side, and
    below them the two aligned."""
    inputs, views = [], []
    views_of = {}
    for r in rows:
        source = os.path.join(source_dir, f"tally{r['version']}.cpp")
        debug = profile.parse_callgrind(
            os.path.join(outdir, f"callgrind.{profile.run_tag(row_name(r) + ' -O0')}"), source)
        for build in ("-O0", "-O2"):
            views_of[(row_name(r), build)] = source_view(outdir, r, build, source, debug["runs"],
                                                         debug if build == "-O0" else None)
    for k, (tab, build, emulated) in enumerate(BUILDS):
        ident = f"build{k}"
        checked = " checked" if k == 0 else ""
        inputs.append(f'<input type="radio" name="build" id="{ident}"{checked}>'
                      f'<label for="{ident}">{esc(tab)}</label>')
        chosen = [r for r in rows if (r["fp"] == "emulation") == emulated]
        columns = [version_column(r, build, views_of[(row_name(r), build)]) for r in chosen]
        words = {"-O0": "In the debugger's build each line is its own code, so the figures are "
                        "exact.",
                 "-O2": "In the optimized build the compiler spreads and merges the lines' code, "
                        "so a line's instructions are rough: read them as where the work is. "
                        "The runs are the program's, counted in the debugger's build: this "
                        "build's code cannot count them."}[build]
        if emulated:
            words += (" On the emulation (87=N) the square root is worked out by the program's "
                      "own code instead of the floating-point unit; only tally2 and tally3 take "
                      "roots, and both are here side by side, and aligned below.")
            pairs = [pair_table(build, *[(r, views_of[(row_name(r), build)]) for r in chosen],
                                emulated=True)]
        else:
            words += (" The two versions picked above are side by side on a wide screen, one "
                      "above the other on a narrow one, where each scrolls in its box; below "
                      "them, the two aligned line by line.")
            pairs = [pair_table(build, (a, views_of[(row_name(a), build)]),
                                (b, views_of[(row_name(b), build)]))
                     for i, a in enumerate(chosen) for b in chosen[i + 1:]]
            pairs.append('<p class="pair pair-same note">Pick two different versions to see '
                         "them aligned line by line.</p>")
        views.append(f'<div class="view" id="view{k}" data-build="{build}" '
                     f'data-emulated="{int(emulated)}"><h3 class="build">{esc(tab)}</h3>'
                     f'<p class="note">{esc(words)}</p>'
                     f'<div class="sources">{"".join(columns)}</div>{"".join(pairs)}</div>')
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
    picked, the first one first, and the two aligned."""
    rules = []
    for k in range(len(BUILDS)):
        rules.append(f"#build{k}:checked ~ #view{k} {{ display: block; }} "
                     f"#build{k}:checked + label {{ background: #fff; font-weight: 600; }}")
    for order, side in enumerate(("left", "right"), 1):
        for v in versions:
            rules.append(f"#{side}{v}:checked ~ .view .v{v} {{ display: block; order: {order}; }} "
                         f"#{side}{v}:checked + label {{ background: #fff; font-weight: 600; "
                         "border-color: #555; }")
    for i, a in enumerate(versions):
        rules.append(f"#left{a}:checked ~ #right{a}:checked ~ .view .pair-same "
                     "{ display: block; }")
        for b in versions[i + 1:]:
            rules.append(f"#left{a}:checked ~ #right{b}:checked ~ .view .pair-{a}-{b}, "
                         f"#left{b}:checked ~ #right{a}:checked ~ .view .pair-{a}-{b} "
                         "{ display: block; }")
    return "\n".join(rules)


def asm_table(listed):
    """A line's instructions that ran, each with how often it ran."""
    out = ['<table class="asm"><tbody>']
    for address, times, text, what in listed:
        cls = f' class="{what}"' if what else ""
        mark = MARKS[what] if what else ""
        # the cells told apart by their place in the row (page.css)
        out.append(f"<tr{cls}><td>{address:x}</td><td>{num(times)}</td><td>{esc(text)}</td>"
                   f"<td>{mark}</td></tr>")
    out.append("</tbody></table>")
    return "".join(out)


def version_column(row, build, lines):
    version = row["version"]
    run = f"{row_name(row)} {build}"
    tag = profile.run_tag(run)
    shares = [ln[4] for ln in lines if ln[4] is not None]
    top = max(shares) if shares else 0
    hottest = max((ln for ln in lines if ln[4] is not None and ln[0]), key=lambda ln: ln[4])
    test = row["test_instructions" if build == "-O0" else "test_instructions_optimized"]
    what = became(lines)
    out = [f'<div class="version v{version}" id="{anchor(run)}" data-run="{esc(run)}">'
           f"<h3>{esc(run)}</h3>"
           f"<p>{esc(profile.CHANGES[version])}.<br>The test: {num(test)} instructions. The "
           f"most, {hottest[4]:.1f}%, at line {hottest[0]}: "
           f"<code>{esc(hottest[1].strip())}</code><br>What its <code>%</code> became in this "
           f"build, where the line table puts it: {what}.<br>As text: "
           f'<a href="{tag}.lines.txt">{tag}.lines.txt</a>; for kcachegrind: '
           f'<a href="callgrind.{tag}">callgrind.{tag}</a></p>',
           '<div class="scroll"><table class="lines"><thead><tr><th>line</th><th>runs</th>'
           "<th>Ir</th><th>% test</th><th></th></tr></thead><tbody>"]
    for number, code, cost, runs, share, calls, listed in lines:
        style = ""
        if share:
            alpha = 0.08 + 0.8 * share / top
            style = f' style="background:rgba({SHADE[0]},{SHADE[1]},{SHADE[2]},{alpha:.2f})"'
        shown = f"{share:.1f}" if share is not None else ""
        ran = num(runs) if runs is not None else ""
        spent = num(cost) if cost is not None else ""
        if number == 0:
            code = "(instructions that the compiler gave no line)"
        text = f'<span class="code">{esc(code) or " "}</span>'
        if listed:
            text = f"<details><summary>{text}</summary>{asm_table(listed)}</details>"
        out.append(f'<tr data-line="{number}" id="{anchor(run, number)}"><td class="n">'
                   f'{number or ""}</td><td class="r">{ran}</td><td class="i">{spent}</td>'
                   f'<td class="s">{shown}</td><td class="c"{style}>{text}</td></tr>')
        for callee, (count, inclusive) in calls:
            why = ""
            if callee.startswith("_dl_runtime_resolve"):
                why = (": the loader, finding a library's function the first time the program "
                       "calls it")
            out.append(f'<tr class="call" data-callee="{esc(callee)}"><td></td>'
                       f'<td class="r">{num(count)}\u00d7</td><td class="i">{num(inclusive)}</td>'
                       f'<td></td><td class="c">\u2192 {esc(callee)}, {num(inclusive)} '
                       f"instructions{esc(why)}</td></tr>")
    out.append("</tbody></table></div></div>")
    return "\n".join(out)


# The lab's page, where the wasm preset builds it: beside the build's folder.
LAB = os.path.join("..", "..", "wasm", "lab.html")


def page(outdir, source_dir):
    with open(os.path.join(outdir, "profile.json")) as f:
        rows = json.load(f)
    with open(os.path.join(outdir, "growth.json")) as f:
        growth = json.load(f)
    with open(STYLE) as f:
        style = f.read()
    root = os.path.dirname(os.path.abspath(source_dir))
    unit = {r["version"]: r for r in rows if r["fp"] == "unit"}
    dearest = max(unit.values(), key=lambda r: r["test_instructions"])
    cheapest = min(unit.values(), key=lambda r: r["test_instructions"])
    inputs, views, versions = sources(outdir, rows, source_dir)
    bars = cost_table(rows)
    copies = relative(growth["copies"], root)
    terminal = [f"tally{r['version']} sends {r['terminal_bytes'] / r['terminal_chars']:.3f} bytes "
                "to the terminal per character of its list." for r in rows
                if r["terminal_bytes"] is not None]
    same = [m for m in methods(growth) if len(m["versions"]) > 1]
    runs = [profile.run_tag(f"{row_name(r)} {b}") for r in rows for b in ("-O0", "-O2")]
    if os.path.exists(os.path.join(outdir, LAB)):
        lab = (f'<p>Each version run, counted and stepped in a browser tab: <a href="{LAB}">'
               "the lab</a>.</p>")
    else:
        lab = ("<p>Each version can also be run, counted and stepped in a browser tab, in the "
               "lab, which <code>cmake --workflow --preset wasm</code> builds; it is not built "
               "here.</p>")
    fill = {
        "style": f"{style}\n/* the tabs and versions of this page */\n{picked_style(versions)}",
        "folder": esc(relative(outdir, root)),
        "cost": bars, "legend": esc(profile.LEGEND),
        "dearest": esc(row_name(dearest)), "dearest_cost": num(dearest["test_instructions"]),
        "times": f"{dearest['test_instructions'] / cheapest['test_instructions']:.0f}",
        "cheapest": esc(row_name(cheapest)),
        "terminal": " ".join(esc(t) for t in terminal),
        "chart": chart(growth), "chart_words": esc(growth_words(growth)), "key": key(growth),
        "stops": " ".join(esc(s) for s in stops(growth)) + (
            " " + " ".join(f"{esc(names(m['versions']))} share one test and one line."
                           for m in same) if same else ""),
        "growth_tables": growth_tables(growth), "copies": esc(copies),
        "tabs": "\n".join(inputs + views),
        "files": "".join(f'<li><a href="{t}.lines.txt">{t}.lines.txt</a>, '
                         f'<a href="callgrind.{t}">callgrind.{t}</a></li>' for t in runs),
        "lab": lab,
    }
    with open(TEMPLATE, encoding="utf-8") as f:
        template = f.read()
    return re.sub(r"\{\{(\w+)\}\}", lambda m: fill[m.group(1)], template)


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
