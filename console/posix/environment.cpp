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

int size_from(int said, const char* env, int otherwise)
{
    if (said > 0)
        return said;
    if (env == nullptr || *env == '\0')
        return otherwise;
    char* end;
    long v = std::strtol(env, &end, 10);
    return *end == '\0' && v > 0 && v <= 9999 ? static_cast<int>(v) : otherwise;
}

void find_size(int fd, int& cols, int& rows)
{
    winsize ws{};
    bool ok = ioctl(fd, TIOCGWINSZ, &ws) == 0;
    cols = size_from(ok ? ws.ws_col : 0, std::getenv("COLUMNS"), 80);
    rows = size_from(ok ? ws.ws_row : 0, std::getenv("LINES"), 25);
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
    if (k.parent_group < 0 || k.parent_group == k.group || k.parent_session != k.session)
        return false;
    if (k.parent > 1)
        return true;
    return k.parent == 1 && k.parent_session == 1 && k.group == k.self;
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
