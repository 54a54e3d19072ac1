"""tool(name): a module of tools/ by its path, as tally_NAME. A plain import
would find Python's own module profile first wherever tools/ is not the
first folder on the path, as in the tests."""

import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)  # for what the tools import themselves


def tool(name):
    source = importlib.util.spec_from_file_location(f"tally_{name}",
                                                    os.path.join(HERE, f"{name}.py"))
    module = importlib.util.module_from_spec(source)
    source.loader.exec_module(module)
    return module
