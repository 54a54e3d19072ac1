#!/usr/bin/env python3
"""tally profile: what each version of the series costs, measured.

Runs every program once under valgrind's callgrind, which counts the
instructions executed (the same count in every run, unlike a time), and
prints a table: calls of prime and root, the instructions spent in the
version's own test (prime with what it calls; for tally0 the candidate loop
of main), the instructions of the whole process, and for the console
versions the bytes sent to the terminal. The same figures go to profile.json
and profile.csv in the output folder.

tally5 and tally6 run on a pseudo-terminal of 80 x 25 that answers their
cursor query with the top-left corner.

Usage: profile.py --bin DIR [--out DIR] [--json-only]
"""

import argparse
import csv
import fcntl
import json
import os
import pty
import select
import shutil
import struct
import subprocess
import sys
import termios
import time

VERSIONS = range(0, 7)
CONSOLE = (5, 6)

# What makes each version differ from the one before it.
CHANGES = {
    0: "keeps the primes found in a table and divides each odd candidate by them all",
    1: "prime: divides by every number from 2 up to n - 1, without a table",
    2: "stops at the square root, worked out again at every test of the loop",
    3: "works the square root out once per candidate, into limit",
    4: "settles 2, 3 and 5 first, then odd divisors while i * i <= n; no square root",
    5: "the same test; the list goes onto the terminal, a number per line",
    6: "the same test; the list goes onto the terminal on running lines",
}


def fail(message):
    print(f"tally profile: {message}", file=sys.stderr)
    sys.exit(1)


def parse_callgrind(path):
    """Self cost per function, and calls and inclusive cost per callee, from
    a callgrind output file."""
    names = {}
    self_cost, calls, call_cost = {}, {}, {}
    total = None
    fn = cfn = None
    in_call = False

    def name(field):
        field = field.strip()
        if field.startswith("("):
            key, _, rest = field.partition(")")
            key = key + ")"
            if rest.strip():
                names[key] = rest.strip()
            return names.get(key, key)
        return field

    def short(full):
        return full.split("(")[0].split("'")[0]

    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("fn="):
                fn = short(name(line[3:]))
            elif line.startswith("cfn="):
                cfn = short(name(line[4:]))
            elif line.startswith("calls="):
                calls[cfn] = calls.get(cfn, 0) + int(line[6:].split()[0])
                in_call = True
            elif line.startswith(("totals:", "summary:")):
                total = int(line.split(":")[1].split()[0])
            elif line[:1].isdigit() or line[:1] in "+-*":
                parts = line.split()
                cost = int(parts[1]) if len(parts) > 1 else 0
                if in_call:
                    call_cost[cfn] = call_cost.get(cfn, 0) + cost
                    in_call = False
                else:
                    self_cost[fn] = self_cost.get(fn, 0) + cost
    return {"self": self_cost, "calls": calls, "inclusive_calls": call_cost, "total": total}


