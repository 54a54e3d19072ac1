// Whether the Windows console that the program has is one that nobody sees.
// Nothing here makes a system call: start-up (start.cpp) asks the system,
// and this decides.
//
// A console nobody sees comes about three ways, where the program's
// standard handles are pipes or files:
//   - no window at all: a program started with CREATE_NO_WINDOW, as IDEs'
//     run panes and CI runners start what they run, gets a console of its
//     own without one;
//   - a hidden window: a terminal without a pseudo-console (mintty, Git
//     Bash's terminal without ConPTY) gives the program a console whose
//     window it never shows;
//   - a window on a window station that is not shown (a service, a task
//     run whether or not anyone is logged on): the window calls itself
//     visible, but the station has no display.
// Other consoles also have a window that is not visible, yet are shown:
//   - the pseudo-console behind Windows Terminal (ConPTY), class
//     "PseudoConsoleWindow": the terminal shows its cells, on whatever
//     station (over ssh too);
//   - Wine's console in a Unix terminal, class "WineConsoleClass";
//   - winpty's hidden classic console, which winpty reads and shows: there
//     the program's standard handles are console handles.
// Where any standard handle is on the console, the console counts as shown,
// window or not: a terminal that reads the console hands the program its
// handles, and a pseudo-console of an older Windows 10 has no window to
// tell it by.
#pragma once

namespace console {

// What start-up learned of the console's window.
struct console_window {
    bool exists = false;       // GetConsoleWindow gave a window
    bool visible = false;      // IsWindowVisible
    const wchar_t* name = L""; // its class, as GetClassNameW reads it;
                               // empty where that could not be read
    bool station_shown = true; // the process's window station is visible
                               // (WSF_VISIBLE); true where that could not
                               // be read
};

// Whether the console is unseen: none of standard input, output and error
// is a console handle (on_console false), and the console has no window, or
// has one not of a class that a terminal shows itself and either not
// visible or on a station that is not shown. A class that could not be
// read counts as shown: the program draws, as it would without this check.
// Class names are compared as Windows does, without regard to case.
bool unseen(bool on_console, const console_window& w);

} // namespace console
