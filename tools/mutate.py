"""Whether the tests hold the console bindings' rules: one plausible change
at a time (a mutation) to a copy of the tree, rebuilt and tested; a
mutation that leaves every test passing survives, and is a rule that no
test pins. For maintainers: it is not part of the test command.

Usage: mutate.py [--tree DIR] [--table FILE]... [--only TEXT] [--jobs J]
                 [--all]
       mutate.py --operators [--file FILE]... [--only TEXT] [--jobs J]
                 [--sample N] [--unit] [--verbose]
       mutate.py --list [--file FILE]...

  --tree DIR    the source tree to copy (default: the one this tool is in)
  --table FILE  a table of mutations, or its name in tools/mutations (posix,
                win, win-console, dos, dos-mode); default: every one
  --only TEXT   only the mutations whose name holds TEXT
  --jobs J      mutations tried side by side, each in a copy of its own
  --all         run every test of the table for each mutation, not only
                until the first that fails

A table is a text file of blocks separated by blank lines; # starts a
comment line. Its first block says how the binding is built and tested:

  preset: default              the configure preset of the copy
  ctest: -L unit               ctest's arguments for one set of tests; as
  ctest: -R ^test_console      many lines as sets, run in this order

Each other block is one mutation:

  name: the deadline set one glance past its bound
  file: console/posix/question.cpp
  from: q.deadline = now + patience;
  to: q.deadline = now + patience + glance;
  kill: Question.EndsAtItsBoundWhateverTheClock

from must occur exactly once in file; \\n in from and to stands for a line
break, and leading spaces are kept. kill names the test (as ctest names
it) expected to fail, tried first. A mutation that no test can tell from
the original is marked with "equivalent: why" instead of kill, and is not
run. A mutation whose from is not in the tree (an older tree) does not
apply, and is said so; the format tests fail where a block of any table
does not apply to the tree it is in (not_applying), naming it.

By operator (--operators), the mutations are made, not chosen: in each
rule file (RULE_FILES, or --file), every comparison turned to its
neighbours and its opposite (< to <= and >=, == to !=), every && to || and
back, every ! dropped, every number one up and one down, every statement
that calls or assigns removed, and every early return never taken (its
condition false). Each is tried as a table's mutation is, against
OPERATOR_TESTS; the score is given per file: made, killed, surviving,
judged equivalent (tools/mutations/equivalent.txt says why, each by its
file, its line and its change) and those that do not build. --sample N
tries N of them, spread over the files, and --unit only the unit tests,
on the unit tests' target alone: the short run that the test suite makes.

Each copy lives under TMPDIR (or /tmp) and is removed at the end. The
working tree is never written.
"""

import argparse
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)

BUILD_BOUND = 900  # seconds for a configure or a build
TEST_BOUND = 900  # seconds for one ctest run


def parse(path):
    """The table at path: its header (preset, ctest argument lists) and its
    mutations (dicts of name, file, from, to, kill or equivalent)."""
    with open(path) as f:
        text = f.read()
    blocks = []
    for chunk in re.split(r"\n\s*\n", text):
        fields = {}
        for line in chunk.split("\n"):
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            key, sep, value = line.partition(":")
            if not sep:
                raise ValueError(f"{path}: not 'key: value': {line!r}")
            value = value[1:] if value.startswith(" ") else value
            fields.setdefault(key.strip(), []).append(value)
        if fields:
            blocks.append(fields)
    if not blocks or "preset" not in blocks[0]:
        raise ValueError(f"{path}: the first block names the preset")
    head = blocks[0]
    header = {"preset": head["preset"][0], "ctest": [v.split() for v in head.get("ctest", [])]}
    mutations = []
    for b in blocks[1:]:
        m = {k: v[0] for k, v in b.items()}
        for key in ("name", "file", "from", "to"):
            if key not in m:
                raise ValueError(f"{path}: a mutation without {key}: {b}")
        if "kill" not in m and "equivalent" not in m:
            raise ValueError(f"{path}: {m['name']}: neither kill nor equivalent")
        m["from"] = m["from"].replace("\\n", "\n")
        m["to"] = m["to"].replace("\\n", "\n")
        m["table"] = os.path.basename(path)
        mutations.append(m)
    return header, mutations


