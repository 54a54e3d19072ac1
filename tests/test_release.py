"""The release's files (tools/release.py, in TALLY_DIST), each checked
where it runs, unpacked into a folder of its own under TMPDIR, never read
in the build's folders: the checksums; every file of an archive said by its
read-me; the Linux programs' lists and gdb's sources, by the archive's own
tests; the Windows programs' lists and screens under Wine (test_windows.py
on the unpacked programs); the floppy image under DOSBox and DOSBox-X, the
programs run from A:; the lab and the profile page in chromium."""

import hashlib
import os
import re
import shutil
import sys
import tarfile
import tempfile
import unittest
import zipfile

import pytest

import rules
from browser import Browser, console
from dosbox import COLS, ROWS, Result, screen_file, session, session_x
from needs import IN_CI, missing
from tally import HERE, run
from tally.series import STDOUT_VERSIONS, expected_output
from wine import WINE64

pytestmark = pytest.mark.release

DIST = os.environ.get("TALLY_DIST", os.path.join(HERE, "..", "build", "release", "dist"))
VERSION = os.environ.get("TALLY_VERSION", "")
BUILD = os.environ.get("TALLY_RELEASE_BUILD", os.path.dirname(DIST))
PROGRAMS = [f"tally{v}" for v in range(7)]
CHROMIUM = "chromium"
NODE = "node"
MDIR = "mdir"  # mtools, as the floppy was made
SHA256SUM = "sha256sum"

LINUX = f"tally-{VERSION}-linux-x86_64"
WINDOWS = f"tally-{VERSION}-windows-x86_64"
FILES = [f"{LINUX}.tar.gz", f"{WINDOWS}.zip", f"tally-{VERSION}-dos.zip",
         f"tally-{VERSION}-dos.img", f"tally-{VERSION}-lab.html", f"tally-{VERSION}-profile.html"]


def dist(name):
    path = os.path.join(DIST, name)
    if not os.path.exists(path):
        raise AssertionError(f"{path} is not there: make the release first "
                             "(cmake --workflow --preset release)")
    return path


def fresh(case, prefix):
    """A folder of its own under TMPDIR, removed after the test or class."""
    folder = tempfile.mkdtemp(prefix=prefix)
    if isinstance(case, type):
        case.addClassCleanup(shutil.rmtree, folder, ignore_errors=True)
    else:
        case.addCleanup(shutil.rmtree, folder, ignore_errors=True)
    return folder


def unpack_tar(path, into):
    with tarfile.open(path) as tar:
        members = tar.getmembers()
        for m in members:  # nothing outside the folder, no links or devices
            if m.name.startswith("/") or ".." in m.name.split("/") or not (m.isfile() or m.isdir()):
                raise AssertionError(f"{path}: {m.name} is not a plain entry")
        tar.extractall(into)
    return members


def unpack_zip(path, into):
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
        z.extractall(into)
    return infos


def named(readme):
    """The paths a read-me's listings name: the first word of each indented
    line, with "X0 ... X6" (tally0.exe ... tally6.exe) standing for all
    seven. A folder is named with its trailing /; a word of the prose is no
    account of a file."""
    text = readme.replace("\\", "/")
    found = set()
    for first, last in re.findall(r"^ {2,}(\S*0\S*) \.\.\. (\S*6\S*)", text, re.M):
        head, tail = first.rsplit("0", 1)
        found.update(f"{head}{v}{tail}" for v in range(7))
    found.update(re.findall(r"^ {2,}(\S+)", text, re.M))
    return found


def unaccounted(readme, paths):
    """The paths (files, relative to the archive's folder) that the read-me
    neither names nor puts under a folder that it names."""
    said = named(readme)
    left = []
    for path in paths:
        parts = path.split("/")
        folders = ["/".join(parts[:k]) + "/" for k in range(1, len(parts))]
        if path not in said and not any(f in said for f in folders):
            left.append(path)
    return left


def own_tests(argv, cwd=None, env=None, timeout=600):
    """Runs tests of the series' own modules by pytest (argv: what pytest
    takes) on the release's files: passed, every one run (status 0, not
    the 77 of a skip), and their summary line said."""
    result = run([sys.executable, "-m", "pytest", *argv], cwd=cwd, env=env, timeout=timeout)
    out = (result.stdout + result.stderr).decode()
    assert result.returncode == 0, out[-3000:]
    summary = [line for line in out.splitlines() if re.match(r"^=+ \d+ passed", line)]
    print(f"{' '.join(os.path.basename(a) for a in argv if '::' in a or a.endswith('.py'))}: "
          f"{summary[-1].strip('= ') if summary else out.splitlines()[-1]}")


