// Start-up of the console writer on Windows: the console is opened and its
// window, its cursor and the attribute under the cursor are read, once.
//
//   CreateFileW("CONOUT$")        The process's console screen buffer,
//                                 whatever standard output and standard
//                                 error are; it fails where the process has
//                                 no console (a service, Wine with neither a
//                                 terminal nor a display).
//   GetStdHandle, GetConsoleMode  Whether standard input, output or error
//                                 is a console handle: GetConsoleMode
//                                 succeeds only on one. Where any is, the
//                                 console is shown (a console window,
//                                 Windows Terminal, winpty, Wine in a
//                                 terminal) and nothing more is asked:
//                                 these are kernel32's, as is all the rest
//                                 in that case.
//   GetConsoleWindow              Only where no standard handle is on the
//   IsWindowVisible               console: the console's window, whether it
//   GetClassNameW                 is visible and its class (the last two
//                                 user32's), for the rule of unseen.h. A
//                                 console that nobody sees (a terminal
//                                 without a pseudo-console, such as mintty)
//                                 is refused.
//   GetConsoleScreenBufferInfo    The visible window (srWindow, in absolute
//                                 buffer cells, edges inclusive), which is
//                                 the text window, and the cursor, which the
//                                 first piece of text starts from.
//   SetConsoleWindowInfo          Only where the cursor is outside the
//                                 window (the user scrolled back, or a
//                                 program put it below): the window, its
//                                 size kept, is brought to the cursor, as
//                                 the console does itself when a program
//                                 writes there. The rows that the window
//                                 leaves stay as they are, history intact.
//   ReadConsoleOutputAttribute    The attribute of the cell under the
//                                 cursor, which every cell is stored with,
//                                 its blink bit (0x80, background intensity
//                                 on this console) cleared. Some console
//                                 hosts read back 0 (black on black): then
//                                 the screen buffer's current attributes
//                                 (wAttributes) are taken instead.
//
// The checks come after CONOUT$ is open: without a console the program
// says so as before. The handle stays open until the process ends.

#include "terminal.h"

#include <cerrno>
#include <windows.h>

#include "unseen.h"

namespace console {

namespace {

// The errno value nearest to why the console could not be reached.
int reason(DWORD err)
{
    switch (err) {
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    default:
        return ENXIO; // no console: no such device
    }
}

// The window moved, its size kept, just far enough to hold the cursor.
SMALL_RECT to_cursor(SMALL_RECT w, COORD c)
{
    auto shift = [](SHORT& low, SHORT& high, SHORT at) {
        SHORT by = at < low    ? static_cast<SHORT>(at - low)
                   : at > high ? static_cast<SHORT>(at - high)
                               : SHORT{0};
        low = static_cast<SHORT>(low + by);
        high = static_cast<SHORT>(high + by);
    };
    shift(w.Left, w.Right, c.X);
    shift(w.Top, w.Bottom, c.Y);
    return w;
}

// Whether any of standard input, output and error is a console handle.
bool on_console()
{
    const DWORD handles[] = {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE, STD_INPUT_HANDLE};
    DWORD mode;
    for (DWORD which : handles)
        if (GetConsoleMode(GetStdHandle(which), &mode))
            return true;
    return false;
}

// Whether the console is one that nobody sees; user32 is asked only where
// no standard handle is on the console.
bool console_unseen()
{
    if (on_console())
        return false; // shown: user32 is not asked
    console_window w;
    HWND window = GetConsoleWindow();
    wchar_t name[64];
    w.exists = window != nullptr;
    if (w.exists) {
        w.visible = IsWindowVisible(window);
        if (GetClassNameW(window, name, sizeof name / sizeof name[0]) > 0)
            w.name = name;
    }
    return unseen(false, w); // no standard handle is on the console
}

} // namespace

int start(terminal& t, text& w)
{
    HANDLE out =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return reason(GetLastError());
    if (console_unseen()) {
        CloseHandle(out);
        return hidden;
    }
    CONSOLE_SCREEN_BUFFER_INFO info;
    WORD attr;
    DWORD n;
    bool ok = GetConsoleScreenBufferInfo(out, &info);
    if (ok) {
        SMALL_RECT moved = to_cursor(info.srWindow, info.dwCursorPosition);
        if (moved.Left != info.srWindow.Left || moved.Top != info.srWindow.Top)
            ok = SetConsoleWindowInfo(out, TRUE, &moved) && GetConsoleScreenBufferInfo(out, &info);
    }
    if (!ok || !ReadConsoleOutputAttribute(out, &attr, 1, info.dwCursorPosition, &n)) {
        int err = reason(GetLastError());
        CloseHandle(out);
        return err;
    }
    if ((attr & 0x7F) == 0) // black on black: the buffer's own attributes
        attr = info.wAttributes;
    t.out = out;
    w.window =
        rect{info.srWindow.Left, info.srWindow.Top, info.srWindow.Right, info.srWindow.Bottom};
    w.col = info.dwCursorPosition.X;
    w.row = info.dwCursorPosition.Y;
    w.attr = static_cast<unsigned char>(attr & 0x7F);
    return 0;
}

void show(terminal& t, text& w, const char* s, std::size_t n)
{
    put(w, t, s, n);
    t.send();
}

// Nothing is owed to the console, which is never asked anything and whose
// input is never read.
void end(terminal&) {}

} // namespace console
