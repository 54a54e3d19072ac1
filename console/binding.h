// The whole of what the console writer (cprintf.cpp) and the window's rules
// (window.h) use of a platform's binding. The bindings, a folder each:
//   posix/  a terminal, reached through /dev/tty
//   win/    the Windows console's cells, through CONOUT$
//   dos/    the DOS text screen, through its memory or the video BIOS
//   wasm/   the lab page's grid of cells, through the module's imports
// Each is in the same shape: terminal.h defines its terminal, what it knows
// of the screen it writes to and what it has yet to send, and checks it
// against binding_terminal; terminal.cpp is what it sends to that screen;
// start.cpp is start, show and end. console/CMakeLists.txt chooses one.
#pragma once

#include <cstddef>

#include "window.h"

namespace console {

struct terminal;

// A binding's terminal: the screen that the window's rules tell what to do
// (window.h), made before start as cprintf's own, and saying whether a write
// failed: at the end the program then ends with status 1, since there is
// nowhere left to say so. After a failed write nothing more is sent.
template <class T>
concept binding_terminal = screen<T> && requires(const T& t)
{
    T{};
    static_cast<bool>(t.failed);
};

// start's return where a console exists but nobody sees it (Windows only: a
// hidden console, win/unseen.h). Not an errno value, which is positive.
constexpr int hidden = -1;

// Opens the screen and learns its size and where its cursor stands; sets up
// t and the window w to match. Returns 0, the errno value of why there is no
// screen to write to, or hidden.
int start(terminal& t, text& w);

// Shows the n bytes at s at the cursor, as the window's rules place them,
// and sends what that takes, at once.
void show(terminal& t, text& w, const char* s, std::size_t n);

// At the end of the program: settles what is owed to the screen's owner.
void end(terminal& t);

} // namespace console
