// The rules of the text window: where each byte of a piece of text goes, when
// the cursor wraps and when the window scrolls. Nothing here touches a
// terminal; the cells belong to a screen that is told what to do, so the
// rules can be run against a screen in memory as well as a real one.
#pragma once

#include <cstddef>

namespace console {

// A rectangle of the screen, edges inclusive, in absolute cells from 0.
struct rect {
    int left;
    int top;
    int right;
    int bottom;
};

// What the writer keeps from one piece of text to the next.
struct text {
    rect window;        // where text goes and what scrolls
    int col;            // the cursor, in absolute cells
    int row;            //
    unsigned char attr; // stored with every character
};

// What the rules tell a screen to do: every binding's terminal is one, and
// so is each screen in memory of the tests.
template <class S>
concept screen = requires(S& s, int col, int row, unsigned char ch, unsigned char attr,
                          const rect& window)
{
    s.store(col, row, ch, attr); // a character cell
    s.scroll(window, attr);      // the window up a line, its foot blank in attr
    s.bell();                    // the bell
    s.place(col, row);           // the cursor, once the piece is done
};

// Writes the len bytes at s at the cursor of out, one cell per byte but for
// carriage return, line feed, bell and backspace. After every byte the
// cursor wraps when it has passed the right edge and the window scrolls when
// it has passed the bottom, in that order: a store into the last column
// wraps at once, and one into the bottom-right cell also scrolls at once.
template <screen S> void put(text& t, S& out, const char* s, std::size_t len)
{
    int col = t.col; // the position is taken as it stands, unchecked
    int row = t.row;
    for (std::size_t k = 0; k < len; ++k) {
        unsigned char c = static_cast<unsigned char>(s[k]);
        switch (c) {
        case '\r':
            col = t.window.left;
            break;
        case '\n':
            ++row; // the column stays
            break;
        case '\a':
            out.bell();
            break;
        case '\b':
            if (col > t.window.left)
                --col; // nothing is erased
            break;
        default:
            out.store(col, row, c, t.attr); // tab, NUL, ESC alike
            ++col;
            break;
        }
        if (col > t.window.right) {
            col = t.window.left;
            ++row;
        }
        if (row > t.window.bottom) {
            out.scroll(t.window, t.attr);
            row = t.window.bottom;
        }
    }
    t.col = col;
    t.row = row;
    out.place(col, row);
}

} // namespace console
