#!/usr/bin/env python3
"""tally growth: how each version's cost grows with the size of the work.

Each version lists the primes up to 1000. For this study it is copied with
that bound replaced by another size, 125 and doubling up to 32000, the
largest that a Number (a short, 16 bits) allows: the candidate goes one past
the bound. The copies are made in the build folder and built with the
debugger's build's options (CMake does that, cmake/growth.cmake); the
programs themselves keep their 1000. tally0 keeps the primes it finds in a
table of 1000, so it stops at the largest size whose primes still fit.

Each copy runs under callgrind, as the profile runs the programs, the runs
side by side. A version stops before a size whose run would take longer
than LIMIT seconds of CPU, judged from its last two runs: a size is judged
once the two runs before it have ended (meanwhile, where it looks sure to
be let run, it runs already, stopped at LIMIT seconds, and counts only
where the judgement lets it run). CPU time, not the clock's: a busy
machine stretches the clock's time of a run, not what the run costs, and
the study stops at the same sizes however busy the machine is.
The figures go to growth.json: for each version and size the % operations,
the instructions of the test, the calls of prime and root, and for each
version the exponent of growth, the slope of cost against size on log-log
axes: by least squares over the sizes that every version ran, so that the
exponents compare, and over the last doubling that the version ran, since
the slope changes with the size.

Usage:
  growth.py plan --source DIR         each version and size to copy, a pair a line
  growth.py copy --source FILE --size S --out FILE
                                      a study copy of one version
  growth.py study --source DIR --copies DIR --out DIR
                                      runs the built copies; growth.json in --out
"""

import argparse
import concurrent.futures
import contextlib
import io
import json
import math
import os
import re
import resource
import shutil
import sys

import profile_report as profile
from tally.series import primes_below

VERSIONS = range(0, 7)
LARGEST = 32000  # a short holds up to 32767, and the candidate goes one past the bound
SIZES = [125 * 2**k for k in range(9) if 125 * 2**k <= LARGEST]
LIMIT = 10  # seconds of CPU that one run under callgrind may take

# The statement that holds each version's bound: the test of tally0's
# listing loop, the last candidate of the others. Its 1000 is replaced.
BOUNDS = {0: "while (curprime < 1000) {", **{v: "n = 1000;" for v in range(1, 7)}}
# The other 1000 of the code that a copy keeps: tally0's table.
TABLE = "short primes[1000];"
KEPT = {0: [TABLE]}

FIGURES = ("divisions", "test_instructions", "prime_calls", "root_calls", "idiv",
           "total_instructions")


def fail(message):
    print(f"tally growth: {message}", file=sys.stderr)
    sys.exit(1)


def code_lines(text):
    """The lines of a source without comments and string literals, so many
    as it has."""
    def blank(m):
        return '""' if m.group(0).startswith('"') else "\n" * m.group(0).count("\n")
    return re.sub(r'"(?:\\.|[^"\\\n])*"|/\*.*?\*/|//[^\n]*', blank, text, flags=re.S).split("\n")


def study_copy(text, version, size):
    """The source of a version with its bound replaced by size. The bound's
    statement must be in the code once, and every other 1000 of the code
    one that is kept, so that nothing else changes by accident. A comment
    at the end says what the copy is; the lines keep their numbers."""
    bound = BOUNDS[version]
    code = code_lines(text)
    at = [n for n, line in enumerate(code) if bound in line]
    if len(at) != 1:
        raise ValueError(f"tally{version}: {bound!r} is in the code {len(at)} times, not once")
    others = [line.strip() for n, line in enumerate(code)
              if n != at[0] and re.search(r"\b1000\b", line)]
    if others != KEPT.get(version, []):
        raise ValueError(f"tally{version}: another 1000 in the code: {others}")
    lines = text.split("\n")
    if lines[at[0]].count(bound) != 1:
        raise ValueError(f"tally{version}: {bound!r} is also in a comment of its line")
    lines[at[0]] = lines[at[0]].replace(bound, bound.replace("1000", str(size)), 1)
    end = "" if text.endswith("\n") else "\n"
    return ("\n".join(lines) + end + f"// A study copy of versions/tally{version}.cpp, made by"
            f" tools/growth.py: the bound 1000 is {size} here.\n")


