// A helper for the Windows tests, run in a console: it draws a screen with
// a cursor and attributes chosen by the test, runs a program there, and
// writes what the console's cells, window and cursor are afterwards to a
// file.
//
//   console_cells [-i IN] DUMP COL ROW START BOTTOMLEFT PROGRAM OUT ERR [ROWS TOP]
//
// Every row of the window is filled with a letter of its own ('a' for the
// first) in attribute 07; the cell at (COL, ROW) then gets the attribute
// START, and the window's bottom-left cell BOTTOMLEFT (START wins where they
// are one cell); the cursor goes to (COL, ROW). PROGRAM runs with standard
// output and standard error in the files OUT and ERR, and standard input
// this program's own (the console's), or with -i the file IN (NUL too), so
// that none of its standard handles is on the console; OUT or ERR CONOUT$
// is the console itself. The screen buffer's current attributes are 5B
// while PROGRAM runs. DUMP gets:
//   window LEFT TOP RIGHT BOTTOM
//   cursor COL ROW
//   status STATUS
// then one line per row of the window: its characters as four hex digits
// each, a space, and their attributes likewise.
//
// With ROWS and TOP the screen buffer is first made ROWS rows tall and the
// window, its size kept, put at row TOP; COL and ROW are then cells of the
// buffer, inside the window or not, and DUMP gets every row of the buffer.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

namespace {

int fail(const char* what)
{
    std::fprintf(stderr, "console_cells: %s failed: error %lu\n", what, GetLastError());
    return 2;
}

COORD at(int c, int r)
{
    return COORD{static_cast<SHORT>(c), static_cast<SHORT>(r)};
}

HANDLE input(const char* path)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE output(const char* path)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (std::strcmp(path, "CONOUT$") == 0) // the console itself
        return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_EXISTING, 0, nullptr);
    return CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

const WORD current = 0x5B; // the buffer's current attributes

} // namespace

int main(int argc, char** argv)
{
    const char* in = nullptr;
    if (argc > 2 && std::strcmp(argv[1], "-i") == 0) {
        in = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc != 9 && argc != 11) {
        std::fprintf(stderr, "usage: console_cells [-i IN] DUMP COL ROW START BOTTOMLEFT PROGRAM "
                             "OUT ERR [ROWS TOP]\n");
        return 2;
    }
    int col = std::atoi(argv[2]), row = std::atoi(argv[3]);
    WORD start = static_cast<WORD>(std::strtol(argv[4], nullptr, 16));
    WORD bottomleft = static_cast<WORD>(std::strtol(argv[5], nullptr, 16));
    HANDLE con =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (con == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(con, &info))
        return fail("the console");
    bool whole = argc == 11;
    if (whole) {
        SHORT height = static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top);
        SHORT top = static_cast<SHORT>(std::atoi(argv[10]));
        SMALL_RECT moved{info.srWindow.Left, top, info.srWindow.Right,
                         static_cast<SHORT>(top + height)};
        if (!SetConsoleScreenBufferSize(con, at(info.dwSize.X, std::atoi(argv[9]))) ||
            !SetConsoleWindowInfo(con, TRUE, &moved) || !GetConsoleScreenBufferInfo(con, &info))
            return fail("the buffer and its window");
    }
    SMALL_RECT w = info.srWindow;
    DWORD n, width = static_cast<DWORD>(w.Right - w.Left + 1);
    for (int r = w.Top; r <= w.Bottom; ++r) {
        wchar_t letter = static_cast<wchar_t>(L'a' + (r - w.Top) % 26);
        if (!FillConsoleOutputCharacterW(con, letter, width, at(w.Left, r), &n) ||
            !FillConsoleOutputAttribute(con, 0x07, width, at(w.Left, r), &n))
            return fail("drawing");
    }
    if (!FillConsoleOutputAttribute(con, bottomleft, 1, at(w.Left, w.Bottom), &n) ||
        !FillConsoleOutputAttribute(con, start, 1, at(col, row), &n) ||
        !SetConsoleCursorPosition(con, at(col, row)))
        return fail("the start");
    // Setting the cursor brings the window to it: the window goes back.
    if (whole && !SetConsoleWindowInfo(con, TRUE, &w))
        return fail("the window");
    // The buffer's current attributes, which a start cell black on black
    // gives way to: other than light grey, so that the two are told apart.
    if (!SetConsoleTextAttribute(con, current))
        return fail("the current attributes");

    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in ? input(in) : GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = output(argv[7]);
    si.hStdError = output(argv[8]);
    PROCESS_INFORMATION pi;
    if (si.hStdInput == INVALID_HANDLE_VALUE || si.hStdOutput == INVALID_HANDLE_VALUE ||
        si.hStdError == INVALID_HANDLE_VALUE ||
        !CreateProcessA(nullptr, argv[6], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return fail("starting the program");
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD status;
    GetExitCodeProcess(pi.hProcess, &status);

    if (!GetConsoleScreenBufferInfo(con, &info))
        return fail("the console afterwards");
    std::FILE* dump = std::fopen(argv[1], "w");
    if (dump == nullptr)
        return fail("the dump");
    w = info.srWindow;
    std::fprintf(dump, "window %d %d %d %d\ncursor %d %d\nstatus %lu\n", w.Left, w.Top, w.Right,
                 w.Bottom, info.dwCursorPosition.X, info.dwCursorPosition.Y, status);
    static wchar_t chars[1000];
    static WORD attrs[1000];
    width = static_cast<DWORD>(w.Right - w.Left + 1);
    int first = whole ? 0 : w.Top, last = whole ? info.dwSize.Y - 1 : w.Bottom;
    for (int r = first; r <= last; ++r) {
        if (width > 1000 || !ReadConsoleOutputCharacterW(con, chars, width, at(w.Left, r), &n) ||
            !ReadConsoleOutputAttribute(con, attrs, width, at(w.Left, r), &n))
            return fail("reading the cells");
        for (DWORD k = 0; k < width; ++k)
            std::fprintf(dump, "%04x", chars[k]);
        std::fputc(' ', dump);
        for (DWORD k = 0; k < width; ++k)
            std::fprintf(dump, "%04x", attrs[k]);
        std::fputc('\n', dump);
    }
    return std::fclose(dump) == 0 ? 0 : fail("writing the dump");
}
