// Start-up of the console writer: the terminal is opened, and its size, its
// character set and where its cursor stands are learned; and the loop that
// carries out the question (question.h). The calls it makes:
//
//   open /dev/tty       the controlling terminal, whatever standard input,
//                       output and error are (O_CLOEXEC, O_NOCTTY)
//   tcgetattr,          the settings: read, and changed for the question
//   tcsetattr           alone (no canonical mode, no echo, reads that return
//                       at once); put back as found when it ends, unless
//                       another program has set its own meanwhile
//   tcgetpgrp, getpgrp  whether this program's job has the terminal, at the
//                       start and at every step of the question
//   getppid             whether its parent is still the one it had at the
//                       start, at every step of the question
//   ioctl FIONREAD      whether keys wait in the input already
//   fcntl O_NONBLOCK    on this program's own descriptor, for the question
//                       only: no read or write of it ever waits
//   sigprocmask,        every signal is held while the settings are the
//   sigpending,         question's, and looked at at every step: one that
//   sigaction           would act ends the question, and acts once the
//                       settings are back
//   write               the requests, ESC [ 6 n and ESC [ c (terminal.cpp)
//   poll, read          the answers and any keys, in waits of at most
//                       glance, never longer than the time left
//   clock_gettime       CLOCK_MONOTONIC, for the question's deadlines
//
// The terminal is the user's. It is asked where its cursor is only when
// this program is alone on it and asking cannot harm the session:
//   - never on a terminal that takes no escape sequences (TERM dumb or unset);
//   - never when this program is not alone in its job (environment.h): no
//     other program may see or copy the question's settings; nor when its
//     parent has gone, so that whoever started it no longer waits for it;
//   - never when its job is not the terminal's foreground (a background
//     job), and never when the terminal is not in canonical mode;
//   - never when keys are waiting in the input: they are not read, and stay
//     where the kernel holds them, however many;
//   - never when output is stopped (^S): the requests must go out at once;
//   - never where keys cannot be given back (TIOCSTI refused): a key typed
//     during the question is read with the answers and would be lost.
// Where it does not ask, the list flows from wherever the cursor stands.
// During the question, a parent that goes or a job that leaves the
// foreground ends it at once, and the settings go back, whoever has the
// terminal by then: the shell may be reading it already.

#include "terminal.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "environment.h"
#include "keys.h"
#include "question.h"

namespace console {

namespace {

// The question, with its two buffers of its capacity.
question talk;

long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Whether keys wait in the input: in canonical mode, whole lines; out of it,
// anything. A terminal that cannot say is taken to have some.
bool waiting(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) != 0 || n > 0;
}

// Whether two sets of settings are the same.
bool same(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Whether the terminal's settings are still s.
bool still(int fd, const termios& s)
{
    termios t;
    return tcgetattr(fd, &t) == 0 && same(t, s);
}

// Whether signal n, held, would act once let through: not ignored, and not
// one whose default is to be ignored.
bool acts(int n)
{
    struct sigaction sa;
    if (sigaction(n, nullptr, &sa) != 0 || sa.sa_handler == SIG_IGN)
        return false;
    if (sa.sa_handler != SIG_DFL)
        return true;
    return n != SIGCHLD && n != SIGURG && n != SIGWINCH && n != SIGCONT;
}

// The signal waiting to act, sorted as the question sorts them.
signal_kind held()
{
    sigset_t p;
    if (sigpending(&p) != 0)
        return signal_kind::other;
    bool key = false, other = false, stop = false;
    for (int n = 1; n < NSIG; ++n) {
        if (sigismember(&p, n) != 1 || !acts(n))
            continue;
        if (n == SIGINT || n == SIGQUIT || n == SIGTSTP)
            key = true;
        else if (n == SIGTTIN || n == SIGTTOU)
            stop = true;
        else
            other = true;
    }
    if (key)
        return signal_kind::key;
    if (other)
        return signal_kind::other;
    if (stop)
        return signal_kind::stop;
    // Continued after a stop that no signal here could hold (SIGSTOP).
    return sigismember(&p, SIGCONT) ? signal_kind::stop : signal_kind::none;
}

// Sends the requests at once, or not at all when output is stopped.
bool request(int fd)
{
    static const char both[] = "\033[6n\033[c";
    ssize_t n;
    do
        n = write(fd, both, sizeof both - 1);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof both - 1);
}

// Whether whoever started this program may be back at the terminal: its
// parent is no longer parent, or its job no longer the foreground.
bool back(int fd, pid_t parent)
{
    return getppid() != parent || tcgetpgrp(fd) != getpgrp();
}

// The question's wait st on fd, in the settings mine: waits for input at
// most st.ms, then reads what came into buf, of size bytes, and says in s
// what was read, whether a signal waits, whether the terminal has gone and
// whether the settings are still the question's.
void look(int fd, const termios& mine, const step& st, char* buf, std::size_t size, seen& s)
{
    pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(st.ms));
    // What waits after a signal key was typed after it: it is read too, to
    // go back as typed.
    s.sig = held();
    if (r > 0 || s.sig != signal_kind::none) {
        ssize_t n = read(fd, buf, st.room < size ? st.room : size);
        if (n > 0) {
            s.bytes = buf;
            s.len = static_cast<std::size_t>(n);
            if (s.sig == signal_kind::none)
                s.sig = held(); // it may have come just before them
        } else if ((n == 0 && r > 0) || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            s.gone = true; // readable, and nothing to read: hung up
        }
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
            s.gone = true; // no answer comes
    }
    s.theirs = !still(fd, mine);
}

