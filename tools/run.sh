#!/bin/sh
# Runs the series in this terminal, each program under a header of its own:
# tally0 to tally4 to standard output, then tally5 and tally6 onto the
# terminal. Without a terminal (an IDE's build pane, CI) the last two are
# left out with a line that says so, and the run still succeeds.
# Usage: run.sh DIR, the folder of the built programs.
set -u
dir=$1
status=0
for n in 0 1 2 3 4; do
    printf '\n==> tally%s <==\n' "$n"
    "$dir/tally$n" || status=1
done
if (: < /dev/tty) 2>/dev/null; then
    for n in 5 6; do
        printf '\n==> tally%s <==\n' "$n"
        "$dir/tally$n" || status=1
    done
    echo # tally6 leaves the cursor after its list
else
    printf '\ntally5 and tally6 write onto a terminal, and there is none here: run them from one.\n'
fi
exit $status