def not_applying(tree, path):
    """The mutations of the table at path that do not apply to tree (their
    from not found exactly once in their file), each as (name, file, how
    many times it was found; None where there is no such file)."""
    found = []
    for m in parse(path)[1]:
        try:
            with open(os.path.join(tree, m["file"])) as f:
                count = f.read().count(m["from"])
        except OSError:
            count = None
        if count != 1:
            found.append((m["name"], m["file"], count))
    return found


def run(argv, cwd, seconds):
    """The status and output of argv; a run past seconds counts as failed."""
    try:
        r = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=seconds)
        return r.returncode, r.stdout
    except subprocess.TimeoutExpired as e:
        out = e.stdout.decode(errors="replace") if isinstance(e.stdout, bytes) else e.stdout
        return -1, (out or "") + f"\n(ended after {seconds} s)"


class Copy:
    """A copy of the tree's tracked files under top, configured and built."""

    def __init__(self, tree, top, preset):
        self.root = tempfile.mkdtemp(prefix="tree-", dir=top)
        listed = subprocess.run(["git", "ls-files", "-z"], cwd=tree, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        if listed.returncode == 0:
            names = [f.decode() for f in listed.stdout.split(b"\0") if f]
        else:  # not a git tree (an exported one): all of it but its builds
            names = [os.path.relpath(os.path.join(d, f), tree)
                     for d, dirs, fs in os.walk(tree)
                     for f in fs if not os.path.relpath(d, tree).split(os.sep)[0] == "build"]
        for name in names:
            src = os.path.join(tree, name)
            if not os.path.isfile(src):
                continue  # removed in the working tree
            dst = os.path.join(self.root, name)
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            shutil.copy2(src, dst)
        self.preset = preset
        self.build_dir = os.path.join(self.root, "build", preset)
        status, out = run(["cmake", "--preset", preset], self.root, BUILD_BOUND)
        if status != 0:
            raise RuntimeError(f"configure failed:\n{out[-2000:]}")

    def build(self):
        return run(["cmake", "--build", self.build_dir], self.root, BUILD_BOUND)

    def failing(self, args):
        """The tests that fail of ctest args; None where ctest itself could not
        run them (no test matched)."""
        status, out = run(["ctest", "--test-dir", self.build_dir, "-j", "4"] + args, self.root,
                          TEST_BOUND)
        if "No tests were found" in out:
            return None
        failed = re.findall(r"^\s*\d+ - (\S+) \((?:Failed|Timeout|SEGFAULT|Subprocess)", out,
                            re.M)
        if status != 0 and not failed:
            failed = ["(ctest: " + out.strip().split("\n")[-1] + ")"]
        return failed


def try_one(copy, header, m, every):
    """Applies mutation m to copy, builds and tests it, puts the file back;
    returns (outcome, the tests that failed)."""
    path = os.path.join(copy.root, m["file"])
    try:
        with open(path) as f:
            original = f.read()
    except OSError:
        return "does not apply (no file)", []
    count = original.count(m["from"])
    if count != 1:
        return ("does not apply" if count == 0 else f"ambiguous ({count} places)"), []
    try:
        with open(path, "w") as f:
            f.write(original.replace(m["from"], m["to"]))
        status, out = copy.build()
        if status != 0:
            return "does not build", [out.strip().split("\n")[-1][:100]]
        failed = []
        sets = [["-R", "^" + re.escape(m["kill"]) + "$"]] if not every else []
        sets += header["ctest"]
        for args in sets:
            got = copy.failing(args)
            failed += [t for t in (got or []) if t not in failed]
            if failed and not every:
                break
        return ("killed" if failed else "SURVIVES"), failed
    finally:
        with open(path, "w") as f:
            f.write(original)
        os.utime(path)  # newer than the mutated build, so that it is rebuilt


# The files of rules that make no system call, mutated by operator.
RULE_FILES = ["console/posix/answers.cpp", "console/posix/question.cpp",
              "console/posix/question.h", "console/posix/environment.cpp",
              "console/win/unseen.cpp", "console/dos/mode.h", "console/window.h"]
# The tests that judge them, in order: the unit tests first, as they are
# the quickest to fail.
OPERATOR_TESTS = [["-L", "unit", "--timeout", "20"], ["-R", "^test_console"]]
EQUIVALENT = os.path.join(HERE, "mutations", "equivalent.txt")

# Lines that declare, or that a removal cannot leave valid.
KEEP_LINE = re.compile(r"^(return|const|static|bool|int|long|char|unsigned|short|auto|"
                       r"std::size_t|std::string|for|if|else|while|do|switch|case|struct|"
                       r"union|enum|using|namespace|template|typedef|break|continue|default|"
                       r"[A-Za-z_][\w:]*\s+[A-Za-z_*&][\w]*\s*(\[|=|;|\{|,))")


def masked(line):
    """line with its comment cut off, and its string and character literals,
    templates' angle brackets, ->, << and >> blanked out, so that only the
    operators of expressions are left to find."""
    out, i, quote = [], 0, None
    while i < len(line):
        c = line[i]
        if quote:
            out.append(" ")
            if c == "\\":
                out.append(" ")
                i += 1
            elif c == quote:
                quote = None
        elif c in "\"'":
            quote = c
            out.append(" ")
        elif line.startswith("//", i):
            break
        else:
            out.append(c)
        i += 1
    text = "".join(out)
    for pattern in (r"(static_cast|reinterpret_cast|const_cast|std::\w+)\s*<[^<>()]*>",
                    r"->", r"<<", r">>", r"operator\S+"):
        text = re.sub(pattern, lambda m: " " * len(m.group(0)), text)
    return text


def operator_mutations(tree, files):
    """The mutations of each file by operator: dicts of file, line (from 1),
    col, from, to, op, and key (file, the line stripped, the change)."""
    made = []
    for name in files:
        with open(os.path.join(tree, name)) as f:
            lines = f.read().split("\n")
        in_comment = False
        times = {}  # how often each line has been seen: a line written twice is
        # named with its place among them ("(#2)")
        for n, line in enumerate(lines):
            stripped = line.strip()
            times[stripped] = times.get(stripped, 0) + 1
            named = stripped if times[stripped] == 1 else f"{stripped} (#{times[stripped]})"
            if in_comment:
                in_comment = "*/" not in stripped
                continue
            if stripped.startswith("/*"):
                in_comment = "*/" not in stripped
                continue
            if not stripped or stripped.startswith(("//", "#", "*")):
                continue
            text = masked(line)
            found = []

            def add(col, old, new, op):
                found.append((col, old, new, op))

            for m in re.finditer(r"(?<![<>=!&|+\-*/%^])(<=|>=|==|!=|<|>)(?![<>=])", text):
                old = m.group(1)
                for new in {"<": ["<=", ">="], "<=": ["<", ">"], ">": [">=", "<="],
                            ">=": [">", "<"], "==": ["!="], "!=": ["=="]}[old]:
                    add(m.start(1), old, new, "comparison")
            for m in re.finditer(r"&&|\|\|", text):
                add(m.start(), m.group(0), "||" if m.group(0) == "&&" else "&&", "logical")
            for m in re.finditer(r"!(?!=)", text):
                add(m.start(), "!", "", "not")
            for m in re.finditer(r"(?<![\w.])(0x[0-9A-Fa-f]+|\d+)([uUlL]*)(?![\w.])", text):
                v = int(m.group(1), 0)
                for w in (v + 1, v - 1):
                    if w >= 0:
                        new = hex(w) if m.group(1).startswith("0x") else str(w)
                        add(m.start(1), m.group(1), new, "constant")
            body = text.strip()
            if (body.endswith(";") and not KEEP_LINE.match(body) and not body.startswith("}")
                    and re.search(r"\(|[^=!<>]=[^=]|\+\+|--", body)
                    and (n == 0 or masked(lines[n - 1]).rstrip().endswith((";", "{", "}")))):
                start = len(line) - len(line.lstrip())
                add(start, line[start:].rstrip(), ";", "statement")
            m = re.match(r"(\s*(?:\} else )?if \()(.*)\)\s*(return\b.*)?$", text)
            following = lines[n + 1].strip() if n + 1 < len(lines) else ""
            if m and (m.group(3) or following.startswith("return")):
                cond = line[len(m.group(1)):len(m.group(1)) + len(m.group(2))]
                if cond.count("(") == cond.count(")"):
                    add(len(m.group(1)), cond, "false", "early return")
            for col, old, new, op in found:
                change = f"{old} → {new or '(none)'} at {col - (len(line) - len(line.lstrip()))}"
                made.append({"file": name, "line": n + 1, "col": col, "from": old, "to": new,
                             "op": op, "key": (name, named, change),
                             "name": f"{name}:{n + 1}: {change}"})
    return made


def equivalents(path=EQUIVALENT):
    """The mutations judged equivalent: {(file, line stripped, change): why}."""
    known = {}
    if not os.path.exists(path):
        return known
    with open(path) as f:
        text = f.read()
    for chunk in re.split(r"\n\s*\n", text):
        fields = {}
        for line in chunk.split("\n"):
            if line.strip() and not line.lstrip().startswith("#"):
                key, _, value = line.partition(":")
                fields[key.strip()] = value.strip()
        if fields:
            known[(fields["file"], fields["line"], fields["change"])] = fields["why"]
    return known


def try_at(copy, m, sets, target):
    """Applies mutation m (by place) to copy, builds target and runs the
    test sets until one fails; puts the file back."""
    path = os.path.join(copy.root, m["file"])
    with open(path) as f:
        original = f.read()
    lines = original.split("\n")
    line = lines[m["line"] - 1]
    if line[m["col"]:m["col"] + len(m["from"])] != m["from"]:
        return "does not apply", []
    lines[m["line"] - 1] = line[:m["col"]] + m["to"] + line[m["col"] + len(m["from"]):]
    try:
        with open(path, "w") as f:
            f.write("\n".join(lines))
        argv = ["cmake", "--build", copy.build_dir] + (["--target", target] if target else [])
        status, out = run(argv, copy.root, BUILD_BOUND)
        if status != 0:
            return "does not build", []
        failed = []
        for args in sets:
            failed += copy.failing(args) or []
            if failed:
                return "killed", failed
        return "SURVIVES", []
    finally:
        with open(path, "w") as f:
            f.write(original)
        os.utime(path)


def by_operator(args):
    """The run by operator: returns the number of survivors."""
    tree = os.path.abspath(args.tree)
    files = args.file or RULE_FILES
    made = operator_mutations(tree, files)
    judged = equivalents()
    stale = {k for k in judged if k[0] in files} - {m["key"] for m in made}
    for key in sorted(stale):
        print(f"equivalent.txt: no such mutation now: {key[0]}: {key[1]} ({key[2]})")
    if args.only:
        made = [m for m in made if args.only in m["name"]]
    to_try = [m for m in made if m["key"] not in judged]
    if args.sample and args.sample < len(to_try):
        step = len(to_try) / args.sample
        to_try = [to_try[int(k * step)] for k in range(args.sample)]
    sets = OPERATOR_TESTS[:1] if args.unit else OPERATOR_TESTS
    target = "console_test" if args.unit else None
    top = tempfile.mkdtemp(prefix="mutate-")
    start = time.monotonic()
    results = {}
    try:
        jobs = max(1, min(args.jobs, len(to_try)))
        with ThreadPoolExecutor(max_workers=jobs) as pool:
            copies = list(pool.map(lambda _: Copy(tree, top, "default"), range(jobs)))
        for c in copies:
            argv = ["cmake", "--build", c.build_dir] + (["--target", target] if target else [])
            status, out = run(argv, c.root, BUILD_BOUND)
            if status != 0:
                raise RuntimeError(f"the tree does not build:\n{out[-2000:]}")
        for s in sets:
            failed = copies[0].failing(s)
            if failed is None or failed:
                raise RuntimeError(f"ctest {' '.join(s)}: {failed or 'no test matched'}")
        free = list(copies)

        def one(m):
            copy = free.pop()
            t0 = time.monotonic()
            try:
                return m["name"], try_at(copy, m, sets, target) + (time.monotonic() - t0,)
            finally:
                free.append(copy)

        with ThreadPoolExecutor(max_workers=jobs) as pool:
            for name, got in pool.map(one, to_try):
                results[name] = got
                if got[0] == "SURVIVES" or args.verbose:
                    print(f"{got[0]:16} {name}  {', '.join(got[1][:3])}", flush=True)
    finally:
        shutil.rmtree(top, ignore_errors=True)
    print(f"{'file':32} {'made':>5} {'tried':>5} {'killed':>6} {'survive':>7} "
          f"{'equiv':>5} {'no build':>8} {'seconds':>7}")
    survivors = 0
    for name in files:
        mine = [m for m in made if m["file"] == name]
        got = [results[m["name"]] for m in mine if m["name"] in results]
        count = {k: sum(1 for g in got if g[0] == k)
                 for k in ("killed", "SURVIVES", "does not build", "does not apply")}
        equiv = sum(1 for m in mine if m["key"] in judged)
        survivors += count["SURVIVES"]
        print(f"{name:32} {len(mine):5} {len(got):5} {count['killed']:6} "
              f"{count['SURVIVES']:7} {equiv:5} {count['does not build']:8} "
              f"{sum(g[2] for g in got):7.0f}")
    print(f"{survivors} survive; {time.monotonic() - start:.0f} s")
    return 1 if survivors else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tree", default=SOURCE)
    parser.add_argument("--table", action="append")
    parser.add_argument("--only", default="")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--all", action="store_true")
    parser.add_argument("--operators", action="store_true")
    parser.add_argument("--file", action="append")
    parser.add_argument("--sample", type=int, default=0)
    parser.add_argument("--unit", action="store_true")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    if args.list:
        for m in operator_mutations(os.path.abspath(args.tree), args.file or RULE_FILES):
            print(m["name"], "|", m["op"])
        return 0
    if args.operators:
        return by_operator(args)
    tables = args.table or sorted(glob.glob(os.path.join(HERE, "mutations", "*.txt")))
    # a table by its path, or by its name in tools/mutations (posix, win...)
    tables = [t if os.path.exists(t) else os.path.join(HERE, "mutations", t + ".txt")
              for t in tables]
    for table in tables:
        if not os.path.exists(table):
            parser.error(f"no table {table}")
    tree = os.path.abspath(args.tree)
    top = tempfile.mkdtemp(prefix="mutate-")
    start = time.monotonic()
    survivors = 0
    try:
        for table in tables:
            header, mutations = parse(table)
            chosen = [m for m in mutations if args.only in m["name"]]
            run_now = [m for m in chosen if "kill" in m]
            print(f"{os.path.basename(table)}: preset {header['preset']}, "
                  f"{len(run_now)} mutations to try, "
                  f"{len(chosen) - len(run_now)} judged equivalent", flush=True)
            jobs = max(1, min(args.jobs, len(run_now)))
            with ThreadPoolExecutor(max_workers=jobs) as pool:
                copies = list(pool.map(lambda _: Copy(tree, top, header["preset"]), range(jobs)))
            for c in copies:
                status, out = c.build()
                if status != 0:
                    raise RuntimeError(f"the tree does not build:\n{out[-2000:]}")
            for args_set in header["ctest"]:
                failed = copies[0].failing(args_set)
                if failed is None:
                    raise RuntimeError(f"no test matched ctest {' '.join(args_set)}")
                if failed:
                    raise RuntimeError(f"tests fail without any mutation: {failed}")

            free = list(copies)
            results = {}

            def one(m):
                copy = free.pop()
                try:
                    return m["name"], try_one(copy, header, m, args.all)
                finally:
                    free.append(copy)

            with ThreadPoolExecutor(max_workers=jobs) as pool:
                for name, got in pool.map(one, run_now):
                    results[name] = got
            width = max([len(m["name"]) for m in chosen] + [8])
            print(f"{'mutation':{width}}  {'file':28}  {'outcome':16}  the tests that fail")
            for m in chosen:
                if "kill" not in m:
                    print(f"{m['name']:{width}}  {m['file']:28}  {'equivalent':16}  "
                          f"{m['equivalent']}")
                    continue
                outcome, failed = results[m["name"]]
                survivors += outcome == "SURVIVES"
                note = ", ".join(failed)
                if outcome == "killed" and m["kill"] not in failed:
                    note += f" (not {m['kill']})"
                print(f"{m['name']:{width}}  {m['file']:28}  {outcome:16}  {note}", flush=True)
    finally:
        shutil.rmtree(top, ignore_errors=True)
    print(f"{survivors} survive; {time.monotonic() - start:.0f} s")
    return 1 if survivors else 0


if __name__ == "__main__":
    # ended by a signal, it still removes its copies
    signal.signal(signal.SIGTERM, lambda n, f: sys.exit(128 + n))
    sys.exit(main())
