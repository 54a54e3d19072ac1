"""The lab: one HTML file that runs every version of the series in a
browser tab, counts what each line does and lets DevTools step the source.

From the wasm build's modules (cmake --preset wasm) it makes, for each
version:

  - the module the page runs, which DevTools steps: the build's module
    without its DWARF, with a source map made from the DWARF line table of
    the version's own file, in a sourceMappingURL section that holds the map
    itself (a data: URL), the source included. DevTools ignores a source map
    in a module that has DWARF, and the code's offsets are those of this
    final module: the sections taken out all follow the code.
  - the counting copy: the same module with a counter added in front of
    every i32.rem_s and every call of root on the version's own lines (as
    the line table places them) and at the entry of the square root's
    emulation, each counter an exported global. Made with wabt: wasm2wat,
    the counters written in, wat2wasm.

and writes them, base64, into the page with the sources and the page's
WASI host: nothing is fetched, and the page works from file://.

Usage: lab.py --bin BUILD --source versions --out BUILD/lab.html [--counting DIR]
"""

import argparse
import base64
import json
import os
import re
import subprocess
import sys
import tempfile

VERSIONS = range(7)
DWARFDUMP = "llvm-dwarfdump-14"
WASM2WAT = "wasm2wat"
WAT2WASM = "wat2wasm"
OBJDUMP = "wasm-objdump"
PROFILE = "../default/profile/page.html"  # the profile's page, from the lab's folder


def leb(data, at):
    """An unsigned LEB128 at data[at]: its value and the offset after it."""
    value = shift = 0
    while True:
        b = data[at]
        at += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if b < 0x80:
            return value, at


