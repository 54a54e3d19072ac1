// The exit path of the standard-output programs.
//
// The programs ignore what printf returns, so a write that failed (a full
// disk, a closed standard output, an I/O error) would otherwise end in
// status 0. Linked into a program, this file flushes and closes standard
// output once main has returned, and turns a failure into one line on
// standard error and status 1:
//
//     tally1: write error: No space left on device
//
// A reader that went away is no error worth a message: with SIGPIPE at its
// default the write ends the program as it ends any filter; with SIGPIPE
// ignored the program ends with status 1 and says nothing. Windows has no
// SIGPIPE: there a broken pipe ends the program the second way.
//
// It runs as a destructor of the program image, which the C library calls on
// exit before it flushes its streams itself; registering it costs nothing at
// start-up, where an atexit call would cost a symbol lookup in every run.
// The message goes out with a plain write of its own for the same reason:
// the stderr stream would be one more symbol to look up at every start.
//
// On Windows the C library's standard output is set up here too, before
// main: in text mode, as it starts (each "\n" goes out as CR LF); unbuffered
// on the console, so that each line shows as soon as its prime is found;
// in blocks of 512 bytes anywhere else (a file, a pipe, the null device),
// each block one write once its line ends are CR LF. This is the same with
// either of MinGW's C runtimes, msvcrt and UCRT.
//
// printf is MinGW's own (the build sets __USE_MINGW_ANSI_STDIO=1), so that
// its dialect is the standard one in both runtimes: %Lf, %zu and %lld as in
// C99. It hands its characters to the stream one fputc at a time, and
// Wine's fputc writes out the buffer at every "\n", whatever the buffering.
// So the link wraps it (-Wl,--wrap=__mingw_vfprintf, see CMakeLists.txt):
// the wrapper formats with MinGW's own vsnprintf, the same formatter, and
// hands the text to the stream in one fwrite, which keeps to the buffer.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "image.h"
#include "progname.h"

#if defined(__MINGW32__)
// What printf, fprintf and vfprintf of C++ code call, through the link's
// wrap: the text formatted in memory, then written to the stream at once.
extern "C" int __wrap___mingw_vfprintf(std::FILE* stream, const char* format, std::va_list ap)
{
    char small[256];
    std::va_list again;
    va_copy(again, ap);
    int n = __mingw_vsnprintf(small, sizeof small, format, ap);
    char* text = small;
    if (n >= static_cast<int>(sizeof small)) {
        text = static_cast<char*>(std::malloc(static_cast<std::size_t>(n) + 1));
        if (text == nullptr) {
            va_end(again);
            errno = ENOMEM;
            return -1;
        }
        __mingw_vsnprintf(text, static_cast<std::size_t>(n) + 1, format, again);
    }
    va_end(again);
    if (n > 0 &&
        std::fwrite(text, 1, static_cast<std::size_t>(n), stream) != static_cast<std::size_t>(n))
        n = -1;
    if (text != small)
        std::free(text);
    return n;
}
#endif

namespace {

#if defined(_WIN32)

char block[512]; // standard output's buffer when it is no console

BEFORE_MAIN void buffering()
{
    DWORD mode;
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode))
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    else
        std::setvbuf(stdout, block, _IOFBF, sizeof block);
}
RUN_BEFORE_MAIN(buffering)

// A broken pipe, from the C library's errno or from the system's own error
// for the write that failed, which is still the thread's last error: the C
// library turns a pipe that is being closed (Windows) or no longer connected
// (Wine) into EINVAL.
bool broken_pipe(int err)
{
    DWORD e = GetLastError();
    return err == EPIPE || e == ERROR_BROKEN_PIPE || e == ERROR_NO_DATA ||
           e == ERROR_PIPE_NOT_CONNECTED;
}

void say(const char* reason)
{
    char line[256];
    int n;
    if (reason != nullptr)
        n = std::snprintf(line, sizeof line, "%s: write error: %s\n", progname(), reason);
    else
        n = std::snprintf(line, sizeof line, "%s: write error\n", progname());
    if (n > 0)
        _write(2, line,
               static_cast<unsigned>(n < static_cast<int>(sizeof line) ? n : sizeof line - 1));
}

#else

bool broken_pipe(int err)
{
    return err == EPIPE;
}

void say(const char* reason)
{
    if (reason != nullptr)
        dprintf(STDERR_FILENO, "%s: write error: %s\n", progname(), reason);
    else
        dprintf(STDERR_FILENO, "%s: write error\n", progname());
}

#endif

AFTER_MAIN void finish()
{
    int early = std::ferror(stdout);       // a write failed before exit
    int err = errno;                       // its reason, unless errno moved on
    bool gone = early && broken_pipe(err); // the reader went away
    if (std::fclose(stdout) != 0) {
        err = errno;
        gone = broken_pipe(err);
    } else if (!early) {
        return;
    }
    if (!gone)
        say(err != 0 ? std::strerror(err) : nullptr);
    _exit(1);
}
RUN_AFTER_MAIN(finish)

} // namespace
