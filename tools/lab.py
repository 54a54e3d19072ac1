"""The lab: one HTML file that runs every version of the series in a
browser tab, counts what each line does, steps it forward and back with its
locals by name (the page's stepper, tools/stepper.js) and lets DevTools step
the source.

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
  - the recording copy, which the stepper runs: a call of the page's
    lab.line(point, frame base) at each start of a row of the line table
    on the version's own lines, wherever control comes back into a row, at
    each of its functions' entry and in front of each % and call of root;
    with the line table's rows (their lines, statements and prologues'
    ends) and, from the DWARF, each function's frame base and each
    parameter's and local's name, type and place in the frame, and the
    globals: names and places from the build's own debug information.

and fills them, base64, into the page's file (tools/lab.html) with the
sources, its style (lab.css) and its script (lab.js, stepper.js): nothing
is fetched, and the page works from file://.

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


def line_rows(table):
    """The line table's rows (line_table) as (address, line, end of a
    sequence), for the source map and the counting copy."""
    return [(r["addr"], r["line"], r["end"]) for r in table]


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


def assembled(lines, made):
    """The module that wat2wasm makes of its text form, lines, at made (the
    text beside it, made.wat)."""
    with open(made + ".wat", "w") as f:
        f.write("\n".join(lines) + "\n")
    subprocess.run([WAT2WASM, made + ".wat", "-o", made], check=True, timeout=60)
    with open(made, "rb") as f:
        return f.read()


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
    return assembled(out, os.path.join(work, os.path.basename(path) + ".counting")), counters


def line_table(module, filename):
    """The line table's rows of the file filename, as the stepper reads it:
    [{addr, line, stmt, prologue_end, end}], the addresses from the code
    section's start, in order."""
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
                rows.append({"addr": int(addr, 16), "line": int(line), "stmt": "is_stmt" in flags,
                             "prologue_end": "prologue_end" in flags,
                             "end": "end_sequence" in flags})
    if not rows:
        raise SystemExit(f"lab.py: {module}: no line of {filename} in its line table")
    return rows


def dies(module):
    """The module's debug information entries, from llvm-dwarfdump: {offset:
    {tag, attributes {name: text}, depth, parent}} in order."""
    dump = subprocess.run([DWARFDUMP, "--debug-info", module], capture_output=True, text=True,
                          check=True, timeout=60).stdout
    found, stack, current = {}, [], None
    for line in dump.splitlines():
        head = re.match(r"^0x([0-9a-f]+):( +)(DW_TAG_\w+|NULL)", line)
        if head:
            depth = len(head.group(2))
            if head.group(3) == "NULL":
                current = None
                continue
            while stack and stack[-1][1] >= depth:
                stack.pop()
            offset = int(head.group(1), 16)
            current = {"tag": head.group(3), "at": {}, "parent": stack[-1][0] if stack else None}
            found[offset] = current
            stack.append((offset, depth))
            continue
        attr = re.match(r"^\s+(DW_AT_\w+)\s+\((.*)\)$", line)
        if attr and current is not None:
            current["at"][attr.group(1)] = attr.group(2)
    return found


def type_of(entries, text):
    """A DW_AT_type's name and size in bytes."""
    ref, name = re.match(r'0x([0-9a-f]+) "(.*)"', text).groups()
    die = entries[int(ref, 16)]
    if die["tag"] == "DW_TAG_array_type":
        kids = [d for d in entries.values() if d["parent"] == int(ref, 16)
                and d["tag"] == "DW_TAG_subrange_type"]
        count = int(kids[0]["at"]["DW_AT_count"], 16)
        element = type_of(entries, die["at"]["DW_AT_type"])
        return {"type": element["type"], "size": element["size"], "count": count,
                "signed": element["signed"]}
    if die["tag"] in ("DW_TAG_typedef", "DW_TAG_const_type"):
        inner = type_of(entries, die["at"]["DW_AT_type"])
        return dict(inner, type=name)
    return {"type": name, "size": int(die["at"]["DW_AT_byte_size"], 16),
            "signed": "signed" in die["at"].get("DW_AT_encoding", "") and "unsigned" not in
            die["at"].get("DW_AT_encoding", "")}


