// The lab's stepper: a version's whole run recorded by its recording copy
// (tools/lab.py: a call of lab.line(point, frame base) at every start of a
// row of its own lines, wherever control comes back into a row, at each
// function's entry and at each % and call of root), and the stops that a
// debugger makes in it, forward and back. The stops are gdb's, from the
// line table: `step` stops where a row that is a statement of another line
// begins, going into the version's own functions (at the row after their
// prologue) and out of them; `next` steps over a call; `finish` stops where
// the call returns; `continue` at a breakpoint's row. The locals are read at
// each event from the frame, at the frame base and offsets that the DWARF
// gives (lab.py), and kept; the output, the screen and the globals are kept
// as the changes made, with the event they came after.
"use strict";

const KIND = { start: 0, mid: 1, entry: 2, return: 3, "%": 4, root: 5 };

function grow(array, size) {
  if (array.length >= size) return array;
  const bigger = new array.constructor(Math.max(size, array.length * 2));
  bigger.set(array);
  return bigger;
}

// A recording: the run of version v's recording copy, with 87 and the
// cursor as for lab.run. Each event: its point, its frame's depth, the
// event of the caller's frame it was called from, and its frame's values.
async function record(v, { e87 = null, col = 0, row = 0 } = {}) {
  const version = VERSIONS[v];
  const points = version.points;
  const kinds = Uint8Array.from(points, (p) => KIND[p.kind]);
  const width = Math.max(1, ...version.functions.map((f) => f.vars.length));
  let ids = new Uint16Array(1 << 16);
  let depths = new Uint8Array(1 << 16);
  let callers = new Int32Array(1 << 16);
  let values = new Int32Array((1 << 16) * width);
  let n = 0;
  const open = []; // the event each open frame's call came from
  let depth = 0;
  let last = -1;
  const writes = []; // [event, fd, text]
  const screenOps = []; // [event, name, args]
  const globalChanges = []; // [event, global, word, value]
  const globs = version.globals.map((g) => ({ g, words: Math.ceil(g.size * (g.count || 1) / 4),
                                              shadow: null }));
  let instance = null;
  const memory = () => instance.exports.memory;
  const env = e87 === null ? {} : { 87: e87 };
  const screen = new Screen(col, row);
  const drawing = screen.imports(memory);
  const consoleImports = {};
  for (const [name, f] of Object.entries(drawing)) {
    consoleImports[name] = (...args) => {
      if (name !== "size" && name !== "cursor") screenOps.push([n - 1, name, args]);
      return f(...args);
    };
  }
  const reads = version.functions.map((f) => f.vars.map((x) =>
    x.size === 1 ? (m, at) => (x.signed ? m.getInt8(at) : m.getUint8(at))
      : x.size === 2 ? (m, at) => (x.signed ? m.getInt16(at, true) : m.getUint16(at, true))
        : (m, at) => m.getInt32(at, true)));
  let view = null;
  function line(p, base) {
    const kind = kinds[p];
    if (n === ids.length) {
      ids = grow(ids, n + 1);
      depths = grow(depths, n + 1);
      callers = grow(callers, n + 1);
      values = grow(values, (n + 1) * width);
    }
    if (kind === 2) { // entry: a frame of its own
      open.push(last);
      depth++;
    } else if (kind === 3) { // back from a call
      open.pop();
      depth--;
    }
    ids[n] = p;
    depths[n] = depth;
    callers[n] = open.length ? open[open.length - 1] : -1;
    if (kind !== 2 && kind < 4) {
      if (view === null || view.buffer !== memory().buffer) view = new DataView(memory().buffer);
      const fn = points[p].fn;
      const read = reads[fn];
      const vars = version.functions[fn].vars;
      for (let k = 0; k < read.length; k++) values[n * width + k] = read[k](view, base + vars[k].offset);
      last = n;
      for (let k = 0; k < globs.length; k++) {
        const x = globs[k];
        const now = new Int32Array(memory().buffer, x.g.addr, x.words);
        if (x.shadow === null) x.shadow = new Int32Array(x.words);
        const s = x.shadow;
        for (let w = 0; w < x.words; w++) {
          if (now[w] !== s[w]) {
            globalChanges.push([n, k, w, now[w]]);
            s[w] = now[w];
          }
        }
      }
    }
    n++;
  }
  const imports = {
    wasi_snapshot_preview1: wasi(memory, [`tally${v}`], env, (fd, b) =>
      writes.push([n - 1, fd, new TextDecoder().decode(b)])),
    console: consoleImports,
    lab: { line },
  };
  const begun = performance.now();
  instance = await WebAssembly.instantiate(await compile(v, "tracing"), imports);
  const status = exited(instance);
  const rec = { v, e87, col, row, status, n, ids: ids.subarray(0, n), depths: depths.subarray(0, n),
                callers: callers.subarray(0, n), values: values.subarray(0, n * width), width,
                kinds, points, version, writes, screenOps, globalChanges, globs };
  rec.first = firstStop(rec);
  rec.steps = allSteps(rec);
  rec.ms = performance.now() - begun;
  rec.bytes = rec.ids.byteLength + rec.depths.byteLength + rec.callers.byteLength +
    rec.values.byteLength + rec.steps.byteLength + 16 * (writes.length + screenOps.length +
    globalChanges.length);
  return rec;
}

