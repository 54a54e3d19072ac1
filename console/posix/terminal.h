// The terminal that shows the text window: the controlling terminal, reached
// through /dev/tty and never through standard output or standard error.
#pragma once

#include <cstddef>

#include "window.h"

namespace console {

// The glyph of byte c as the terminal is sent it: printable ASCII as itself,
// any other byte as its picture in the PC code page 437, in UTF-8 when utf8
// is set and as '?' otherwise. Writes at most 3 bytes to out; returns how many.
std::size_t glyph(unsigned char c, bool utf8, char* out);

// What the writer knows of the terminal, and what it has yet to send.
struct terminal {
    int fd = -1;
    int cols = 80; // the screen's size
    int rows = 25;
    bool utf8 = false;
    bool plain = false; // no escape sequences: the terminal takes none

    // Where the terminal's own cursor stands (a column of -1: unknown, so
    // the first move to the left edge is a carriage return). pending: a character went into
    // the last column and the terminal may be waiting to wrap, so the next
    // cell needs an explicit move. owed: scrolls that the rules asked for and
    // that go out with the next cell or cursor placement.
    int col = 0;
    int row = 0;
    bool pending = false;
    int owed = 0;

    bool failed = false; // a write failed; nothing more is sent

    // Keys typed while the terminal was asked where its cursor is, for
    // end(); nbefore: how many typed before it were given back at once.
    char* kept = nullptr;
    std::size_t nkept = 0;
    std::size_t nbefore = 0;

    // The screen of console::put.
    void store(int c, int r, unsigned char ch, unsigned char attr);
    void scroll(const rect& window, unsigned char attr);
    void bell();
    void place(int c, int r);

    // Sends what is waiting, in one write.
    void send();

  private:
    std::size_t len = 0; // bytes waiting in out
    char out[1024];

    void settle(int c, int r);
    void go(int c, int r);
    void add(const char* s, std::size_t n);
};

// Opens the controlling terminal and learns its size, its character set and
// where its cursor stands; sets up t and the window w to match. Returns 0, or
// the errno of a failure to open the terminal.
int start(terminal& t, text& w);

// At the end of the program: hands the keys typed during the question back
// to the terminal's input.
void end(terminal& t);

} // namespace console
