"""The presets, as CMake reads them, and CI's warnings as errors: each
preset is one configuration whatever CI says, none prints an empty
setting, CI (.ci/run) builds each configuration once, the README's test
command among them, and under CI=true warnings are errors
(cmake/ci.cmake); a Windows host sees its own presets and no other, and
this host none of those."""

import functools
import json
import os
import re
import subprocess
import tempfile
import unittest

import pytest

from tally import SOURCE

pytestmark = pytest.mark.format

CMAKE = os.environ.get("TALLY_CMAKE", "cmake")
STRICT = "CMAKE_COMPILE_WARNING_AS_ERROR"


def without_ci(ci):
    env = {k: v for k, v in os.environ.items() if k != "CI"}
    if ci is not None:
        env["CI"] = ci
    return env


@functools.lru_cache(maxsize=None)
def settings(preset, ci):
    """The variables that a configure preset sets, as CMake resolves them
    and prints them at configure, with CI set to ci (None: unset), as sorted
    pairs. -N only reads: nothing is configured."""
    out = subprocess.run([CMAKE, "--preset", preset, "-N"], cwd=SOURCE, env=without_ci(ci),
                         capture_output=True, text=True, check=True, timeout=30).stdout
    return tuple(sorted(re.findall(r'^  (\w+)(?::\w+)?="(.*)"$', out, re.M)))


def strict(ci, cached=None):
    """What cmake/ci.cmake leaves in CMAKE_COMPILE_WARNING_AS_ERROR with CI
    set to ci (None: unset), given a cached value or none."""
    with tempfile.TemporaryDirectory() as tmp:
        probe = os.path.join(tmp, "probe.cmake")
        with open(probe, "w") as f:
            f.write("cmake_minimum_required(VERSION 3.25)\n")  # the project's policies
            if cached is not None:
                f.write(f'set({STRICT} "{cached}" CACHE BOOL "")\n')
            f.write(f'include("{SOURCE}/cmake/ci.cmake")\n'
                    f'message(NOTICE "strict=${{{STRICT}}}")\n')
        out = subprocess.run([CMAKE, "-P", probe], env=without_ci(ci), capture_output=True,
                             text=True, check=True, timeout=30).stderr
    return re.search(r"^strict=(.*)$", out, re.M).group(1)


def listed():
    """The configure presets that CMake offers on this host: those whose
    condition holds here."""
    out = subprocess.run([CMAKE, "--list-presets"], cwd=SOURCE, capture_output=True, text=True,
                         check=True, timeout=30).stdout
    return re.findall(r'^  "([^"]+)"', out, re.M)


def field(presets, name, key):
    """A field of a preset as it inherits it: its own, or the first of its
    parents' in order (CMake's rule, the condition's too)."""
    p = presets[name]
    if key in p:
        return p[key]
    parents = p.get("inherits", [])
    for parent in [parents] if isinstance(parents, str) else parents:
        value = field(presets, parent, key)
        if value is not None:
            return value
    return None


def holds(condition, host):
    """Whether a preset's condition holds on a host of that name (the only
    conditions here: hostSystemName equal to a name or not)."""
    if condition is None:
        return True
    value = condition["lhs"].replace("${hostSystemName}", host)
    return (value == condition["rhs"]) == (condition["type"] == "equals")


def on(value):
    return value.upper() in ("1", "ON", "YES", "TRUE", "Y")