const point = (rec, e) => rec.points[rec.ids[e]];

// Where `start` stops: main's first row after its prologue.
function firstStop(rec) {
  for (let e = 0; e < rec.n; e++) {
    const p = point(rec, e);
    if (rec.kinds[rec.ids[e]] === 0 && rec.depths[e] === 1 && afterPrologue(rec, p.row)) return e;
  }
  return rec.n;
}

// A function's first row after its prologue: clang marks it.
function afterPrologue(rec, row) {
  return rec.version.rows[row].prologue_end;
}

// The next stop of `step` (into: true) or `next` from event e0; rec.n
// when the program ends first.
function advance(rec, e0, into) {
  const rows = rec.version.rows;
  const { ids, depths, kinds, points } = rec;
  let range = points[ids[e0]].row;
  let line = points[ids[e0]].line;
  let depth = depths[e0];
  for (let e = e0 + 1; e < rec.n; e++) {
    const kind = kinds[ids[e]];
    if (kind >= 4) continue; // a count, no place to stop
    const d = depths[e];
    if (d > depth) {
      if (into && kind === 2 && d === depth + 1) {
        // into a function with lines: its first row after the prologue
        for (let f = e + 1; f < rec.n; f++) {
          if (depths[f] === d && kinds[ids[f]] === 0 && afterPrologue(rec, points[ids[f]].row)) return f;
          if (depths[f] < d) break;
        }
      }
      continue; // inside a call stepped over
    }
    const p = points[ids[e]];
    if (d < depth) { // out of the function, into the middle of the caller's line
      depth = d;
      range = p.row;
      line = p.line;
      continue;
    }
    if (p.row === range) continue; // still in the row stepped from
    if (kind === 0 && p.line !== line) {
      if (rows[p.row].stmt) return e;
      range = p.row; // a row that is no statement: stepped through, its line not taken
      continue;
    }
    range = p.row;
    line = p.line;
  }
  return rec.n;
}

// `finish`: where the current function returns to its caller (none in main).
function finish(rec, e0) {
  const d = rec.depths[e0];
  if (d <= 1) return e0;
  for (let e = e0 + 1; e < rec.n; e++) if (rec.depths[e] < d) return e;
  return rec.n;
}

// gdb's place of a breakpoint on a line: in each function the lowest row of
// the line that is a statement, or of the next line that has one.
function breakRows(rec, lines) {
  const rows = rec.version.rows;
  const found = new Set();
  for (const wanted of lines) {
    let best = null;
    rows.forEach((r, k) => {
      if (r.stmt && r.line >= wanted && r.line && (best === null || r.line < rows[best].line)) best = k;
    });
    if (best === null) continue;
    const at = rows[best].line;
    const seen = new Set();
    // rows of the version run in address order: the first of each function
    rows.forEach((r, k) => {
      const fn = rec.points.find((p) => p.row === k)?.fn;
      if (r.stmt && r.line === at && fn !== undefined && !seen.has(fn)) {
        seen.add(fn);
        found.add(k);
      }
    });
  }
  return found;
}