class Sums(unittest.TestCase):
    def test_the_checksums_verify_and_cover_every_file(self):
        folder = fresh(self, "tally-release-sums-")
        for name in FILES + ["SHA256SUMS"]:
            shutil.copy(dist(name), folder)
        with open(os.path.join(folder, "SHA256SUMS")) as f:
            lines = f.read().splitlines()
        self.assertEqual([line.split("  ", 1)[1] for line in lines], sorted(FILES))
        self.assertEqual(sorted(os.listdir(DIST)), sorted(FILES + ["SHA256SUMS"]))
        if missing(SHA256SUM) and IN_CI:
            raise AssertionError(missing(SHA256SUM))
        if not missing(SHA256SUM):
            result = run([SHA256SUM, "--strict", "-c", "SHA256SUMS"], cwd=folder)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        for line in lines:  # and by Python's own hash, whatever sha256sum says
            digest, name = line.split("  ", 1)
            with open(os.path.join(folder, name), "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).hexdigest(), digest, name)


class Contents(unittest.TestCase):
    """Each archive: every file in it said by its read-me, every entry
    owned by root with mode 644 or 755 and the one time, and read-mes in
    the form their platform reads."""

    def test_linux_archive(self):
        with tarfile.open(dist(f"{LINUX}.tar.gz")) as tar:
            members = tar.getmembers()
            readme = tar.extractfile(f"{LINUX}/RELEASE.md").read().decode()
        names = [m.name for m in members]
        self.assertEqual(names, sorted(names))
        self.assertTrue(all(n == LINUX or n.startswith(LINUX + "/") for n in names))
        self.assertEqual({(m.uid, m.gid, m.uname, m.gname) for m in members}, {(0, 0, "root", "root")})
        self.assertEqual(len({m.mtime for m in members}), 1)
        self.assertLessEqual({m.mode for m in members}, {0o644, 0o755})
        files = [m.name[len(LINUX) + 1:] for m in members if m.isfile()]
        self.assertEqual(unaccounted(readme, files), [])
        for program in PROGRAMS:
            for path in (f"build/default/{program}", f"build/default/optimized/{program}"):
                self.assertIn(path, files)
        self.assertIn("doc/tally.1", files)

    def test_windows_archive(self):
        with zipfile.ZipFile(dist(f"{WINDOWS}.zip")) as z:
            infos = z.infolist()
            readme = z.read(f"{WINDOWS}/README.txt")
        self.assertCrlfText(readme, "ascii")
        files = [i.filename[len(WINDOWS) + 1:] for i in infos]
        self.assertTrue(all(i.filename.startswith(WINDOWS + "/") for i in infos))
        self.assertEqual(unaccounted(readme.decode(), files), [])
        for program in PROGRAMS:
            self.assertIn(f"{program}.exe", files)
            self.assertIn(f"optimized/{program}.exe", files)
        # a .pdb for every program or for none, and said only where there
        pdbs = [f for f in files if f.endswith(".pdb")]
        self.assertIn(len(pdbs), (0, 14))
        self.assertEqual("tally0.pdb" in readme.decode(), bool(pdbs))
        self.assertPlainZip(infos)

    def test_dos_archive_and_floppy(self):
        with zipfile.ZipFile(dist(f"tally-{VERSION}-dos.zip")) as z:
            infos = z.infolist()
            packed = {i.filename.removeprefix("TALLY/"): z.read(i) for i in infos}
        self.assertCrlfText(packed["README.TXT"], "cp437")
        self.assertEqual(unaccounted(packed["README.TXT"].decode("cp437"), list(packed)), [])
        self.assertEqual(sorted(packed), sorted([p.upper() + ".COM" for p in PROGRAMS] + ["README.TXT"]))
        self.assertTrue(all(re.fullmatch(r"[A-Z0-9]{1,8}\.[A-Z]{3}", n) for n in packed))
        self.assertPlainZip(infos)
        image = dist(f"tally-{VERSION}-dos.img")
        self.assertEqual(os.path.getsize(image), 1474560)
        with open(image, "rb") as f:
            boot = f.read(512)
        self.assertEqual(boot[54:62], b"FAT12   ")
        self.assertEqual(boot[510:], b"\x55\xaa")
        if missing(MDIR):
            if IN_CI:
                raise AssertionError(missing(MDIR))
            self.skipTest(missing(MDIR))
        folder = fresh(self, "tally-release-floppy-")
        env = dict(os.environ, MTOOLSRC=os.devnull, MTOOLS_NO_VFAT="1")
        listed = run([MDIR, "-b", "-i", image, "::"], env=env).stdout.decode().split()
        self.assertEqual(sorted(n.removeprefix("::/") for n in listed), sorted(packed))
        run(["mcopy", "-n", "-i", image, "::*", folder], env=env, check=True)
        for name, data in packed.items():
            with open(os.path.join(folder, name), "rb") as f:
                self.assertEqual(f.read(), data, name)

    def assertCrlfText(self, data, encoding):
        data.decode(encoding)  # every byte in the code page
        self.assertTrue(data.endswith(b"\r\n"))
        self.assertEqual(data.count(b"\n"), data.count(b"\r\n"))
        self.assertEqual(data.count(b"\r"), data.count(b"\r\n"))

    def assertPlainZip(self, infos):
        names = [i.filename for i in infos]
        self.assertEqual(names, sorted(names))
        self.assertEqual({i.extra for i in infos}, {b""})
        # made on MS-DOS, each file with the archive attribute alone
        self.assertEqual({(i.create_system, i.external_attr) for i in infos}, {(0, 0x20)})
        self.assertEqual(len({i.date_time for i in infos}), 1)


@pytest.mark.needs("gdb")
class Linux(unittest.TestCase):
    """From the unpacked archive: its own tests of the lists, of the gdb
    sessions of README.md and doc/ (which read the sources through gdb) and
    of the papers' samples, run there;
    the optimized programs' lists; gdb's list of a function from the source
    file beside it, not from the build's folders."""

    @classmethod
    def setUpClass(cls):
        top = fresh(cls, "tally-release-linux-")
        unpack_tar(dist(f"{LINUX}.tar.gz"), top)
        cls.root = os.path.join(top, LINUX)

    def test_its_own_tests_of_the_behaviours_the_lessons_and_the_papers(self):
        # the shared behaviours on the host (the lists as built and
        # optimized, under 87, the exit paths...), every gdb session of
        # README.md and doc/, and the papers' samples, the manual page and
        # the links: the archive's own tests, in it
        env = {k: v for k, v in os.environ.items() if not k.startswith("TALLY_")}
        own_tests(["tests/test_host.py", "tests/test_debugger.py", "tests/test_docs.py"],
                  cwd=self.root, env=env)

    def test_gdb_lists_each_source_from_the_folder(self):
        for optimized in ("", "optimized"):
            for program in PROGRAMS:
                with self.subTest(program=program, optimized=optimized):
                    binary = os.path.join("build", "default", optimized, program)
                    self.assertListsSource(binary, self.root, [])

    def test_elsewhere_gdb_finds_them_by_directory(self):
        elsewhere = fresh(self, "tally-release-elsewhere-")
        binary = os.path.join(self.root, "build", "default", "tally3")
        self.assertListsSource(binary, elsewhere, ["-ex", f"directory {self.root}"])
        # and without it, nothing of the build's folders is found instead
        out = gdb_list(binary, elsewhere, [])
        self.assertIn("versions/tally3.cpp: No such file or directory", out)

    def assertListsSource(self, binary, cwd, extra):
        program = os.path.basename(binary)
        with open(os.path.join(self.root, "versions", program + ".cpp")) as f:
            lines = f.read().splitlines()
        out = gdb_list(binary, cwd, extra)
        listed = re.findall(r"^(\d+)\t(.*)$", out, re.M)
        self.assertGreater(len(listed), 3, out)
        for number, text in listed:
            self.assertEqual(text, lines[int(number) - 1])

    def test_no_build_folder_in_the_programs(self):
        for optimized in ("", "optimized"):
            for program in PROGRAMS:
                with open(os.path.join(self.root, "build", "default", optimized, program), "rb") as f:
                    data = f.read()
                with self.subTest(program=program, optimized=optimized):
                    self.assertNotIn(os.path.abspath(BUILD).encode(), data)
                    self.assertNotIn(b"/build/release", data)


def gdb_list(binary, cwd, extra):
    result = run(["gdb", "-q", "-nx", "-batch", "-ex", "set debuginfod enabled off", *extra,
                  "-ex", "list main", binary], cwd=cwd, env=dict(os.environ, HOME=cwd))
    return (result.stdout + result.stderr).decode()


@pytest.mark.needs(WINE64)
class Windows(unittest.TestCase):
    """From the unpacked archive, under Wine: test_windows.py's own tests of
    the lists and of the screens, cell for cell, on the archive's programs
    (TALLY_BIN), with its helpers from the release's Windows build; and
    MinGW's gdb lists each program's source from the folder."""

    @classmethod
    def setUpClass(cls):
        top = fresh(cls, "tally-release-windows-")
        unpack_zip(dist(f"{WINDOWS}.zip"), top)
        cls.root = os.path.join(top, WINDOWS)

    def test_its_behaviours_and_screens_under_wine(self):
        # test_windows.py's own tests on the unpacked programs (TALLY_BIN):
        # the shared behaviours (the lists as built and optimized, under 87,
        # the exit paths, the first line, no console), and the screens, cell
        # for cell; its helpers from the release's Windows build
        helpers = os.path.join(BUILD, "windows", "tests")
        env = dict(os.environ, TALLY_BIN=self.root,
                   TALLY_CELLS=os.path.join(helpers, "console_cells.exe"),
                   TALLY_LAUNCH=os.path.join(helpers, "launch.exe"),
                   TALLY_RULES=os.path.join(helpers, "console_rules.exe"),
                   TALLY_DIALECT=os.path.join(helpers, "printf_dialect.exe"))
        module = os.path.join(HERE, "test_windows.py")
        # and where the archive has .pdb files, its test that each is the
        # one its .exe names (its others find a source by its absolute
        # path, which a release's .pdb does not hold)
        pdbs = []
        if os.path.exists(os.path.join(self.root, "tally0.pdb")):
            pdbs = [f"{module}::Pdb::test_each_exe_has_its_pdb_beside_it"]
            env["TALLY_PDB"] = "1"
        own_tests(["-c", os.path.join(HERE, "pytest.ini"), f"{module}::Behaviours",
                   f"{module}::Console::test_screens_cell_for_cell", *pdbs], env=env)

    @pytest.mark.needs("x86_64-w64-mingw32-gdb")
    def test_gdb_lists_each_source_from_the_folder(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                with open(os.path.join(self.root, "versions", program + ".cpp")) as f:
                    lines = f.read().splitlines()
                result = run(["x86_64-w64-mingw32-gdb", "-q", "-nx", "-batch", "-ex",
                              "list main", program + ".exe"], cwd=self.root,
                             env=dict(os.environ, HOME=self.root))
                listed = re.findall(r"^(\d+)\t(.*)$", result.stdout.decode(), re.M)
                self.assertGreater(len(listed), 3, result.stdout + result.stderr)
                for number, text in listed:
                    self.assertEqual(text, lines[int(number) - 1])


def floppy_copy(case):
    """The release's floppy image, copied into a folder of the test's own:
    a program run from it may write to it."""
    folder = fresh(case, "tally-release-dos-")
    image = os.path.join(folder, "TALLY.IMG")
    shutil.copy(dist(f"tally-{VERSION}-dos.img"), image)
    return image


BLANK = [" " * COLS] * ROWS


def screens_want():
    """What the window's rules make of tally5's and tally6's lists on a
    blank screen from the top left."""
    return {v: rules.model(BLANK, 0, 0, v) for v in (5, 6)}


@pytest.mark.needs("dosbox", "nasm")
class Dos(unittest.TestCase):
    """The floppy image mounted by DOSBox (imgmount a ... -t floppy): from
    A:, each list into a file on C:, and tally5 and tally6 on the screen
    (RUN.COM, on C:, with A: the current drive)."""

    def test_from_a_floppy_under_dosbox(self):
        image = floppy_copy(self)
        commands = [f'imgmount a "{image}" -t floppy', "a:"]
        for v in STDOUT_VERSIONS:
            commands.append(f"TALLY{v} > C:\\OUT{v}.TXT")
        # RUN.COM reads the screen to start from, SCREEN.IN, and writes
        # RESULT.BIN in the current folder: C:'s
        commands.append("c:")
        for v in (5, 6):
            commands += [f"RUN A:\\TALLY{v}.COM", f"copy RESULT.BIN S{v}.BIN"]
        found, _ = session([], commands, files={"SCREEN.IN": screen_file(BLANK, [[7] * COLS] * ROWS,
                                                                         0, 0)}, timeout=120)
        for v in STDOUT_VERSIONS:
            with self.subTest(version=v):
                self.assertEqual(found.get(f"OUT{v}.TXT"), expected_output(v, line_end=b"\r\n"))
        want = screens_want()
        for v in (5, 6):
            with self.subTest(version=v):
                self.assertIn(f"S{v}.BIN", found, sorted(found))
                result = Result(found[f"S{v}.BIN"])
                chars, col, row = want[v]
                self.assertEqual((result.status, result.ending), (0, 0))
                self.assertEqual(result.chars, chars)
                self.assertEqual(result.cursor, (col, row))


@pytest.mark.needs("nasm", NODE, "npm")
class DosboxX(unittest.TestCase):
    """The floppy image mounted by DOSBox-X (through the npm package, as
    dosbox.py runs it), the programs run from A:; each list read from the
    writes that RUN /T keeps."""

    def test_from_a_floppy_under_dosbox_x(self):
        image = floppy_copy(self)
        with open(image, "rb") as f:
            data = f.read()
        commands = ["imgmount a TALLY.IMG -t floppy", "a:"]
        for v in STDOUT_VERSIONS:
            commands += [f"C:\\RUN.COM /T TALLY{v}.COM", f"copy TEXT.BIN C:\\OUT{v}.TXT"]
        commands.append("c:")
        for v in (5, 6):
            commands += [f"RUN A:\\TALLY{v}.COM", f"copy RESULT.BIN S{v}.BIN"]
        screen = screen_file(BLANK, [[7] * COLS] * ROWS, 0, 0)
        found, _ = session_x("release", [], commands, "pentium", files={
            "TALLY.IMG": data, "SCREEN.IN": screen}, timeout=120)
        for v in STDOUT_VERSIONS:
            with self.subTest(version=v):
                self.assertEqual(found.get(f"OUT{v}.TXT"), expected_output(v, line_end=b"\r\n"))
        want = screens_want()
        for v in (5, 6):
            with self.subTest(version=v):
                result = Result(found[f"S{v}.BIN"])
                chars, col, row = want[v]
                self.assertEqual(result.chars, chars)
                self.assertEqual(result.cursor, (col, row))


@pytest.mark.needs(CHROMIUM, NODE)
class Lab(unittest.TestCase):
    """The lab and the profile page, each alone in a folder with the other
    beside it (as a release's files are): the lab's own tests of its lists
    on its copy; each page needs nothing else, its one link goes to the
    other release file, and it loads in chromium with nothing in the
    console."""

    @classmethod
    def setUpClass(cls):
        cls.folder = fresh(cls, "tally-release-pages-")
        for name in (f"tally-{VERSION}-lab.html", f"tally-{VERSION}-profile.html"):
            shutil.copy(dist(name), cls.folder)

    def test_the_lab_s_own_tests_of_its_behaviours(self):
        folder = fresh(self, "tally-release-lab-")
        shutil.copy(os.path.join(self.folder, f"tally-{VERSION}-lab.html"),
                    os.path.join(folder, "lab.html"))
        module = os.path.join(HERE, "test_lab.py")
        own_tests(["-c", os.path.join(HERE, "pytest.ini"), f"{module}::Behaviours",
                   f"{module}::Page::test_loads_with_its_list"], env=dict(os.environ, TALLY_BIN=folder))

    def test_each_page_alone_links_the_other_and_loads_cleanly(self):
        pages = {"lab": f"tally-{VERSION}-lab.html", "profile": f"tally-{VERSION}-profile.html"}
        browser = Browser()
        try:
            for page, name in pages.items():
                with self.subTest(page=page):
                    with open(os.path.join(self.folder, name), encoding="utf-8") as f:
                        text = f.read()
                    self.assertEqual(re.findall(r"<(?:link|img|iframe)\b|\bsrc=|url\(|@import", text),
                                     [])
                    links = [h for h in re.findall(r'href="([^"#][^"]*)"', text)
                             if not h.startswith("data:")]
                    other = pages["profile" if page == "lab" else "lab"]
                    self.assertEqual(links, [other])
                    tab = browser.tab("Network")
                    browser.load(tab, "file://" + os.path.join(self.folder, name), 1280)
                    events = browser.take(tab)
                    self.assertEqual(console(events), [])
                    asked = [e["params"]["request"]["url"] for e in events
                             if e["method"] == "Network.requestWillBeSent"]
                    self.assertEqual([u for u in asked if not u.startswith("data:")],
                                     ["file://" + os.path.join(self.folder, name)])
        finally:
            browser.close()

