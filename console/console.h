// Formatted writing straight onto the terminal screen at the cursor.
#pragma once

// Formats as printf does and writes the result at the cursor of the text
// window, wrapping at its right edge and scrolling at its foot. Returns the
// count of characters written, or a negative number when formatting failed.
// Without a controlling terminal the program ends with a message and status 1.
// gcc and clang check each call's arguments against its format.
#if defined(__GNUC__) || defined(__clang__)
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
#else
int cprintf(const char* format, ...);
#endif
