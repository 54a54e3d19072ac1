"""The release: every platform's programs in the form its users expect, the
same bytes from every build of the same sources.

    python3 tools/release.py --source SOURCE --build FOLDER --version VERSION

builds the series under FOLDER (default, windows, dos, wasm: a build each,
as the preset of that name, with TALLY_REPRODUCIBLE), then writes into
FOLDER/dist

    tally-VERSION-linux-x86_64.tar.gz   the sources and build files, with
                                        the programs in build/default/ and
                                        build/default/optimized/
    tally-VERSION-windows-x86_64.zip    each .exe, as built and optimized
                                        (and its .pdb where the build makes
                                        one), the sources, README.txt
    tally-VERSION-dos.zip               the .COM programs and README.TXT
    tally-VERSION-dos.img               the same on a 1.44 MB FAT12 floppy
    tally-VERSION-lab.html              the lab, one file
    tally-VERSION-profile.html          the profile page, one file
    SHA256SUMS                          sha256sum's list of them all

Every time in them is the last commit's (SOURCE_DATE_EPOCH, where it is
set, is taken instead); every entry is in sorted order, owned by root, with
mode 644 or 755. The read-me of each archive is filled from
tools/release/."""

import argparse
import gzip
import hashlib
import io
import os
import re
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
TEMPLATES = os.path.join(HERE, "release")
PROGRAMS = [f"tally{v}" for v in range(7)]

# Each build: its folder, the configure preset it is made as (so that the
# release packs what each platform's own build makes, with its toolchain),
# and its targets. Each folder is named as its preset, as under build/, so
# that the lab finds the profile's page beside it (../default/profile/) and
# the page the lab (../../wasm/).
BUILDS = {
    "default": ("default", PROGRAMS + ["optimized", "profile"]),
    "windows": ("windows", PROGRAMS + ["optimized"]),
    "dos": ("dos", ["all"]),
    "wasm": ("wasm", ["lab"]),
}
# What each build of the checks needs beside the programs: the window's
# rules on this machine, and under Wine the console's cells, the launcher,
# the rules and printf's dialect (tests/CMakeLists.txt).
CHECK_TARGETS = {
    "default": ["console_rules"],
    "windows": ["console_cells", "launch", "console_rules", "printf_dialect"],
}

# The top-level entries of the sources, each with what it holds: the Linux
# archive's read-me lists them, and a new one has to be said here first.
SOURCE_ENTRIES = {
    ".ci": "the script that CI runs",
    ".clang-format": "the layout that clang-format keeps",
    ".clang-tidy": "the checks that clang-tidy makes of the C++",
    ".editorconfig": "the editors' settings of indentation",
    ".gitignore": "what git leaves out (build/)",
    ".vscode": "VS Code's configurations (doc/vscode.md)",
    "CMakeLists.txt": "what is built",
    "CMakePresets.json": "the presets: cmake --workflow --preset NAME",
    "LICENSE": "the licence (MIT)",
    "README.md": "the front page: the series and the first debugger session",
    "cmake": "the toolchains of Windows, DOS and the browser, and the build's parts",
    "console": "cprintf and the console writer, one binding per platform",
    "doc": "the lessons, the maintainers' notes, and the manual page doc/tally.1",
    "runtime": "the platform's part: exit path, square root, DOS start-up and C library",
    "tests": "the tests (cmake --workflow --preset test)",
    "tools": "the profile, the lab's generator, this release's script and read-mes",
    "versions": "the seven programs, one file each",
}


def run(argv, **kw):
    print("release:", " ".join(argv), flush=True)
    subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, **kw)


def epoch(source):
    """SOURCE_DATE_EPOCH where it is set, else the last commit's time."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    try:
        out = subprocess.run(["git", "-C", source, "log", "-1", "--format=%ct"], check=True,
                             capture_output=True, text=True, stdin=subprocess.DEVNULL).stdout
        return int(out.strip())
    except (OSError, subprocess.CalledProcessError, ValueError):
        sys.exit("release: no time for the release: not a git checkout, and "
                 "SOURCE_DATE_EPOCH is not set")


def source_files(source):
    """The sources' paths (relative, with /), sorted: git's files where the
    folder is a checkout, else every file but build/ and .git."""
    try:
        out = subprocess.run(["git", "-C", source, "ls-files", "-z"], check=True,
                             capture_output=True, stdin=subprocess.DEVNULL).stdout
        files = [p for p in out.decode().split("\0") if p]
        # a file deleted but not yet committed is not there to pack
        return sorted(p for p in files if os.path.isfile(os.path.join(source, p)))
    except (OSError, subprocess.CalledProcessError):
        pass
    files = []
    for top, dirs, names in os.walk(source):
        rel = os.path.relpath(top, source)
        if rel == ".":
            dirs[:] = [d for d in dirs if d not in ("build", ".git")]
        dirs[:] = [d for d in dirs if d != "__pycache__"]
        for name in names:
            files.append(os.path.normpath(os.path.join(rel, name)).replace(os.sep, "/"))
    return sorted(files)


def build(source, folder, when, checks):
    """Each platform's build, under folder."""
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(when), TZ="UTC", LC_ALL="C")
    for name, (preset, targets) in BUILDS.items():
        binary = os.path.join(folder, name)
        tests = "ON" if checks and name in CHECK_TARGETS else "OFF"
        # warnings are errors in each where CI=true (cmake/ci.cmake)
        argv = ["cmake", "-S", source, "--preset", preset, "-B", binary,
                "-DTALLY_REPRODUCIBLE=ON", f"-DTALLY_TESTS={tests}"]
        run(argv, env=env, stdout=subprocess.DEVNULL, cwd=source)
        if tests == "ON":
            targets = targets + CHECK_TARGETS[name]
        run(["cmake", "--build", binary, "--target"] + targets, env=env)
    # The profile's page links the lab only where it is there as the page is
    # made, and the lab is made after the page: the page is made again,
    # as the profile target's last step makes it.
    run([sys.executable, "-B", os.path.join(source, "tools", "page.py"),
         "--source", os.path.join(source, "versions"),
         "--profile", os.path.join(folder, "default", "profile")], env=env)


