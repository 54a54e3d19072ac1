// The text screen side of the console writer on DOS: what it asks of the
// video BIOS and the screen's memory to show what the window's rules did.
//
//   memory at video:start   A cell is a word, the character low and the
//                           attribute high, row after row of cols cells:
//                           a store goes straight there, and a cell is read
//                           from there (directvideo, the default, in a text
//                           mode).
//   int 10h AH=02h          Sets the cursor of the shown page: once per
//                           piece, and before each of the next two.
//   int 10h AH=09h          Writes a character and its attribute at the
//                           cursor, which stays (directvideo 0, or a
//                           graphics mode: mode.h).
//   int 10h AH=08h          Reads the character and attribute at the cursor
//                           (directvideo 0, or a graphics mode).
//   int 10h AH=06h          Scrolls the window up a line, the new bottom
//                           line blank in the attribute of the window's
//                           bottom-left cell, read just before; in a
//                           graphics mode, in the background, colour 0.
//   int 10h AH=0Eh          Teletype output, of a bell only: the BIOS sounds
//                           it, and the cursor stays.
//
// Start-up's own calls are in start.cpp. Nothing else is asked: no mode,
// page or cursor shape is changed, nothing is cleared.

#include "terminal.h"

#include "dos.h"

int directvideo = 1;

namespace console {

namespace {

void move(const terminal& t, int col, int row)
{
    regs r{0x0200, static_cast<unsigned short>(t.page << 8), 0,
           static_cast<unsigned short>(row << 8 | col)};
    bios(r);
}

} // namespace

unsigned short terminal::cell(int c, int r) const
{
    if (directvideo && !graphics)
        return dos::peekw(video, static_cast<unsigned short>(start + 2 * (r * cols + c)));
    move(*this, c, r);
    regs call{0x0800, static_cast<unsigned short>(page << 8), 0, 0};
    bios(call);
    return call.ax;
}

void terminal::store(int c, int r, unsigned char ch, unsigned char attr)
{
    if (directvideo && !graphics) {
        dos::pokew(video, static_cast<unsigned short>(start + 2 * (r * cols + c)),
                   static_cast<unsigned short>(attr << 8 | ch));
        return;
    }
    move(*this, c, r);
    regs call{static_cast<unsigned short>(0x0900 | ch),
              static_cast<unsigned short>(page << 8 | attr), 1, 0};
    bios(call);
}

void terminal::scroll(const rect& w, unsigned char)
{
    unsigned char fill = graphics ? 0 : static_cast<unsigned char>(cell(w.left, w.bottom) >> 8);
    regs call{0x0601, static_cast<unsigned short>(fill << 8),
              static_cast<unsigned short>(w.top << 8 | w.left),
              static_cast<unsigned short>(w.bottom << 8 | w.right)};
    bios(call);
}

void terminal::bell()
{
    regs call{0x0E07, static_cast<unsigned short>(page << 8), 0, 0};
    bios(call);
}

void terminal::place(int c, int r)
{
    move(*this, c, r);
}

} // namespace console
