#!/usr/bin/env bash
# The fuzzer of the question's and the answers' rules
# (tests/fuzz/question_fuzz.cpp): built by clang-14 with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, it first runs each kept
# case (tests/fuzz/cases: inputs that once found a fault), then fuzzes for
# SECONDS from the seed corpus (tests/fuzz/corpus), in a corpus of its own
# under DIR, which it keeps for the next run. An input that finds a fault is
# left in DIR, named crash-..., to be kept as a case. The source tree is
# never written.
#
# Usage: tools/fuzz.sh [SECONDS] [DIR]
#   SECONDS  how long to fuzz (default 20: the test suite's short run; a
#            maintainer's longer run: tools/fuzz.sh 1800)
#   DIR      where the fuzzer and its corpus live (default: TMPDIR)
#   TALLY_FUZZER, if set: the fuzzer built by the build, not built here
#
# Without clang++-14 it says so and exits 77 (skipped); under CI=true it
# fails instead.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-20}"
dir="${2:-${TMPDIR:-/tmp}/tally-fuzz}"
mkdir -p "$dir/corpus"
dir="$(cd "$dir" && pwd)"
if [ -n "${TALLY_FUZZER:-}" ]; then
    # built by the build (tests/CMakeLists.txt, the build by clang)
    fuzzer="$TALLY_FUZZER"
else
    if ! command -v clang++-14 >/dev/null 2>&1; then
        echo "fuzz: clang++-14 not found (apt-get install clang-14 libclang-rt-14-dev)"
        [ "${CI:-}" = "true" ] && exit 1
        exit 77
    fi
    posix="$here/console/posix"
    clang++-14 -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
        -I"$posix" "$here/tests/fuzz/question_fuzz.cpp" "$posix/question.cpp" "$posix/answers.cpp" \
        -o "$dir/question_fuzz"
    fuzzer="$dir/question_fuzz"
fi
# in DIR from here on: an input that finds a fault is written where the
# fuzzer runs, never in the source tree
cd "$dir"
cases=("$here"/tests/fuzz/cases/*)
if [ -e "${cases[0]}" ]; then
    "$fuzzer" -runs=1 "${cases[@]}"
fi
# -jobs 1 -workers 1: one process, whatever the cores; a test suite shares
# the machine
exec "$fuzzer" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=1024 \
    -print_final_stats=1 corpus "$here/tests/fuzz/corpus"
