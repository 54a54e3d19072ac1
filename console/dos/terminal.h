// What the DOS binding knows of the text screen it writes to.
#pragma once

namespace console {

struct terminal {
    bool failed;          // a write that failed: never, on the screen's own memory
    bool graphics;        // a graphics mode: every cell through the BIOS (mode.h)
    unsigned short video; // the text screen's segment: B800h, or B000h in mode 7
    unsigned short start; // the shown page's offset in it
    unsigned char page;   // the shown page, for the BIOS
    int cols;             // cells a row
};

} // namespace console

// Whether a character goes into the text screen's memory itself (1, the
// default) or through the video BIOS (0), as in Turbo C's console library.
extern int directvideo;
