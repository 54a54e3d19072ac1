// The terminal side of the console writer: what it sends to show what the
// window's rules did.
//
// What goes to the terminal, and why. Every byte the writer sends is one of
// these or a glyph (printable ASCII, or a UTF-8 picture of another byte):
//
//   CPR request   ESC [ 6 n      Asks where the cursor is; the terminal answers
//                                ESC [ row ; col R (from 1). Sent once, at start
//                                (start.cpp), and only where asking is safe.
//   DA request    ESC [ c        Asks for the primary device attributes; every
//                                terminal answers, ESC [ ? ... c, and answers in
//                                order. Sent right after the CPR request: once
//                                its answer is in, so is any cursor report.
//   CR            13             Carriage return: to the left edge of the row.
//                                The cheapest move back to column 0.
//   LF            10             Line feed: down a row; on the bottom row the
//                                terminal scrolls the whole screen up, so what
//                                stood above the list scrolls with it. Only sent
//                                in column 0 (after a CR, or on its own there),
//                                where a terminal whose output processing turns
//                                LF into CR LF does the same thing.
//   IND           ESC D          Index: as LF but keeping the column anywhere.
//                                Scrolls at the bottom row when the cursor is
//                                not in column 0.
//   BS            8              Backspace: one column left, erasing nothing.
//   BEL           7              The bell, for a bell in the text.
//   CUP           ESC [ r ; c H  Cursor position (from 1), or ESC [ r H for
//                                column 1. For any move the above do not cover,
//                                and after a store into the last column, where
//                                terminals differ in how they wait to wrap.
//
// Nothing else is sent: no colours or renditions (text keeps the terminal's
// own), no mode changes, no clearing. Where the writer knows where the
// cursor is, the terminal's own wrap at the right edge is never relied on:
// after the last column the writer moves the cursor itself, and a move is
// sent only where the terminal's cursor is not already where the next cell
// goes. Each piece of text goes out in one write.
//
// Where the writer does not know where the cursor is (it did not ask, or the
// cursor stood in the last column, where a terminal may be waiting to wrap
// and says so in no way the writer can rely on), the text flows from the
// cursor as it stands: glyphs, CR, BS and BEL as they are, LF as IND (as LF
// in column 0), and the terminal wraps and scrolls by itself. Then, and
// only then, a character in the last column followed by CR, LF or BS, and a
// last character in the bottom-right cell, show as the terminal's wrap has
// it, not as the window's rules, which wrap (and scroll) at once.
//
// A terminal that takes no escape sequences (TERM dumb or unset) is sent
// none: not the requests, and not ESC D or CUP. Its text always flows, and
// a line feed goes as LF.

#include "terminal.h"

#include "glyph.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace console {

// ---------------------------------------------------------------- glyphs

namespace {

std::size_t utf8(unsigned short u, char* out)
{
    if (u < 0x80) {
        out[0] = static_cast<char>(u);
        return 1;
    }
    if (u < 0x800) {
        out[0] = static_cast<char>(0xC0 | (u >> 6));
        out[1] = static_cast<char>(0x80 | (u & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (u >> 12));
    out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (u & 0x3F));
    return 3;
}

} // namespace

std::size_t glyph(unsigned char c, bool utf8_set, char* out)
{
    if (c >= 0x20 && c < 0x7F) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (!utf8_set) {
        out[0] = '?';
        return 1;
    }
    return utf8(picture(c), out);
}

// ---------------------------------------------------------------- output

void terminal::add(const char* s, std::size_t n)
{
    if (len + n > sizeof out)
        send(); // only a very long piece needs more than one write
    std::memcpy(out + len, s, n);
    len += n;
}

// Moves the terminal's cursor to (c, r) by the shortest of the moves it trusts.
void terminal::go(int c, int r)
{
    if (!pending && c == col && r == row)
        return;
    if (c == 0 && r == row)
        add("\r", 1);
    else if (c == 0 && r == row + 1)
        add("\r\n", 2);
    else if (!pending && r == row && c == col - 1)
        add("\b", 1);
    else {
        char seq[32];
        int n = c == 0 ? std::snprintf(seq, sizeof seq, "\033[%dH", r + 1)
                       : std::snprintf(seq, sizeof seq, "\033[%d;%dH", r + 1, c + 1);
        add(seq, static_cast<std::size_t>(n));
    }
    col = c;
    row = r;
    pending = false;
}

// Sends the scrolls owed, then moves to (c, r). After a scroll the rules'
// cursor is on the bottom row, so that is where r is whenever scrolls are owed.
void terminal::settle(int c, int r)
{
    if (owed > 0) {
        go(c, rows - 1);
        for (; owed > 0; --owed)
            add(c == 0 ? "\n" : "\033D", c == 0 ? 1 : 2);
    }
    go(c, r);
}

void terminal::store(int c, int r, unsigned char ch, unsigned char)
{
    settle(c, r);
    char g[3];
    add(g, glyph(ch, utf8, g));
    if (c < cols - 1)
        col = c + 1;
    else
        pending = true;
}

void terminal::scroll(const rect&, unsigned char)
{
    ++owed; // the window is the whole screen: the terminal's own scroll
}

void terminal::bell()
{
    add("\a", 1);
}

void terminal::place(int c, int r)
{
    settle(c, r);
}

void terminal::flow(const char* s, std::size_t n)
{
    for (std::size_t k = 0; k < n; ++k) {
        unsigned char c = static_cast<unsigned char>(s[k]);
        if (c == '\r' || c == '\b' || c == '\a') {
            add(s + k, 1);
            left = c == '\r' || (c == '\b' && left);
        } else if (c == '\n') {
            add(left || plain ? "\n" : "\033D", left || plain ? 1 : 2);
        } else {
            char g[3];
            add(g, glyph(c, utf8, g));
            left = false;
        }
    }
}

void terminal::send()
{
    const char* p = out;
    std::size_t rest = failed ? 0 : len;
    while (rest > 0) {
        ssize_t n = write(fd, p, rest);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failed = true;
            break;
        }
        p += n;
        rest -= static_cast<std::size_t>(n);
    }
    len = 0;
}

} // namespace console
