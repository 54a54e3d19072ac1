"""The DOS build (the dos preset) under Debian's DOSBox: the shared
behaviours (tests/behaviours.py: the lists under each value of 87, a write
error, a full disk) by this platform's runner, each table in one session;
and its own: how the lists are written (512-byte blocks into a file, a
write a line on the console), the first block that fits a full disk, the
choice that 87 makes (tally2m), the screens of tally5 and tally6 against
the window's rules (tests/rules.py), the graphics modes, each program in
too little memory and in just enough, the machines that DOSBox cannot be
(DOSBox-X), the lesson and the debugger. A session each class, through
dosbox.py."""

import os
import random
import re
import shlex
import shutil
import struct
import subprocess
import sys
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

import pytest

import behaviours
import rules
from behaviours import Ran
from dosbox import COLS, ROWS, Result, floppy, screen_file, session, session_x
from papers import doc_blocks
from shortpath import socket_dir
from tally import BIN, SOURCE
from tally.series import E87, PRIMES, STDOUT_VERSIONS, emulation_chosen, expected_output

pytestmark = pytest.mark.dos


def com(version):
    return os.path.join(BIN, f"tally{version}.com")


def dos_text(data):
    """What DOS's text mode makes of a program's "\\n"."""
    return data.replace(b"\n", b"\r\n")


def timed(case, seconds):
    print(f"{case.id()}: DOSBox session {seconds:.2f} s", file=sys.stderr)


# ---------------------------------------------------------------- the shared behaviours

def said(result, version):
    """What a program wrote to standard error, which DOS shows on the
    screen: the screen's line that the one write to handle 2 made, with its
    CR LF; or, where the writes are not that, what they were."""
    errors = [w for w in result.writes if w[0] == 2]
    if not errors:
        return b""
    lines = [r.rstrip() for r in result.chars if r.startswith(f"tally{version}: ")]
    if len(errors) == 1 and len(lines) == 1 and errors[0][1] == len(lines[0]) + 2:
        return lines[0].encode("latin-1") + b"\r\n"
    return repr((errors, lines)).encode()


class Runner:
    """The shared behaviours under DOSBox, each table in one session."""

    name = "dosbox"
    line_end = b"\r\n"
    words = {"ENOSPC": "disk full", "EBADF": "invalid handle"}

    def lists(self, cases):
        commands = []
        for k, case in enumerate(cases):
            commands += [f"set 87={'' if case.e87 is None else case.e87}",
                         f"RUN TALLY{case.version}.COM > L{k}.TXT", f"copy RESULT.BIN L{k}.BIN"]
        files, _ = session([com(v) for v in STDOUT_VERSIONS], commands)
        found = []
        for k, case in enumerate(cases):
            result = Result(files[f"L{k}.BIN"])
            found.append(Ran(result.status, files.get(f"L{k}.TXT"), said(result, case.version)))
        return found

    def exits(self, cases):
        # closed: RUN /C closes standard output; a full disk: a floppy with
        # one free cluster, on which the first block fits and the rest
        # does not
        commands = ["imgmount a FLOPPY.IMG -t floppy"]
        for k, case in enumerate(cases):
            v = case.version
            commands += {"file": [f"RUN TALLY{v}.COM > NUL"],
                         "closed": ["cls", f"RUN /C TALLY{v}.COM"],
                         "full disk": ["cls", "del A:\\OUT.TXT", f"RUN TALLY{v}.COM > A:\\OUT.TXT"],
                         }[case.how] + [f"copy RESULT.BIN E{k}.BIN"]
        files, _ = session([com(v) for v in STDOUT_VERSIONS], commands, {"FLOPPY.IMG": floppy(1)})
        found = []
        for k, case in enumerate(cases):
            result = Result(files[f"E{k}.BIN"])
            ran = Ran(result.status if result.ending == 0 else -1, b"", said(result, case.version))
            ran.writes = result.writes
            found.append(ran)
        return found


@pytest.mark.needs("dosbox", "nasm")
class Behaviours(behaviours.Behaviours):
    runner = Runner()

    @pytest.mark.parametrize("version", STDOUT_VERSIONS)
    def test_a_full_disk_takes_the_first_block_alone(self, version):
        [case] = [c for c in behaviours.cases("dosbox", "exits")
                  if c.version == version and c.how == "full disk"]
        size = len(expected_output(version, b"\r\n"))
        assert self.ran("exits", case).writes[:2] == [(1, 512), (1, min(512, size - 512))]


