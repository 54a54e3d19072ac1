// The rules of the text window, run against a screen in memory.

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screen.h"
#include "window.h"

namespace {

using console::rect;
using console::text;

std::string put(text& t, memscreen& s, const std::string& piece)
{
    console::put(t, s, piece.data(), piece.size());
    return lines(s);
}

struct control_case {
    const char* name;
    int col, row;      // where the piece starts
    std::string piece; //
    int end_col, end_row;
    std::string screen; // afterwards, a line per row
    int bells;
};

// A 6 x 3 screen, its window the whole of it, holding text to show scrolls.
const char* before = "ABCDEF\nGHIJKL\nMNOPQR\n";

const std::vector<control_case> controls = {
    {"carriage return goes to the left edge", 3, 1, "\r", 0, 1, before, 0},
    {"carriage return at the left edge stays", 0, 1, "\r", 0, 1, before, 0},
    {"line feed keeps the column", 3, 0, "\n", 3, 1, before, 0},
    {"line feed on the bottom row scrolls", 3, 2, "\n", 3, 2, "GHIJKL\nMNOPQR\n      \n", 0},
    {"carriage return, line feed on the bottom row", 4, 2, "\r\n", 0, 2, "GHIJKL\nMNOPQR\n      \n",
     0},
    {"bell rings and leaves the cursor", 2, 1, "\a", 2, 1, before, 1},
    {"bell in the last column does not wrap", 5, 0, "\a", 5, 0, before, 1},
    {"backspace goes left and erases nothing", 0, 0, "xy\b", 1, 0, "xyCDEF\nGHIJKL\nMNOPQR\n", 0},
    {"backspace at the left edge stays", 0, 1, "\b", 0, 1, before, 0},
    {"backspace after a wrap stays on the new row", 5, 0, "z\b", 0, 1, "ABCDEz\nGHIJKL\nMNOPQR\n",
     0},
    {"tab, form feed, NUL and ESC are one cell each", 0, 1, std::string("\t\f\0\033", 4), 4, 1,
     "ABCDEF\n\t\f" + std::string(1, '\0') + "\033KL\nMNOPQR\n", 0},
    {"a store into the last column wraps at once", 4, 0, "ab", 0, 1, "ABCDab\nGHIJKL\nMNOPQR\n", 0},
    {"text runs on across the wrap", 5, 0, "ab", 1, 1, "ABCDEa\nbHIJKL\nMNOPQR\n", 0},
    {"a store into the bottom-right cell scrolls at once", 5, 2, "z", 0, 2,
     "GHIJKL\nMNOPQz\n      \n", 0},
    {"a wrap past the bottom scrolls before the next cell", 4, 2, "xyz", 1, 2,
     "GHIJKL\nMNOPxy\nz     \n", 0},
};

TEST(Window, ControlCharactersAndEdges)
{
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        memscreen s(6, 3);
        s.cells = {"ABCDEF", "GHIJKL", "MNOPQR"};
        text t{{0, 0, 5, 2}, c.col, c.row, 0x07};
        EXPECT_EQ(put(t, s, c.piece), c.screen);
        EXPECT_EQ(t.col, c.end_col);
        EXPECT_EQ(t.row, c.end_row);
        EXPECT_EQ(s.bells, c.bells);
        EXPECT_EQ(s.places, 1); // once, at the end of the piece
        EXPECT_EQ(s.col, c.end_col);
        EXPECT_EQ(s.row, c.end_row);
    }
}

TEST(Window, OnlyTheWindowScrollsAndWraps)
{
    // A window of columns 1 to 3 and rows 1 to 2 inside a 5 x 4 screen.
    memscreen s(5, 4);
    s.cells = {"abcde", "fghij", "klmno", "pqrst"};
    text t{{1, 1, 3, 2}, 2, 2, 0x07};
    EXPECT_EQ(put(t, s, "XY"), "abcde\nflXYj\nk   o\npqrst\n");
    EXPECT_EQ(t.col, 1);
    EXPECT_EQ(t.row, 2);
    put(t, s, "Z\r");
    EXPECT_EQ(t.col, 1); // the window's left edge, not the screen's
    EXPECT_EQ(lines(s), "abcde\nflXYj\nkZ  o\npqrst\n");
}

// The list of version 6, "%d " a piece, from the left edge of an empty row.
TEST(Window, RunningListIn80Columns)
{
    memscreen s(80, 25);
    text t{{0, 0, 79, 24}, 0, 0, 0x07};
    std::vector<int> primes;
    for (int n = 2; n <= 1000; ++n) {
        bool p = true;
        for (int d = 2; d * d <= n; ++d)
            p = p && n % d != 0;
        if (p)
            primes.push_back(n);
    }
    char piece[16];
    for (int p : primes)
        put(t, s, std::string(piece, std::snprintf(piece, sizeof piece, "%d ", p)));
    EXPECT_EQ(s.places, 168);
    // Eight whole rows and three columns of the ninth; the cursor in its
    // fourth column.
    EXPECT_EQ(t.col, 3);
    EXPECT_EQ(t.row, 8);
    EXPECT_EQ(s.cells[8], "97 " + std::string(77, ' '));
    // Each row ends after the first digit of a number.
    std::vector<std::string> split;
    for (int r = 0; r < 8; ++r) {
        std::string tail = s.cells[r].substr(s.cells[r].rfind(' ') + 1);
        std::string head = s.cells[r + 1].substr(0, s.cells[r + 1].find(' '));
        split.push_back(tail + "|" + head);
    }
    EXPECT_EQ(split, (std::vector<std::string>{"1|07", "2|23", "3|37", "4|57", "5|93", "7|19",
                                               "8|57", "9|97"}));
    EXPECT_EQ(s.cells[0].substr(0, 12), "2 3 5 7 11 1");
}

// The list of version 5, "%d\r\n" a piece, from the bottom row of a full screen.
TEST(Window, LineListFromTheBottomRow)
{
    memscreen s(80, 25, '#');
    text t{{0, 0, 79, 24}, 0, 24, 0x07};
    put(t, s, "2\r\n");
    // The first line feed scrolls: what was above moves up with the 2.
    EXPECT_EQ(s.cells[23], "2" + std::string(79, '#'));
    EXPECT_EQ(s.cells[24], std::string(80, ' '));
    EXPECT_EQ(s.cells[22], std::string(80, '#'));
    EXPECT_EQ(t.col, 0);
    EXPECT_EQ(t.row, 24);
}

} // namespace