def plan(source_dir):
    """{version: (sizes, why it stops there or None)}. tally0 lists the
    primes less than its bound into its table: a size is studied while
    they fit."""
    with open(os.path.join(source_dir, "tally0.cpp")) as f:
        text = f.read()
    m = re.findall(r"^short primes\[(\d+)\];", text, re.M)
    if len(m) != 1:
        fail(f"tally0's table not found as {TABLE!r}")
    table = int(m[0])
    result = {}
    for v in VERSIONS:
        if v == 0:
            fits = [s for s in SIZES if primes_below(s) <= table]
            beyond = SIZES[len(fits)] if len(fits) < len(SIZES) else None
            why = beyond and {"size": beyond, "why": "table", "table": table,
                              "primes": primes_below(beyond)}
            result[v] = (fits, why)
        else:
            result[v] = (list(SIZES), None)
    return result


def fit(sizes, values):
    """The slope of log(value) against log(size), by least squares."""
    xs = [math.log(s) for s in sizes]
    ys = [math.log(v) for v in values]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    return (sum((x - mx) * (y - my) for x, y in zip(xs, ys))
            / sum((x - mx) ** 2 for x in xs))


def judged(size, runs, limit):
    """Whether a version runs size, judged from the runs before it: the stop
    where the time of the last run, scaled by how much the whole run grew
    from the one before it, exceeds limit; None where it runs."""
    if len(runs) < 2:
        return None
    last, before = runs[-1], runs[-2]
    guess = last["seconds"] * last["total_instructions"] / before["total_instructions"]
    if guess > limit:
        return {"size": size, "why": "time", "seconds": round(guess, 1), "limit": limit}
    return None


def grow(sizes, run, limit=LIMIT):
    """Runs run(size) -> (figures, CPU seconds) for each size in turn. Before
    a size, the time of the last run is scaled by how much the whole run grew
    from the one before it; where that exceeds limit, the version stops.
    Returns the runs and the stop (None when all ran)."""
    runs = []
    for size in sizes:
        stop = judged(size, runs, limit)
        if stop:
            return runs, stop
        figures, seconds = run(size)
        runs.append(dict(figures, size=size, seconds=round(seconds, 2)))
    return runs, None


def grow_side_by_side(plans, start, limit=LIMIT):
    """What grow gives for each version's sizes (plans: {version: sizes}),
    with the runs side by side. start(version, size, budget) starts a run
    and returns its future, whose result is (figures, CPU seconds), or None
    where budget (seconds of CPU, or None) stopped it. Each version's sizes
    are judged in order as grow judges them, a size once the two runs before
    it have ended, and run once judged. Meanwhile the size after it runs
    too where it looks sure to be let run (the guess for it, grown again as
    much as the last runs grew, is within limit), stopped at limit seconds
    of CPU: where its judgement lets it run, that run counts (one that the
    limit stopped runs again, unbounded); where the judgement stops the
    version after all, it counts for nothing. Returns {version: (runs,
    stop)}, and the runs that counted for nothing, (version, size) each."""
    done = {v: {} for v in plans}  # version -> {index: (figures, seconds), or None: stopped}
    started = {v: set() for v in plans}
    judged_to = dict.fromkeys(plans, 0)
    stops = {}
    running = {}  # future -> (version, index)
    wasted = []

    def run(v, i, budget):
        started[v].add(i)
        running[start(v, plans[v][i], budget)] = (v, i)

    def runs_of(v, n):
        return [dict(done[v][i][0], size=plans[v][i], seconds=round(done[v][i][1], 2))
                for i in range(n)]

    def judge(v):
        while v not in stops and judged_to[v] < len(plans[v]):
            j = judged_to[v]
            if any(done[v].get(i) is None for i in range(max(0, j - 2), j)):
                return  # a run before it has not ended yet
            runs = runs_of(v, j)
            stop = judged(plans[v][j], runs, limit)
            if stop:
                stops[v] = stop
                for future, (w, i) in list(running.items()):
                    if w == v and future.cancel():
                        del running[future]
                if j in done[v]:
                    wasted.append((v, plans[v][j]))
                return
            judged_to[v] = j + 1
            if j not in started[v] or (j in done[v] and done[v][j] is None):
                done[v].pop(j, None)
                run(v, j, None)
            if j + 1 < len(plans[v]) and j >= 2:
                growth = runs[-1]["total_instructions"] / runs[-2]["total_instructions"]
                if runs[-1]["seconds"] * growth * growth <= limit:
                    run(v, j + 1, limit)

    for v in plans:
        judge(v)
    while running:
        ended, _ = concurrent.futures.wait(running, return_when=concurrent.futures.FIRST_COMPLETED)
        for future in ended:
            v, i = running.pop(future)
            result = future.result()
            if v in stops:
                wasted.append((v, plans[v][i]))
                continue
            if result is None and i < judged_to[v]:  # judged to run, the limit stopped it
                run(v, i, None)
                continue
            done[v][i] = result
            judge(v)
    return {v: (runs_of(v, judged_to[v]), stops.get(v)) for v in plans}, wasted


