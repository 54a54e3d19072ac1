"""The presets, as CMake reads them: each ci preset is its namesake with
warnings as errors, and CI (.ci/run) builds each configuration once, with
warnings as errors, the README's test command among them."""

import json
import os
import re
import subprocess
import unittest

import pytest

from tally import SOURCE

pytestmark = pytest.mark.format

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


def on(value):
    return value.upper() in ("1", "ON", "YES", "TRUE", "Y")


def without_strict(found):
    return tuple(sorted((k, v) for k, v in found.items() if k != STRICT))


class Presets(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.path.join(SOURCE, "CMakePresets.json")) as f:
            presets = json.load(f)
        cls.visible = [p["name"] for p in presets["configurePresets"] if not p.get("hidden")]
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
        left = [p for p in self.visible if without_strict(settings(p, ci=True)) not in built]
        self.assertEqual(left, [], "configurations that CI does not build")
