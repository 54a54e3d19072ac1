#!/usr/bin/env python3
"""tally profile: what each version of the series costs, measured.

Runs every program under valgrind's callgrind, which counts the instructions
executed (the same count in every run, unlike a time), once in the
debugger's build and once in the optimized one, and tally2 and tally3 once
more in each with the floating-point emulation (87=N). It prints a table
that fits 80 columns: calls of prime and root; divisions, the remainder
operations of the version's own code as the run executed them; the
instructions of the version's own test in both builds; the instructions of
the whole run; and for the console versions the bytes sent to the terminal
per character of the list.

Every program runs in one fixed environment, so that the figures are the
same from any shell. tally5 and tally6 run on a pseudo-terminal of 80 x 25
that answers their questions with the top-left corner.

The figures also go to profile.json and profile.csv in the output folder,
and for each run, named as tally2.87N.O0 (tally2 under 87=N in the
debugger's build), callgrind's data to callgrind.RUN and the version's
source with each line's instructions, times entered, shares of the test and
of the run and calls to RUN.lines.txt. No name is another's with more
added, so that a viewer such as kcachegrind takes each run on its own. The
division instructions come from the programs' disassembly (objdump).

Usage: profile_report.py --bin DIR --optimized DIR --source DIR [--out DIR] [--json-only]
"""

import argparse
import concurrent.futures
import csv
import io
import json
import os
import re
import shutil
import subprocess
import sys

import faketerm

VERSIONS = range(0, 7)
CONSOLE = (5, 6)
ROOTS = (2, 3)  # the versions that take square roots

# The one environment every program runs in: nothing of the caller's. The
# console versions see a terminal type that takes their questions.
ENVIRONMENT = {"TERM": "vt100"}

# What makes each version differ from the one before it.
CHANGES = {
    0: "a table of the primes found; each odd candidate divided by them all",
    1: "prime: every divisor from 2 up to n - 1",
    2: "stops at root(n), worked out again at every loop test",
    3: "works root(n) out once per candidate, into limit",
    4: "2, 3 and 5 first, then odd divisors while i * i <= n",
    5: "tally4's test; the list onto the terminal, a number per line",
    6: "tally4's test; the list onto the terminal, on running lines",
}

LEGEND = """\
prime, root   calls of the version's functions (tally0 has none)
divisions     the % operations its own code executed
idiv, -O2     the division instructions its own code executed, in the
              debugger's build and the optimized one: a % by a constant may
              become a mask or a multiply instead
test -O0      instructions in the test (prime and all it calls; tally0: main's
              own loop), in the debugger's build
test -O2      the same in the optimized build: what the optimizer takes away;
              what is left is the method's
whole run     every instruction of the process (debugger's build), start-up,
              printf and exit included; start-up depends on the machine's C
              library and loader cache, so compare it on one machine only
87=N          the floating-point emulation in place of the unit"""

LINES_LEGEND = """\
Ir      instructions the line executed (callgrind's count of instructions
        read), in this function
runs    how often the line ran; for a loop's test, how often the test was
        made, the last, false one included
% test  share of the version's test, {test} instructions: prime and all
        it calls (tally0: main's own loop)
% run   share of the whole run, {total} instructions, start-up and exit
        included
=> f    below a line, a call it made to f: the call's instructions, the
        callee's included, and how often it was made (the figure with an x)"""

# How each build's file counts the runs. In the debugger's build each line
# has code of its own, in order, so that a line's most run instruction runs
# once each time the line runs. The optimizer moves, merges and copies the
# lines' code, so its file takes the runs from the debugger's build.
RUNS_FROM = {
    "-O0": """\
A line's runs are the count of its most run instruction. In this build each
line has code of its own, in order, and all of it runs each time the line
runs. The one exception is a loop that gcc starts with a jump to its test
at the foot: the jump runs once each time the loop starts, the test once
each time it is made. A call instruction is left out: callgrind counts with
it the jumps by which it reaches a library's function.""",
    "-O2": """\
The runs are the program's, counted in the debugger's build, where each
line has code of its own (callgrind.{other}). This build's code cannot
count them: the compiler moves, merges and copies the lines' code, and
leaves out what it can work out before the run, such as a loop's first
test. A line that ran with no Ir has no code of its own here: the compiler
folded it into other lines' code.""",
}


