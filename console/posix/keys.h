// The user's keys that the question read with the answers: handed back to
// the terminal's input, so that the next program to read it gets them.
#pragma once

#include <cstddef>
#include <termios.h>

namespace console {

// The settings t for reading the terminal as it comes: no canonical mode, no
// echo, and a read that returns at once with what is there.
termios quiet(const termios& t);

// Whether keys read from the terminal can be handed back to its input.
bool can_give_back(int fd, const termios& t);

// Hands the n bytes at s back to the input of the terminal fd, where the
// settings of the moment work them as if they were typed now: they edit,
// and their echo shows.
void give_back(int fd, const char* s, std::size_t n);

// Hands back the n bytes at s, which the terminal in the settings t
// (canonical mode) has worked and shown already: a byte that t takes for an
// editing or signal character goes after a literal-next, and the settings
// are without echo meanwhile.
void give_back_shown(int fd, const termios& t, const char* s, std::size_t n);

// Keeps the n bytes at s until the end of the program (give_back_kept).
void keep(const char* s, std::size_t n);

// At the end of the program: hands back what was kept, as if typed now.
void give_back_kept(int fd);

} // namespace console
