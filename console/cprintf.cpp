// cprintf: the console writer's one entry point. The first call opens the
// terminal; every call formats its text, runs it through the window's rules
// and sends what the terminal needs to show it, at once.

#include "console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if !defined(_WIN32)
#include <unistd.h> // _exit; on Windows in <cstdlib>
#endif

#include "binding.h"
#include "progname.h"
#include "terminal.h"

namespace {

// The console: the text window's state and the terminal that shows it.
struct {
    bool started;
    console::text text;
    console::terminal term;
} con;

// At exit the keys typed during the start-up go back to the terminal. A
// write to the terminal that failed ends the program with status 1; there
// is nowhere left to say so.
void finish()
{
    console::end(con.term);
    if (con.term.failed)
        _exit(1);
}

// Only the Windows binding finds a console hidden. An IDE's debugger that
// keeps the program's output in its own pane gives it such a console: the
// message names VS Code's settings that give it a console window instead,
// for Visual Studio's debugger (cppvsdbg) and for gdb (cppdbg).
#if defined(_WIN32)
#define IDE_CONSOLE                                                                                \
    " (VS Code: \"console\": \"externalTerminal\", or \"externalConsole\": true for gdb)"
#else
#define IDE_CONSOLE ""
#endif

void start()
{
    int err = console::start(con.term, con.text);
    if (err == console::hidden) {
        std::fprintf(stderr,
                     "%s: the console is hidden: run %s in a console window, Windows Terminal or "
                     "winpty" IDE_CONSOLE "\n",
                     progname(), progname());
        std::exit(1);
    }
    if (err != 0) {
        std::fprintf(stderr, "%s: no console: %s\n", progname(), std::strerror(err));
        std::exit(1);
    }
    std::atexit(finish);
    con.started = true;
}

} // namespace

int cprintf(const char* format, ...)
{
    char small[256];
    std::va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    if (n < 0)
        return n;
    char* s = small;
    if (static_cast<std::size_t>(n) >= sizeof small) {
        s = static_cast<char*>(std::malloc(static_cast<std::size_t>(n) + 1));
        if (s == nullptr)
            return -1;
        va_start(ap, format);
        std::vsnprintf(s, static_cast<std::size_t>(n) + 1, format, ap);
        va_end(ap);
    }
    if (!con.started)
        start();
    console::show(con.term, con.text, s, static_cast<std::size_t>(n));
    if (s != small)
        std::free(s);
    return n;
}
