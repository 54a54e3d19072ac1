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

// Writes the len bytes at s at the cursor, one cell per byte but for
// carriage return, line feed, bell and backspace. A Screen provides
//   store(col, row, ch, attr)  a character cell
//   scroll(window, attr)       the window up a line, its foot blank in attr
//   bell()                     the bell
//   place(col, row)            the cursor, once the piece is done
// After every byte the cursor wraps when it has passed the right edge and
// the window scrolls when it has passed the bottom, in that order: a store
// into the last column wraps at once, and one into the bottom-right cell
// also scrolls at once.
template <class Screen> void put(text& t, Screen& screen, const char* s, std::size_t len)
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
            screen.bell();
            break;
        case '\b':
            if (col > t.window.left)
                --col; // nothing is erased
            break;
        default:
            screen.store(col, row, c, t.attr); // tab, NUL, ESC alike
            ++col;
            break;
        }
        if (col > t.window.right) {
            col = t.window.left;
            ++row;
        }
        if (row > t.window.bottom) {
            screen.scroll(t.window, t.attr);
            row = t.window.bottom;
        }
    }
    t.col = col;
    t.row = row;
    screen.place(col, row);
}

} // namespace console
