// The lab page's screen that shows the text window: a grid of cells that the
// page draws, reached through the module's imports (terminal.cpp) and never
// through standard output or standard error.
#pragma once

#include "binding.h"
#include "window.h"

namespace console {

// What the writer knows of the page's screen. The page keeps the cells;
// each of the window's rules is one call of the page's, made at once.
struct terminal {
    bool failed = false; // the page's calls cannot fail: always false

    // The screen of console::put.
    void store(int c, int r, unsigned char ch, unsigned char attr);
    void scroll(const rect& window, unsigned char attr);
    void bell();
    void place(int c, int r);
};
static_assert(binding_terminal<terminal>);

} // namespace console
