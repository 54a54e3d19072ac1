// Start-up of the console writer on Windows: the console is opened and its
// window, its cursor and the attribute under the cursor are read, once.
//
//   CreateFileW("CONOUT$")        The process's console screen buffer,
//                                 whatever standard output and standard
//                                 error are; it fails where the process has
//                                 no console (a service, Wine with neither a
//                                 terminal nor a display).
//   GetConsoleScreenBufferInfo    The visible window (srWindow, in absolute
//                                 buffer cells, edges inclusive), which is
//                                 the text window, and the cursor, which the
//                                 first piece of text starts from as it
//                                 stands, unchecked: the console knows where
//                                 its cursor is, so there is nothing to ask.
//   ReadConsoleOutputAttribute    The attribute of the cell under the
//                                 cursor, which every cell is stored with,
//                                 its blink bit (0x80, background intensity
//                                 on this console) cleared.
//
// The handle stays open until the process ends.

#include "terminal.h"

#include <cerrno>
#include <windows.h>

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

} // namespace

int start(terminal& t, text& w)
{
    HANDLE out =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return reason(GetLastError());
    CONSOLE_SCREEN_BUFFER_INFO info;
    WORD attr;
    DWORD n;
    if (!GetConsoleScreenBufferInfo(out, &info) ||
        !ReadConsoleOutputAttribute(out, &attr, 1, info.dwCursorPosition, &n)) {
        int err = reason(GetLastError());
        CloseHandle(out);
        return err;
    }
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