def variables(module, filename):
    """The version's functions and globals, from the build's DWARF: the
    functions [{name, low, high, frame (the wasm local of the frame base),
    vars [{name, type, size, signed, offset (from the frame base), param}]}]
    and the globals [{name, type, size, count, signed, addr}]."""
    entries = dies(module)

    def own(die):
        return os.path.basename(die["at"].get("DW_AT_decl_file", "").strip('"')) == filename

    funcs, globs = [], []
    for offset, die in entries.items():
        at = die["at"]
        if die["tag"] == "DW_TAG_subprogram" and "DW_AT_low_pc" in at and own(die):
            frame = re.match(r"DW_OP_WASM_location 0x0 0x([0-9a-f]+)", at["DW_AT_frame_base"])
            found = []

            def inside(o, top=offset):
                while o is not None:
                    if o == top:
                        return True
                    o = entries[o]["parent"]
                return False

            for o, d in entries.items():
                if d["tag"] in ("DW_TAG_formal_parameter", "DW_TAG_variable") and o != offset \
                        and inside(d["parent"]) and "DW_AT_location" in d["at"]:
                    fb = re.fullmatch(r"DW_OP_fbreg ([+-]\d+)", d["at"]["DW_AT_location"])
                    t = type_of(entries, d["at"]["DW_AT_type"])
                    found.append(dict(t, name=d["at"]["DW_AT_name"].strip('"'),
                                      offset=int(fb.group(1)),
                                      param=d["tag"] == "DW_TAG_formal_parameter"))
            # parameters first, then the locals, as a debugger lists them
            found.sort(key=lambda v: not v["param"])
            name = at["DW_AT_name"].strip('"')
            funcs.append({"name": name, "low": int(at["DW_AT_low_pc"], 16),
                          "high": int(at["DW_AT_high_pc"], 16), "frame": int(frame.group(1), 16),
                          "title": name + "(" + ", ".join(v["type"] for v in found
                                                          if v["param"]) + ")",
                          "vars": found})
        elif die["tag"] == "DW_TAG_variable" and die["parent"] is not None and \
                entries[die["parent"]]["tag"] == "DW_TAG_compile_unit" and own(die) and \
                "DW_AT_location" in at:
            addr = re.fullmatch(r"DW_OP_addr 0x([0-9a-f]+)", at["DW_AT_location"])
            globs.append(dict(type_of(entries, at["DW_AT_type"]),
                              name=at["DW_AT_name"].strip('"'), addr=int(addr.group(1), 16)))
    return funcs, globs


STRUCTURE = ("block", "loop", "end", "else")


def tracing_module(path, table, funcs, work):
    """The recording copy of a module: before each instruction that starts a
    row of the version's own lines, at every place control comes back to in
    the middle of a row (a loop's top, past a block's end, an else, the
    return of a call of the version's own functions), at the entry of each of
    its functions and in front of each % and call of root, a call of the
    page's lab.line(point, frame base). The points: [{kind, line, row, fn}],
    kind "start", "mid", "entry", "return", "%" or "root"."""
    with open(path, "rb") as f:
        data = f.read()
    start = code_start(data)
    objfuncs, _ = instructions(path)

    def row_at(address):
        best = None
        for k, r in enumerate(table):
            if r["addr"] > address:
                break
            best = None if r["end"] else k
        return best

    wat = subprocess.run([WASM2WAT, path], capture_output=True, text=True, check=True,
                         timeout=60).stdout.splitlines()
    # each function's instructions in the text, by index in the code section
    heads = [k for k, line in enumerate(wat) if re.match(r"^  \(func ", line)]
    imported = len(re.findall(r"^  \(import [^\n]*\(func ", "\n".join(wat), re.M))
    points = []

    def point(kind, row, fn):
        points.append({"kind": kind, "row": row, "fn": fn, "line": table[row]["line"]})
        return len(points) - 1

    names = {}  # the text's name of each own function: its index in funcs
    own_bodies = {}
    for h in heads:
        index = imported + heads.index(h)
        body = objfuncs[index]
        first = body[0][0] - start  # the offset of the first instruction
        fi = next((i for i, f in enumerate(funcs) if f["low"] <= first < f["high"]), None)
        if fi is not None:
            names[re.match(r"^  \(func (\$\S+)", wat[h]).group(1)] = fi
            own_bodies[h] = (fi, body)
    hook = "call $__lab_line"
    result = []
    k = 0
    last_import = max(i for i, line in enumerate(wat) if line.startswith("  (import "))
    while k < len(wat):
        line = wat[k]
        result.append(line)
        if k == last_import:
            result.append('  (import "lab" "line" (func $__lab_line (param i32 i32)))')
        if k not in own_bodies:
            k += 1
            continue
        fi, body = own_bodies[k]
        frame = funcs[fi]["frame"]
        k += 1
        while wat[k].strip().startswith("(local"):
            result.append(wat[k])
            k += 1
        text = []
        while not wat[k].startswith("  (") and not wat[k] == "  )":
            text.append(wat[k])
            k += 1
        # the function's closing parenthesis ends its last instruction's line
        assert text[-1].endswith(")"), text[-1]
        instrs = text[:-1] + [text[-1][:-1]]
        body = [(o, t) for o, t in body if not t.startswith("local[")]
        assert len(instrs) == len(body) - 1, (funcs[fi]["name"], len(instrs), len(body))
        offsets = [o - start for o, _ in body[:-1]]

        def call(p, indent):
            return [f"{indent}i32.const {p}", f"{indent}local.get {frame}", f"{indent}{hook}"]

        ops = [t.strip().split()[0] if t.strip() else "" for t in instrs]
        result += call(point("entry", row_at(offsets[0]), fi), "    ")
        for j, t in enumerate(instrs):
            indent = re.match(r"^\s*", t).group(0)
            op = ops[j]
            o = offsets[j]
            row = row_at(o)
            # a row starts here when it starts at this instruction, or at the
            # structure (block, loop, end, else) just before it
            begins = False
            if op not in STRUCTURE and row is not None and table[row]["line"]:
                q = j
                while True:
                    if offsets[q] == table[row]["addr"]:
                        begins = True
                        break
                    if q == 0 or ops[q - 1] not in STRUCTURE or row_at(offsets[q - 1]) != row:
                        break
                    q -= 1
            came_back = j > 0 and ops[j - 1] in ("loop", "end", "else", "call")
            if op not in STRUCTURE and row is not None and table[row]["line"]:
                if begins:
                    result += call(point("start", row, fi), indent)
                elif came_back and ops[j - 1] != "call":
                    result += call(point("mid", row, fi), indent)
            if op == "i32.rem_s" and row is not None and table[row]["line"]:
                result += call(point("%", row, fi), indent)
            if op == "call" and row is not None and table[row]["line"]:
                callee = t.split()[1]
                if callee in names and funcs[names[callee]]["name"] == "root":
                    result += call(point("root", row, fi), indent)
            result.append(t)
            if op == "call" and t.split()[1] in names and row is not None:
                # the call has returned: back in this frame, in the middle
                # of its row
                result += call(point("return", row, fi), indent)
        result[-1] += ")"
    return assembled(result, os.path.join(work, os.path.basename(path) + ".tracing")), points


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


