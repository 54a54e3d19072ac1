"""The release made twice, from two copies of the sources at paths of
different lengths under TMPDIR, each in a clean folder, with the same time
(the last commit's): every file of the two dist/ folders is to be the same,
byte for byte. Where one is not, it says which file, and inside an archive
which entry and at what offset, with the bytes there.

    python3 tests/release_twice.py --version VERSION

The copies hold the files that git has (tools/release.py packs the same),
so the sources' own checkout is only read."""

import argparse
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

# What the script needs (tests/needs.py), beside each build's own tools.
NEEDS = ["cmake", "ninja", "mformat", "mcopy"]

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tools"))
import release  # noqa: E402  (tools/release.py)


def copy_sources(into):
    for path in release.source_files(SOURCE):
        target = os.path.join(into, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(SOURCE, path), target)


# What no build can hold still, each with why and how it is masked before
# the comparison: the only bytes allowed to differ. tally5 and tally6 ask
# the terminal where its cursor is, in their first cprintf, and wait for the
# answer in short glances (console/posix/start.cpp); on a busy machine the
# answer can come a glance later, and the profile page counts the wait's
# turns in the whole run and in what the calls of cprintf cost. Their other
# figures (the test's instructions, the divisions) stand still.
WHOLE_RUN = re.compile(rb'(<tr><td>tally[56]</td>.*?<td>)([0-9,]+)(</td></tr>)')
CPRINTF = re.compile(rb'(data-callee="cprintf\(char const\*, \.\.\.\)">.*?<td class="i">)([0-9,]+)'
                     rb'(</td>.*?, )([0-9,]+)( instructions)')


def mask_console_waits(data):
    data = WHOLE_RUN.sub(rb"\1WHOLE\3", data)
    return CPRINTF.sub(rb"\1COST\3COST\5", data)


def console_waits(data):
    return [m[1] for m in WHOLE_RUN.findall(data)] + [m[1] for m in CPRINTF.findall(data)]


UNSTEADY = {
    "profile.html": ("tally5's and tally6's whole runs and the cost of their calls of cprintf, "
                     "which count the turns of the terminal question's wait",
                     mask_console_waits, console_waits),
}


def unsteady(name):
    for end, found in UNSTEADY.items():
        if name.endswith(end):
            return found
    return None


def first_difference(a, b):
    """The offset of the first byte where a and b differ."""
    for k in range(min(len(a), len(b))):
        if a[k] != b[k]:
            return k
    return min(len(a), len(b))


def around(data, at):
    return data[max(0, at - 16): at + 16].hex(" ")


def members(name, data):
    """An archive's entries by name, each as (its header's fields, its
    bytes), or None for a file that is no archive."""
    if name.endswith(".tar.gz"):
        with tarfile.open(fileobj=io.BytesIO(data)) as tar:
            return {m.name: ((m.mode, m.uid, m.gid, m.uname, m.gname, m.mtime),
                             tar.extractfile(m).read() if m.isfile() else b"")
                    for m in tar.getmembers()}
    if name.endswith(".zip"):
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            return {i.filename: ((i.date_time, i.external_attr, i.extra, i.compress_type),
                                 z.read(i)) for i in z.infolist()}
    return None


def where(name, a, b):
    """Lines that say where two versions of the file name differ."""
    lines = [f"{name}: {len(a)} and {len(b)} bytes, first different at byte "
             f"{first_difference(a, b)}"]
    ma, mb = members(name, a), members(name, b)
    if ma is None:
        at = first_difference(a, b)
        if name.endswith(".img"):
            lines.append(f"  in sector {at // 512} (the root folder and the FATs are sectors 1-32)")
        lines.append(f"  first: {around(a, at)}")
        lines.append(f"  second: {around(b, at)}")
        return lines
    for entry in sorted(set(ma) | set(mb)):
        if entry not in ma or entry not in mb:
            lines.append(f"  {entry}: only in the {'first' if entry in ma else 'second'}")
            continue
        (head_a, data_a), (head_b, data_b) = ma[entry], mb[entry]
        if head_a != head_b:
            lines.append(f"  {entry}: its header {head_a} and {head_b}")
        if data_a != data_b:
            at = first_difference(data_a, data_b)
            lines.append(f"  {entry}: {len(data_a)} and {len(data_b)} bytes, first different "
                         f"at byte {at}")
            lines.append(f"    first: {around(data_a, at)}")
            lines.append(f"    second: {around(data_b, at)}")
    if list(ma) != list(mb):
        lines.append("  the entries in another order")
    return lines


