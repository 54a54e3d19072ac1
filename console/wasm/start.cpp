// Start-up of the console writer in the lab page: the page's screen is asked
// its size and where its cursor stands, once. The calls it imports from the
// page (module "console"):
//
//   size(&cols, &rows)    The screen's size in cells; the whole screen is
//                         the text window.
//   cursor(&col, &row)    Where the learner placed the cursor, from 0; 1 if
//                         the page has a screen, 0 if it has none (a host
//                         without the lab's screen), for start's error.
//
// The screen is the page's, and nothing is owed to it at the end.

#include "terminal.h"

#include <cerrno>

#define FROM_PAGE(name) __attribute__((import_module("console"), import_name(#name)))

extern "C" {
FROM_PAGE(size) void page_size(int* cols, int* rows);
FROM_PAGE(cursor) int page_cursor(int* col, int* row);
}

namespace console {

int start(terminal&, text& w)
{
    int col = 0, row = 0, cols = 0, rows = 0;
    if (!page_cursor(&col, &row))
        return ENXIO; // no screen: no such device
    page_size(&cols, &rows);
    if (cols < 1 || rows < 1)
        return ENXIO;
    w.window = {0, 0, cols - 1, rows - 1};
    w.attr = 0x07;
    w.col = col < 0 ? 0 : col >= cols ? cols - 1 : col;
    w.row = row < 0 ? 0 : row >= rows ? rows - 1 : row;
    return 0;
}

void show(terminal& t, text& w, const char* s, std::size_t n)
{
    put(w, t, s, n);
}

void end(terminal&) {}

} // namespace console
