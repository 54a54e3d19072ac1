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
//                                 console: the console's window (kernel32's
//                                 too). None at all: the console is unseen,
//                                 and nothing more is asked.
//   LoadLibraryExW("user32.dll")  Only where there is a window: user32,
//   GetProcAddress                from the system's own folder, and its
//                                 calls below. The programs do not import
//                                 user32, so that they start where it is
//                                 missing (a Windows without windows) and
//                                 load it only where it is needed; without
//                                 it the window's class stays unknown, which
//                                 counts as shown.
//   IsWindow                      Whether the console's window is a window
//                                 at all (a console without one has given a
//                                 handle that is none, on some Windows 10).
//   IsWindowVisible               Whether it is visible, and its class, for
//   GetClassNameW                 the rule of unseen.h.
//   GetProcessWindowStation       Whether the process's window station is
//   GetUserObjectInformationW     shown (UOI_FLAGS, WSF_VISIBLE): not in a
//                                 service or a task run while nobody is
//                                 logged on. A console that nobody sees
//                                 (no window, a hidden one as mintty gives,
//                                 one on a station not shown) is refused.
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

// A call of user32, found by name: false where it is not there.
template <typename F> bool find(HMODULE user32, const char* name, F& call)
{
    FARPROC found = GetProcAddress(user32, name);
    // through void (*)(): a function pointer of another type, as the
    // system hands out every call
    call = reinterpret_cast<F>(reinterpret_cast<void (*)()>(found));
    return found != nullptr;
}

// What user32 tells of the console's window, which exists (GetConsoleWindow
// gave it): w.name points into name.
void ask_user32(HWND window, console_window& w, wchar_t (&name)[64])
{
    w.exists = true; // without user32 the class stays unknown: shown
    HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    BOOL(WINAPI * is_window)(HWND);
    BOOL(WINAPI * is_visible)(HWND);
    int(WINAPI * class_name)(HWND, LPWSTR, int);
    HWINSTA(WINAPI * station)();
    BOOL(WINAPI * object_info)(HANDLE, int, PVOID, DWORD, LPDWORD);
    if (user32 == nullptr || !find(user32, "IsWindow", is_window) ||
        !find(user32, "IsWindowVisible", is_visible) ||
        !find(user32, "GetClassNameW", class_name) ||
        !find(user32, "GetProcessWindowStation", station) ||
        !find(user32, "GetUserObjectInformationW", object_info))
        return;
    w.exists = is_window(window);
    if (!w.exists)
        return;
    w.visible = is_visible(window);
    if (class_name(window, name, sizeof name / sizeof name[0]) > 0)
        w.name = name;
    HWINSTA here = station();
    USEROBJECTFLAGS flags;
    DWORD n;
    if (here != nullptr && object_info(here, UOI_FLAGS, &flags, sizeof flags, &n))
        w.station_shown = (flags.dwFlags & WSF_VISIBLE) != 0;
}

// Whether the console is one that nobody sees; user32 is loaded only where
// no standard handle is on the console and the console has a window.
bool console_unseen()
{
    if (on_console())
        return false; // shown: nothing more is asked
    console_window w;
    wchar_t name[64];
    HWND window = GetConsoleWindow();
    if (window != nullptr)
        ask_user32(window, w, name);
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
