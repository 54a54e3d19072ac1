"""The presets, as CMake reads them: each ci preset is its namesake with
warnings as errors, and CI (.ci/run) builds each configuration once, with
warnings as errors, the README's test command among them; a Windows host
sees its own presets and no other, and this host none of those."""

import json
import os
import re
import subprocess
import unittest

from runner import main
from tally import SOURCE

CMAKE = os.environ.get("TALLY_CMAKE", "cmake")
STRICT = "CMAKE_COMPILE_WARNING_AS_ERROR"


def settings(preset, ci):
    """The variables that a configure preset sets, as CMake resolves them,
    with CI=true or with CI unset. -N only reads: nothing is configured."""
    env = {k: v for k, v in os.environ.items() if k != "CI"}
    if ci:
        env["CI"] = "true"
    out = subprocess.run([CMAKE, "--preset", preset, "-N"], cwd=SOURCE, env=env,
                         capture_output=True, text=True, check=True, timeout=30).stdout
    return dict(re.findall(r'^  (\w+)(?::\w+)?="(.*)"$', out, re.M))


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


def without_strict(found):
    return tuple(sorted((k, v) for k, v in found.items() if k != STRICT))


class Presets(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.path.join(SOURCE, "CMakePresets.json")) as f:
            presets = json.load(f)
        cls.presets = presets
        cls.visible = [p["name"] for p in presets["configurePresets"] if not p.get("hidden")]
        cls.here = listed()
        cls.configured = {w["name"]: w["steps"][0]["name"] for w in presets["workflowPresets"]}

    def test_each_ci_preset_is_its_namesake_with_warnings_as_errors(self):
        for name, ci in (("default", "ci"), ("sanitize", "ci-sanitize"), ("clang", "ci-clang"),
                         ("windows", "ci-windows"), ("windows-ucrt", "ci-windows-ucrt"),
                         ("dos", "ci-dos"), ("wasm", "ci-wasm")):
            with self.subTest(preset=ci):
                plain = settings(name, ci=False)
                self.assertFalse(on(plain.get(STRICT, "")), plain)
                self.assertEqual(settings(ci, ci=False), dict(plain, **{STRICT: "ON"}))

    def test_ci_builds_each_configuration_once_warnings_as_errors(self):
        with open(os.path.join(SOURCE, ".ci", "run")) as f:
            workflows = re.findall(r"^cmake --workflow --preset (\S+)$", f.read(), re.M)
        self.assertIn("test", workflows)  # the README's test command
        built = {}  # configuration: the workflows that build it
        for workflow in workflows:
            found = settings(self.configured[workflow], ci=True)
            self.assertTrue(on(found.get(STRICT, "")), f"{workflow}: {found}")
            built.setdefault(without_strict(found), []).append(workflow)
        self.assertEqual([w for w in built.values() if len(w) > 1], [], "built twice")
        left = [p for p in self.here if without_strict(settings(p, ci=True)) not in built]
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

if __name__ == "__main__":
    main()
