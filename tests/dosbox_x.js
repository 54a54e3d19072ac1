// One DOSBox-X session for the DOS tests (tests/dosbox.py), in WebAssembly
// under node, through the npm package "emulators":
//
//     node dosbox_x.js MODULES FOLDER SECONDS
//
// MODULES is the node_modules folder that holds the package. FOLDER holds
// dosbox.conf (whose [autoexec] ends by writing DONE.TXT) and the files of
// drive C; they are put into the emulator's own file system, the session
// runs until DONE.TXT is there, and then every file of drive C is written
// back into FOLDER/out. Status 0 when done, 3 when SECONDS passed first, 2
// when the emulator failed (its error on one line of standard error).

const fs = require("fs");
const path = require("path");

const [modules, folder, seconds] = process.argv.slice(2);
require(path.join(modules, "emulators"));
const emulators = globalThis.emulators;
emulators.pathPrefix = path.join(modules, "emulators", "dist") + "/";

// A file's bytes in an array of their own: node keeps a small file in a
// shared pool, at an offset that the emulator would not see.
function bytes(name) {
    return new Uint8Array(fs.readFileSync(path.join(folder, name)));
}

async function session() {
    const init = [{ dosboxConf: fs.readFileSync(path.join(folder, "dosbox.conf"), "utf8"),
                    jsdosConf: { version: "8" } }];
    for (const name of fs.readdirSync(folder))
        if (name !== "dosbox.conf" && name !== "out")
            init.push({ path: name, contents: bytes(name) });
    const ci = await emulators.dosboxXNode(init);
    const began = Date.now();
    for (;;) {
        const tree = await ci.fsTree();
        if (tree.nodes.some((node) => node.name === "DONE.TXT"))
            break;
        if (Date.now() - began > seconds * 1000) {
            console.error("dosbox_x.js: the session did not end in " + seconds + " s");
            process.exit(3);
        }
        await new Promise((done) => setTimeout(done, 100));
    }
    const out = path.join(folder, "out");
    fs.mkdirSync(out, { recursive: true });
    const tree = await ci.fsTree();
    for (const node of tree.nodes)
        if (node.nodes === null)
            fs.writeFileSync(path.join(out, node.name), await ci.fsReadFile(node.name));
    process.exit(0);
}

// An error thrown where no promise of the session's takes it (the emulator
// crashed in its own loop) ends the session in one line too: node's own
// report begins with a line of the emulator's code, long enough to fill
// the pipe before its cause is written.
function crashed(e) {
    console.error("dosbox_x.js: " + e);
    process.exit(2);
}
process.on("uncaughtException", crashed);
session().catch(crashed);