def fail(message):
    print(f"tally profile: {message}", file=sys.stderr)
    sys.exit(1)


def find_valgrind():
    """valgrind itself: Debian's valgrind is a shell script around
    valgrind.bin, and a shell drops the variable 87 from the environment
    (its name is no shell name) and adds variables of its own."""
    found = shutil.which("valgrind")
    if found is None:
        return None
    real = os.path.realpath(found) + ".bin"
    return real if os.access(real, os.X_OK) else found


# What a run of the profile target writes to the folder, in order: each
# from what the ones before it wrote.
MADE = ("profile.json", "profile.csv", "growth.json", "page.html")


def remove_stale(outdir, names):
    """Removes what an earlier run wrote, so that a run that fails leaves
    nothing beside the new files that looks as if made from them."""
    for name in names:
        try:
            os.remove(os.path.join(outdir, name))
        except FileNotFoundError:
            pass


def write_new(path, text):
    """Writes a file whole or not at all: a run that is stopped midway
    leaves no half a file."""
    part = path + ".part"
    with open(part, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    os.replace(part, path)


def parse_callgrind(path, source):
    """From a callgrind file written with --dump-instr=yes, uncompressed:
    self cost per function, calls and inclusive cost per callee, the
    process total, and for the file source: the count of each of its
    instructions, the count of the first instruction of each of its lines
    (how often the line was entered), the count of each line's most run
    instruction, calls aside (how often the line ran, in the debugger's
    build), each line's instructions, the function each line is in, the
    calls made from each line, and by function what the compiler left
    without a line (line 0, as clang does in an optimized build):
    {function: [instructions, {callee: [calls, inclusive instructions]}]};
    the line of each of its instructions that ran, and the program they
    are in."""
    self_cost, calls, call_cost = {}, {}, {}
    first = {}  # line -> lowest address, in the file source
    counts = {}  # address -> count, in the file source
    line_at = {}  # address -> line, in the file source
    sites = set()  # the addresses of its calls, in the file source
    cost_of = {}  # line -> instructions, in the file source
    fn_of = {}  # line -> function, in the file source
    calls_at = {}  # line -> {callee: [calls, inclusive instructions]}
    low = {}  # function -> its lowest address that ran, in the file source
    unlined = {}  # function -> its instructions and calls at line 0, in the file source
    total = None
    # A build without its folders in the debug information (a release's)
    # names a source by its path from the source or the build folder
    # (./versions/tallyN.cpp): that path at the end of source is source.

    def named(value):
        if os.path.isabs(value) or not source.endswith(os.sep + os.path.normpath(value)):
            return value
        return source

    fn = cfn = fl = None
    here = None  # the file of the lines that follow: the function's, or an inlined one
    in_call = None
    obj = None  # the program the file source is built into
    ob = None
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            key, _, value = line.partition("=")
            if key == "ob":
                ob = value
            elif key == "fn":
                fn = value.split("(")[0]
                here = fl
            elif key == "fl":
                fl = here = named(value)
            elif key in ("fi", "fe"):
                here = named(value)
            elif key == "cfn":
                cfn = value
            elif key == "calls":
                in_call = int(value.split()[0])
            elif line.startswith(("totals:", "summary:")):
                total = int(line.split(":")[1].split()[0])
            elif line.startswith("0x"):
                address, number, cost = line.split()[:3]
                cost, line_no = int(cost), int(number)
                if in_call is not None:
                    name = cfn.split("(")[0]
                    calls[name] = calls.get(name, 0) + in_call
                    call_cost[name] = call_cost.get(name, 0) + cost
                    if here == source:
                        sites.add(int(address, 16))
                        sums = [calls_at.setdefault(line_no, {})]
                        if line_no == 0:
                            sums.append(unlined.setdefault(fn, [0, {}])[1])
                        for by_callee in sums:
                            at = by_callee.setdefault(cfn, [0, 0])
                            at[0] += in_call
                            at[1] += cost
                    in_call = None
                    continue
                self_cost[fn] = self_cost.get(fn, 0) + cost
                if here == source:
                    obj = ob
                    address = int(address, 16)
                    counts[address] = counts.get(address, 0) + cost
                    line_at[address] = line_no
                    cost_of[line_no] = cost_of.get(line_no, 0) + cost
                    fn_of.setdefault(line_no, fn)
                    low[fn] = min(low.get(fn, address), address)
                    if line_no == 0:
                        unlined.setdefault(fn, [0, {}])[0] += cost
                    if line_no not in first or address < first[line_no]:
                        first[line_no] = address
    entered = {n: counts[a] for n, a in first.items()}
    # A call instruction's count includes the PLT's jumps to the callee; a
    # line that is nothing but calls ran as often as its most made call.
    runs = {}
    for address, line_no in line_at.items():
        if address not in sites:
            runs[line_no] = max(runs.get(line_no, 0), counts[address])
    for line_no, callees in calls_at.items():
        runs.setdefault(line_no, max(made for made, _ in callees.values()))
    return {"self": self_cost, "calls": calls, "inclusive_calls": call_cost,
            "total": total, "entered": entered, "runs": runs, "counts": counts,
            "lines": cost_of, "fn_of": fn_of, "calls_at": calls_at, "low": low,
            "unlined": unlined, "line_at": line_at, "object": obj}


def disassembly(prog):
    """The program's instructions as objdump writes them (spaces made one),
    by address; and the address of its main."""
    r = subprocess.run(["objdump", "-d", "--no-show-raw-insn", prog], capture_output=True,
                       text=True, timeout=120)
    if r.returncode != 0:
        fail(f"objdump failed: {r.stderr.strip()}")
    found, main = {}, None
    for line in r.stdout.splitlines():
        m = re.match(r"^([0-9a-f]+) <main>:$", line)
        if m:
            main = int(m.group(1), 16)
        m = re.match(r"^\s+([0-9a-f]+):\t(.*)$", line)
        if m:
            found[int(m.group(1), 16)] = " ".join(m.group(2).split())
    return found, main


def division_addresses(prog):
    """The addresses of the program's division instructions, as the file
    has them, and the address of its main."""
    found, main = disassembly(prog)
    return {a for a, text in found.items() if re.match(r"i?div[bwlq]? ", text)}, main


def division_instructions(prog, data):
    """How many division instructions the version's own code executed: the
    program's divisions, moved to where the run had main (its first
    instruction is its lowest and always runs)."""
    divisions, main = division_addresses(prog)
    if main is None or "main" not in data["low"]:
        fail(f"no main in {prog}")
    shift = data["low"]["main"] - main
    return sum(n for a, n in data["counts"].items() if a - shift in divisions)


def remainder_lines(source):
    """The lines of a source file that work out a remainder: a % outside
    string literals and comments."""
    found = []
    with open(source) as f:
        for number, text in enumerate(f, 1):
            code = re.sub(r'"(?:\\.|[^"\\])*"', '""', text)
            code = re.sub(r"/\*.*?\*/|//.*", "", code)
            if "%" in code:
                found.append(number)
    return found


def on_terminal(argv, env, log, cwd=None):
    """Runs argv on an 80 x 25 terminal whose cursor is at the top-left, in
    the folder cwd; returns the bytes it sent after its questions."""
    with faketerm.Terminal(argv, env=env, stderr=log, cwd=cwd) as term:
        status = term.finish(seconds=300)
    if status != 0:
        fail(f"{argv[-1]} ended with status {status}")
    out = term.output
    for request in (faketerm.CPR, faketerm.DA):
        out = out.replace(request, b"")
    return out


def measure(valgrind, prog, source, outdir, tag, env):
    """One run of prog under callgrind; its figures."""
    if not os.access(prog, os.X_OK):
        fail(f"{prog} not found: build the series first")
    out = os.path.abspath(os.path.join(outdir, f"callgrind.{tag}"))
    # Started in its own folder as ./tallyN: the loader's work on the
    # program's path, part of the whole run, is then the same wherever the
    # build is, and so are the figures.
    folder, name = os.path.split(os.path.abspath(prog))
    argv = [valgrind, "--tool=callgrind", "--dump-instr=yes", "--compress-pos=no",
            "--compress-strings=no", f"--callgrind-out-file={out}", "--", "./" + name]
    version = int(os.path.basename(prog)[len("tally"):])
    sent = None
    with open(os.path.join(outdir, f"valgrind.{tag}.log"), "w") as log:
        if version in CONSOLE:
            sent = len(on_terminal(argv, env, log, folder))
        else:
            r = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=log, env=env, timeout=300, cwd=folder)
            if r.returncode != 0:
                fail(f"{tag} ended with status {r.returncode}")
    data = parse_callgrind(out, source)
    if version == 0:
        test = data["self"].get("main", 0)
    else:
        test = data["inclusive_calls"].get("prime", 0)
    return {
        "prime_calls": data["calls"].get("prime", 0),
        "root_calls": data["calls"].get("root", 0),
        "divisions": sum(data["entered"].get(n, 0) for n in remainder_lines(source)),
        "idiv": division_instructions(prog, data),
        "test_instructions": test,
        "total_instructions": data["total"],
        "terminal_bytes": sent,
        "data": data,
    }


