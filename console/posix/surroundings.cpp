// What the writer learns of its surroundings: the system's calls, whose
// values the rules of environment.cpp judge. The calls it makes:
//
//   ioctl TIOCGWINSZ    the terminal's size, read once, after the question
//   getenv              COLUMNS and LINES where the terminal has no size;
//                       LC_ALL, LC_CTYPE, LANG for the character set; TERM
//   fstat               what standard input, output and error are
//   getppid, getpgid,   whether the parent is in this program's process
//   getpgrp, getsid,    group and session, and whether this program leads
//   getpid              its session
//
// No locale files are read, and the program's own locale is left alone.

#include "environment.h"

#include <cstdlib>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace console {

void find_size(int fd, int& cols, int& rows)
{
    winsize ws{};
    bool ok = ioctl(fd, TIOCGWINSZ, &ws) == 0;
    cols = size_from(ok ? ws.ws_col : 0, std::getenv("COLUMNS"), 80);
    rows = size_from(ok ? ws.ws_row : 0, std::getenv("LINES"), 25);
}

bool utf8_locale()
{
    return utf8_locale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
}

bool capable()
{
    return capable(std::getenv("TERM"));
}

kin surroundings()
{
    kin k;
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat st;
        if (fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
            k.shared = true;
    }
    pid_t parent = getppid();
    k.parent = parent;
    k.parent_group = getpgid(parent);
    k.parent_session = getsid(parent);
    k.group = getpgrp();
    k.session = getsid(0);
    k.self = getpid();
    k.leader = k.session == k.self;
    return k;
}

} // namespace console
