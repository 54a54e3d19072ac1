"""Whether the tests hold the console bindings' rules: one plausible change
at a time (a mutation) to a copy of the tree, rebuilt and tested; a
mutation that leaves every test passing survives, and is a rule that no
test pins. For maintainers: it is not part of the test command.

Usage: mutate.py [--tree DIR] [--table FILE]... [--only TEXT] [--jobs J]
                 [--all]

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
apply, and is said so.

Each copy lives under TMPDIR (or /tmp) and is removed at the end. The
working tree is never written.
"""

import argparse
import glob
import os
import re
import shutil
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tree", default=SOURCE)
    parser.add_argument("--table", action="append")
    parser.add_argument("--only", default="")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--all", action="store_true")
    args = parser.parse_args()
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
    sys.exit(main())