# The functions of each version's test, whose lines the per-line files give
# a share of the test for.
def test_functions(version):
    return {"main"} if version == 0 else {"prime", "root"}


def write_lines(path, run, source, figures, version, runs, other):
    """The source of a run's version, each line with the instructions it
    executed, how often it ran (runs: from the debugger's build's run, named
    other), its share of the version's test and of the whole run, and below
    it each call it made."""
    data = figures["data"]
    test, total = figures["test_instructions"], figures["total_instructions"]
    build = run.split()[-1]
    with open(source) as f:
        text = f.read().splitlines()
    with open(path, "w") as out:
        out.write(f"{run}: {os.path.basename(source)}, line by line, from callgrind.{run_tag(run)}\n\n")
        out.write(LINES_LEGEND.format(test=f"{test:,}", total=f"{total:,}") + "\n\n")
        out.write(RUNS_FROM[build].format(other=run_tag(other)) + "\n\n")
        out.write(f"{'Ir':>10} {'runs':>8} {'% test':>7} {'% run':>6}  line\n")
        for number, line in enumerate(text, 1):
            cost = data["lines"].get(number)
            ran = f"{runs[number]:,}" if number in runs else ""
            if cost is None:
                out.write(f"{'':10} {ran:>8} {'':7} {'':6}  {number:3} {line}\n")
                continue
            share = ""
            if data["fn_of"].get(number) in test_functions(version) and test:
                share = f"{100 * cost / test:.2f}"
            out.write(f"{cost:>10,} {ran:>8} {share:>7} "
                      f"{100 * cost / total:>6.2f}  {number:3} {line}\n")
            for callee, (calls, inclusive) in sorted(data["calls_at"].get(number, {}).items()):
                out.write(f"{inclusive:>10,} {calls:>8,}x {'':6} {'':6}      => {callee}\n")


