// Whether the Windows console that the program has is one that nobody sees.
// Nothing here makes a system call: start-up (start.cpp) asks the system,
// and this decides.
//
// A terminal without a pseudo-console (mintty, Git Bash's terminal without
// ConPTY) gives a console program a console whose window is hidden, and
// standard handles that are pipes: what is drawn there is never seen. Other
// consoles also have a window that is not visible, yet are shown:
//   - the pseudo-console behind Windows Terminal (ConPTY), class
//     "PseudoConsoleWindow": the terminal shows its cells;
//   - Wine's console in a Unix terminal, class "WineConsoleClass";
//   - winpty's hidden classic console, which winpty reads and shows: there
//     the program's standard handles are console handles.
#pragma once

namespace console {

// What start-up learned of the console's window.
struct console_window {
    bool exists = false;       // GetConsoleWindow gave a window
    bool visible = false;      // IsWindowVisible
    const wchar_t* name = L""; // its class, as GetClassNameW reads it;
                               // empty where that could not be read
};

// Whether the console is unseen: none of standard input, output and error
// is a console handle (on_console false), and its window exists, is not
// visible, and is not of a class that a terminal shows itself. A class that
// could not be read counts as shown: the program draws, as it would
// without this check. Class names are compared as Windows does, without
// regard to case.
bool unseen(bool on_console, const console_window& w);

} // namespace console
