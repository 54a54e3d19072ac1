"""The tests' plugin for pytest (tests/conftest.py loads it): a test whose
tools are missing (the marker needs, tests/needs.py) skipped, naming the
tool and its package, or failed under CI=true; at the end of a run that
passed with some tests not run, which ran and why each other did not, and
the status that ctest reads as skipped."""

import os

import pytest

from needs import IN_CI, SKIPPED, missing, wanted


def pytest_runtest_setup(item):
    reasons = [r for r in map(missing, wanted(item)) if r]
    if reasons:
        if IN_CI:
            pytest.fail(reasons[0], pytrace=False)
        pytest.skip(reasons[0])


class Outcomes:
    def __init__(self):
        self.ran, self.skipped, self.failed = [], {}, False

    @pytest.hookimpl(trylast=True)
    def pytest_runtest_logreport(self, report):
        name = report.nodeid.split("::", 1)[-1]
        if report.failed:
            self.failed = True
        if report.skipped:
            reason = report.longrepr[2] if isinstance(report.longrepr, tuple) else str(report.longrepr)
            self.skipped[name] = reason.removeprefix("Skipped: ")
        elif report.when == "call" and report.passed:
            self.ran.append(name)


def pytest_configure(config):
    # the tools that the tests run import tests/tally too
    here = os.path.dirname(os.path.abspath(__file__))
    os.environ["PYTHONPATH"] = os.pathsep.join([here] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])
    config._tally_outcomes = Outcomes()
    config.pluginmanager.register(config._tally_outcomes)


def pytest_collection_modifyitems(config, items):
    # a test of a table none of whose cases the platform runs
    gone = [item for item in items if item.get_closest_marker("not_here")]
    if gone:
        items[:] = [item for item in items if item not in gone]
        config.hook.pytest_deselected(items=gone)


def skip_report(module, ran, skipped):
    """Which tests ran, and why each other did not: one line, then a line
    for each test not run. A test of many cases is named once, with how
    many of its cases ran."""
    total = len(ran) + len(skipped)
    names = {}
    for name in ran:
        names[name.split("[")[0]] = names.get(name.split("[")[0], 0) + 1
    said = [name + (f" ({n} cases)" if n > 1 else "") for name, n in names.items()]
    lines = [f"{module}: {len(ran)} of {total} tests ran" + (": " + ", ".join(said) if said else "")]
    lines += [f"  not run: {name}: {reason}" for name, reason in skipped.items()]
    return "\n".join(lines)


def pytest_terminal_summary(terminalreporter, exitstatus, config):
    outcomes = config._tally_outcomes
    if outcomes.skipped and not outcomes.failed:
        modules = sorted({os.path.splitext(os.path.basename(a.split("::")[0]))[0]
                          for a in config.args})
        terminalreporter.write_line(skip_report(", ".join(modules), outcomes.ran, outcomes.skipped))


def pytest_sessionfinish(session, exitstatus):
    outcomes = session.config._tally_outcomes
    if exitstatus == 0 and outcomes.skipped and not outcomes.failed:
        session.exitstatus = SKIPPED
