// Start-up of the console writer on DOS: the text screen's mode, page, size
// and cursor, and the attribute under the cursor, are read once.
//
//   int 10h AH=0Fh     The video mode (AL, bit 7 set where the screen was
//                      kept), the columns (AH) and the shown page (BH).
//                      Mode 7, the monochrome screen, keeps its memory at
//                      B000h; every other text mode at B800h. A graphics
//                      mode is written through the BIOS (mode.h: what the
//                      mode and the rows tell, apart from these calls).
//   40h:4Ah            The BIOS data area's columns a row.
//   40h:4Eh            The shown page's offset in the screen's memory.
//   40h:84h            The rows less one, kept since the EGA; an older
//                      BIOS keeps 0 there, and then the screen has 25.
//   int 10h AH=03h     The cursor of the shown page: row (DH), column (DL).
//   the cell           The attribute under the cursor (terminal.cpp), which
//                      every cell is stored with, its blink bit cleared; in
//                      a graphics mode one that shows there (mode.h).
//
// The window is the whole screen. The screen is the program's alone while
// it runs, and nothing is owed to it at the end.

#include "terminal.h"

#include <cstddef>

#include "dos.h"
#include "mode.h"

namespace console {

int start(terminal& t, text& w)
{
    regs r{0x0F00, 0, 0, 0};
    bios(r); // AL the mode, AH the columns, BH the page
    t.failed = false;
    unsigned char mode = video_mode(static_cast<unsigned char>(r.ax));
    t.graphics = !text_mode(mode);
    t.video = text_segment(mode);
    t.page = static_cast<unsigned char>(r.bx >> 8);
    t.cols = dos::peekw(0x40, 0x4A);
    t.start = dos::peekw(0x40, 0x4E);
    w.window = {0, 0, t.cols - 1, screen_rows(dos::peek(0x40, 0x84)) - 1};

    regs c{0x0300, static_cast<unsigned short>(t.page << 8), 0, 0};
    bios(c); // DH the row, DL the column
    w.col = c.dx & 0xFF;
    w.row = c.dx >> 8;
    w.attr = text_attribute(mode, static_cast<unsigned char>(t.cell(w.col, w.row) >> 8));
    return 0;
}

void show(terminal& t, text& w, const char* s, std::size_t n)
{
    put(w, t, s, n);
}

void end(terminal&) {}

} // namespace console