def run_tag(run):
    """The file name part of a run: tally2 87=N -O0 is tally2.87N.O0."""
    return run.replace(" 87=", ".87").replace(" -", ".")


def list_chars(version):
    primes = [n for n in range(2, 1001) if all(n % d for d in range(2, int(n**0.5) + 1))]
    return sum(len(f"{p}\r\n" if version == 5 else f"{p} ") for p in primes)


def profile(args, outdir):
    valgrind = find_valgrind()
    runs = [(v, fp) for v in VERSIONS for fp in ((None, "N") if v in ROOTS else (None,))]

    def name_of(version, fp):
        return f"tally{version}" + (f" 87={fp}" if fp else "")

    def source_of(version):
        return os.path.join(os.path.abspath(args.source), f"tally{version}.cpp")

    def one(run_of):
        """One run: a version, its 87, and a build."""
        version, fp, build, folder = run_of
        name = name_of(version, fp)
        if build == "-O0":
            print(f"tally profile: running {name} under callgrind", file=sys.stderr, flush=True)
        env = dict(ENVIRONMENT, **({"87": fp} if fp else {}))
        return measure(valgrind, os.path.join(folder, f"tally{version}"), source_of(version),
                       outdir, run_tag(f"{name} {build}"), env)

    def row(version, fp, figures):
        name = name_of(version, fp)
        source = source_of(version)
        # Both builds' files give the runs counted in the debugger's build.
        runs = figures["-O0"]["data"]["runs"]
        for build in figures:
            run = f"{name} {build}"
            write_lines(os.path.join(outdir, f"{run_tag(run)}.lines.txt"), run, source,
                        figures[build], version, runs, f"{name} -O0")
        debug, optimized = figures["-O0"], figures["-O2"]
        row = {"version": version, "fp": "emulation" if fp else "unit"}
        row.update({k: debug[k] for k in ("prime_calls", "root_calls", "divisions", "idiv")})
        row["idiv_optimized"] = optimized["idiv"]
        row["prime_calls_optimized"] = optimized["prime_calls"]
        row["root_calls_optimized"] = optimized["root_calls"]
        row["test_instructions"] = debug["test_instructions"]
        row["test_instructions_optimized"] = optimized["test_instructions"]
        row["total_instructions"] = debug["total_instructions"]
        row["terminal_bytes"] = debug["terminal_bytes"]
        row["terminal_chars"] = list_chars(version) if version in CONSOLE else None
        return row

    # The runs side by side, both builds of each, each a valgrind of its
    # own; the rows in order.
    builds = (("-O0", args.bin), ("-O2", args.optimized))
    every = [(v, fp, build, folder) for v, fp in runs for build, folder in builds]
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        measured = dict(zip(every, pool.map(one, every)))
    return [row(v, fp, {build: measured[(v, fp, build, folder)] for build, folder in builds})
            for v, fp in runs]


