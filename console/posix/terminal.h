// The terminal that shows the text window: the controlling terminal, reached
// through /dev/tty and never through standard output or standard error.
#pragma once

#include <cstddef>

#include "binding.h"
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

    // Whether the writer knows where the cursor is. Where it does not, the
    // text goes out as it comes (flow), from wherever the cursor stands,
    // and the terminal wraps and scrolls it itself.
    bool known = true;

    // Where the terminal's own cursor stands, when known. pending: a
    // character went into the last column and the terminal may be waiting
    // to wrap, so the next cell needs an explicit move. owed: scrolls that
    // the rules asked for and that go out with the next cell or cursor
    // placement. left: in flow, the cursor is at the left edge (after a
    // carriage return), where a line feed may go as it is.
    int col = 0;
    int row = 0;
    bool pending = false;
    int owed = 0;
    bool left = false;

    bool failed = false; // a write failed; nothing more is sent

    // The screen of console::put.
    void store(int c, int r, unsigned char ch, unsigned char attr);
    void scroll(const rect& window, unsigned char attr);
    void bell();
    void place(int c, int r);

    // The text as it comes, where the cursor is not known: a glyph for each
    // byte but carriage return, line feed (as index, which keeps the
    // column), backspace and bell, which go as they are.
    void flow(const char* s, std::size_t n);

    // Sends what is waiting, in one write.
    void send();

  private:
    std::size_t len = 0; // bytes waiting in out
    char out[1024];

    void settle(int c, int r);
    void go(int c, int r);
    void add(const char* s, std::size_t n);
};

static_assert(binding_terminal<terminal>);

} // namespace console
