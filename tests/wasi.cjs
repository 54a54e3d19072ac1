// Runs a module of the wasm build under node's own WASI, with this process's
// standard input, output and error: node wasi.js MODULE NAME [ENV_JSON
// [COUNTS]]. NAME is the program's first argument (its name), ENV_JSON its
// whole environment as a JSON object (node cannot read a variable named 87
// from its own environment, so it is given here), COUNTS a file to write
// the module's exported globals to, as JSON (the counting copy's counters).
// Exits with the module's status. tally5 and tally6 find no screen here.
"use strict";
const fs = require("fs");
const { WASI } = require("wasi");

const [file, name, env = "{}", counts] = process.argv.slice(2);
const wasi = new WASI({ version: "preview1", args: [name], env: JSON.parse(env),
                        returnOnExit: true });
const compiled = new WebAssembly.Module(fs.readFileSync(file));
// The console's imports, for tally5 and tally6: node has no screen, and
// says so when asked where its cursor is.
const none = () => {};
const console = { size: none, cursor: () => 0, store: none, scroll: none, bell: none,
                  place: none };
const instance = new WebAssembly.Instance(compiled, { ...wasi.getImportObject(), console });
const status = wasi.start(instance);
if (counts) {
  const found = {};
  for (const [key, value] of Object.entries(instance.exports))
    if (value instanceof WebAssembly.Global) found[key] = value.value;
  fs.writeFileSync(counts, JSON.stringify(found));
}
process.exitCode = status;
