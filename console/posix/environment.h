// What the writer learns of its surroundings before it writes: the
// terminal's size, its character set, whether it takes escape sequences, and
// whether this program is alone on it. The rules that judge what the system
// says are in environment.cpp, which makes no call; the calls that ask it
// are in surroundings.cpp.
#pragma once

namespace console {

// The terminal's size: what the terminal says, else COLUMNS and LINES, else
// 80 x 25.
void find_size(int fd, int& cols, int& rows);

// One side of the size: said, what the terminal says, when above 0; else
// env, a number from 1 to 9999; else otherwise.
int size_from(int said, const char* env, int otherwise);

// Whether the terminal takes UTF-8, as the user's locale says: the first of
// LC_ALL, LC_CTYPE and LANG that is set and not empty (null: unset), by its
// codeset, UTF-8 or utf8 in any case. The one without arguments reads them.
bool utf8_locale(const char* lc_all, const char* lc_ctype, const char* lang);
bool utf8_locale();

// Whether the terminal takes escape sequences at all: TERM (null: unset)
// set, and not dumb. The one without an argument reads it.
bool capable(const char* term);
bool capable();

// What this program knows of its job, for alone(): pids and groups as the
// system gives them, -1 where it cannot say.
struct kin {
    bool shared = false;      // a standard file is a pipe, a FIFO or a socket
    long parent = 0;          // the parent's process id
    long parent_group = -1;   // its process group
    long parent_session = -1; // its session
    long group = 0;           // this program's process group
    long session = 0;         // this program's session
    bool leader = false;      // this program leads its session
    long self = 0;            // this program's process id
};

// Whether this program is the only one of its job that can be using the
// terminal, and whoever started it waits for it:
//   - none of its standard input, output and error is a pipe, a FIFO or a
//     socket (another program of a pipeline, a pager);
//   - its parent is not in its process group (a shell without job control,
//     make, a script: each may run other programs beside it);
//   - its parent has not gone: left behind, it is adopted by a process out
//     of its session (init, or a reaper that the system names), or by
//     process 1, or its parent is out of reach; then whoever started it no
//     longer waits for it, and its shell may take the terminal back at any
//     moment. A program that leads its own session (a terminal's first
//     program) has only the terminal above it.
//   - a parent that is process 1 is there only where it leads this
//     program's session (the shell a container starts on its terminal)
//     and this program leads its own process group: that shell started it
//     as a job. A program it adopted stays in the group of the one that
//     left it behind.
bool alone(const kin& k);

// What the system says of this program's job now.
kin surroundings();

} // namespace console