# What differs from one checkout path to another, and only then: each such
# file is made a third time, in the first path from a clean folder, and is
# to be the same as the first, byte for byte. Clang 14 writes each object's
# command line, with the sources' absolute paths (-I, the prefix maps), into
# its CodeView (LF_BUILDINFO; clang 15 can leave it out), and lld puts it in
# the .pdb and a hash of the .pdb into the .exe's record of it.
PATH_BOUND = {
    "windows-x86_64.zip": ("the .pdb files, and the .exe's record of its .pdb: clang 14 writes "
                           "each object's command line, with the sources' absolute paths, into "
                           "its CodeView", re.compile(r"\.(pdb|exe)$")),
}


def path_bound(name, a, b):
    """Why the file name's versions a and b may differ, where they differ
    only in entries bound to the checkout's path (PATH_BOUND) and there is a
    .pdb among them; else None."""
    for end, (why, entries) in PATH_BOUND.items():
        if not name.endswith(end):
            continue
        ma, mb = members(name, a), members(name, b)
        if ma is None or list(ma) != list(mb) or not any(e.endswith(".pdb") for e in ma):
            return None
        differ = [e for e in ma if ma[e] != mb[e]]
        if all(entries.search(e) for e in differ):
            return why, differ
    return None


def make(source, version, when):
    """The release made from source, in a clean build/release: its files
    by name."""
    folder = os.path.join(source, "build", "release")
    shutil.rmtree(folder, ignore_errors=True)
    began = time.monotonic()
    # the release's folder where the preset puts it, build/release, as the
    # page names the growth study's folder from the sources
    result = subprocess.run([sys.executable, "-B", os.path.join(source, "tools", "release.py"),
                             "--source", source, "--build", folder, "--version", version,
                             "--no-checks"],
                            env=dict(os.environ, SOURCE_DATE_EPOCH=str(when)),
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)
    if result.returncode != 0:
        print(result.stdout[-3000:], result.stderr[-3000:], sep="\n")
        sys.exit(f"release_twice: the release in {source} failed")
    print(f"release_twice: made in {source} in {time.monotonic() - began:.0f} s")
    dist = os.path.join(folder, "dist")
    found = {}
    for name in sorted(os.listdir(dist)):
        with open(os.path.join(dist, name), "rb") as f:
            found[name] = f.read()
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    when = release.epoch(SOURCE)
    with tempfile.TemporaryDirectory(prefix="tally-twice-") as top:
        sources = [os.path.join(top, path, "tally")
                   for path in ("a", os.path.join("a-longer", "path", "b"))]
        for source in sources:
            copy_sources(source)
        first, second = (make(source, args.version, when) for source in sources)
        lines = []
        if list(first) != list(second):
            lines.append(f"other files: {sorted(first)} and {sorted(second)}")
        excused, again = set(), []
        for name in sorted(set(first) & set(second) - {"SHA256SUMS"}):
            a, b = first[name], second[name]
            if a == b:
                print(f"release_twice: {name}: the same {len(a)} bytes")
                continue
            masked = unsteady(name)
            if masked and masked[1](a) == masked[1](b):
                pairs = [f"{x.decode()} and {y.decode()}"
                         for x, y in zip(masked[2](a), masked[2](b)) if x != y]
                print(f"release_twice: {name}: the same but for {masked[0]}: {', '.join(pairs)}")
                excused.add(name)
                continue
            bound = path_bound(name, a, b)
            if bound:
                print(f"release_twice: {name}: from the other path, other bytes in "
                      f"{', '.join(bound[1])}: {bound[0]}")
                again.append(name)
                continue
            lines += where(name, a, b)
        if again:
            # made again in the first path, from a clean folder: the same bytes
            third = make(sources[0], args.version, when)
            for name in again:
                if third.get(name) == first[name]:
                    print(f"release_twice: {name}: made again in the first path, the same "
                          f"{len(first[name])} bytes")
                    excused.add(name)
                else:
                    lines += where(name, first[name], third.get(name, b""))
        # the checksums, but for the lines of a file excused above
        sums = [[line for line in made_sums.decode().splitlines()
                 if line.split("  ", 1)[1] not in excused]
                for made_sums in (first.get("SHA256SUMS", b""), second.get("SHA256SUMS", b""))]
        if sums[0] != sums[1]:
            lines.append(f"SHA256SUMS: {sums[0]} and {sums[1]}")
    if lines:
        print("\n".join(["release_twice: the two releases differ:"] + lines))
        sys.exit(1)
    but = f", but for what is said above of {', '.join(sorted(excused))}" if excused else ""
    print(f"release_twice: the two releases are the same, byte for byte ({len(first)} files{but})")


if __name__ == "__main__":
    main()
