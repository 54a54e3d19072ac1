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
and each version's source, annotated line by line with its instructions and
the calls made from it (callgrind_annotate), to tallyN.lines.txt.

Usage: profile.py --bin DIR --optimized DIR --source DIR [--out DIR] [--json-only]
"""

import argparse
import csv
import json
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faketerm  # noqa: E402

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
test -O0      instructions in the test (prime and all it calls; tally0: main's
              own loop), in the debugger's build
test -O2      the same in the optimized build: what the optimizer takes away;
              what is left is the method's
whole run     every instruction of the process (debugger's build), start-up,
              printf and exit included
bytes/char    bytes sent to the terminal per character of the list
87=N          the floating-point emulation in place of the unit"""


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


def parse_callgrind(path, source):
    """From a callgrind file written with --dump-instr=yes, uncompressed:
    self cost per function, calls and inclusive cost per callee, the
    process total, and for the file source the count of the first
    instruction of each of its lines (how often the line was entered)."""
    self_cost, calls, call_cost = {}, {}, {}
    first = {}  # line -> (address, count) of its lowest address
    counts = {}  # address -> count, in the file source
    total = None
    fn = cfn = fl = None
    here = None  # the file of the lines that follow: the function's, or an inlined one
    in_call = False
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            key, _, value = line.partition("=")
            if key == "fn":
                fn = value.split("(")[0]
                here = fl
            elif key == "fl":
                fl = here = value
            elif key in ("fi", "fe"):
                here = value
            elif key == "cfn":
                cfn = value.split("(")[0]
            elif key == "calls":
                calls[cfn] = calls.get(cfn, 0) + int(value.split()[0])
                in_call = True
            elif line.startswith(("totals:", "summary:")):
                total = int(line.split(":")[1].split()[0])
            elif line.startswith("0x"):
                address, number, cost = line.split()[:3]
                cost = int(cost)
                if in_call:
                    call_cost[cfn] = call_cost.get(cfn, 0) + cost
                    in_call = False
                    continue
                self_cost[fn] = self_cost.get(fn, 0) + cost
                if here == source:
                    address = int(address, 16)
                    counts[address] = counts.get(address, 0) + cost
                    line_no = int(number)
                    if line_no not in first or address < first[line_no]:
                        first[line_no] = address
    entered = {n: counts[a] for n, a in first.items()}
    return {"self": self_cost, "calls": calls, "inclusive_calls": call_cost,
            "total": total, "entered": entered}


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


def on_terminal(argv, env, log):
    """Runs argv on an 80 x 25 terminal whose cursor is at the top-left;
    returns the bytes it sent after its questions."""
    with faketerm.Terminal(argv, env=env, stderr=log) as term:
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
    out = os.path.join(outdir, f"callgrind.{tag}")
    argv = [valgrind, "--tool=callgrind", "--dump-instr=yes", "--compress-pos=no",
            "--compress-strings=no", f"--callgrind-out-file={out}", "--", prog]
    version = int(os.path.basename(prog)[len("tally"):])
    sent = None
    with open(os.path.join(outdir, f"valgrind.{tag}.log"), "w") as log:
        if version in CONSOLE:
            sent = len(on_terminal(argv, env, log))
        else:
            r = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=log, env=env, timeout=300)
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
        "test_instructions": test,
        "total_instructions": data["total"],
        "terminal_bytes": sent,
        "callgrind": out,
    }


def list_chars(version):
    primes = [n for n in range(2, 1001) if all(n % d for d in range(2, int(n**0.5) + 1))]
    return sum(len(f"{p}\r\n" if version == 5 else f"{p} ") for p in primes)


def annotate(callgrind, source, path):
    """The source with each line's instructions and the calls made from it."""
    r = subprocess.run(["callgrind_annotate", "--auto=no", callgrind, source],
                       capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        fail(f"callgrind_annotate failed: {r.stderr.strip()}")
    text = r.stdout
    at = text.find("-- User-annotated source:")
    with open(path, "w") as f:
        f.write(text[at:] if at >= 0 else text)


def profile(args, outdir):
    valgrind = find_valgrind()
    runs = [(v, fp) for v in VERSIONS for fp in ((None, "N") if v in ROOTS else (None,))]
    rows = []
    for version, fp in runs:
        name = f"tally{version}" + (f" 87={fp}" if fp else "")
        print(f"tally profile: running {name} under callgrind", file=sys.stderr, flush=True)
        env = dict(ENVIRONMENT, **({"87": fp} if fp else {}))
        source = os.path.join(os.path.abspath(args.source), f"tally{version}.cpp")
        tag = f"tally{version}" + (f".87{fp}" if fp else "")
        debug = measure(valgrind, os.path.join(args.bin, f"tally{version}"), source,
                        outdir, tag, env)
        optimized = measure(valgrind, os.path.join(args.optimized, f"tally{version}"), source,
                            outdir, tag + ".optimized", env)
        if fp is None:
            annotate(debug["callgrind"], source,
                     os.path.join(outdir, f"tally{version}.lines.txt"))
        row = {"version": version, "fp": "emulation" if fp else "unit"}
        row.update({k: debug[k] for k in ("prime_calls", "root_calls", "divisions")})
        row["prime_calls_optimized"] = optimized["prime_calls"]
        row["root_calls_optimized"] = optimized["root_calls"]
        row["test_instructions"] = debug["test_instructions"]
        row["test_instructions_optimized"] = optimized["test_instructions"]
        row["total_instructions"] = debug["total_instructions"]
        row["terminal_bytes"] = debug["terminal_bytes"]
        row["terminal_chars"] = list_chars(version) if version in CONSOLE else None
        rows.append(row)
    return rows


def report(rows):
    head = (f"{'':11} {'prime':>5} {'root':>5} {'divisions':>9} {'test -O0':>10} "
            f"{'test -O2':>9} {'whole run':>10} {'bytes/char':>11}")
    lines = [head, "-" * len(head)]
    for r in rows:
        name = f"tally{r['version']}" + (" 87=N" if r["fp"] == "emulation" else "")
        term = ""
        if r["terminal_bytes"] is not None:
            term = f"{r['terminal_bytes'] / r['terminal_chars']:.3f}"
        lines.append(
            f"{name:11} {r['prime_calls']:>5,} {r['root_calls']:>5,} {r['divisions']:>9,} "
            f"{r['test_instructions']:>10,} {r['test_instructions_optimized']:>9,} "
            f"{r['total_instructions']:>10,} {term:>11}".rstrip()
        )
    lines.append("")
    lines.append(LEGEND)
    lines.append("")
    for v in VERSIONS:
        lines.append(f"tally{v}  {CHANGES[v]}")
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
    for tool in ("valgrind", "callgrind_annotate"):
        if shutil.which(tool) is None:
            fail(f"{tool} not found: apt-get install valgrind")

    rows = profile(args, outdir)
    with open(os.path.join(outdir, "profile.json"), "w") as f:
        json.dump(rows, f, indent=2)
    with open(os.path.join(outdir, "profile.csv"), "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=list(rows[0]))
        w.writeheader()
        w.writerows(rows)
    if args.json_only:
        print(json.dumps(rows, indent=2))
    else:
        print(report(rows))
        print(f"\nIn {outdir}:")
        print("profile.json and profile.csv, the figures; tallyN.lines.txt, each source")
        print("with its instructions and calls line by line")


if __name__ == "__main__":
    main()
