// The lab page's script: a WASI host for the series' modules, the screen
// that tally5 and tally6 write to (the console binding's imports, module
// "console", console/wasm/), and the page around them. Everything it runs
// is in the page (tools/lab.py): it fetches nothing.
"use strict";

const DATA = JSON.parse(document.getElementById("versions-data").textContent);
const VERSIONS = DATA.versions;
const PICTURES = DATA.pictures; // a character for each byte, code page 437
const COLS = 80;
const ROWS = 25;

// The WASI errno values the host answers with.
const OK = 0, BADF = 8, NOSYS = 52, SPIPE = 70;

class Exit {
  constructor(status) { this.status = status; }
}

// Runs an instance's program to its end: its exit status.
function exited(instance) {
  try {
    instance.exports._start();
  } catch (e) {
    if (!(e instanceof Exit)) throw e;
    return e.status;
  }
  return 0;
}

// The calls of WASI's preview 1 that the modules import: the arguments and
// the environment as given, standard output and error into sink(fd, bytes),
// every other descriptor unknown. Standard output and error are character
// devices, as a terminal is: the C library writes a line at a time.
function wasi(memory, args, env, sink) {
  const enc = new TextEncoder();
  const view = () => new DataView(memory().buffer);
  const bytes = () => new Uint8Array(memory().buffer);
  const strings = (list) => list.map((s) => enc.encode(s + "\0"));
  const sizes = (list) => (countAt, sizeAt) => {
    const s = strings(list);
    view().setUint32(countAt, s.length, true);
    view().setUint32(sizeAt, s.reduce((n, b) => n + b.length, 0), true);
    return OK;
  };
  const fill = (list) => (pointersAt, textAt) => {
    for (const b of strings(list)) {
      view().setUint32(pointersAt, textAt, true);
      bytes().set(b, textAt);
      pointersAt += 4;
      textAt += b.length;
    }
    return OK;
  };
  const environ = Object.entries(env).map(([k, v]) => `${k}=${v}`);
  const calls = {
    args_sizes_get: sizes(args), args_get: fill(args),
    environ_sizes_get: sizes(environ), environ_get: fill(environ),
    fd_write(fd, iovs, count, writtenAt) {
      if (fd !== 1 && fd !== 2) return BADF;
      let n = 0;
      const parts = [];
      for (let k = 0; k < count; k++) {
        const base = view().getUint32(iovs + 8 * k, true);
        const len = view().getUint32(iovs + 8 * k + 4, true);
        parts.push(bytes().slice(base, base + len));
        n += len;
      }
      const all = new Uint8Array(n);
      let at = 0;
      for (const p of parts) { all.set(p, at); at += p.length; }
      sink(fd, all);
      view().setUint32(writtenAt, n, true);
      return OK;
    },
    fd_fdstat_get(fd, at) {
      if (fd > 2) return BADF;
      bytes().fill(0, at, at + 24);
      view().setUint8(at, 2); // a character device
      // every right but seek and tell: a terminal, which the C library
      // writes to a line at a time
      view().setBigUint64(at + 8, 0xffffffffn & ~0x24n, true);
      return OK;
    },
    fd_seek: () => SPIPE,
    fd_close: () => OK,
    proc_exit(status) { throw new Exit(status); },
  };
  return new Proxy(calls, { get: (t, name) => t[name] || (() => NOSYS) });
}

// The screen of console/wasm/: 80 x 25 cells, each a byte and an
// attribute, and its cursor, which the learner places before a run.
class Screen {
  constructor(col, row) {
    this.cells = Array.from({ length: ROWS }, () => new Array(COLS).fill(32));
    this.col = col;
    this.row = row;
    this.bells = 0;
    this.stores = 0;
  }
  imports(memory) {
    const put = (at, value) => new DataView(memory().buffer).setInt32(at, value, true);
    return {
      size: (colsAt, rowsAt) => { put(colsAt, COLS); put(rowsAt, ROWS); },
      cursor: (colAt, rowAt) => { put(colAt, this.col); put(rowAt, this.row); return 1; },
      store: (c, r, ch) => { this.cells[r][c] = ch; this.stores++; },
      scroll: (left, top, right, bottom) => {
        for (let r = top; r < bottom; r++)
          for (let c = left; c <= right; c++) this.cells[r][c] = this.cells[r + 1][c];
        for (let c = left; c <= right; c++) this.cells[bottom][c] = 32;
      },
      bell: () => { this.bells++; },
      place: (c, r) => { this.col = c; this.row = r; },
    };
  }
  text() {
    return this.cells.map((row) => row.map((b) => PICTURES[b]).join(""));
  }
}