def to_leb(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


def sections(data):
    """A module's sections as (id, name of a custom section, payload start,
    end, start of the section)."""
    assert data[:8] == b"\0asm\1\0\0\0", "not a WebAssembly module"
    at, found = 8, []
    while at < len(data):
        kind, begin = data[at], at
        size, body = leb(data, at + 1)
        name = None
        if kind == 0:
            n, after = leb(data, body)
            name = data[after:after + n].decode()
        found.append((kind, name, body, body + size, begin))
        at = body + size
    return found


def custom(name, payload):
    encoded = name.encode()
    body = to_leb(len(encoded)) + encoded + payload
    return b"\0" + to_leb(len(body)) + body


def code_start(data):
    """Where the code section's payload starts: the DWARF addresses count
    from there."""
    return next(body for kind, _, body, _, _ in sections(data) if kind == 10)


def strip_debug(data):
    """The module without its DWARF sections (custom sections .debug_*)."""
    out = bytearray(data[:8])
    for kind, name, _, end, begin in sections(data):
        if not (kind == 0 and name.startswith(".debug")):
            out += data[begin:end]
    return bytes(out)


def line_rows(module, filename):
    """The line table's rows of the file filename: (address, line, end of a
    sequence), the addresses from the code section's start."""
    dump = subprocess.run([DWARFDUMP, "--debug-line", module], capture_output=True, text=True,
                          check=True, timeout=60).stdout
    rows = []
    for table in dump.split("debug_line[")[1:]:
        files = {int(i): n for i, n in re.findall(r'file_names\[\s*(\d+)\]:\s*\n\s*name: "([^"]*)"',
                                                    table)}
        mine = {i for i, n in files.items() if os.path.basename(n) == filename}
        for addr, line, _, f, flags in re.findall(
                r"^0x([0-9a-f]+) +(\d+) +(\d+) +(\d+) +\d+ +\d+ *(.*)$", table, re.M):
            if int(f) in mine:
                rows.append((int(addr, 16), int(line), "end_sequence" in flags))
    if not rows:
        raise SystemExit(f"lab.py: {module}: no line of {filename} in its line table")
    return rows


def line_at(rows, address):
    """The source line of the instruction at address (from the code
    section's start), or 0."""
    best = 0
    for addr, line, end in rows:
        if addr > address:
            break
        best = 0 if end else line
    return best


def vlq(n):
    n = (-n << 1) | 1 if n < 0 else n << 1
    out = ""
    while True:
        digit = n & 31
        n >>= 5
        out += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[
            digit | (32 if n else 0)]
        if not n:
            return out


def source_map(rows, start, filename, text):
    """The source map of a module: each row of the line table at its offset
    in the module (start: the code section's payload); a row of line 0 or a
    sequence's end maps nothing."""
    segments, last_col, last_line = [], 0, 0
    for addr, line, end in sorted(rows, key=lambda r: (r[0], not r[2])):
        col = start + addr
        if end or line == 0:
            segments.append(vlq(col - last_col))
        else:
            segments.append(vlq(col - last_col) + vlq(0) + vlq(line - 1 - last_line) + vlq(0))
            last_line = line - 1
        last_col = col
    return {"version": 3, "sources": [filename], "sourcesContent": [text], "names": [],
            "mappings": ",".join(segments)}


def stepping_module(data, rows, filename, text):
    """The module that the page runs and DevTools steps."""
    stripped = strip_debug(data)
    start = code_start(stripped)
    assert data[code_start(data):][:64] == stripped[start:][:64]
    smap = source_map(rows, start, filename, text)
    url = "data:application/json;base64," + base64.b64encode(json.dumps(smap).encode()).decode()
    return stripped + custom("sourceMappingURL", to_leb(len(url)) + url.encode()), smap


def instructions(module):
    """From wasm-objdump: {function index: [(offset, instruction text)]} and
    {function name: index}."""
    dump = subprocess.run([OBJDUMP, "-d", module], capture_output=True, text=True, check=True,
                          timeout=60).stdout
    funcs, names, current = {}, {}, None
    for line in dump.splitlines():
        head = re.match(r"^([0-9a-f]+) func\[(\d+)\] <(.*)>:$", line)
        if head:
            current = int(head.group(2))
            funcs[current] = []
            names[head.group(3)] = current
            continue
        m = re.match(r"^ ([0-9a-f]+):[^|]*\|\s*(.*)$", line)
        if m and current is not None:
            funcs[current].append((int(m.group(1), 16), m.group(2)))
    return funcs, names


def counting_module(path, rows, work):
    """The counting copy of a module and its counters: [(export name,
    kind, line)], kind "%" or "root" (line 0: the entries of the square
    root's emulation)."""
    with open(path, "rb") as f:
        data = f.read()
    start = code_start(data)
    funcs, names = instructions(path)
    root = names.get("root(short)")
    soft = next((i for n, i in names.items() if n.startswith("softsqrt(")), None)
    # for each function: the ordinal of each counted instruction among its
    # own kind in the function, and its counter
    marks = {}
    counters = []

    def counter(kind, line):
        key = (kind, line)
        if key not in [c[1:] for c in counters]:
            counters.append((f"{'rem' if kind == '%' else kind}_{line}", kind, line))
        return [c[1:] for c in counters].index(key)

    for index, body in funcs.items():
        rem = calls = 0
        for offset, text in body:
            if text == "i32.rem_s":
                line = line_at(rows, offset - start)
                if line:
                    marks[(index, "rem", rem)] = counter("%", line)
                rem += 1
            elif root is not None and re.fullmatch(rf"call {root} <.*>", text):
                line = line_at(rows, offset - start)
                if line:
                    marks[(index, "call", calls)] = counter("root", line)
                calls += 1
    if soft is not None:
        entry = counter("softsqrt", 0)
    wat = subprocess.run([WASM2WAT, "--no-debug-names", path], capture_output=True, text=True,
                         check=True, timeout=60).stdout
    globals_before = len(re.findall(r"^  \(global ", wat, re.M)) + len(
        re.findall(r"^  \(import [^\n]*\(global ", wat, re.M))

    def bump(k):
        g = globals_before + k
        return [f"global.get {g}", "i32.const 1", "i32.add", f"global.set {g}"]

    out, index, rem, calls, in_head = [], None, 0, 0, False
    for line in wat.splitlines():
        m = re.match(r"^  \(func \(;(\d+);\)", line)
        if m:
            index, rem, calls, in_head = int(m.group(1)), 0, 0, True
            out.append(line)
            continue
        stripped = line.strip()
        if index is not None and in_head and not stripped.startswith("(local"):
            in_head = False
            if index == soft:
                out += bump(entry)
        if index is not None and stripped == "i32.rem_s":
            k = marks.get((index, "rem", rem))
            rem += 1
            if k is not None:
                out += bump(k)
        elif index is not None and root is not None and stripped == f"call {root}":
            k = marks.get((index, "call", calls))
            calls += 1
            if k is not None:
                out += bump(k)
        if line.startswith("  (") and not line.startswith("  (func"):
            index = None
        out.append(line)
    # the counters, after every global there was, each exported
    assert out[-1].endswith(")"), out[-1]
    out[-1] = out[-1][:-1]  # the module's own closing parenthesis
    for k, (name, _, _) in enumerate(counters):
        out.append(f"  (global (;{globals_before + k};) (mut i32) (i32.const 0))")
        out.append(f'  (export "{name}" (global {globals_before + k}))')
    out.append(")")
    wat_path = os.path.join(work, os.path.basename(path) + ".wat")
    with open(wat_path, "w") as f:
        f.write("\n".join(out) + "\n")
    made = os.path.join(work, os.path.basename(path) + ".counting")
    subprocess.run([WAT2WASM, wat_path, "-o", made], check=True, timeout=60)
    with open(made, "rb") as f:
        return f.read(), counters


def b64(data):
    return base64.b64encode(data).decode()


HERE = os.path.dirname(os.path.abspath(__file__))


def pictures():
    """The picture of each byte in the PC code page 437, as the console's
    glyphs have them (console/glyph.cpp): printable ASCII as itself."""
    with open(os.path.join(HERE, "..", "console", "glyph.cpp"), encoding="utf-8") as f:
        text = f.read()

    def table(name):
        body = re.search(rf"{name}\[\d+\] = \{{(.*?)\}};", text, re.S).group(1)
        return [chr(int(h, 16)) for h in re.findall(r"0x([0-9A-F]{4})", body)]

    low, high = table("low"), table("high")
    house = chr(int(re.search(r"house = 0x([0-9A-F]{4})", text).group(1), 16))
    assert len(low) == 32 and len(high) == 128
    return low + [chr(c) for c in range(0x20, 0x7F)] + [house] + high


def page(versions):
    with open(os.path.join(HERE, "lab.js"), encoding="utf-8") as f:
        script = f.read()
    with open(os.path.join(HERE, "lab.css"), encoding="utf-8") as f:
        style = f.read()
    data = json.dumps({"versions": versions, "pictures": pictures()},
                      separators=(",", ":")).replace("</", "<\\/")
    buttons = "".join(
        f'<label><input type="radio" name="version" value="{v["version"]}"'
        f'{" checked" if v["version"] == 1 else ""}> tally{v["version"]}</label>'
        for v in versions)
    return f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>The tally lab</title>
<style>
{style}</style>
</head>
<body>
<h1>The tally lab</h1>
<p>Seven ways to list the primes up to 1000, built for WebAssembly and run here, in this tab:
pick a version, run it, and see its list, or its screen, and beside its source how many
<code>%</code> operations and <code>root</code> calls each line made. Open DevTools to step
through the source (doc/lab.md). This page is one file and needs nothing beside it.
What each version costs on Linux: <a id="profile" href="{PROFILE}">the profile</a>.</p>
<form id="controls">
<fieldset id="versions"><legend>Version</legend>{buttons}</fieldset>
<fieldset id="fp"><legend>87</legend>
<label><input type="radio" name="e87" value="" checked> unset: the unit's square root</label>
<label><input type="radio" name="e87" value="N"> N: the emulation</label></fieldset>
<fieldset id="place"><legend>Cursor</legend>
<label>column <input id="col" type="number" min="0" max="79" value="0"></label>
<label>row <input id="row" type="number" min="0" max="24" value="0"></label>
<span class="hint">or click a cell of the screen</span></fieldset>
<button id="run" type="submit">Run</button>
</form>
<p id="status" role="status"></p>
<div id="panes">
<section id="output"><h2 id="output-head">Output</h2>
<pre id="list" aria-label="standard output"></pre>
<pre id="stderr" aria-label="standard error"></pre>
<div id="screen" role="img" aria-label="the screen, 80 by 25 cells"></div></section>
<section id="code"><h2 id="code-head">Source</h2>
<table id="source"><thead><tr><th>line</th><th title="% operations">%</th>
<th title="calls of root">root</th><th>source</th></tr></thead><tbody></tbody></table>
<p id="totals"></p></section>
</div>
<script id="versions-data" type="application/json">{data}</script>
<script>
{script}</script>
</body>
</html>
"""


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", required=True, help="the wasm build's folder")
    ap.add_argument("--source", required=True, help="the versions' folder")
    ap.add_argument("--out", required=True, help="the page to write")
    ap.add_argument("--counting", help="a folder for the counting copies, tallyN.wasm, as well")
    args = ap.parse_args()
    versions = []
    with tempfile.TemporaryDirectory(prefix="tally-lab-") as work:
        for v in VERSIONS:
            name = f"tally{v}.cpp"
            with open(os.path.join(args.source, name), encoding="utf-8") as f:
                text = f.read()
            path = os.path.join(args.bin, f"tally{v}.wasm")
            with open(path, "rb") as f:
                data = f.read()
            rows = line_rows(path, name)
            module, _ = stepping_module(data, rows, name, text)
            counting, counters = counting_module(path, rows, work)
            if args.counting:
                os.makedirs(args.counting, exist_ok=True)
                with open(os.path.join(args.counting, f"tally{v}.wasm"), "wb") as f:
                    f.write(counting)
            versions.append({"version": v, "file": name, "source": text, "module": b64(module),
                             "counting": b64(counting),
                             "counters": [{"name": n, "kind": k, "line": ln}
                                          for n, k, ln in counters]})
    with open(args.out + ".tmp", "w", encoding="utf-8") as f:
        f.write(page(versions))
    os.replace(args.out + ".tmp", args.out)
    size = os.path.getsize(args.out)
    print(f"lab.py: {args.out}: {size:,} bytes", file=sys.stderr)


if __name__ == "__main__":
    main()