def template(name, **fields):
    with open(os.path.join(TEMPLATES, name), encoding="utf-8") as f:
        return f.read().format(**fields)


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def executable(path):
    return bool(os.stat(path).st_mode & stat.S_IXUSR)


def write_tar(path, top, entries, when):
    """A .tar.gz of entries (name in the archive, bytes, executable), under
    the folder top, with its folders; the same bytes for the same entries."""
    folders = set()
    for name, _, _ in entries:
        parts = name.split("/")[:-1]
        for k in range(1, len(parts) + 1):
            folders.add("/".join(parts[:k]))
    items = [(f, None, True) for f in folders] + list(entries)
    items.sort(key=lambda item: item[0])
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for name, data, exe in [("", None, True)] + items:
            info = tarfile.TarInfo(f"{top}/{name}".rstrip("/"))
            info.mtime = when
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            if data is None:
                info.type, info.mode = tarfile.DIRTYPE, 0o755
                tar.addfile(info)
            else:
                info.mode = 0o755 if exe else 0o644
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
    with open(path, "wb") as f:
        # no name and the release's time in gzip's own header
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, compresslevel=9, mtime=when) as z:
            z.write(raw.getvalue())


def write_zip(path, entries, when):
    """A .zip of entries (name, bytes), sorted, each with the release's
    time (in UTC, as the zip format keeps no zone), made on MS-DOS (no
    owners or modes: the archive attribute alone, as DOS sets it on a
    file written) and with no extra fields."""
    stamp = time.gmtime(when)[:6]
    with zipfile.ZipFile(path, "w") as z:
        for name, data in sorted(entries):
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0
            info.external_attr = 0x20
            z.writestr(info, data, compresslevel=9)


def write_floppy(path, label, entries, when):
    """A 1.44 MB FAT12 floppy image by mtools: entries (DOS name, bytes) in
    its root, each with the release's time, and the volume's serial number
    made from that time, not drawn at random."""
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(when), TZ="UTC", MTOOLSRC=os.devnull,
               MTOOLS_NO_VFAT="1")
    if os.path.exists(path):
        os.remove(path)
    run(["mformat", "-C", "-i", path, "-f", "1440", "-v", label, "-N", f"{when & 0xFFFFFFFF:08X}",
         "::"], env=env)
    with tempfile.TemporaryDirectory(prefix="tally-floppy-") as stage:
        names = []
        for name, data in sorted(entries):
            file = os.path.join(stage, name)
            with open(file, "wb") as f:
                f.write(data)
            os.utime(file, (when, when))
            names.append(file)
        run(["mcopy", "-m", "-i", path] + names + ["::"], env=env)


def linux(source, folder, out, version, when):
    top = f"tally-{version}-linux-x86_64"
    files = source_files(source)
    tops = sorted({p.split("/")[0] for p in files})
    unsaid = [t for t in tops if t not in SOURCE_ENTRIES]
    if unsaid:
        sys.exit(f"release: tools/release.py says nothing of {', '.join(unsaid)} "
                 "(SOURCE_ENTRIES): the archive's read-me would not account for it")
    entries = [(p, read(os.path.join(source, p)), executable(os.path.join(source, p)))
               for p in files]
    bin_dir = os.path.join(folder, "default")
    for program in PROGRAMS:
        entries.append((f"build/default/{program}", read(os.path.join(bin_dir, program)), True))
        entries.append((f"build/default/optimized/{program}",
                        read(os.path.join(bin_dir, "optimized", program)), True))
    width = max(len(t) + (1 if t in SOURCE_ENTRIES and os.path.isdir(os.path.join(source, t))
                          else 0) for t in tops)
    listing = []
    for t in tops:
        shown = t + "/" if os.path.isdir(os.path.join(source, t)) else t
        listing.append(f"    {shown:<{width}}  {SOURCE_ENTRIES[t]}")
    readme = template("linux.md", version=version, sources="\n".join(listing))
    entries.append(("RELEASE.md", readme.encode(), False))
    write_tar(os.path.join(out, top + ".tar.gz"), top, entries, when)