class Presets(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.path.join(SOURCE, "CMakePresets.json")) as f:
            presets = json.load(f)
        cls.presets = presets
        cls.visible = [p["name"] for p in presets["configurePresets"] if not p.get("hidden")]
        cls.here = listed()  # those whose condition holds on this host
        cls.configured = {w["name"]: w["steps"][0]["name"] for w in presets["workflowPresets"]}

    def test_a_preset_is_one_configuration_and_prints_no_empty_setting(self):
        for name in self.here:
            with self.subTest(preset=name):
                found = settings(name, ci=None)
                self.assertEqual([k for k, v in found if v == ""], [], found)
                self.assertNotIn(STRICT, dict(found))
                self.assertEqual(settings(name, ci="true"), found)

    def test_the_readme_gives_both_commands_on_its_first_screen(self):
        # within its first 40 lines: the one package line that the two
        # commands need, then the command that runs the series and the one
        # that passes the tests, each a workflow of these presets
        with open(os.path.join(SOURCE, "README.md")) as f:
            screen = f.read().splitlines()[:40]
        packages = [line.split()[2:] for line in screen if line.startswith("apt-get install ")]
        self.assertEqual(len(packages), 1, "the one package line")
        for package in ("cmake", "ninja-build", "g++", "libgtest-dev", "python3", "python3-pytest"):
            self.assertIn(package, packages[0])
        commands = [line for line in screen if line.startswith("cmake --workflow --preset ")]
        self.assertEqual(commands, ["cmake --workflow --preset run", "cmake --workflow --preset test"])
        for command in commands:
            self.assertIn(command.split()[-1], self.configured)

    def test_ci_builds_each_configuration_once(self):
        with open(os.path.join(SOURCE, ".ci", "run")) as f:
            script = f.read()
        self.assertRegex(script, r"(?m)^export CI=true$")
        workflows = re.findall(r"^cmake --workflow --preset (\S+)$", script, re.M)
        self.assertIn("test", workflows)  # the README's test command
        built = {}  # configuration: the workflows that build it
        for workflow in workflows:
            built.setdefault(settings(self.configured[workflow], ci="true"), []).append(workflow)
        self.assertEqual([w for w in built.values() if len(w) > 1], [], "built twice")
        left = [p for p in self.here if settings(p, ci="true") not in built]
        self.assertEqual(left, [], "configurations that CI does not build")

    def test_each_host_sees_its_own_presets(self):
        # Visual Studio and VS Code's CMake Tools list the presets whose
        # condition holds: on Windows only those that build there, with the
        # compilers of MSYS2 or Visual Studio; here only the others.
        configure = {p["name"]: p for p in self.presets["configurePresets"]}
        on_windows = [n for n in self.visible if holds(field(configure, n, "condition"), "Windows")]
        self.assertEqual(on_windows, ["mingw-ucrt64", "msvc", "clang-cl"])
        compilers = {n: field(configure, n, "cacheVariables")["CMAKE_CXX_COMPILER"]
                     for n in on_windows}
        self.assertEqual(compilers, {"mingw-ucrt64": "g++", "msvc": "cl", "clang-cl": "clang-cl"})
        self.assertEqual(self.here, [n for n in self.visible if n not in on_windows])
        for kind in ("buildPresets", "testPresets"):
            presets = {p["name"]: p for p in self.presets[kind]}
            for name, p in presets.items():
                if p.get("configurePreset") in on_windows:
                    with self.subTest(kind=kind, preset=name):
                        self.assertTrue(holds(field(presets, name, "condition"), "Windows"))
                        self.assertFalse(holds(field(presets, name, "condition"), "Linux"))

    def test_warnings_are_errors_where_ci_says_so(self):
        cases = (  # CI, a cached value: warnings as errors
            (None, None, ""),
            ("", None, ""),
            ("false", None, ""),
            ("0", None, ""),
            ("true", None, "ON"),
            ("1", None, "ON"),
            ("true", "OFF", "OFF"),  # -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF wins
            (None, "ON", "ON"),
        )
        for ci, cached, expected in cases:
            with self.subTest(ci=ci, cached=cached):
                self.assertEqual(strict(ci, cached), expected)

    def test_this_build_treats_warnings_as_errors_as_ci_said(self):
        # as the cache says, else as CI said at the last configure
        build = os.path.dirname(os.environ["TALLY_RULES"])
        while not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            build = os.path.dirname(build)
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            cache = dict(re.findall(r"^(\w+):\w+=(.*)$", f.read(), re.M))
        expected = on(cache.get(STRICT) or cache["TALLY_CI"])
        with open(os.path.join(build, "compile_commands.json")) as f:
            commands = json.load(f)
        own = [c for c in commands if c["file"].startswith(SOURCE + os.sep)]
        self.assertTrue(own)
        self.assertEqual([c["file"] for c in own if ("-Werror" in c["command"]) != expected], [],
                         f"warnings as errors: {expected}")
