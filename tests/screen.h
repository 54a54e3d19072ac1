// A screen in memory for the window's rules: cells, the cursor as placed,
// and how often the bell rang and the cursor was placed.
#pragma once

#include <string>
#include <vector>

#include "window.h"

struct memscreen {
    std::vector<std::string> cells; // cells[row][col]
    int bells = 0;
    int places = 0;
    int col = -1;
    int row = -1;

    memscreen(int cols, int rows, char fill = ' ') : cells(rows, std::string(cols, fill)) {}

    void store(int c, int r, unsigned char ch, unsigned char)
    {
        cells.at(r).at(c) = static_cast<char>(ch);
    }
    void scroll(const console::rect& w, unsigned char)
    {
        for (int r = w.top; r <= w.bottom; ++r)
            for (int c = w.left; c <= w.right; ++c)
                cells[r][c] = r < w.bottom ? cells[r + 1][c] : ' ';
    }
    void bell()
    {
        ++bells;
    }
    void place(int c, int r)
    {
        ++places;
        col = c;
        row = r;
    }
};

static_assert(console::screen<memscreen>);

// The text of the whole screen, a line per row.
inline std::string lines(const memscreen& s)
{
    std::string all;
    for (const auto& row : s.cells)
        all += row + "\n";
    return all;
}