def windows(source, folder, out, version, when):
    top = f"tally-{version}-windows-x86_64"
    bin_dir = os.path.join(folder, "windows")
    entries = []
    pdbs = []
    for program in PROGRAMS:
        for sub in ("", "optimized/"):
            exe = os.path.join(bin_dir, sub, program + ".exe")
            entries.append((f"{top}/{sub}{program}.exe", read(exe)))
            # the .pdb that the Windows build puts beside a program, if it
            # makes one
            pdb = exe[:-len(".exe")] + ".pdb"
            if os.path.exists(pdb):
                entries.append((f"{top}/{sub}{program}.pdb", read(pdb)))
                pdbs.append(sub + program)
        entries.append((f"{top}/versions/{program}.cpp",
                        read(os.path.join(source, "versions", program + ".cpp"))))
    if pdbs and len(pdbs) != 2 * len(PROGRAMS):
        sys.exit(f"release: .pdb files for {', '.join(pdbs)} only")
    listing = ""
    if pdbs:
        listing = ("  tally0.pdb ... tally6.pdb  their debug information for Visual Studio\n"
                   "  optimized\\tally0.pdb ... tally6.pdb\n")
    readme = template("windows.txt", version=version, pdblist=listing,
                      pdb=template("windows-pdb.txt") if pdbs else template("windows-nopdb.txt"))
    entries.append((f"{top}/README.txt", crlf(readme).encode("ascii")))
    write_zip(os.path.join(out, top + ".zip"), entries, when)


def dos(source, folder, out, version, when):
    bin_dir = os.path.join(folder, "dos")
    entries = [(program.upper() + ".COM", read(os.path.join(bin_dir, program + ".com")))
               for program in PROGRAMS]
    readme = crlf(template("dos.txt", version=version)).encode("cp437")
    entries.append(("README.TXT", readme))
    write_zip(os.path.join(out, f"tally-{version}-dos.zip"), [("TALLY/" + n, d) for n, d in entries],
              when)
    write_floppy(os.path.join(out, f"tally-{version}-dos.img"), f"TALLY {version}"[:11], entries,
                 when)


# Each page's link to the other, from one build's folder to the other's,
# and the same link between the release's files, side by side.
LINKS = {"lab": ('href="../default/profile/page.html"', "profile"),
         "profile": ('href="../../wasm/lab.html"', "lab")}


DATA_LINK = re.compile(r'<a href="(?:profile\.json|profile\.csv|growth\.json|[\w.]+\.lines\.txt|'
                       r'callgrind\.[\w.]+)">([^<]*)</a>')


def pages(folder, out, version):
    made = {"lab": os.path.join(folder, "wasm", "lab.html"),
            "profile": os.path.join(folder, "default", "profile", "page.html")}
    for page, path in made.items():
        with open(path, encoding="utf-8") as f:
            text = f.read()
        link, other = LINKS[page]
        if text.count(link) != 1:
            sys.exit(f"release: {path} has not the one link {link} (LINKS)")
        text = text.replace(link, f'href="tally-{version}-{other}.html"')
        if page == "profile":
            # the profile's own files (profile.json, each run's lines and
            # callgrind's data) stay in the build's folder: named, not linked
            text = DATA_LINK.sub(r"\1", text)
        with open(os.path.join(out, f"tally-{version}-{page}.html"), "w", encoding="utf-8",
                  newline="") as f:
            f.write(text)


def sums(out):
    lines = []
    for name in sorted(os.listdir(out)):
        if name != "SHA256SUMS":
            lines.append(f"{hashlib.sha256(read(os.path.join(out, name))).hexdigest()}  {name}\n")
    with open(os.path.join(out, "SHA256SUMS"), "w") as f:
        f.writelines(lines)


# What the release is made with, beside each build's own tools.
TOOLS = {"cmake": "cmake", "ninja": "ninja-build", "mformat": "mtools", "mcopy": "mtools"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", required=True, help="the sources' folder")
    parser.add_argument("--build", required=True, help="the folder to build in")
    parser.add_argument("--version", required=True, help="the release's version")
    parser.add_argument("--no-checks", action="store_true",
                        help="build nothing for the checks beside the programs")
    args = parser.parse_args()
    lacking = [f"{tool} (apt-get install {package})" for tool, package in TOOLS.items()
               if shutil.which(tool) is None]
    if lacking:
        sys.exit(f"release: not found: {', '.join(lacking)}")
    source, folder = os.path.abspath(args.source), os.path.abspath(args.build)
    when = epoch(source)
    os.makedirs(folder, exist_ok=True)
    build(source, folder, when, not args.no_checks)
    out = os.path.join(folder, "dist")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    linux(source, folder, out, args.version, when)
    windows(source, folder, out, args.version, when)
    dos(source, folder, out, args.version, when)
    pages(folder, out, args.version)
    sums(out)
    print(f"release: tally {args.version} in {out}:")
    for name in sorted(os.listdir(out)):
        print(f"  {name:<36} {os.path.getsize(os.path.join(out, name)):>9} bytes")


if __name__ == "__main__":
    main()
