"""The project's papers: the manual page renders clean."""

import os
import subprocess
import unittest

from tally import SOURCE, main, require

PAGE = os.path.join(SOURCE, "doc", "tally.1")


@require("groff")
class ManualPage(unittest.TestCase):
    def test_renders_without_warnings(self):
        result = subprocess.run(["groff", "-man", "-ww", "-z", PAGE], capture_output=True,
                                text=True, timeout=60)
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_names_every_program_and_the_variable_87(self):
        with open(PAGE) as f:
            page = f.read()
        for version in range(7):
            self.assertIn(f".B tally{version}\n", page)
        self.assertIn(".B 87\n", page)


if __name__ == "__main__":
    main()