// Carries out the question q on fd, in the settings mine; parent: this
// program's parent at the start.
void converse(int fd, const termios& mine, bool flush, pid_t parent, question& q)
{
    step st = begin(q, now_ms(), flush);
    while (st.what != step::done) {
        seen s;
        char buf[sizeof q.got];
        if (st.what == step::send)
            s.gone = !request(fd);
        else
            look(fd, mine, st, buf, sizeof buf, s);
        s.back = back(fd, parent);
        s.now = now_ms();
        st = next(q, s);
    }
}

// An unfinished line typed ahead, which canonical mode neither counts nor
// shows to poll: put back into canonical mode with it still waiting, it
// would count as ended, and Backspace could no longer reach it. It is read
// (a line holds at most as much as the input does, so it fits back whole),
// and goes back as it was, in the settings found.
void give_back_line(int fd, const termios& found)
{
    char line[4096];
    std::size_t n = 0;
    for (ssize_t got; n < sizeof line && (got = read(fd, line + n, sizeof line - n)) > 0;)
        n += static_cast<std::size_t>(got);
    tcsetattr(fd, TCSANOW, &found);
    give_back_shown(fd, found, line, n);
}

// Asks the terminal where its cursor is, if it may be asked; sets row and
// col (from 1) and returns true when it said.
bool ask_cursor(terminal& t, int& row, int& col)
{
    int fd = t.fd;
    termios found;
    if (tcgetattr(fd, &found) != 0 || !(found.c_lflag & ICANON) || tcgetpgrp(fd) != getpgrp())
        return false;
    kin k = surroundings();
    if (!alone(k) || waiting(fd) || !can_give_back(fd, found))
        return false;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;

    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    termios asking = quiet(found);
    termios mine;
    question& q = talk;
    bool set = tcsetattr(fd, TCSANOW, &asking) == 0;
    if (set && tcgetattr(fd, &mine) != 0) {
        tcsetattr(fd, TCSANOW, &found);
        set = false;
    }
    if (set) {
        // Out of canonical mode, an unfinished line typed ahead shows too:
        // then there is no question, and the line goes back as it was.
        if (waiting(fd))
            give_back_line(fd, found);
        else
            converse(fd, mine, !(found.c_lflag & NOFLSH), static_cast<pid_t>(k.parent), q);
        const outcome& o = q.out;
        // Settings that are still the question's go back as found, even
        // where the job has left the foreground: no other program has set
        // its own since, and the shell may be reading with them.
        if (o.restore && still(fd, mine))
            tcsetattr(fd, TCSANOW, &found);
        if (o.at_once)
            give_back(fd, o.keys, o.nkeys);
        else
            keep(o.keys, o.nkeys);
        row = o.row;
        col = o.col;
    }
    fcntl(fd, F_SETFL, flags);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return q.out.known;
}

} // namespace

int start(terminal& t, text& w)
{
    t.fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (t.fd < 0)
        return errno;
    t.utf8 = utf8_locale();
    t.plain = !capable();
    int row = 0, col = 0;
    bool asked = !t.plain && ask_cursor(t, row, col);
    // The size as it is now, after any resize during the question.
    find_size(t.fd, t.cols, t.rows);
    w.window = {0, 0, t.cols - 1, t.rows - 1};
    w.attr = 0x07; // the rules' attribute; the terminal keeps its own
    // In the last column, or past it (tmux and screen say so while a wrap is
    // pending), the terminal may be waiting to wrap: the text flows from
    // there as the terminal takes it.
    t.known = asked && col >= 1 && col < t.cols && row >= 1;
    t.col = w.col = t.known ? col - 1 : 0;
    t.row = w.row = t.known ? (row > t.rows ? t.rows - 1 : row - 1) : t.rows - 1;
    return 0;
}

void show(terminal& t, text& w, const char* s, std::size_t n)
{
    if (t.known)
        put(w, t, s, n);
    else
        t.flow(s, n);
    t.send();
}

void end(terminal& t)
{
    give_back_kept(t.fd);
}

} // namespace console
