#!/bin/sh
# What the test command (cmake --workflow --preset test) costs: its CPU
# time (user and system, of it and of all it runs and waits for) and its
# wall time, and each test's share of the wall time and of its timeout: a
# benchmark, not a test. The goals: the CPU time under 45 s; the wall time
# under 10 s on a machine of many CPUs and under 30 s on two; under a load
# of 4 busy processes on two CPUs every test passes (5 runs of 5), and none
# takes over half its timeout.
# Usage: tools/bench-tests.sh [-c CPUS] [-l LOAD]
#   -c CPUS  run the command on these CPUs alone (a list for taskset: 0,1)
#   -l LOAD  keep LOAD busy processes running beside it, on the same CPUs
# The series is built first, so that the figure is the tests' and not the
# compiler's.
set -eu
cd "$(dirname "$0")/.."
cpus=
load=0
while getopts c:l: opt; do
    case $opt in
    c) cpus=$OPTARG ;;
    l) load=$OPTARG ;;
    *) echo "usage: $0 [-c CPUS] [-l LOAD]" >&2; exit 2 ;;
    esac
done
pin=
if [ -n "$cpus" ]; then
    pin="taskset -c $cpus"
fi
log=$(mktemp "${TMPDIR:-/tmp}/bench-tests.XXXXXX")
tests=$(mktemp "${TMPDIR:-/tmp}/bench-tests.XXXXXX")
cpu=$(mktemp "${TMPDIR:-/tmp}/bench-tests.XXXXXX")
busy=
trap 'rm -f "$log" "$tests" "$cpu"; [ -z "$busy" ] || kill $busy' EXIT
trap 'exit 130' INT TERM

cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
ctest --test-dir build/default --show-only=json-v1 >"$tests" 2>/dev/null
n=0
while [ "$n" -lt "$load" ]; do
    $pin sh -c 'while :; do :; done' &
    busy="$busy $!"
    n=$((n + 1))
done
# times: this shell's children's CPU time, of those waited for, on its
# second line; run in this shell (in a pipe or $(...) it would be a new
# one's), and before the busy processes are waited for.
times >"$cpu"
start=$(date +%s.%N)
status=0
$pin cmake --workflow --preset test >"$log" 2>&1 || status=$?
end=$(date +%s.%N)
times >>"$cpu"
if [ -n "$busy" ]; then
    kill $busy
    wait $busy 2>/dev/null || :
    busy=
fi

python3 -B - "$log" "$tests" "$start" "$end" "$($pin nproc)" "${cpus:-all}" "$load" \
    "$(sed -n 2p "$cpu")" "$(sed -n 4p "$cpu")" <<'PY'
import json
import re
import sys

log, tests, start, end, ncpus, cpus, load, before, after = sys.argv[1:]
wall, ncpus, load = float(end) - float(start), int(ncpus), int(load)


def seconds(times):
    """The user and system time of a line of times: 1m2.5s 0m0.25s."""
    return sum(60 * float(m) + float(s) for m, s in re.findall(r"(\d+)m([\d.]+)s", times))


cpu = seconds(after) - seconds(before)
timeout = {t["name"]: next((p["value"] for p in t.get("properties", []) if p["name"] == "TIMEOUT"), 1500)
           for t in json.load(open(tests))["tests"]}
# ctest's lines "12/27 Test #21: name ......   Passed   20.49 sec"
runs = []
for line in open(log):
    m = re.search(r"Test +#\d+: (\S+) \.*\s*(.*?)\s+([\d.]+) sec", line)
    if m:
        runs.append((m.group(1), m.group(2).strip("* "), float(m.group(3))))
goal = 30 if ncpus <= 2 else 10
print(f"test command: {wall:.1f} s on {ncpus} CPUs ({cpus}), {load} busy processes beside it;"
      f" goal under {goal} s")
print(f"CPU time: {cpu:.1f} s, user and system, of the command and all it ran; goal under 45 s")
print(f"tests: {sum(s for _, _, s in runs):.1f} s of test time in all\n")
print(f"{'test':44} {'seconds':>8} {'of run':>7} {'of timeout':>11}  result")
over = []
for name, result, secs in sorted(runs, key=lambda r: -r[2]):
    share = secs / float(timeout.get(name, 1500))
    flag = "  over half its timeout" if share > 0.5 else ""
    if flag:
        over.append(name)
    print(f"{name:44} {secs:8.2f} {100 * secs / wall:6.0f}% {100 * share:10.0f}%  {result}{flag}")
if load:
    print(f"\nunder load, over half their timeout: {', '.join(over) or 'none'}")
PY
if [ "$status" -ne 0 ]; then
    echo "the test command failed (status $status): see build/default/Testing/Temporary/LastTest.log" >&2
fi
exit "$status"