class RunnerX:
    """The shared behaviours under DOSBox-X, on the machine that DOSBox
    cannot be: a 386 without a coprocessor, where the emulation is taken
    whatever 87 says. The lists are read from the writes that RUN /T keeps,
    not through the shell's redirection into a file: DOSBox-X's build
    crashes now and then as a program ends with its output redirected."""

    name = "dosbox-x"
    line_end = b"\r\n"

    def lists(self, cases):
        commands = []
        for k, case in enumerate(cases):
            commands += [f"set 87={'' if case.e87 is None else case.e87}",
                         f"RUN /T TALLY{case.version}.COM", f"copy TEXT.BIN L{k}.TXT",
                         f"copy RESULT.BIN L{k}.BIN"]
        files, seconds = session_x("test_dos.BehavioursX", [com(v) for v in STDOUT_VERSIONS],
                                   commands, "386", fpu=False)
        print(f"test_dos.BehavioursX: DOSBox-X session, cputype=386: {seconds:.2f} s",
              file=sys.stderr)
        found = []
        for k, case in enumerate(cases):
            result = Result(files[f"L{k}.BIN"])
            found.append(Ran(result.status, files.get(f"L{k}.TXT"), said(result, case.version)))
        return found


@pytest.mark.needs("node", "npm", "nasm")
class BehavioursX(behaviours.Behaviours):
    runner = RunnerX()


