// The exit path of the standard-output programs.
//
// The programs ignore what printf returns, so a write that failed (a full
// disk, a closed standard output, an I/O error) would otherwise end in
// status 0. Linked into a program, this file flushes and closes standard
// output once main has returned, and turns a failure into one line on
// standard error and status 1:
//
//     tally1: write error: No space left on device
//
// A reader that went away is no error worth a message: with SIGPIPE at its
// default the write ends the program as it ends any filter; with SIGPIPE
// ignored the program ends with status 1 and says nothing.
//
// It runs as a destructor of the program image, which the C library calls on
// exit before it flushes its streams itself; registering it costs nothing at
// start-up, where an atexit call would cost a symbol lookup in every run.
// The message goes out with dprintf for the same reason: the stderr stream
// would be one more symbol to look up at every start.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "progname.h"

namespace {

__attribute__((destructor)) void finish()
{
    int early = std::ferror(stdout); // a write failed before exit
    int err = errno;                 // its reason, unless errno moved on
    if (std::fclose(stdout) != 0)
        err = errno;
    else if (!early)
        return;
    if (err != EPIPE) {
        if (err != 0)
            dprintf(STDERR_FILENO, "%s: write error: %s\n", progname(), std::strerror(err));
        else
            dprintf(STDERR_FILENO, "%s: write error\n", progname());
    }
    _exit(1);
}

} // namespace
