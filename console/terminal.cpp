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
//                                its answer is in, so is any cursor report, and
//                                nothing is left to come.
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
// own), no mode changes, no clearing. The terminal's own wrap at the right
// edge is never relied on: after the last column the writer moves the cursor
// itself. A move is sent only where the terminal's cursor is not already
// where the next cell goes. Each piece of text goes out in one write.
//
// A terminal that takes no escape sequences (TERM dumb or unset) is sent
// none: not the requests, and none of ESC D and CUP. It gets CR, LF, BS, BEL
// and text only, and a move that these cannot make is made as far as they
// can: down by CR and LFs, then no further.

#include "terminal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace console {

// ---------------------------------------------------------------- glyphs

namespace {

// Code page 437 pictures of the bytes 0 to 31 (0 is a blank).
const unsigned short low[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

// Code page 437 pictures of the bytes 128 to 255.
const unsigned short high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

const unsigned short house = 0x2302; // byte 127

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
    unsigned short u = c < 0x20 ? low[c] : c == 0x7F ? house : high[c - 0x80];
    return utf8(u, out);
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
    else if (plain) {
        add("\r", 1); // as near as CR and LF go: the row, or down to it
        for (int k = row; k < r; ++k)
            add("\n", 1);
        c = 0;
        r = r > row ? r : row;
    } else {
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
            add(c == 0 || plain ? "\n" : "\033D", c == 0 || plain ? 1 : 2);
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

void terminal::send()
{
    const char* p = out;
    std::size_t left = failed ? 0 : len;
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failed = true;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    len = 0;
}

} // namespace console