def children_cpu():
    """The CPU seconds of this process's children that have ended."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def study_run(version, size, copies, work, valgrind, budget):
    """One run of a study copy, in a process of the pool, which runs one at
    a time: the CPU time of its children is then the run's alone. With a
    budget the run is stopped at about that many seconds of CPU (the limit
    of this process's own few, and of the run's): then None, and what it
    left is removed."""
    prog = os.path.join(copies, str(size), f"tally{version}")
    tag = f"tally{version}.{size}"
    start = children_cpu()
    if budget is None:
        figures = profile.measure(valgrind, prog, prog + ".cpp", work, tag, profile.ENVIRONMENT)
        return {k: figures[k] for k in FIGURES}, children_cpu() - start
    limits = resource.getrlimit(resource.RLIMIT_CPU)
    own = resource.getrusage(resource.RUSAGE_SELF)
    cap = math.ceil(own.ru_utime + own.ru_stime + budget)
    if limits[1] != resource.RLIM_INFINITY:
        cap = min(cap, limits[1])
    resource.setrlimit(resource.RLIMIT_CPU, (cap, limits[1]))
    try:
        with contextlib.redirect_stderr(io.StringIO()):
            figures = profile.measure(valgrind, prog, prog + ".cpp", work, tag,
                                      profile.ENVIRONMENT)
    except SystemExit:
        # stopped, or failed: a run that is to count runs again, unbounded,
        # and says why it fails
        for name in (f"callgrind.{tag}", f"valgrind.{tag}.log"):
            try:
                os.remove(os.path.join(work, name))
            except FileNotFoundError:
                pass
        return None
    finally:
        resource.setrlimit(resource.RLIMIT_CPU, limits)
    return {k: figures[k] for k in FIGURES}, children_cpu() - start


GROWING = ("test_instructions", "divisions")  # the figures whose growth is fitted


def slopes(versions):
    """Each version's exponents, fitted over the sizes that all ran, and
    the slope of its last doubling; the sizes fitted over."""
    shared = [s for s in SIZES if all(s in [r["size"] for r in v["runs"]] for v in versions)]
    for v in versions:
        by = {r["size"]: r for r in v["runs"]}
        last = [r["size"] for r in v["runs"][-2:]]
        v["exponents"] = {k: round(fit(shared, [by[s][k] for s in shared]), 2) for k in GROWING}
        v["last_doubling"] = dict({k: round(fit(last, [by[s][k] for s in last]), 2)
                                   for k in GROWING}, sizes=last)
    return shared


def study(source_dir, copies, outdir):
    valgrind = profile.find_valgrind()
    planned = plan(source_dir)
    work = os.path.join(copies, "runs")
    os.makedirs(work, exist_ok=True)
    # Every version's runs side by side, a process each, as many as there
    # are CPUs to run them (and at least a version's worth)
    workers = max(len(os.sched_getaffinity(0)), len(VERSIONS))
    with concurrent.futures.ProcessPoolExecutor(max_workers=workers) as pool:
        grown, wasted = grow_side_by_side(
            {v: planned[v][0] for v in VERSIONS},
            lambda v, size, budget: pool.submit(study_run, v, size, copies, work, valgrind,
                                                budget))
    # a run that counted for nothing leaves nothing in the runs' folder
    for v, size in wasted:
        profile.remove_stale(work, (f"callgrind.tally{v}.{size}", f"valgrind.tally{v}.{size}.log"))
    versions = [{"version": v, "runs": grown[v][0], "stop": grown[v][1] or planned[v][1]}
                for v in VERSIONS]
    fitted = slopes(versions)
    result = {"sizes": SIZES, "largest": LARGEST, "limit_seconds": LIMIT, "copies": copies,
              "fitted": fitted, "bounds": {str(v): b for v, b in BOUNDS.items()},
              "versions": versions}
    profile.write_new(os.path.join(outdir, "growth.json"), json.dumps(result, indent=2))
    return result


def summary(result):
    """What the study found, in lines of 80 columns at most but for the
    folder's name."""
    fitted = result["fitted"]
    lines = [f"tally growth: study copies of each version, the bound 1000 replaced by "
             f"{SIZES[0]}", f"  to {LARGEST}, made and run in {result['copies']}",
             f"  exponent: the slope on log-log axes over {fitted[0]} to {fitted[-1]}, the "
             "sizes all ran;", "  last: the slope over the last doubling a version ran",
             f"  {'':6} {'sizes':>14} {'test':>6} {'last':>5} {'divisions':>10} {'last':>5}"]
    for v in result["versions"]:
        runs, stop, e, d = v["runs"], v["stop"], v["exponents"], v["last_doubling"]
        lines.append(f"  tally{v['version']} {runs[0]['size']:>5} to {runs[-1]['size']:>5} "
                     f"{e['test_instructions']:>6.2f} {d['test_instructions']:>5.2f} "
                     f"{e['divisions']:>10.2f} {d['divisions']:>5.2f}")
        if stop and stop["why"] == "table":
            lines.append(f"{'':9}stops: {stop['primes']} primes below {stop['size']} would "
                         f"overfill its table of {stop['table']}")
        elif stop:
            lines.append(f"{'':9}stops: {stop['size']} would take {stop['seconds']} s of CPU")
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description="How each version's cost grows with the work.")
    sub = ap.add_subparsers(dest="command", required=True)
    p = sub.add_parser("plan", help="each version and size to copy")
    p.add_argument("--source", required=True, help="the folder of the versions' sources")
    c = sub.add_parser("copy", help="a study copy of one version")
    c.add_argument("--source", required=True, help="the version's source, versions/tallyN.cpp")
    c.add_argument("--size", required=True, type=int)
    c.add_argument("--out", required=True)
    s = sub.add_parser("study", help="run the built copies under callgrind")
    s.add_argument("--source", required=True, help="the folder of the versions' sources")
    s.add_argument("--copies", required=True, help="the folder of the built copies")
    s.add_argument("--out", required=True, help="where growth.json goes")
    args = ap.parse_args()

    if args.command == "plan":
        for version, (sizes, _) in plan(args.source).items():
            for size in sizes:
                print(version, size)
    elif args.command == "copy":
        m = re.fullmatch(r"tally(\d)\.cpp", os.path.basename(args.source))
        if not m or int(m.group(1)) not in BOUNDS:
            fail(f"{args.source} is not a version of the series")
        with open(args.source) as f:
            try:
                text = study_copy(f.read(), int(m.group(1)), args.size)
            except ValueError as e:
                fail(str(e))
        # written only when it changed, so that the copy is rebuilt only then
        old = None
        if os.path.exists(args.out):
            with open(args.out) as f:
                old = f.read()
        if old != text:
            with open(args.out, "w") as f:
                f.write(text)
    else:
        for needed, package in (("valgrind", "valgrind"), ("objdump", "binutils")):
            if shutil.which(needed) is None:
                fail(f"{needed} not found: apt-get install {package}")
        try:
            os.makedirs(args.out, exist_ok=True)
        except OSError as e:
            fail(f"cannot make {args.out}: {e.strerror}")
        # the page is made from this study: until it is made again, there is none
        profile.remove_stale(args.out, ("growth.json", "page.html"))
        print(summary(study(args.source, os.path.abspath(args.copies), args.out)))


if __name__ == "__main__":
    main()
