"""gdb's stops through a native build of a version, from the first stop in
main to the program's end, by `step` or by `next`: the reference that the
lab's stepper is compared with (tests/test_stepper.py).

    python3 tools/gdbstops.py --program BUILD/native/tally1 --how step --out FILE

runs gdb on the program, itself on a pseudo-terminal that answers as a
terminal does (tools/faketerm.py: tally5 and tally6 write to the screen at
the cursor), and gdb runs this same file as its script. Each stop is one
line of JSON: [line, function, [[type, name, value], ...]], the function's
parameters then its locals as `info args` and `info locals` show them.
Only the version's own file is stepped: the C library is taken without its
debug information, as a learner's machine has it, and the series' console
and runtime files are skipped, as the debugger lessons do."""

import json
import os

try:
    import gdb
except ImportError:
    gdb = None


def drive():
    import argparse

    import faketerm  # beside this file
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--program", required=True)
    ap.add_argument("--how", choices=("step", "next"), required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--gdb", default="gdb")
    args = ap.parse_args()
    env = dict(os.environ, TALLY_HOW=args.how, TALLY_STOPS=args.out + ".tmp", TERM="xterm")
    term = faketerm.Terminal([args.gdb, "-nx", "-batch", "-x", os.path.abspath(__file__),
                              args.program], env=env, on_terminal=True)
    try:
        status = term.finish(1800)
    finally:
        term.close()
    if status != 0:
        raise SystemExit(f"gdbstops.py: gdb on {args.program} ended with status {status}")
    os.replace(args.out + ".tmp", args.out)


def stepping():
    how = os.environ["TALLY_HOW"]
    out = open(os.environ["TALLY_STOPS"], "w")
    gdb.execute("set pagination off")
    gdb.execute("set confirm off")
    gdb.execute("set width 0")
    # the C library as a learner's machine has it: without its debug information
    gdb.execute("set debug-file-directory")
    gdb.execute("set debuginfod enabled off")
    gdb.execute("skip -gfi */console/*")
    gdb.execute("skip -gfi */runtime/*")
    gdb.execute("start", to_string=True)

    def value(v):
        t = v.type.strip_typedefs()
        if t.code == gdb.TYPE_CODE_ARRAY:
            return [int(v[k]) for k in range(t.range()[1] + 1)]
        return int(v)

    def stop():
        frame = gdb.selected_frame()
        sal = frame.find_sal()
        block = frame.block()
        args, local = [], []
        while block is not None and block.function is None:
            local = [s for s in block if s.is_variable] + local
            block = block.superblock
        args = [s for s in block if s.is_argument]
        local = [s for s in block if s.is_variable] + local
        found = [[str(s.type), s.name, value(s.value(frame))] for s in args + local]
        return [sal.line, frame.function().name, found]

    while True:
        try:
            frame = gdb.selected_frame()
        except gdb.error:
            break
        if frame.function() is None or not frame.is_valid():
            break
        out.write(json.dumps(stop()) + "\n")
        try:
            gdb.execute(how, to_string=True)
        except gdb.error:
            break
        if not gdb.selected_inferior().threads():
            break
    out.close()


if gdb is None:
    drive()
else:
    stepping()
