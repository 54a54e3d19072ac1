"""DOSBox sessions for the tests of the DOS build (test_dos.py): Debian's
DOSBox, headless, with drive C a temporary folder that holds the programs
and the runner, tests/dos/run.asm (RUN.COM), which logs the writes, keeps
the exit status and reads back the text screen. DOSBox itself passes no
exit status to the host.

Debian's DOSBox is always a 386 or later with a coprocessor. The machines
it cannot be (an 8086, a 286, a 386 without a coprocessor) are DOSBox-X's,
built for WebAssembly in the npm package "emulators" and run by node
(tests/dosbox_x.js): session_x. The package, at the version pinned here,
is installed on first use under the build folder (npm install --prefix)."""

import fcntl
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from needs import cannot_run
from tally import BIN, HERE

DOSBOX = "dosbox"
NASM = "nasm"

COLS, ROWS = 80, 25

# Headless and silent; as fast as the host allows.
CONFIG = """[sdl]
output=surface
[dosbox]
machine=svga_s3
[cpu]
core=normal
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount c "{folder}"
c:
{commands}
exit
"""


# DOSBox-X: the npm package, pinned, and where it is kept.
EMULATORS = "emulators@8.4.2"
EMULATORS_HOME = os.path.join(BIN, "dosbox-x")
NODE = "node"
NPM = "npm"

CONFIG_X = """[dosbox]
machine=svga_s3
[cpu]
cputype={cputype}
core=normal
cycles=max
fpu={fpu}
[autoexec]
mount c .
c:
{commands}
echo done > DONE.TXT
exit
"""


def assemble(folder):
    """RUN.COM, the runner, assembled into folder."""
    subprocess.run([NASM, "-f", "bin", "-o", os.path.join(folder, "RUN.COM"),
                    os.path.join(HERE, "dos", "run.asm")], check=True, timeout=30)