// `continue`: the next event at a breakpoint's row.
function proceed(rec, e0, lines) {
  const rows = breakRows(rec, lines);
  for (let e = e0 + 1; e < rec.n; e++) {
    if (rec.kinds[rec.ids[e]] === 0 && rows.has(point(rec, e).row)) return e;
  }
  return rec.n;
}

// Every stop of `step`, from the start to the end: the steps numbered.
function allSteps(rec) {
  const out = [];
  for (let e = rec.first; e < rec.n; e = advance(rec, e, true)) out.push(e);
  return Int32Array.from(out);
}

// The step of an event: the last step at or before it.
function stepOf(rec, e) {
  let lo = 0, hi = rec.steps.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (rec.steps[mid] <= e) lo = mid; else hi = mid - 1;
  }
  return lo;
}

// What a debugger shows at event e: the frames, innermost first, each its
// function, line and values.
function frames(rec, e) {
  const out = [];
  for (let f = e; f >= 0; f = rec.callers[f]) {
    const p = point(rec, f);
    const fn = rec.version.functions[p.fn];
    out.push({ name: fn.name, title: fn.title, line: p.line,
               vars: fn.vars.map((x, k) => ({ type: x.type, name: x.name, param: x.param,
                                              value: rec.values[f * rec.width + k] })) });
    if (rec.callers[f] === f) break;
  }
  return out;
}

// The globals at event e, each filled as far as it has been written:
// [{type, name, count, values}].
function globalsAt(rec, e) {
  return rec.globs.map((x, k) => {
    const words = new Int32Array(x.words);
    for (const [at, g, w, value] of rec.globalChanges) {
      if (at > e) break;
      if (g === k) words[w] = value;
    }
    const g = x.g;
    const all = g.size === 2 ? new Int16Array(words.buffer, 0, g.count || 1)
      : g.size === 1 ? new Int8Array(words.buffer, 0, g.count || 1) : words;
    let filled = all.length;
    while (filled > 0 && all[filled - 1] === 0) filled--;
    return { type: g.type, name: g.name, count: g.count, values: Array.from(all.subarray(0, filled)) };
  });
}

// Standard output and error as written by event e.
function outputAt(rec, e) {
  const out = { 1: "", 2: "" };
  for (const [at, fd, text] of rec.writes) {
    if (at > e) break;
    out[fd] += text;
  }
  return out;
}

// The screen as it stands at event e: the drawing replayed to there.
function screenAt(rec, e) {
  const screen = new Screen(rec.col, rec.row);
  const draw = screen.imports(() => ({ buffer: new ArrayBuffer(0) }));
  for (const [at, name, args] of rec.screenOps) {
    if (at > e) break;
    draw[name](...args);
  }
  return screen;
}

// The counts of % and of calls of root made by event e, by line.
function countsAt(rec, e) {
  const counts = {};
  const { ids, kinds, points } = rec;
  for (let k = 0; k <= e && k < rec.n; k++) {
    const kind = kinds[ids[k]];
    if (kind < 4) continue;
    const line = points[ids[k]].line;
    const c = counts[line] || (counts[line] = { "%": 0, root: 0 });
    c[kind === 4 ? "%" : "root"]++;
  }
  return counts;
}

// A stop as the tests compare it with gdb's: [line, function, [[type,
// name, value]]], the function as gdb names it.
function stopAt(rec, e) {
  const [top] = frames(rec, e);
  return [top.line, top.title, top.vars.map((x) => [x.type, x.name, x.value])];
}

// Every stop of `step` or of `next`, as stopAt gives them.
function stops(rec, into) {
  const out = [];
  for (let e = rec.first; e < rec.n; e = advance(rec, e, into)) out.push(stopAt(rec, e));
  return out;
}

window.stepper = { record, advance, finish, proceed, stepOf, frames, globalsAt, outputAt,
                   screenAt, countsAt, stopAt, stops, breakRows, flushAddress };

// ---- The stepper's part of the page -------------------------------------

const view = {
  rec: null, // the recording of the learner's last run
  at: 0, // the event shown
  breaks: new Set(), // the lines with a breakpoint
};

function fmt(x) {
  return x.toLocaleString("en");
}

