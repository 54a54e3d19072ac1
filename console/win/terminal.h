// The Windows console that shows the text window: its screen buffer of
// cells, reached through CONOUT$ and never through standard output or
// standard error.
#pragma once

#include <cstddef>

#include "binding.h"
#include "window.h"

namespace console {

// What the writer knows of the console, and what it has yet to write.
struct terminal {
    void* out = nullptr; // the console's screen buffer (a HANDLE)

    bool failed = false; // a console call failed; nothing more is written

    // The screen of console::put.
    void store(int c, int r, unsigned char ch, unsigned char attr);
    void scroll(const rect& window, unsigned char attr);
    void bell();
    void place(int c, int r);

    // Writes what is waiting: the cells stored since the last call, then the
    // cursor.
    void send();

  private:
    // A run of cells side by side on one row, all in one attribute, that
    // goes out in one write.
    int col = 0;
    int row = 0;
    unsigned char attr = 0;
    std::size_t len = 0;
    wchar_t run[256];

    bool placing = false; // the cursor is to be set to (to_col, to_row)
    int to_col = 0;
    int to_row = 0;

    void flush();
};

static_assert(binding_terminal<terminal>);

} // namespace console
