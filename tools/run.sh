#!/bin/sh
# Runs the series, each program under a header of its own: tally0 to tally4
# to standard output, then tally5 and tally6, which write onto the terminal
# (/dev/tty) at its cursor. Those two run only where standard output is that
# terminal, so that their lists show where the others' did: with the output
# in a file or a pipe (| less, whose screen they would paint over), on
# another terminal, or with no terminal at all (an IDE's build pane, CI),
# they are left out with a line that says why, and the run still succeeds.
# Usage: run.sh DIR [SUFFIX [EMULATOR...]]: DIR the folder of the built
# programs, SUFFIX the end of their names (.exe for Windows), and EMULATOR
# the command that runs them where they are built for another system (Wine
# for Windows, with a build for Windows on Linux). Under Wine, tally5 and
# tally6 run in one console of Wine's, on a screen made blank first (below).
set -u
dir=$1
suffix=${2-}
[ $# -ge 2 ] && shift 2 || shift $#
status=0

# Why standard output is not the controlling terminal, in $why; empty when
# it is: opened as /dev/tty itself (the same device and inode), or the same
# device as the terminal in the seventh field of /proc/PID/stat, its major
# and minor numbers packed as Linux packs them. The shell's own descriptor 1
# is looked at, by /proc/$$/fd/1, since a command substitution has a pipe
# for its standard output.
onscreen() {
    why=
    if [ ! -t 1 ]; then
        why="standard output is not a terminal"
    elif ! (: </dev/tty) 2>/dev/null; then
        why="there is none"
    elif [ "$(stat -L -c %d:%i /proc/$$/fd/1)" != "$(stat -L -c %d:%i /dev/tty)" ]; then
        if ! proc=$(cat /proc/$$/stat 2>/dev/null); then
            why="it cannot be told whether standard output is that terminal"
            return
        fi
        set -- ${proc##*) }
        ctty=$(printf '%x:%x' $(($5 >> 8 & 0xfff)) $(($5 & 0xff | $5 >> 12 & 0xfff00)))
        if [ "$(stat -L -c %t:%T /proc/$$/fd/1)" != "$ctty" ]; then
            why="standard output is another terminal"
        fi
    fi
}

for n in 0 1 2 3 4; do
    printf '\n==> tally%s <==\n' "$n"
    "$@" "$dir/tally$n$suffix" || status=1
done
onscreen
if [ -z "$why" ] && [ "$suffix" = .exe ] && [ $# -gt 0 ]; then
    # Under Wine a program started from here gets a console of its own, and
    # that console takes the terminal's screen for its own: it starts blank,
    # its cursor at the top left, whatever the screen showed. So the screen
    # is first made blank by as many new lines as it has rows, which moves
    # what it showed into the terminal's history (clearing would drop it),
    # and the cursor goes to the top left (ESC [ H); then both programs and
    # their headers run in one console, Wine's cmd, so that tally6 starts
    # where tally5 ended. cmd's || is not relied on: Wine's runs its right
    # side after a success too.
    size=$(stty size </dev/tty 2>/dev/null) || size=0
    rows=${size% *}
    while [ "$rows" -gt 0 ]; do
        echo
        rows=$((rows - 1))
    done
    printf '\033[H'
    line="set tally_failed=& "
    for n in 5 6; do
        line="${line}echo.& echo ==^> tally$n ^<==& tally$n$suffix& "
        line="${line}(if errorlevel 1 set tally_failed=1)& "
    done
    (cd "$dir" && "$@" cmd /c "${line}if defined tally_failed exit /b 1") || status=1
    echo # tally6 leaves the cursor after its list
elif [ -z "$why" ]; then
    for n in 5 6; do
        printf '\n==> tally%s <==\n' "$n"
        "$@" "$dir/tally$n$suffix" || status=1
    done
    echo # tally6 leaves the cursor after its list
else
    printf '\ntally5 and tally6 left out: they write onto the controlling terminal (/dev/tty), and %s.\n' \
        "$why"
fi
exit $status