@pytest.mark.needs("dosbox", "nasm")
class Output(unittest.TestCase):
    """Into a file: the exact list with CR LF, in 512-byte blocks and the
    rest at exit, status 0. On the console: a write per line. Either way
    whatever ESP's top half holds at the start."""

    @classmethod
    def setUpClass(cls):
        commands = []
        for v in STDOUT_VERSIONS:
            commands += [f"RUN TALLY{v}.COM > OUT{v}.TXT", f"copy RESULT.BIN FILE{v}.BIN"]
        commands += ["RUN TALLY1.COM", "copy RESULT.BIN CONSOLE.BIN"]
        cls.files, cls.seconds = session([com(v) for v in STDOUT_VERSIONS], commands)

    def test_exact_lists_into_a_file_in_blocks(self):
        timed(self, self.seconds)
        for v in STDOUT_VERSIONS:
            with self.subTest(version=v):
                want = dos_text(expected_output(v))
                self.assertEqual(self.files.get(f"OUT{v}.TXT"), want)
                result = Result(self.files[f"FILE{v}.BIN"])
                self.assertEqual((result.status, result.ending), (0, 0))
                blocks = [512] * (len(want) // 512) + ([len(want) % 512] if len(want) % 512 else [])
                self.assertEqual(result.writes, [(1, n) for n in blocks])

    def test_whatever_esps_top_half(self):
        # started with ESP's top half set (RUN /E), which the 32-bit code
        # would take for the stack's place: the same list, status 0
        files, seconds = session([com(1), com(6)], ["RUN /E TALLY1.COM > OUT1.TXT",
                                                     "copy RESULT.BIN E1.BIN",
                                                     "RUN /E TALLY6.COM", "copy RESULT.BIN E6.BIN"])
        timed(self, seconds)
        self.assertEqual(files.get("OUT1.TXT"), dos_text(expected_output(1)))
        for v in (1, 6):
            with self.subTest(version=v):
                self.assertEqual(Result(files[f"E{v}.BIN"]).status, 0)

    def test_a_write_per_line_on_the_console(self):
        result = Result(self.files["CONSOLE.BIN"])
        self.assertEqual((result.status, result.ending), (0, 0))
        self.assertEqual(result.writes, [(1, len(f"{p}\r\n")) for p in PRIMES])
        # the list scrolled up the screen: its end, then the cursor's empty line
        self.assertEqual([r.rstrip() for r in result.chars[-3:]], ["991", "997", ""])
        self.assertEqual(result.cursor, (0, ROWS - 1))


@pytest.mark.needs("dosbox", "nasm")
class SquareRoot(unittest.TestCase):
    """87 in the DOS environment picks the coprocessor or the emulation;
    either way tally2 and tally3 write the same list. DOSBox always has a
    coprocessor: a machine without one is not tried here. (DOS's set with
    an empty value removes the variable.)"""

    # The table's values but the empty one, which DOS's set cannot give.
    VALUES = [value for value, _ in E87 if value != ""]

    def test_87_picks_the_square_root(self):
        # tally2m's emulation answers 1 for every root: under it the
        # program takes every number for a prime.
        commands = []
        for k, value in enumerate(self.VALUES):
            commands.append(f"set 87={value}" if value is not None else "set 87=")
            commands.append(f"TALLY2M.COM > M{k}.TXT")
        files, seconds = session([os.path.join(BIN, "tally2m.com")], commands)
        timed(self, seconds)
        every = "".join(f"{n}\r\n" for n in range(2, 1001)).encode()
        for k, value in enumerate(self.VALUES):
            with self.subTest(value=value):
                want = every if emulation_chosen(value) else dos_text(expected_output(2))
                self.assertEqual(files.get(f"M{k}.TXT"), want)

    def test_only_87_itself_is_read(self):
        # 87 unset, and a variable named by its start or beginning with it
        # set to N: the coprocessor, whose root tally2m keeps
        commands = ["set 87="]
        for k, name in enumerate(("8", "870")):
            commands += [f"set {name}=N", f"TALLY2M.COM > O{k}.TXT", f"set {name}="]
        files, seconds = session([os.path.join(BIN, "tally2m.com")], commands)
        timed(self, seconds)
        for k, name in enumerate(("8", "870")):
            with self.subTest(name=name):
                self.assertEqual(files.get(f"O{k}.TXT"), dos_text(expected_output(2)))


@pytest.mark.needs("dosbox", "nasm")
class Screens(unittest.TestCase):
    """tally5 and tally6 on a full text screen, from several placements and
    attributes, cell by cell and attribute by attribute against the
    window's rules; the text's attribute is the one under the cursor with
    the blink bit cleared. Nothing goes through standard output. Each is
    run as built (into the screen's memory) and as tally5b and tally6b,
    built to write through the video BIOS (directvideo = 0); and on the
    shown page 1."""

    # the cursor, the attribute under it, the rest of the screen's
    PLACES = (((0, 0), 0x07, (0x07,)), ((5, 20), 0x9F, (0x1E, 0x07, 0x4A)),
              ((79, 24), 0x1E, (0x70, 0x0F)), ((40, 3), 0xCE, (0x07,)))

    def test_screens_follow_the_window_rules(self):
        rng = random.Random(22)
        cases, commands, files = [], [], {}
        for k, ((col, row), under, others) in enumerate(self.PLACES):
            chars = ["".join(rng.choice("abcxyz.-") for _ in range(COLS)) for _ in range(ROWS)]
            attrs = [[rng.choice(others) for _ in range(COLS)] for _ in range(ROWS)]
            attrs[row][col] = under
            files[f"S{k}.IN"] = screen_file(chars, attrs, col, row)
            for v in (5, 6):
                cases.append((k, v, chars, attrs, col, row, under & 0x7F))
                for way in ("", "b"):
                    commands += [f"copy S{k}.IN SCREEN.IN", f"RUN TALLY{v}{way}.COM",
                                 f"copy RESULT.BIN S{k}-{v}{way}.BIN"]
        programs = [com(5), com(6), com("5b"), com("6b")]
        found, seconds = session(programs, commands, files)
        timed(self, seconds)
        want = rules.after([(chars, attrs, col, row, attr, v)
                            for _, v, chars, attrs, col, row, attr in cases])
        for (k, v, *_), (chars, attrs, cursor) in zip(cases, want):
            for way in ("", "b"):
                with self.subTest(version=f"{v}{way}", place=self.PLACES[k][0]):
                    self.check(found[f"S{k}-{v}{way}.BIN".upper()], chars, attrs, cursor)

    def test_on_the_shown_page_1(self):
        # The screen and the cursor on page 1 (RUN /P), which is shown: the
        # text goes there, as built and through the BIOS, and page 0 is
        # left alone.
        rng = random.Random(23)
        (col, row), under, others = self.PLACES[1]
        chars = ["".join(rng.choice("abcxyz.-") for _ in range(COLS)) for _ in range(ROWS)]
        attrs = [[rng.choice(others) for _ in range(COLS)] for _ in range(ROWS)]
        attrs[row][col] = under
        commands = []
        for v in ("5", "6", "5b", "6b"):
            commands += [f"RUN /P TALLY{v}.COM", f"copy RESULT.BIN P{v}.BIN"]
        found, seconds = session([com(5), com(6), com("5b"), com("6b")], commands,
                                 {"SCREEN.IN": screen_file(chars, attrs, col, row)})
        timed(self, seconds)
        want = dict(zip((5, 6), rules.after([(chars, attrs, col, row, under & 0x7F, v)
                                             for v in (5, 6)])))
        for v in ("5", "6", "5b", "6b"):
            with self.subTest(version=v):
                self.check(found[f"P{v.upper()}.BIN"], *want[int(v[0])])

    def check(self, data, chars, attrs, cursor):
        """RESULT.BIN's run against the rules' screen and cursor."""
        result = Result(data)
        self.assertEqual((result.status, result.ending), (0, 0))
        self.assertEqual(result.writes, [])
        self.assertEqual(result.chars, chars)
        self.assertEqual(result.attrs, attrs)
        self.assertEqual(result.cursor, cursor)


@pytest.mark.needs("dosbox", "nasm")
class Graphics(unittest.TestCase):
    """tally5 and tally6 in the graphics modes 4 (CGA, 320 x 200 in 4
    colours) and 13h (VGA, 320 x 200 in 256), 40 x 25 cells, from the top
    left of the cleared screen (RUN /M): each cell goes through the video
    BIOS at the cursor and each scroll is the BIOS's own, both as built and
    as tally5b and tally6b. The characters, read back through the BIOS,
    follow the window's rules; the pixels that are set are all in the
    colour that light grey (7) draws in the mode, as the BIOS reads no
    attribute under the cursor there. And the monochrome text mode 7,
    read back through the BIOS as well."""

    MODES = {0x04: 3, 0x13: 7}  # the mode: the colour of the text's pixels

    def test_graphics_modes_through_the_bios(self):
        commands, names = graphics_commands(self.MODES, ("5", "6", "5b", "6b"))
        programs = [com(5), com(6), com("5b"), com("6b")]
        found, seconds = session(programs, commands)
        timed(self, seconds)
        check_graphics(self, found, names)

    def test_the_monochrome_screen(self):
        # Mode 7 (RUN /M07, the screen cleared in light grey, 07) keeps its
        # text at B000h, not B800h: as built and through the BIOS, the
        # screen read back through the BIOS follows the window's rules.
        # And mode 3 set with the screen kept (83h, bit 7 of the mode): the
        # text screen, whose scrolls free lines in the bottom-left cell's
        # attribute; tally5's 168 lines leave nothing of what was there.
        versions = ("5", "6", "5b", "6b")
        commands = []
        for v in versions:
            commands += [f"RUN /M07 TALLY{v}.COM", f"copy RESULT.BIN M{v}.BIN"]
        commands += ["cls", "RUN /M83 TALLY5.COM", "copy RESULT.BIN K5.BIN"]
        found, seconds = session([com(v) for v in versions], commands)
        timed(self, seconds)
        blank = [" " * COLS] * ROWS
        want = {v: rules.after([(blank, None, 0, 0, 0x07, v)])[0] for v in (5, 6)}
        for v in versions:
            with self.subTest(version=v):
                result = Result(found[f"M{v.upper()}.BIN"])
                chars, _, cursor = want[int(v[0])]
                self.assertEqual((result.status, result.ending), (0, 0))
                self.assertEqual(result.writes, [])
                self.assertEqual([r.replace("\0", " ") for r in result.chars], chars)
                self.assertEqual(result.attrs, [[0x07] * COLS] * ROWS)
                self.assertEqual(result.cursor, cursor)
        result = Result(found["K5.BIN"])
        chars, _, cursor = want[5]
        self.assertEqual((result.status, result.ending), (0, 0))
        self.assertEqual([r.replace("\0", " ") for r in result.chars], chars)
        self.assertEqual(result.attrs, [[0x07] * COLS] * ROWS)
        self.assertEqual(result.cursor, cursor)


def graphics_commands(modes, versions):
    """The commands that run each version in each graphics mode (RUN /M)
    and keep what RUN found, and the (mode, version, name) of each run."""
    commands, names = [], []
    for mode in modes:
        for v in versions:
            name = f"{mode:02X}-{v.upper()}"
            names.append((mode, v, name))
            commands += [f"RUN /M{mode:02X} TALLY{v}.COM", f"copy RESULT.BIN G{name}.BIN",
                         f"copy PIXELS.BIN P{name}.BIN"]
    return commands, names


def check_graphics(case, found, names):
    """Each run of graphics_commands against the window's rules on a blank
    40 x 25 screen from the top left, and its pixels in the text's colour."""
    cols = 40
    blank = [" " * cols] * ROWS
    want = {v: rules.after([(blank, None, 0, 0, 0x07, v)])[0] for v in (5, 6)}
    for mode, v, name in names:
        with case.subTest(mode=f"{mode:02X}h", version=v):
            result = Result(found[f"G{name}.BIN"])
            chars, _, cursor = want[int(v[0])]
            case.assertEqual((result.status, result.ending), (0, 0))
            case.assertEqual(result.writes, [])
            shown = [r[:cols].replace("\0", " ") for r in result.chars]
            case.assertEqual(shown, chars)
            case.assertEqual(result.cursor, cursor)
            pixels = found[f"P{name}.BIN"]
            if mode == 0x04:  # four pixels a byte
                pixels = bytes((b >> s) & 3 for b in pixels for s in (0, 2, 4, 6))
            case.assertEqual(set(pixels), {0, Graphics.MODES[mode]})


# The start-up's stack, as start.asm has it: with the image and .bss, what a
# program needs of the block DOS gives it.
with open(os.path.join(SOURCE, "runtime", "dos", "start.asm")) as f:
    STACK = int(re.search(r"^STACK equ (\d+)$", f.read(), re.M)[1])
HOLE_FILL = b"\x5a\xa5"  # RUN.COM's fill, a word
CHAIN = 48


def symbol(version, name):
    """A symbol's value in the version's ELF file."""
    out = subprocess.run(["nm", os.path.join(BIN, f"tally{version}.elf")], capture_output=True,
                         text=True, timeout=60, check=True).stdout
    [value] = [int(line.split()[0], 16) for line in out.splitlines() if line.endswith(" " + name)]
    return value


def block_needed(version):
    """The paragraphs of the block a program needs: from its PSP to the end
    of its .bss, and its stack."""
    return -(-(symbol(version, "__bss_end") + STACK) // 16)


def chain(data, at):
    """A memory chain of MEMORY.BIN: (segment, signature, owner, size) each."""
    (count,) = struct.unpack_from("<H", data, at)
    return [(seg, chr(sig), owner, size) for seg, sig, _, owner, size in
            (struct.unpack_from("<HBBHH", data, at + 2 + 8 * k) for k in range(count))]


def merged(blocks):
    """A chain with each run of free blocks as one, as DOS merges them."""
    out = []
    for seg, sig, owner, size in blocks:
        if out and owner == 0 and out[-1][2] == 0:
            out[-1] = (out[-1][0], sig, 0, out[-1][3] + size + 1)
        else:
            out.append((seg, sig, owner, size))
    return out


class Hole:
    """What RUN /H left of one run: the memory chain before the run, after
    it and after RUN gave its blocks back, the largest free block before and
    after, the child's PSP and block in the hole (None where DOS did not
    load it), and the offsets from that PSP of the bytes changed in the 64
    KiB after the hole."""

    def __init__(self, memory, hole, after):
        self.paragraphs, self.segment, self.plug, _, self.largest, self.largest_after = \
            struct.unpack_from("<6H", memory)
        size = 2 + 8 * CHAIN
        self.before, self.after, self.given = (chain(memory, 12 + k * size) for k in range(3))
        self.psp = self.block = None
        for k in range(1, len(hole) // 16):
            at = k * 16
            seg = self.segment - 1 + k
            # the PSP's int 20h after a block's header, its own or, the
            # block given back, none
            if hole[at : at + 2] == b"\xcd\x20" and hole[at - 16] in b"MZ" and \
                    struct.unpack_from("<H", hole, at - 15)[0] in (seg, 0):
                self.psp = seg
                (size,) = struct.unpack_from("<H", hole, at - 13)
                self.block = hole[at : at + size * 16]
                break
        base = (self.segment + self.paragraphs + 1) * 16
        self.changed = [base + k - (self.psp or 0) * 16 for k in range(len(after))
                        if after[k] != HOLE_FILL[k % 2]]

    def deepest(self, bss_end):
        """How far down from the block's top the stack went, and to where:
        the lowest byte above .bss that is no longer as RUN filled it."""
        top = len(self.block)
        low = next((k for k in range(bss_end, top) if self.block[k] != HOLE_FILL[k % 2]), top)
        return top - low, low

    def check_chain(self, case):
        """The chain whole after the run, as it was before it but for free
        blocks merged, and whole when RUN has given its blocks back, with
        as large a free block as before."""
        for name, blocks in (("after", self.after), ("given back", self.given)):
            with case.subTest(chain=name):
                case.assertTrue(len(blocks) < CHAIN, blocks)
                case.assertEqual([sig for _, sig, _, _ in blocks],
                                 ["M"] * (len(blocks) - 1) + ["Z"], blocks)
                for (seg, _, _, size), (next_seg, *_) in zip(blocks, blocks[1:]):
                    case.assertEqual(next_seg, seg + size + 1, blocks)
        case.assertEqual(merged(self.after), merged(self.before))
        case.assertEqual(self.largest_after, self.largest)


def hole_batch(runs):
    """HOLES.BAT, which runs each (name, program, hole) under RUN /T /H and
    keeps what it found under the name: a batch file, as DOSBox's own
    start-up commands hold no more than 4 KB."""
    commands = []
    for name, program, hole in runs:
        commands += [f"RUN /T /H{hole:04X} {program}", f"copy RESULT.BIN R{name}.BIN",
                     f"copy TEXT.BIN T{name}.BIN", f"copy MEMORY.BIN M{name}.BIN",
                     f"copy HOLE.BIN H{name}.BIN", f"copy AFTER.BIN A{name}.BIN"]
    return "".join(c + "\r\n" for c in commands).encode()


@pytest.mark.needs("dosbox", "nasm", "nm")
class Memory(unittest.TestCase):
    """Each program in a hole of free memory before an allocated block, the
    only memory DOS has left (RUN /H): given less than its image, .bss and
    stack it says "tallyN: not enough memory" and ends with status 1; given
    that, it runs as ever, its stack within its reserve. Either way the
    memory chain is whole after the run and nothing after the hole is
    changed but what DOSBox's loader itself writes there: the IRET frame it
    puts at PSP:FFFAh, whatever the block's size, before the program's
    first instruction, which a program that only ends (NOTHING.COM: its
    stack in its PSP, int 20h) shows too. Run first in a large hole, which tells where DOS puts
    a program in it (after its environment), then in a table of holes
    around what each needs and the holes that broke the chain before."""

    VERSIONS = range(7)
    LARGE = 0xF00
    RAW = (0x0C0, 0x110, 0x118, 0x190)  # DOS cannot load one into the first

    @classmethod
    def setUpClass(cls):
        cls.programs = [com(v) for v in cls.VERSIONS]
        runs = [(f"{v}", f"TALLY{v}.COM", cls.LARGE) for v in cls.VERSIONS]
        runs.append(("N", "NOTHING.COM", cls.LARGE))
        # mov sp, 100h (in its own PSP); int 20h
        files = {"NOTHING.COM": b"\xbc\x00\x01\xcd\x20", "HOLES.BAT": hole_batch(runs)}
        cls.large, cls.large_seconds = session(cls.programs, ["call HOLES.BAT"], files)
        cls.nothing = cls.hole(cls.large, "N")
        cls.need = {v: block_needed(v) for v in cls.VERSIONS}

    @staticmethod
    def hole(found, name):
        return Hole(found[f"M{name}.BIN"], found[f"H{name}.BIN"], found[f"A{name}.BIN"])

    def check_run(self, v, found, name, enough):
        result = Result(found[f"R{name}.BIN"])
        text = found[f"T{name}.BIN"]
        if enough:
            self.assertEqual((result.status, result.ending), (0, 0))
            self.assertEqual(text, dos_text(expected_output(v)) if v in STDOUT_VERSIONS
                             else b"")
        else:
            message = f"tally{v}: not enough memory\r\n"
            self.assertEqual((result.status, result.ending), (1, 0))
            self.assertEqual(text, message.encode())
            self.assertEqual(result.writes, [(2, len(f"tally{v}")), (2, len(message) - 6)])

    def test_in_a_large_hole_each_runs_its_stack_in_its_reserve(self):
        timed(self, self.large_seconds)
        self.assertIsNotNone(self.nothing.psp)
        self.assertEqual([k for k in self.nothing.changed], list(range(0xFFFA, 0x10000)))
        for v in self.VERSIONS:
            with self.subTest(version=v):
                hole = self.hole(self.large, f"{v}")
                self.check_run(v, self.large, f"{v}", True)
                hole.check_chain(self)
                self.assertEqual(hole.changed, self.nothing.changed)
                bss_end = symbol(v, "__bss_end")
                depth, _ = hole.deepest(bss_end)
                print(f"{self.id()}: tally{v} needs {self.need[v]:#x} paragraphs, its stack "
                      f"went {depth} bytes deep", file=sys.stderr)
                self.assertLess(depth, STACK // 2)

    def test_a_table_of_holes(self):
        # where DOS puts each program in a hole: after its environment
        offset = {v: self.hole(self.large, f"{v}").psp - self.hole(self.large, f"{v}").segment
                  for v in self.VERSIONS}
        runs, cases = [], []
        for v in self.VERSIONS:
            blocks = {self.need[v] - 1, self.need[v], self.need[v] + 1}
            holes = sorted({b + offset[v] for b in blocks} | set(self.RAW))
            for h in holes:
                name = f"{v}-{h:03X}"
                runs.append((name, f"TALLY{v}.COM", h))
                cases.append((v, h, name))
        found, seconds = session(self.programs, ["call HOLES.BAT"],
                                 {"HOLES.BAT": hole_batch(runs)})
        timed(self, seconds)
        for v, h, name in cases:
            with self.subTest(version=v, hole=f"{h:#x}"):
                hole = self.hole(found, name)
                hole.check_chain(self)
                if hole.psp is None:
                    # DOS did not load it: its error 8, not enough memory
                    self.assertEqual(Result(found[f"R{name}.BIN"]).status, 0xFF)
                    self.assertEqual(hole.changed, [])
                    continue
                block = len(hole.block) // 16
                self.assertEqual(block, h - offset[v])
                self.check_run(v, found, name, block >= self.need[v])
                self.assertEqual(hole.changed, self.nothing.changed)
                if block == self.need[v]:
                    # the stack at its deepest still above .bss, by half
                    # its reserve at least
                    bss_end = symbol(v, "__bss_end")
                    _, low = hole.deepest(bss_end)
                    self.assertGreater(low, bss_end + STACK // 2)

    def test_the_paper_gives_what_each_needs(self):
        # doc/dos.md's table: each program's paragraphs, as the build has them
        with open(os.path.join(SOURCE, "doc", "dos.md")) as f:
            text = f.read()
        for v in self.VERSIONS:
            with self.subTest(version=v):
                row = re.search(rf"^\| `tally{v}` +\| +([0-9A-F]+)h +\| +([\d,]+) +\|", text, re.M)
                self.assertIsNotNone(row, f"tally{v}'s row")
                self.assertEqual(int(row[1], 16), self.need[v])
                self.assertEqual(int(row[2].replace(",", "")), self.need[v] * 16)


@pytest.mark.needs("node", "npm", "nasm")
class OtherMachines(unittest.TestCase):
    """Under DOSBox-X (dosbox.session_x), the machines that Debian's DOSBox
    cannot be: an 8086 and a 286, where every program refuses in one line
    with status 1; and a 386 without a coprocessor, where the emulation is
    taken whatever 87 says (tally2m, whose emulation's root is plainly
    wrong, lists every number), and tally5 and tally6 draw in the graphics
    mode 13h (its lists under each value of 87: BehavioursX). A session
    each machine, side by side."""

    VERSIONS = range(7)
    VALUES = ("N", "Y", None)

    @classmethod
    def setUpClass(cls):
        old = []
        for v in cls.VERSIONS:
            old += ["cls", f"RUN TALLY{v}.COM", f"copy RESULT.BIN OLD{v}.BIN"]
        # The lists are read from the writes that RUN /T keeps, not through
        # the shell's redirection into a file: DOSBox-X's build crashes now
        # and then as a program ends with its output redirected.
        bare = []
        for k, value in enumerate(cls.VALUES):
            bare.append(f"set 87={value}" if value is not None else "set 87=")
            bare += ["RUN /T TALLY2M.COM", f"copy TEXT.BIN M{k}.TXT"]
        graphics, cls.graphics = graphics_commands((0x13,), ("5", "6"))
        programs = [com(v) for v in cls.VERSIONS]
        machines = {"8086": (old, True), "286": (old, True), "386": (bare + graphics, False)}
        name = f"{cls.__module__}.{cls.__name__}"
        with ThreadPoolExecutor(len(machines)) as pool:
            runs = {cpu: pool.submit(session_x, name, programs + [com("2m")], commands, cpu, fpu)
                    for cpu, (commands, fpu) in machines.items()}
            cls.found = {cpu: run.result() for cpu, run in runs.items()}
        for cpu, (_, seconds) in cls.found.items():
            print(f"{name}: DOSBox-X session, cputype={cpu}: {seconds:.2f} s", file=sys.stderr)

    def test_an_8086_and_a_286_are_refused(self):
        for cpu in ("8086", "286"):
            files, _ = self.found[cpu]
            for v in self.VERSIONS:
                with self.subTest(cputype=cpu, version=v):
                    result = Result(files[f"OLD{v}.BIN"])
                    self.assertEqual((result.status, result.ending), (1, 0))
                    self.assertIn(f"tally{v}: needs an 80386 or later",
                                  [r.rstrip() for r in result.chars])
                    self.assertEqual(result.writes, [(2, len(f"tally{v}")), (2, 27)])

    def test_a_386_without_a_coprocessor(self):
        # its lists are the shared behaviours' (BehavioursX)
        files, _ = self.found["386"]
        every = "".join(f"{n}\r\n" for n in range(2, 1001)).encode()
        for k, value in enumerate(self.VALUES):
            with self.subTest(version="2m", value=value):
                self.assertEqual(files.get(f"M{k}.TXT"), every)
        check_graphics(self, files, self.graphics)


@pytest.mark.needs("objdump", "nm")
class Lesson(unittest.TestCase):
    """doc/dos.md's commands on the ELF files (nm, objdump), run on this
    build, show the lines that the paper quotes after each, in that order
    (a quoted line with or without the address that objdump puts first)."""

    def test_each_command_shows_what_the_paper_quotes(self):
        blocks = doc_blocks("doc/dos.md")
        commands = [k for k, (kind, text) in enumerate(blocks)
                    if kind == "sh" and text.startswith(("objdump ", "nm "))]
        self.assertEqual(len(commands), 3)
        for at in commands:
            command = blocks[at][1].strip()
            with self.subTest(command=command):
                quoted = [" ".join(line.split()) for line in blocks[at + 1][1].splitlines()]
                self.assertEqual(blocks[at + 1][0], "")
                result = subprocess.run(["/bin/sh", "-c",
                                         command.replace("build/dos", shlex.quote(BIN))],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                shown = [" ".join(line.split()) for line in result.stdout.splitlines()]
                bare = [re.sub(r"^[0-9a-f]+: ", "", line) for line in shown]
                self.assertTrue(any(shown[k : k + len(quoted)] == quoted
                                    or bare[k : k + len(quoted)] == quoted
                                    for k in range(len(shown))), result.stdout)


@pytest.mark.needs("dosbox-debug", "tmux")
class Debugger(unittest.TestCase):
    r"""doc/dos.md's debugger sessions, as a learner types them, each on its
    own: the paper's command starts dosbox-debug in tmux (DOSBox's window on
    SDL's dummy driver, its settings under a home of its own), from a folder
    that holds build/dos/tally1.com; then each command or key of the
    session, and after each the lines of # must show in the debugger's
    screen, a line of its log (the pane under "OutPut/Input", whose lines
    pile up) among those the step added. The breakpoint is the division's
    address that the paper took from objdump, so a stop there proves that
    the division runs; the first session ends with the breakpoints deleted
    and the program run to its end, which the log's "Z:\AUTOEXEC.BAT" tells:
    DOSBox's shell reading on in its start-up commands once the program has
    ended, back at its prompt."""

    KEYS = ("F5", "F10", "F11")

    def test_the_sessions_as_written(self):
        blocks = doc_blocks("doc/dos.md")
        [command] = [text.strip() for kind, text in blocks
                     if kind == "sh" and text.startswith("dosbox-debug ")]
        sessions = [text for kind, text in blocks if kind == "dosbox"]
        self.assertEqual(len(sessions), 2)
        for k, text in enumerate(sessions):
            steps = []
            for line in text.splitlines():
                if line.startswith("#"):
                    steps[-1][1].append(line[1:].strip())
                elif line.strip():
                    steps.append((line.strip(), []))
            with self.subTest(session=k + 1):
                self.replay(command, steps)

    def replay(self, command, steps):
        folder = socket_dir("tally-dosdebug-")
        base = ["tmux", "-S", os.path.join(folder, "s"), "-f", os.devnull]
        try:
            os.makedirs(os.path.join(folder, "build", "dos"))
            os.mkdir(os.path.join(folder, "home"))
            shutil.copy(com(1), os.path.join(folder, "build", "dos", "tally1.com"))
            env = (f"env HOME={shlex.quote(os.path.join(folder, 'home'))} "
                   "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ")
            subprocess.run(base + ["new-session", "-d", "-x", "100", "-y", "50", "-c", folder,
                                   env + command], check=True, timeout=30)

            def screen():
                return subprocess.run(base + ["capture-pane", "-p"], capture_output=True,
                                      text=True, timeout=30).stdout

            def log(text):
                rows = text.splitlines()
                at = next((k for k, row in enumerate(rows) if row.startswith("---(OutPut/Input")),
                          len(rows))
                return [row for row in rows[at + 1 :] if row.strip()]

            def added(before, after):
                # the log scrolls up: after is a tail of before, then new lines
                for j in range(len(before) + 1):
                    if before[j:] == after[: len(before) - j]:
                        return after[len(before) - j :]
                return after

            def wait(lines, what, before):
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline:
                    text = screen()
                    new = added(log(before), log(text))
                    if all(line in text for line in lines) and \
                            all(any(line in row for row in new) for line in lines
                                if any(line in row for row in log(text))):
                        return
                    time.sleep(0.2)
                self.fail(f"after {what}: {lines} not on the debugger's screen, or not new "
                          f"in its log:\n{text}")

            wait(["EIP=00000100", "TYPE HELP"], command, "")  # stopped at the first instruction
            for step, lines in steps:
                before = screen()
                if step in self.KEYS:
                    subprocess.run(base + ["send-keys", step], check=True, timeout=30)
                else:
                    subprocess.run(base + ["send-keys", "-l", step], check=True, timeout=30)
                    subprocess.run(base + ["send-keys", "Enter"], check=True, timeout=30)
                wait(lines, step, before)
        finally:
            subprocess.run(base + ["kill-server"], capture_output=True, timeout=30)
            shutil.rmtree(folder, ignore_errors=True)
