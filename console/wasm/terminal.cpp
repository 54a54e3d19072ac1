// The lab page's side of the console writer: the calls that the module
// imports from the page (module "console") to show what the window's rules
// did. The page keeps a grid of cells, each a byte and an attribute, as the
// window's rules see the screen, so every rule maps onto one call:
//
//   store(col, row, ch, attr)       Stores the byte ch in the cell at (col,
//                                   row), in attr. The page draws its
//                                   picture in the PC code page 437, as the
//                                   other bindings do. Leaves the cursor.
//   scroll(left, top, right, bottom, attr)
//                                   Moves the rows of the window, edges
//                                   inclusive, up by one, and blanks its
//                                   bottom row in attr.
//   bell()                          The bell: the page shows that it rang.
//   place(col, row)                 Puts the page's cursor where the piece
//                                   of text left it.
//
// Start-up's own calls are in start.cpp. Nothing else is asked.

#include "terminal.h"

#define FROM_PAGE(name) __attribute__((import_module("console"), import_name(#name)))

extern "C" {
FROM_PAGE(store) void page_store(int col, int row, int ch, int attr);
FROM_PAGE(scroll) void page_scroll(int left, int top, int right, int bottom, int attr);
FROM_PAGE(bell) void page_bell();
FROM_PAGE(place) void page_place(int col, int row);
}

namespace console {

void terminal::store(int c, int r, unsigned char ch, unsigned char attr)
{
    page_store(c, r, ch, attr);
}

void terminal::scroll(const rect& w, unsigned char attr)
{
    page_scroll(w.left, w.top, w.right, w.bottom, attr);
}

void terminal::bell()
{
    page_bell();
}

void terminal::place(int c, int r)
{
    page_place(c, r);
}

} // namespace console