def report(rows):
    head = (f"{'':11} {'prime':>5} {'root':>5} {'divisions':>9} {'idiv':>6} {'-O2':>6} "
            f"{'test -O0':>10} {'test -O2':>9} {'whole run':>9}")
    lines = [head, "-" * len(head)]
    for r in rows:
        lines.append(
            f"{row_name(r):11} {r['prime_calls']:>5,} {r['root_calls']:>5,} {r['divisions']:>9,} "
            f"{r['idiv']:>6,} {r['idiv_optimized']:>6,} {r['test_instructions']:>10,} "
            f"{r['test_instructions_optimized']:>9,} {r['total_instructions']:>9,}"
        )
    lines.append("")
    lines.append(LEGEND)
    lines.append("")
    for v in VERSIONS:
        lines.append(f"tally{v}  {CHANGES[v]}")
    lines.append("")
    for r in rows:
        if r["terminal_bytes"] is not None:
            lines.append(f"tally{r['version']} sends {r['terminal_bytes'] / r['terminal_chars']:.3f} "
                         "bytes to the terminal per character of its list")
    return "\n".join(lines)


def row_name(r):
    return f"tally{r['version']}" + (" 87=N" if r["fp"] == "emulation" else "")


def files(rows):
    """What the output folder holds, every run named."""
    runs = [run_tag(f"{row_name(r)} {b}") for r in rows for b in ("-O0", "-O2")]
    lines = ["profile.json, profile.csv   the figures",
             "callgrind.RUN               callgrind's data of a run, for kcachegrind",
             "RUN.lines.txt               its source line by line: instructions, runs,",
             "                            calls, shares of the test and the run",
             "valgrind.RUN.log            valgrind's messages",
             "where RUN is one of:"]
    line = ""
    for run in runs:
        if len(line) + len(run) + 1 > 78:
            lines.append(line)
            line = ""
        line += f" {run}"
    lines.append(line)
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description="Measure what each version of tally costs.")
    ap.add_argument("--bin", required=True, help="the folder of the debugger's build")
    ap.add_argument("--optimized", required=True, help="the folder of the optimized build")
    ap.add_argument("--source", required=True, help="the folder of the versions' sources")
    ap.add_argument("--out", help="where the figures go (default: BIN/profile)")
    ap.add_argument("--json-only", action="store_true", help="print the JSON figures only")
    args = ap.parse_args()
    outdir = args.out or os.path.join(args.bin, "profile")
    try:
        os.makedirs(outdir, exist_ok=True)
    except OSError as e:
        fail(f"cannot make {outdir}: {e.strerror}")
    # what an earlier run made goes first: a run that fails leaves none of it;
    # and the picture of the page that its tests once left here
    remove_stale(outdir, MADE + ("page.png",))
    for tool, package in (("valgrind", "valgrind"), ("objdump", "binutils")):
        if shutil.which(tool) is None:
            fail(f"{tool} not found: apt-get install {package}")

    rows = profile(args, outdir)
    table = io.StringIO()
    w = csv.DictWriter(table, fieldnames=list(rows[0]))
    w.writeheader()
    w.writerows(rows)
    write_new(os.path.join(outdir, "profile.csv"), table.getvalue())
    write_new(os.path.join(outdir, "profile.json"), json.dumps(rows, indent=2))
    if args.json_only:
        print(json.dumps(rows, indent=2))
    else:
        print(report(rows))
        print(f"\nIn {outdir}:")
        print(files(rows))


if __name__ == "__main__":
    main()
