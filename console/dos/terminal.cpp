// The DOS binding: the text screen through the video BIOS (int 10h) and its
// memory. The window is the whole screen, its size from the BIOS data area;
// the text's attribute is the one under the cursor at the start, with the
// blink bit cleared; a scroll fills the new bottom line with the attribute
// of the bottom-left cell; the bell is the BIOS teletype's; the cursor is
// set once per piece. In a graphics mode (mode.h) every cell goes through
// the BIOS, a scroll's new line is the background (colour 0), and the
// text's attribute is one that shows there.

#include <cstddef>

#include "binding.h"
#include "dos.h"
#include "mode.h"
#include "terminal.h"

int directvideo = 1;

namespace console {

namespace {

// Registers for int 10h, in and out.
struct regs {
    unsigned short ax, bx, cx, dx;
};

void video(regs& r)
{
    asm volatile("int $0x10"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx)
                 :
                 : "memory", "cc", "si", "di");
}

void move(const terminal& t, int col, int row)
{
    regs r{0x0200, static_cast<unsigned short>(t.page << 8), 0,
           static_cast<unsigned short>(row << 8 | col)};
    video(r);
}

// The cell at (col, row): its character in the low byte, attribute high.
unsigned short cell(const terminal& t, int col, int row)
{
    if (directvideo && !t.graphics)
        return dos::peekw(t.video, static_cast<unsigned short>(t.start + 2 * (row * t.cols + col)));
    move(t, col, row);
    regs r{0x0800, static_cast<unsigned short>(t.page << 8), 0, 0};
    video(r);
    return r.ax;
}

struct screen {
    terminal& t;

    void store(int col, int row, unsigned char ch, unsigned char attr)
    {
        if (directvideo && !t.graphics) {
            dos::pokew(t.video, static_cast<unsigned short>(t.start + 2 * (row * t.cols + col)),
                       static_cast<unsigned short>(attr << 8 | ch));
            return;
        }
        move(t, col, row);
        regs r{static_cast<unsigned short>(0x0900 | ch),
               static_cast<unsigned short>(t.page << 8 | attr), 1, 0};
        video(r);
    }
    void scroll(const rect& w, unsigned char)
    {
        unsigned char fill =
            t.graphics ? 0 : static_cast<unsigned char>(cell(t, w.left, w.bottom) >> 8);
        regs r{0x0601, static_cast<unsigned short>(fill << 8),
               static_cast<unsigned short>(w.top << 8 | w.left),
               static_cast<unsigned short>(w.bottom << 8 | w.right)};
        video(r);
    }
    void bell()
    {
        regs r{0x0E07, static_cast<unsigned short>(t.page << 8), 0, 0};
        video(r);
    }
    void place(int col, int row)
    {
        move(t, col, row);
    }
};

} // namespace

int start(terminal& t, text& w)
{
    regs r{0x0F00, 0, 0, 0};
    video(r); // AL the mode, AH the columns, BH the page
    t.failed = false;
    unsigned char mode = static_cast<unsigned char>(r.ax & 0x7F); // bit 7: kept the screen
    t.graphics = !text_mode(mode);
    t.video = mode == 7 ? 0xB000 : 0xB800;
    t.page = static_cast<unsigned char>(r.bx >> 8);
    t.cols = dos::peekw(0x40, 0x4A);
    t.start = dos::peekw(0x40, 0x4E);
    int rows = dos::peek(0x40, 0x84) + 1; // rows less one, since the EGA
    if (rows < 2)
        rows = 25; // an older BIOS keeps no count
    w.window = {0, 0, t.cols - 1, rows - 1};

    regs c{0x0300, static_cast<unsigned short>(t.page << 8), 0, 0};
    video(c); // DH the row, DL the column
    w.col = c.dx & 0xFF;
    w.row = c.dx >> 8;
    w.attr = text_attribute(mode, static_cast<unsigned char>(cell(t, w.col, w.row) >> 8));
    return 0;
}

void show(terminal& t, text& w, const char* s, std::size_t n)
{
    screen sc{t};
    put(w, sc, s, n);
}

void end(terminal&) {}

} // namespace console
