// What the writer learns of its surroundings before it writes: the
// terminal's size, its character set, whether it takes escape sequences, and
// whether this program is alone on it.
#pragma once

namespace console {

// The terminal's size: what the terminal says, else COLUMNS and LINES, else
// 80 x 25.
void find_size(int fd, int& cols, int& rows);

// Whether the terminal takes UTF-8, as the user's locale says.
bool utf8_locale();

// Whether the terminal takes escape sequences at all: TERM set, and not dumb.
bool capable();

// Whether this program is the only one of its job that can be using the
// terminal: none of its standard input, output and error is a pipe, a FIFO
// or a socket (another program of a pipeline, a pager), and its parent is
// not in its process group (a shell without job control, make, a script:
// each may run other programs beside it).
bool alone();

} // namespace console
