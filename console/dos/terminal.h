// The text screen that shows the text window on DOS: its memory, or the
// video BIOS (int 10h).
#pragma once

#include "binding.h"
#include "window.h"

// Whether a character goes into the text screen's memory itself (1, the
// default) or through the video BIOS (0).
extern int directvideo;

namespace console {

// Registers for int 10h, in and out.
struct regs {
    unsigned short ax, bx, cx, dx;
};

// Calls the video BIOS with r, and leaves its answer there.
inline void bios(regs& r)
{
    asm volatile("int $0x10"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx)
                 :
                 : "memory", "cc", "si", "di");
}

// What the writer knows of the text screen.
struct terminal {
    bool failed;          // a write that failed: never, on the screen's own memory
    bool graphics;        // a graphics mode: every cell through the BIOS (mode.h)
    unsigned short video; // the text screen's segment: B800h, or B000h in mode 7
    unsigned short start; // the shown page's offset in it
    unsigned char page;   // the shown page, for the BIOS
    int cols;             // cells a row

    // The screen of console::put.
    void store(int c, int r, unsigned char ch, unsigned char attr);
    void scroll(const rect& window, unsigned char attr);
    void bell();
    void place(int c, int r);

    // The cell at (c, r): its character in the low byte, attribute high.
    unsigned short cell(int c, int r) const;
};

static_assert(binding_terminal<terminal>);

} // namespace console