const compiled = {}; // "module" or "counting" of each version, compiled once

function compile(v, which) {
  const key = `${which}${v}`;
  if (!compiled[key]) {
    const b = Uint8Array.from(atob(VERSIONS[v][which]), (c) => c.charCodeAt(0));
    compiled[key] = WebAssembly.compile(b);
  }
  return compiled[key];
}

// Runs version v's module (which: "module", or "counting" for its counting
// copy) with 87 set to e87 (null: unset) and the cursor at (col, row).
async function start(v, which, e87, col, row) {
  const env = e87 === null ? {} : { 87: e87 };
  const out = { 1: [], 2: [] };
  const screen = new Screen(col, row);
  let instance = null;
  const memory = () => instance.exports.memory;
  const imports = {
    wasi_snapshot_preview1: wasi(memory, [`tally${v}`], env, (fd, b) => out[fd].push(b)),
    console: screen.imports(memory),
  };
  instance = await WebAssembly.instantiate(await compile(v, which), imports);
  const begun = performance.now();
  const status = exited(instance);
  const dec = (parts) => new TextDecoder().decode(
    Uint8Array.from(parts.flatMap((p) => Array.from(p))));
  return { instance, status, ms: performance.now() - begun, stdout: dec(out[1]),
           stderr: dec(out[2]), writes: out[1].length, screen };
}

// A run of version v as the page shows it, and the counts of its counting
// copy, run alike: {status, stdout, stderr, writes, ms, screen (rows of
// text), cursor [col, row], bells, counts {line: {"%": n, root: n}},
// softsqrt: the entries of the emulation}.
async function run(v, { e87 = null, col = 0, row = 0 } = {}) {
  const shown = await start(v, "module", e87, col, row);
  const counted = await start(v, "counting", e87, col, row);
  const counts = {};
  let softsqrt = 0;
  for (const c of VERSIONS[v].counters) {
    const n = counted.instance.exports[c.name].value;
    if (c.kind === "softsqrt") {
      softsqrt += n;
      continue;
    }
    counts[c.line] = counts[c.line] || { "%": 0, root: 0 };
    counts[c.line][c.kind] += n;
  }
  return { status: shown.status, stdout: shown.stdout, stderr: shown.stderr,
           writes: shown.writes, ms: shown.ms, screen: shown.screen.text(),
           cursor: [shown.screen.col, shown.screen.row], bells: shown.screen.bells,
           counts, softsqrt };
}

// The page.
const $ = (id) => document.getElementById(id);
const chosen = (name) => document.querySelector(`input[name=${name}]:checked`).value;

function showSource(v, counts) {
  const body = $("source").tBodies[0];
  body.textContent = "";
  const lines = VERSIONS[v].source.replace(/\n$/, "").split("\n");
  lines.forEach((text, k) => {
    const tr = body.insertRow();
    const c = counts && counts[k + 1];
    const cells = [String(k + 1), c && c["%"] ? c["%"].toLocaleString("en") : "",
                   c && c.root ? c.root.toLocaleString("en") : "", text];
    cells.forEach((t, i) => {
      const td = tr.insertCell();
      td.className = ["num", "rem", "root", "src"][i];
      if (i === 0) {
        // the line's number, a button: a breakpoint for the stepper
        const b = document.createElement("button");
        b.type = "button";
        b.className = "line";
        b.textContent = t;
        b.setAttribute("aria-pressed", "false");
        b.title = "a breakpoint on this line";
        td.appendChild(b);
      } else {
        td.textContent = t;
      }
    });
    if (c && (c["%"] || c.root)) tr.className = "hot";
  });
}

function showScreen(rows, cursor) {
  const grid = $("screen");
  grid.textContent = "";
  rows.forEach((text, r) => {
    const line = document.createElement("div");
    Array.from(text).forEach((ch, c) => {
      const cell = document.createElement("span");
      cell.textContent = ch;
      cell.dataset.col = c;
      cell.dataset.row = r;
      if (cursor && c === cursor[0] && r === cursor[1]) cell.className = "cursor";
      line.appendChild(cell);
    });
    grid.appendChild(line);
  });
  // the same rows as text, for a screen reader
  $("screen-rows").textContent = rows.map((r) => r.replace(/ +$/, "")).join("\n");
}

