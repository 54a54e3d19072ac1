// The Windows console side of the console writer: what it asks of the
// console to show what the window's rules did. The console is a buffer of
// cells, each a character and an attribute, as the window's rules see the
// screen, so every rule maps onto one call:
//
//   WriteConsoleOutputCharacterW   Stores a run of characters into the cells
//                                  from a given cell on, as UTF-16. A byte's
//                                  character is its picture in the PC code
//                                  page 437 (glyph.h): a control byte in a
//                                  cell would otherwise reach a terminal
//                                  raw. Leaves the cursor alone.
//   FillConsoleOutputAttribute     Gives the same run of cells the text
//                                  attribute. Leaves the cursor alone.
//   ReadConsoleOutputAttribute     Reads the attribute of the window's
//                                  bottom-left cell before a scroll: the
//                                  freed bottom line takes it.
//   ScrollConsoleScreenBufferW     Moves the window's rows up by one, inside
//                                  the window only, and fills the freed
//                                  bottom line with blanks in that attribute.
//   FillConsoleOutputCharacterW    Blanks the one row of a window one row
//                                  high, which scrolls by emptying it (with
//                                  FillConsoleOutputAttribute for its
//                                  attribute): nothing is left to move.
//   WriteConsoleW                  Writes one BEL, which the console sounds
//                                  without moving its cursor (processed
//                                  output, on in every console as it starts;
//                                  the mode is never changed).
//   SetConsoleCursorPosition       Puts the console's cursor where the piece
//                                  of text left it, once per piece.
//
// Start-up's own calls are in start.cpp. Nothing else is asked: no mode,
// colour, size or window position is changed, nothing is cleared.
//
// Cells stored side by side on one row wait in a run and go out in one pair
// of calls: before a scroll or a bell, when the next cell is elsewhere, and
// when the piece is done. A piece that neither scrolls nor rings nor wraps
// costs three calls.

#include "terminal.h"

#include <windows.h>

#include "glyph.h"

namespace console {

namespace {

COORD cell(int c, int r)
{
    return COORD{static_cast<SHORT>(c), static_cast<SHORT>(r)};
}

} // namespace

void terminal::flush()
{
    if (len == 0)
        return;
    DWORD n = static_cast<DWORD>(len);
    DWORD done;
    len = 0;
    if (failed)
        return;
    if (!WriteConsoleOutputCharacterW(out, run, n, cell(col, row), &done) ||
        !FillConsoleOutputAttribute(out, attr, n, cell(col, row), &done))
        failed = true;
}

void terminal::store(int c, int r, unsigned char ch, unsigned char a)
{
    if (len > 0 && (r != row || c != col + static_cast<int>(len) || a != attr ||
                    len == sizeof run / sizeof run[0]))
        flush();
    if (len == 0) {
        col = c;
        row = r;
        attr = a;
    }
    run[len++] = static_cast<wchar_t>(picture(ch));
}

void terminal::scroll(const rect& w, unsigned char)
{
    flush();
    if (failed)
        return;
    WORD fill;
    DWORD done;
    if (!ReadConsoleOutputAttribute(out, &fill, 1, cell(w.left, w.bottom), &done)) {
        failed = true;
        return;
    }
    SMALL_RECT window{static_cast<SHORT>(w.left), static_cast<SHORT>(w.top),
                      static_cast<SHORT>(w.right), static_cast<SHORT>(w.bottom)};
    SMALL_RECT below = window; // every row but the top one
    below.Top = static_cast<SHORT>(w.top + 1);
    CHAR_INFO blank;
    blank.Char.UnicodeChar = L' ';
    blank.Attributes = fill;
    if (w.bottom > w.top) {
        if (!ScrollConsoleScreenBufferW(out, &below, &window, cell(w.left, w.top), &blank))
            failed = true;
    } else if (!FillConsoleOutputCharacterW(out, L' ', static_cast<DWORD>(w.right - w.left + 1),
                                            cell(w.left, w.top), &done) ||
               !FillConsoleOutputAttribute(out, fill, static_cast<DWORD>(w.right - w.left + 1),
                                           cell(w.left, w.top), &done)) {
        failed = true; // a window one row high: the row itself is freed
    }
}

void terminal::bell()
{
    flush();
    DWORD done;
    if (!failed && !WriteConsoleW(out, L"\a", 1, &done, nullptr))
        failed = true;
}

void terminal::place(int c, int r)
{
    placing = true;
    to_col = c;
    to_row = r;
}

void terminal::send()
{
    flush();
    if (placing && !failed && !SetConsoleCursorPosition(out, cell(to_col, to_row)))
        failed = true;
    placing = false;
}

} // namespace console