def page(versions, profile):
    with open(os.path.join(HERE, "lab.js"), encoding="utf-8") as f:
        script = f.read()
    with open(os.path.join(HERE, "stepper.js"), encoding="utf-8") as f:
        script += f.read()
    with open(os.path.join(HERE, "lab.css"), encoding="utf-8") as f:
        style = f.read()
    data = json.dumps({"versions": versions, "pictures": pictures()},
                      separators=(",", ":")).replace("</", "<\\/")
    buttons = "".join(
        f'<label><input type="radio" name="version" value="{v["version"]}"'
        f'{" checked" if v["version"] == 1 else ""}> tally{v["version"]}</label>'
        for v in versions)
    with open(os.path.join(HERE, "lab.html"), encoding="utf-8") as f:
        template = f.read()
    # each {{name}} of the page's file filled
    fill = {"style": style, "script": script, "data": data, "buttons": buttons,
            "profile": profile}
    return re.sub(r"\{\{(\w+)\}\}", lambda m: fill[m.group(1)], template)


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
            table = line_table(path, name)
            rows = line_rows(table)
            module, _ = stepping_module(data, rows, name, text)
            counting, counters = counting_module(path, rows, work)
            funcs, globs = variables(path, name)
            tracing, points = tracing_module(path, table, funcs, work)
            if args.counting:
                os.makedirs(args.counting, exist_ok=True)
                with open(os.path.join(args.counting, f"tally{v}.wasm"), "wb") as f:
                    f.write(counting)
            versions.append({"version": v, "file": name, "source": text, "module": b64(module),
                             "counting": b64(counting),
                             "counters": [{"name": n, "kind": k, "line": ln}
                                          for n, k, ln in counters],
                             "tracing": b64(tracing), "points": points,
                             "rows": [{"line": r["line"], "stmt": r["stmt"],
                                       "prologue_end": r["prologue_end"]} for r in table],
                             "functions": funcs, "globals": globs})
    # the profile's page, where it has been made beside this build
    there = os.path.exists(os.path.join(os.path.dirname(os.path.abspath(args.out)), PROFILE))
    profile = f' What each version costs on Linux: <a id="profile" href="{PROFILE}">the profile</a>.' \
        if there else ""
    with open(args.out + ".tmp", "w", encoding="utf-8") as f:
        f.write(page(versions, profile))
    os.replace(args.out + ".tmp", args.out)
    size = os.path.getsize(args.out)
    print(f"lab.py: {args.out}: {size:,} bytes", file=sys.stderr)


if __name__ == "__main__":
    main()