function controls() {
  const v = Number(chosen("version"));
  $("fp").disabled = v !== 2 && v !== 3;
  $("place").disabled = v < 5;
  $("list").hidden = v >= 5;
  $("screen").hidden = v < 5;
  $("screen-rows").hidden = v < 5;
  $("code-head").textContent = `Source: ${VERSIONS[v].file}`;
  if (v >= 5) showScreen(new Screen(0, 0).text(), [Number($("col").value), Number($("row").value)]);
  return v;
}

// A failure said in one line, where the output would be.
function failed(text) {
  $("list").hidden = false;
  $("screen").hidden = true;
  $("list").textContent = "";
  $("stderr").textContent = text;
  $("status").textContent = text;
  $("stepper").hidden = true;
}

async function runChosen(where) {
  const v = controls();
  const e87 = $("fp").disabled || chosen("e87") === "" ? null : chosen("e87");
  const col = Math.min(Math.max(Number($("col").value) || 0, 0), COLS - 1);
  const row = Math.min(Math.max(Number($("row").value) || 0, 0), ROWS - 1);
  let r, rec;
  try {
    r = await run(v, { e87, col, row });
    rec = await record(v, { e87, col, row });
  } catch (e) {
    failed(`tally${v}: the module failed: ${e.message || e}`);
    return null;
  }
  $("list").textContent = r.stdout;
  $("stderr").textContent = r.stderr;
  if (v >= 5) showScreen(r.screen, r.cursor);
  showSource(v, r.counts);
  const total = (kind) => Object.values(r.counts).reduce((n, c) => n + c[kind], 0);
  $("totals").textContent = `The whole run: ${total("%").toLocaleString("en")} % operations, ` +
    `${total("root").toLocaleString("en")} calls of root` +
    (v === 2 || v === 3 ? `, ${r.softsqrt.toLocaleString("en")} square roots by the emulation` : "");
  $("status").textContent = `tally${v}${e87 !== null ? " 87=" + e87 : ""}: ended with status ` +
    `${r.status}, ` +
    (v < 5 ? `${r.writes} writes` : `the cursor at column ${r.cursor[0]}, row ${r.cursor[1]}`) +
    `, in ${r.ms.toFixed(1)} ms; ${rec.steps.length.toLocaleString("en")} steps recorded in ` +
    `${rec.ms.toFixed(0)} ms`;
  showRecording(rec, where);
  return r;
}

document.querySelectorAll("input[name=version]").forEach((i) => i.addEventListener("change", () => {
  const v = controls();
  showSource(v, null);
  $("list").textContent = "";
  $("stderr").textContent = "";
  $("totals").textContent = "";
  $("status").textContent = "";
  $("stepper").hidden = true;
  view.rec = null;
}));
["col", "row"].forEach((id) => $(id).addEventListener("change", controls));
$("screen").addEventListener("click", (e) => {
  const cell = e.target.closest("span");
  if (!cell) return;
  $("col").value = cell.dataset.col;
  $("row").value = cell.dataset.row;
  controls();
});
$("controls").addEventListener("submit", (e) => {
  e.preventDefault();
  window.lab.last = runChosen();
});

// The state that an address holds, in the controls: the version, 87, the
// cursor; the step once the run is recorded.
function chooseFrom(where) {
  if (!where) return;
  document.querySelector(`input[name=version][value="${where.v}"]`).checked = true;
  const e87 = document.querySelector(`input[name=e87][value="${where.e87 || ""}"]`);
  if (e87) e87.checked = true;
  if (where.col !== undefined) $("col").value = where.col;
  if (where.row !== undefined) $("row").value = where.row;
}

// What the tests and DevTools' console can call: lab.run(v, {e87, col, row});
// lab.last, the learner's last run (a promise of what lab.run gives).
window.lab = { run, versions: VERSIONS, ready: null, last: null };
if (typeof WebAssembly !== "object") {
  failed("This browser runs no WebAssembly: the programs cannot run in this page.");
  window.lab.ready = Promise.resolve(null);
} else {
  const where = fromAddress();
  chooseFrom(where);
  showSource(controls(), null);
  window.lab.ready = runChosen(where).then((r) => {
    window.lab.firstList = performance.now();
    return r;
  });
}
window.addEventListener("hashchange", () => {
  const where = fromAddress();
  if (!where) return;
  const rec = view.rec;
  if (rec && rec.v === where.v && rec.e87 === where.e87 &&
      (where.v < 5 || (rec.col === where.col && rec.row === where.row))) {
    showRecording(rec, where);
  } else {
    chooseFrom(where);
    window.lab.last = runChosen(where);
  }
});
