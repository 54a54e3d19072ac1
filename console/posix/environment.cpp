// What the writer learns of its surroundings. The calls it makes:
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
#include <cstring>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace console {

namespace {

// A size from the environment, or 0.
int from_env(const char* name)
{
    const char* s = std::getenv(name);
    if (s == nullptr || *s == '\0')
        return 0;
    char* end;
    long v = std::strtol(s, &end, 10);
    return *end == '\0' && v > 0 && v <= 9999 ? static_cast<int>(v) : 0;
}

} // namespace

void find_size(int fd, int& cols, int& rows)
{
    winsize ws{};
    bool ok = ioctl(fd, TIOCGWINSZ, &ws) == 0;
    cols = ok && ws.ws_col > 0 ? ws.ws_col : from_env("COLUMNS");
    rows = ok && ws.ws_row > 0 ? ws.ws_row : from_env("LINES");
    if (cols == 0)
        cols = 80;
    if (rows == 0)
        rows = 25;
}

// The first of LC_ALL, LC_CTYPE and LANG that is set and not empty decides,
// by its codeset (what follows the dot, up to any @modifier; a name without
// a dot is taken whole).
bool utf8_locale()
{
    const char* const names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    const char* value = nullptr;
    for (const char* name : names) {
        value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            break;
        value = nullptr;
    }
    if (value == nullptr)
        return false;
    const char* dot = std::strchr(value, '.');
    const char* codeset = dot != nullptr ? dot + 1 : value;
    std::size_t len = std::strcspn(codeset, "@");
    return (len == 5 && strncasecmp(codeset, "UTF-8", 5) == 0) ||
           (len == 4 && strncasecmp(codeset, "utf8", 4) == 0);
}

bool capable()
{
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

bool alone(const kin& k)
{
    if (k.shared)
        return false;
    if (k.leader)
        return true;
    return k.parent > 1 && k.parent_group >= 0 && k.parent_group != k.group &&
           k.parent_session == k.session;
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
    k.leader = k.session == getpid();
    return k;
}

} // namespace console