def run_on_pty(argv, log):
    """Runs argv with a pseudo-terminal of 80 x 25 as its controlling
    terminal, answers its cursor query, and returns the bytes it sent after
    the query."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    settings = termios.tcgetattr(slave)
    settings[1] &= ~termios.OPOST  # count what the writer sends, as it sends it
    termios.tcsetattr(slave, termios.TCSANOW, settings)

    def own_terminal():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    proc = subprocess.Popen(
        argv, stdin=slave, stdout=subprocess.DEVNULL, stderr=log,
        start_new_session=True, preexec_fn=own_terminal,
    )
    query = b"\033[6n"
    got = b""
    answered = False
    deadline = time.monotonic() + 300
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            got += chunk
            if not answered and query in got:
                os.write(master, b"\033[1;1R")
                answered = True
        elif proc.poll() is not None:
            break
    proc.wait()
    os.close(master)
    os.close(slave)
    if proc.returncode != 0:
        fail(f"{argv[-1]} ended with status {proc.returncode}")
    return got.partition(query)[2]


def measure(version, bindir, outdir):
    prog = os.path.join(bindir, f"tally{version}")
    if not os.access(prog, os.X_OK):
        fail(f"{prog} not found: build the series first")
    out = os.path.join(outdir, f"callgrind.tally{version}")
    argv = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", "--", prog]
    sent = None
    with open(os.path.join(outdir, f"valgrind.tally{version}.log"), "w") as log:
        if version in CONSOLE:
            sent = len(run_on_pty(argv, log))
        else:
            r = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
            if r.returncode != 0:
                fail(f"tally{version} ended with status {r.returncode}")
    data = parse_callgrind(out)
    if version == 0:
        test = data["self"].get("main", 0)
    else:
        test = data["inclusive_calls"].get("prime", 0)
    chars = sum(len(f"{p}\r\n" if version == 5 else f"{p} ") for p in primes()) if sent else None
    return {
        "version": version,
        "prime_calls": data["calls"].get("prime", 0),
        "root_calls": data["calls"].get("root", 0),
        "test_instructions": test,
        "total_instructions": data["total"],
        "terminal_bytes": sent,
        "terminal_chars": chars,
    }


def reference_primes(outdir):
    """The whole-run instructions of bsdgames' primes over the same range,
    where it is installed: the yardstick for tally4."""
    prog = shutil.which("primes") or "/usr/games/primes"
    if not os.access(prog, os.X_OK):
        return None
    out = os.path.join(outdir, "callgrind.primes")
    argv = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", "--", prog, "2", "1000"]
    subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return parse_callgrind(out)["total"] if os.path.exists(out) else None


def primes():
    return [n for n in range(2, 1001) if all(n % d for d in range(2, int(n**0.5) + 1))]


def bar(value, largest, width=30):
    blocks = " ▏▎▍▌▋▊▉█"
    eighths = round(value * width * 8 / largest) if largest else 0
    full, part = divmod(eighths, 8)
    text = "█" * full + (blocks[part] if part else "")
    try:
        text.encode(sys.stdout.encoding or "ascii")
    except UnicodeEncodeError:
        text = "#" * round(value * width / largest)
    return text.ljust(width)


def report(rows):
    largest = max(r["test_instructions"] for r in rows)
    head = f"{'':7} {'prime':>6} {'root':>6} {'in the test':>12} {'whole run':>10}  {'':30}  terminal"
    lines = [head, "-" * len(head)]
    for r in rows:
        term = ""
        if r["terminal_bytes"] is not None:
            ratio = r["terminal_bytes"] / r["terminal_chars"]
            term = f"{r['terminal_bytes']} bytes, {ratio:.3f}/char"
        lines.append(
            f"tally{r['version']:<2} {r['prime_calls']:>6,} {r['root_calls']:>6,} "
            f"{r['test_instructions']:>12,} {r['total_instructions']:>10,}  "
            f"{bar(r['test_instructions'], largest)}  {term}".rstrip()
        )
    lines.append("")
    lines.append("Instructions counted by callgrind; 'in the test' is prime with what it calls")
    lines.append("(tally0: the candidate loop of main). What each version changes:")
    for r in rows:
        lines.append(f"  tally{r['version']}  {CHANGES[r['version']]}")
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description="Measure what each version of tally costs.")
    ap.add_argument("--bin", required=True, help="the folder of the built programs")
    ap.add_argument("--out", help="where the figures go (default: BIN/profile)")
    ap.add_argument("--json-only", action="store_true", help="print the JSON figures only")
    args = ap.parse_args()
    if shutil.which("valgrind") is None:
        fail("valgrind not found: apt-get install valgrind")
    outdir = args.out or os.path.join(args.bin, "profile")
    os.makedirs(outdir, exist_ok=True)

    rows = []
    for version in VERSIONS:
        print(f"tally profile: running tally{version} under callgrind", file=sys.stderr, flush=True)
        rows.append(measure(version, args.bin, outdir))

    with open(os.path.join(outdir, "profile.json"), "w") as f:
        json.dump(rows, f, indent=2)
    with open(os.path.join(outdir, "profile.csv"), "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=list(rows[0]))
        w.writeheader()
        w.writerows(rows)
    reference = reference_primes(outdir)
    if args.json_only:
        print(json.dumps(rows, indent=2))
    else:
        print(report(rows))
        if reference is not None:
            print(f"\nFor comparison, bsdgames' primes 2 1000: {reference:,} instructions in the whole run")
        print(f"\nFigures: {os.path.join(outdir, 'profile.json')} and profile.csv")


if __name__ == "__main__":
    main()
