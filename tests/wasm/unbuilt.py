"""The one test of a wasm build that could not be built here: says what is
missing, one line each, and is skipped (under CI=true it fails)."""

import os
import sys

print("Nothing was built for WASI, and no wasm test ran:", *sys.argv[1:], sep="\n  ")
sys.exit(1 if os.environ.get("CI", "").lower() == "true" else 77)
