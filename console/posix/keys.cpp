// Keys handed back to the terminal's input. The calls it makes:
//
//   ioctl TIOCSTI       puts one byte into the terminal's input, as if typed:
//                       the settings of that moment work it (edit, echo)
//   tcgetattr,          the settings: read; changed, without echo, while
//   tcsetattr           keys that the terminal showed already go back, and
//                       for reading what was typed while the list was drawn
//   tcgetpgrp, getpgrp  whether this program has the terminal still
//   fcntl O_NONBLOCK    so that reading what waits never waits
//   sigprocmask         no signal acts while the settings are changed
//   read, poll          what was typed while the list was drawn, and what
//                       still comes, to a quiet point
//   clock_gettime       CLOCK_MONOTONIC, for that quiet point
//
// The keys kept for the end were typed while the question was open, and were
// neither worked nor shown: they go back plainly once the list is drawn, so
// that their echo shows after it. Keys that a signal key or another
// program's settings ended the question with go back at once, plainly too.
// Keys that canonical mode worked and showed already (an unfinished line
// typed ahead, found as the question starts; what was typed while the list
// was drawn) go back each editing or signal character after a literal-next,
// and without echo.

#include "keys.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "question.h"

namespace console {

namespace {

// The keys kept for the end.
struct {
    char data[capacity];
    std::size_t len = 0;
} kept;

} // namespace

void give_back_shown(int fd, const termios& t, const char* s, std::size_t n)
{
    if (n == 0)
        return;
    const int special[] = {VINTR,  VQUIT, VSUSP, VERASE, VKILL,  VWERASE, VREPRINT,
                           VLNEXT, VEOF,  VEOL,  VEOL2,  VSTART, VSTOP,   VDISCARD};
    termios silent = t;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (tcsetattr(fd, TCSANOW, &silent) == 0) {
        for (std::size_t i = 0; i < n; ++i) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            bool escape = c == '\r' && (t.c_iflag & (ICRNL | IGNCR));
            for (int k : special)
                escape = escape || (t.c_cc[k] != _POSIX_VDISABLE && c == t.c_cc[k]);
            if (escape && ioctl(fd, TIOCSTI, &t.c_cc[VLNEXT]) != 0)
                break;
            if (ioctl(fd, TIOCSTI, s + i) != 0)
                break;
        }
    }
    tcsetattr(fd, TCSANOW, &t);
}

termios quiet(const termios& t)
{
    termios q = t;
    q.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    q.c_cc[VMIN] = 0;
    q.c_cc[VTIME] = 0;
    return q;
}

// The system must allow TIOCSTI, and the terminal must have a literal-next
// character for keys that were worked already. On Linux, TIOCSTI with no
// character says which without handing anything (EFAULT: allowed); it is
// made as a plain system call, which no sanitizer reads the character of.
bool can_give_back(int fd, const termios& t)
{
    if (!(t.c_lflag & IEXTEN) || t.c_cc[VLNEXT] == _POSIX_VDISABLE)
        return false;
#if defined(__linux__)
    return syscall(SYS_ioctl, fd, TIOCSTI, nullptr) != 0 && errno == EFAULT;
#else
    (void) fd;
    return true;
#endif
}

void give_back(int fd, const char* s, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (ioctl(fd, TIOCSTI, s + i) != 0)
            return;
}

void keep(const char* s, std::size_t n)
{
    kept.len = n < capacity ? n : capacity;
    std::memcpy(kept.data, s, kept.len);
}

namespace {

long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Whether keys wait in fd, or come within ms: 1 if so, 0 if not, -1 where
// the terminal has gone (it says so to poll) or poll fails.
int waiting(int fd, long ms)
{
    pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(ms));
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
        return -1;
    return ready > 0 ? 1 : 0;
}

// Reads fd to a quiet point: what waits, then what still comes, until
// nothing has come for settle ms, and for at most patience in all. The
// first of it goes to buf, as much as room; the rest is read and dropped.
// Returns how much buf holds; worked: how much of that was waiting at once.
std::size_t drain(int fd, char* buf, std::size_t room, std::size_t& worked)
{
    std::size_t n = 0;
    char past[256];
    long start = now_ms(), last = start;
    worked = capacity + 1;
    for (;;) {
        ssize_t got;
        while ((got = n < room ? read(fd, buf + n, room - n) : read(fd, past, sizeof past)) > 0) {
            n += n < room ? static_cast<std::size_t>(got) : 0;
            last = now_ms();
        }
        if (worked > capacity)
            worked = n;
        long t = now_ms();
        long until = last + settle < start + patience ? last + settle : start + patience;
        // Out of canonical mode, a read of nothing (0, or EAGAIN) says only
        // that nothing waits; a terminal that has gone says so to poll.
        if ((got < 0 && errno != EAGAIN && errno != EINTR) || t >= start + patience)
            return n;
        // Past the quiet point, this program may itself have been held up
        // since its last read (a busy machine): the input is quiet only if
        // nothing waits in it now.
        int comes = waiting(fd, t >= until ? 0 : until - t);
        if (comes < 0 || (comes == 0 && t >= until))
            return n;
    }
}

// In canonical mode, in the foreground, what came after the question, in
// the settings now: read to a quiet point (drain), the first fits bytes of
// it into ahead and the rest dropped. Returns how many bytes ahead holds;
// worked: how many of them canonical mode had worked and shown.
std::size_t take_ahead(int fd, const termios& now, char* ahead, std::size_t fits,
                       std::size_t& worked)
{
    std::size_t n = 0;
    worked = 0;
    int flags = fcntl(fd, F_GETFL);
    termios reading = quiet(now);
    if ((now.c_lflag & ICANON) && tcgetpgrp(fd) == getpgrp() && flags >= 0 &&
        fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
        if (tcsetattr(fd, TCSANOW, &reading) == 0) {
            n = drain(fd, ahead, fits, worked);
            tcsetattr(fd, TCSANOW, &now);
        }
        fcntl(fd, F_SETFL, flags);
    }
    return n;
}

} // namespace

// What came after the question (typed while the list was drawn, or still
// coming) is taken first, all of it, to a quiet point: none of it is left in
// the input to get ahead of the kept keys while they go back. It goes back
// after them, in the order typed, as much as the terminal's input holds
// with them (capacity); the rest is dropped, the end of what was typed.
void give_back_kept(int fd)
{
    if (kept.len == 0)
        return;
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    termios now;
    if (tcgetattr(fd, &now) == 0) {
        char ahead[capacity];
        std::size_t worked = 0;
        std::size_t n = take_ahead(fd, now, ahead, capacity - kept.len, worked);
        // The kept keys, and what came once the settings were changed,
        // were never worked nor shown: they go back plainly; what was
        // waiting at once, canonical mode had worked and shown.
        give_back(fd, kept.data, kept.len);
        give_back_shown(fd, now, ahead, worked);
        give_back(fd, ahead + worked, n - worked);
    }
    kept.len = 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

} // namespace console