// Shows the recording at event e: the line, the stack, the locals, the
// globals, the output so far (the screen for tally5 and tally6) and the
// counts so far; the step in the address.
function showStop(e) {
  const rec = view.rec;
  if (!rec) return;
  e = Math.max(rec.first, Math.min(e, rec.steps[rec.steps.length - 1]));
  view.at = e;
  const v = rec.v;
  const stack = frames(rec, e);
  const [top] = stack;
  const step = stepOf(rec, e);
  const exact = rec.steps[step] === e;
  $("step-number").value = step;
  $("step-slider").value = step;
  // the line, in the source
  const body = $("source").tBodies[0];
  for (const tr of body.querySelectorAll("tr.current")) {
    tr.classList.remove("current");
    tr.removeAttribute("aria-current");
  }
  const tr = body.rows[top.line - 1];
  if (tr) {
    tr.classList.add("current");
    tr.setAttribute("aria-current", "step");
    const box = $("source-box");
    const above = tr.offsetTop - box.scrollTop;
    if (above < 0 || above > box.clientHeight - tr.offsetHeight) {
      box.scrollTop = tr.offsetTop - box.clientHeight / 2;
    }
  }
  // the frames: innermost first, as a debugger's backtrace
  const list = $("stack");
  list.textContent = "";
  for (const f of stack) {
    const li = document.createElement("li");
    const args = f.vars.filter((x) => x.param).map((x) => `${x.name}=${x.value}`).join(", ");
    li.textContent = `${f.name}(${args}) at line ${f.line}`;
    list.appendChild(li);
  }
  const locals = $("locals");
  locals.textContent = "";
  for (const x of top.vars) {
    const row = locals.insertRow();
    [x.type, x.name, "=", String(x.value), x.param ? "parameter" : "local"].forEach((t, k) => {
      const td = row.insertCell();
      td.textContent = t;
      td.className = ["type", "name", "eq", "value", "kind"][k];
    });
  }
  const globs = globalsAt(rec, e);
  $("globals-part").hidden = globs.length === 0;
  $("globals").textContent = globs.map((g) =>
    `${g.type} ${g.name}[${g.count || 1}] = {${g.values.join(", ")}}` +
    (g.count ? ` (${g.values.length} of ${g.count} filled)` : "")).join("\n");
  // the output so far
  const out = outputAt(rec, e);
  $("list").textContent = out[1];
  $("list").scrollTop = $("list").scrollHeight;
  $("stderr").textContent = out[2];
  if (v >= 5) {
    const screen = screenAt(rec, e);
    showScreen(screen.text(), [screen.col, screen.row]);
  }
  // the counts so far
  const counts = countsAt(rec, e);
  Array.from(body.rows).forEach((row, k) => {
    const c = counts[k + 1];
    row.cells[1].textContent = c && c["%"] ? fmt(c["%"]) : "";
    row.cells[2].textContent = c && c.root ? fmt(c.root) : "";
    row.classList.toggle("hot", Boolean(c && (c["%"] || c.root)));
  });
  const sum = (kind) => Object.values(counts).reduce((k, c) => k + c[kind], 0);
  const whole = rec.totals || (rec.totals = countsAt(rec, rec.n - 1));
  const all = (kind) => Object.values(whole).reduce((k, c) => k + c[kind], 0);
  $("so-far").textContent = `At this step: ${fmt(sum("%"))} of ${fmt(all("%"))} % operations` +
    (all("root") ? `, ${fmt(sum("root"))} of ${fmt(all("root"))} calls of root` : "");
  const said = top.vars.map((x) => `${x.name} = ${x.value}`).join(", ");
  $("step-status").textContent = `${exact ? "Step" : "After step"} ${fmt(step)} of ` +
    `${fmt(rec.steps.length - 1)}: line ${top.line} in ${top.title}` + (said ? `, ${said}` : "") +
    (e === rec.steps[rec.steps.length - 1] ? ", the run's last stop" : "");
  const state = new URLSearchParams({ v: String(v) });
  if (rec.e87 !== null) state.set("87", rec.e87);
  if (v >= 5) {
    state.set("col", String(rec.col));
    state.set("row", String(rec.row));
  }
  state.set(exact ? "step" : "event", String(exact ? step : e));
  address("#" + state.toString());
}

