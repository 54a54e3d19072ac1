"""The profile target, run once for the tests that read what it makes.

cmake --build BUILD --target profile rewrites BUILD/profile: the profile's
runs under callgrind, the growth study's and the page. test_profile and
test_page check that one run: ctest runs this module first, as their
fixture (tests/CMakeLists.txt), and they read the folder and what the
target said, which this module keeps in BUILD/tests/profile-made.json.
Run by hand, outside ctest, a test runs the target itself first.

The build builds all that the target runs (the programs, their optimized
build and the growth study's copies, cmake/growth.cmake): the target only
runs them, and this module fails where it compiled anything.

The target runs in an environment crowded with variables: the profile runs
every program in one fixed environment, so its figures are those of a
plain shell (the lesson's, doc/profile.md, which test_profile compares)."""

import json
import os
import re
import subprocess
import sys
import time

from needs import missing
from tally import BIN

CMAKE = os.environ.get("TALLY_CMAKE", "cmake")
RECORD = os.path.join(BIN, "tests", "profile-made.json")
CROWD = {f"TALLY_CROWD_{k}": "x" * k for k in range(200)}


def make():
    """Runs the profile target; its record: when it started, its status and
    what it said."""
    start = time.time()
    result = subprocess.run([CMAKE, "--build", BIN, "--target", "profile"], capture_output=True,
                            text=True, stdin=subprocess.DEVNULL, timeout=540,
                            env=dict(os.environ, **CROWD))
    record = {"start": start, "status": result.returncode, "said": result.stdout,
              "errors": result.stderr}
    os.makedirs(os.path.dirname(RECORD), exist_ok=True)
    with open(RECORD, "w") as f:
        json.dump(record, f)
    return record


def made():
    """The record of this test command's run of the target: ctest's fixture
    made it; run by hand, the target runs now."""
    if os.environ.get("TALLY_PROFILE_MADE") == "1" and os.path.exists(RECORD):
        with open(RECORD) as f:
            record = json.load(f)
    else:
        record = make()
    if record["status"] != 0:
        raise AssertionError(f"the profile target failed:\n{record['said']}{record['errors']}")
    return record


if __name__ == "__main__":
    lacking = [why for why in map(missing, ("valgrind", "objdump")) if why]
    if lacking:
        # the tests that read the profile skip, or fail under CI=true, naming it
        print("the profile is not made here: " + "; ".join(lacking))
        if os.path.exists(RECORD):
            os.remove(RECORD)  # an earlier command's, which no test is to read
        sys.exit(0)
    record = make()
    print(record["said"] + record["errors"])
    compiled = re.findall(r"Building \S+ object (\S+)", record["said"])
    if compiled:
        print(f"the profile target compiled {len(compiled)} objects, the first {compiled[0]}: "
              "the build is to build what it runs")
    sys.exit(1 if record["status"] or compiled else 0)