def session(programs, commands, files=None, timeout=60):
    """Runs commands (DOS command lines) in one DOSBox session on drive C,
    a temporary folder holding the runner, the programs (paths, copied
    under their names in upper case) and files (name: bytes). Returns the
    folder's files afterwards (upper-case name: bytes) and the seconds the
    session took."""
    with tempfile.TemporaryDirectory(prefix="tally-dos-") as top:
        folder = os.path.join(top, "c")
        home = os.path.join(top, "home")  # DOSBox writes its own settings there
        os.mkdir(folder)
        os.mkdir(home)
        fill(folder, programs, files)
        conf = os.path.join(top, "tally.conf")
        with open(conf, "w") as f:
            f.write(CONFIG.format(folder=folder, commands="\n".join(commands)))
        env = dict(os.environ, HOME=home, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        began = time.monotonic()
        subprocess.run([DOSBOX, "-conf", conf, "-exit"], env=env, cwd=top, timeout=timeout,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        seconds = time.monotonic() - began
        found = {}
        for name in os.listdir(folder):
            with open(os.path.join(folder, name), "rb") as f:
                found[name.upper()] = f.read()
        return found, seconds


def emulators():
    """The node_modules folder that holds the pinned package, installed
    there first if it is not yet; one process at a time installs it."""
    modules = os.path.join(EMULATORS_HOME, "node_modules")
    os.makedirs(EMULATORS_HOME, exist_ok=True)
    with open(os.path.join(EMULATORS_HOME, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        installed = os.path.join(modules, "emulators", "package.json")
        version = EMULATORS.split("@")[1]
        if not os.path.exists(installed) or f'"version": "{version}"' not in open(installed).read():
            # npm's cache and logs beside the package, none in HOME
            result = subprocess.run([NPM, "install", "--prefix", EMULATORS_HOME, "--no-audit",
                                     "--no-fund", "--no-save", "--update-notifier=false",
                                     "--cache", os.path.join(EMULATORS_HOME, "npm-cache"),
                                     "--logs-dir", os.path.join(EMULATORS_HOME, "npm-logs"),
                                     EMULATORS], timeout=600, capture_output=True, text=True,
                                    stdin=subprocess.DEVNULL)
            if result.returncode != 0:
                # without the registry: skipped by name, as a missing tool is
                errors = [line for line in result.stderr.splitlines()
                          if "error" in line and "complete log" not in line]
                why = f"{EMULATORS} not installed (npm install failed: " \
                      f"{(errors or ['no reason'])[0].strip()})"
                cannot_run(why)
    return modules


def fill(folder, programs, files):
    """The DOS drive's folder: the tests' runner, the programs under their
    DOS names, and files (name: bytes)."""
    assemble(folder)
    for path in programs:
        shutil.copy(path, os.path.join(folder, os.path.basename(path).upper()))
    for name, data in (files or {}).items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def session_x(name, programs, commands, cputype, fpu=True, files=None, timeout=60, attempts=3):
    """As session, under DOSBox-X as the processor cputype (8086, 286,
    386...), with a coprocessor or not. A session that does not end (the
    emulator has crashed) is started again, up to attempts in all, each one
    named on standard error with name; the last one's failure is raised."""
    modules = emulators()
    for attempt in range(1, attempts + 1):
        with tempfile.TemporaryDirectory(prefix="tally-dosbox-x-") as folder:
            fill(folder, programs, files)
            with open(os.path.join(folder, "dosbox.conf"), "w") as f:
                f.write(CONFIG_X.format(cputype=cputype, fpu="true" if fpu else "false",
                                        commands="\n".join(commands)))
            began = time.monotonic()
            result = subprocess.run([NODE, os.path.join(HERE, "dosbox_x.js"), modules, folder,
                                     str(timeout)], capture_output=True, text=True,
                                    timeout=timeout + 60, stdin=subprocess.DEVNULL)
            seconds = time.monotonic() - began
            out = os.path.join(folder, "out")
            if result.returncode == 0:
                found = {}
                for file in os.listdir(out):
                    with open(os.path.join(out, file), "rb") as f:
                        found[file.upper()] = f.read()
                return found, seconds
            # node's report of a crash starts with the line of the emulator's
            # code that threw, a long one: its error's own line is the cause
            errors = re.findall(r"(?:dosbox_x\.js|\w*Error): [^\n]{0,150}", result.stderr)
            why = errors[-1] if errors else f"status {result.returncode}"
            print(f"{name}: DOSBox-X session (cputype={cputype}, fpu={fpu}) failed, attempt "
                  f"{attempt} of {attempts}: {why}", file=sys.stderr)
    raise AssertionError(f"{name}: DOSBox-X session (cputype={cputype}) failed {attempts} times")


class Result:
    """What RUN.COM found: the status and how the program ended, the cursor,
    the screen's rows of characters and of attributes, and the writes as
    (handle, count)."""

    def __init__(self, data):
        self.status, self.ending, col, row = data[:4]
        self.cursor = (col, row)
        screen = data[4 : 4 + 2 * COLS * ROWS]
        self.chars = [screen[0::2][r * COLS : (r + 1) * COLS].decode("latin-1")
                      for r in range(ROWS)]
        self.attrs = [list(screen[1::2][r * COLS : (r + 1) * COLS]) for r in range(ROWS)]
        at = 4 + 2 * COLS * ROWS
        (count,) = struct.unpack_from("<H", data, at)
        self.writes = [struct.unpack_from("<HH", data, at + 2 + 4 * k) for k in range(count)]


def screen_file(chars, attrs, col, row):
    """SCREEN.IN for RUN.COM: the cursor, then the cells."""
    cells = bytearray(2 * COLS * ROWS)
    cells[0::2] = "".join(chars).encode("latin-1")
    cells[1::2] = bytes(a for r in attrs for a in r)
    return bytes([col, row]) + bytes(cells)


def floppy(free):
    """A 160 KB FAT12 floppy image, for DOSBox's imgmount, whose data area is
    taken by one file (FILL.BIN) but for free clusters of 512 bytes: a disk
    that fills up as a program writes."""
    sectors, clusters = 320, 313
    boot = bytearray(512)
    boot[0:11] = b"\xeb\x3c\x90TALLY   "
    # bytes a sector, sectors a cluster, reserved, FATs, root entries,
    # sectors, media, sectors a FAT, sectors a track, heads, hidden
    boot[11:32] = struct.pack("<HBHBHHBHHHI", 512, 1, 1, 2, 64, sectors, 0xFE, 1, 8, 1, 0)
    boot[510:512] = b"\x55\xaa"
    used = clusters - free
    entries = [0xFFE, 0xFFF] + list(range(3, 2 + used)) + [0xFFF] + [0] * (free + 1)
    fat = bytearray(512)
    for k in range(0, len(entries) - 1, 2):
        a, b = entries[k], entries[k + 1]
        fat[k // 2 * 3 : k // 2 * 3 + 3] = bytes([a & 0xFF, (a >> 8) | (b & 0xF) << 4, b >> 4])
    root = bytearray(64 * 32)
    root[0:32] = b"FILL    BIN\x20" + bytes(14) + struct.pack("<HI", 2, used * 512)
    image = bytes(boot) + bytes(fat) * 2 + bytes(root)
    return image + bytes(sectors * 512 - len(image))