// The address follows the stop a quarter of a second after the last move:
// a browser takes only so many changes of the address in a while, and a
// held key makes thirty moves a second.
let addressDue = null;
let addressTimer = null;
function address(hash) {
  addressDue = hash;
  if (addressTimer === null) addressTimer = setTimeout(flushAddress, 250);
}
function flushAddress() {
  clearTimeout(addressTimer);
  addressTimer = null;
  if (addressDue !== null && addressDue !== location.hash) history.replaceState(null, "", addressDue);
  addressDue = null;
}

// The learner's moves, each from the stop shown.
const moves = {
  step: () => advance(view.rec, view.at, true),
  next: () => advance(view.rec, view.at, false),
  out: () => finish(view.rec, view.at),
  continue: () => proceed(view.rec, view.at, view.breaks),
  back: () => {
    const k = stepOf(view.rec, view.at);
    return view.rec.steps[view.rec.steps[k] === view.at ? Math.max(0, k - 1) : k];
  },
  first: () => view.rec.steps[0],
  last: () => view.rec.steps[view.rec.steps.length - 1],
};

function move(name) {
  if (!view.rec) return;
  const rec = view.rec;
  const to = moves[name]();
  if (to >= rec.n) {
    showStop(moves.last());
    $("step-status").textContent += name === "continue" ? " (no breakpoint ahead: the run ends)" :
      " (the program ends here)";
    return;
  }
  showStop(to);
}

function toStep(k) {
  const rec = view.rec;
  if (!rec || !Number.isFinite(k)) return;
  showStop(rec.steps[Math.max(0, Math.min(rec.steps.length - 1, Math.trunc(k)))]);
}

// A new recording, shown at the step asked for (the last, unless the
// address names one).
function showRecording(rec, where) {
  view.rec = rec;
  $("stepper").hidden = false;
  $("step-count").textContent = fmt(rec.steps.length - 1);
  $("step-number").max = rec.steps.length - 1;
  $("step-slider").max = rec.steps.length - 1;
  for (const tr of $("source").tBodies[0].rows) {
    tr.classList.toggle("break", view.breaks.has(tr.rowIndex));
  }
  if (where && where.event !== undefined) showStop(where.event);
  else if (where && where.step !== undefined) toStep(where.step);
  else showStop(moves.last());
}

// The address's state: {v, e87, col, row, step or event}.
function fromAddress() {
  const q = new URLSearchParams(location.hash.slice(1));
  if (!q.has("v")) return null;
  const v = Number(q.get("v"));
  if (!(v in VERSIONS)) return null;
  const num = (name) => (q.has(name) ? Number(q.get(name)) : undefined);
  return { v, e87: q.has("87") ? q.get("87") : null, col: num("col"), row: num("row"),
           step: num("step"), event: num("event") };
}

const KEYS = {
  s: "step", F11: "step", n: "next", F10: "next", f: "out", "Shift+F11": "out", c: "continue",
  F8: "continue", b: "back", "Shift+F10": "back", Home: "first", End: "last",
};

document.addEventListener("keydown", (e) => {
  if (e.ctrlKey || e.altKey || e.metaKey) return;
  const t = e.target;
  if (t instanceof HTMLInputElement && (t.type === "number" || t.type === "text")) return;
  if (t instanceof HTMLInputElement && t.type === "range" && (e.key === "Home" || e.key === "End")) {
    return; // the slider's own
  }
  const name = KEYS[(e.shiftKey && e.key.startsWith("F") ? "Shift+" : "") + e.key];
  if (!name || !view.rec) return;
  e.preventDefault();
  move(name);
});
for (const [id, name] of [["step-into", "step"], ["step-over", "next"], ["step-out", "out"],
                          ["step-continue", "continue"], ["step-back", "back"]]) {
  $(id).addEventListener("click", () => move(name));
}
$("step-slider").addEventListener("input", (e) => toStep(Number(e.target.value)));
$("step-number").addEventListener("change", (e) => toStep(Number(e.target.value)));
// a breakpoint: the line number's button
$("source").addEventListener("click", (e) => {
  const button = e.target.closest("button.line");
  if (!button) return;
  const line = Number(button.textContent);
  if (view.breaks.has(line)) view.breaks.delete(line); else view.breaks.add(line);
  button.setAttribute("aria-pressed", String(view.breaks.has(line)));
  button.closest("tr").classList.toggle("break", view.breaks.has(line));
});
