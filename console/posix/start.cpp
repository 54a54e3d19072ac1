// Start-up of the console writer: the terminal is opened, and its size, its
// character set and where its cursor stands are learned. The sequences sent
// here are in the glossary at the top of terminal.cpp.
//
// The terminal is the user's. It is asked where its cursor is only when
// asking cannot harm the user's shell or another program:
//   - never on a terminal that takes no escape sequences (TERM dumb or unset);
//   - never when this program is not in the terminal's foreground process
//     group (a background job), and never when the terminal is not in
//     canonical mode, which means another program, a pager say, drives it;
//   - never when output is stopped (^S): the request must go out at once;
//   - never where the system does not let keys be given back (TIOCSTI): a
//     key typed during the question is read with the answers and would be
//     lost.
//
// The question. The settings change (no canonical mode, no echo) only for
// as long as it is open, and every signal waits until they are back. The
// request for the cursor is followed by one that every terminal answers, in
// order: the device attributes. Once that answer has come, the cursor
// report has come too or never will, so a terminal without one costs no
// wait and nothing of either answer is left in the input. A terminal that
// answers nothing is waited for three seconds, so that a slow link's late
// answers are still taken and never reach the shell; that is the longest
// the question stays open and signals wait.
//
// Nothing in it blocks: the terminal is read without waiting (O_NONBLOCK on
// this program's own descriptor), and every read ends when nothing is
// left, whatever the settings. Another program of the job can change them
// during the question (a pager starting): the settings are looked at every
// 50 ms, and once they are another's the question ends at once, leaving
// them as set and giving the keys read to that program. A second tally that
// put back the settings both found has left the terminal: the question
// goes on.
//
// The user's keys. Those typed before the question were worked by the
// terminal in canonical mode and shown: they go back to the input at once,
// each editing or signal character after a literal-next, without echo, an
// unfinished line still unfinished. Those typed during it were read raw:
// they are kept and go back when the program ends (end()), plainly, so that
// the settings of that moment work them as if typed then: they edit, and
// their echo shows after the list. Signal keys act at once as ever (the
// settings keep ISIG). Device attribute answers, and cursor reports right
// before them, are no keys: another program of the job asked for them.
//
// A stop during the question (^Z, SIGSTOP) makes what was learned stale: a
// shell may write before the program goes on. Then, as for a terminal that
// is not asked or does not answer, the cursor is taken to be at the left
// edge of its bottom row, where a carriage return puts it; the list then
// runs down from the cursor's own row. The size is read after the question.

#include "terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace console {

namespace {

// ---------------------------------------------------------------- the environment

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

void find_size(terminal& t)
{
    winsize ws{};
    bool ok = ioctl(t.fd, TIOCGWINSZ, &ws) == 0;
    t.cols = ok && ws.ws_col > 0 ? ws.ws_col : from_env("COLUMNS");
    t.rows = ok && ws.ws_row > 0 ? ws.ws_row : from_env("LINES");
    if (t.cols == 0)
        t.cols = 80;
    if (t.rows == 0)
        t.rows = 25;
}

// Whether the terminal takes UTF-8, as the user's locale says: the first of
// LC_ALL, LC_CTYPE and LANG that is set and not empty decides, by its
// codeset (what follows the dot, up to any @modifier; a name without a dot
// is taken whole). No locale files are read and the program's own locale is
// left alone.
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

// Whether the terminal takes escape sequences at all.
bool capable()
{
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

// ---------------------------------------------------------------- the conversation

// How long the question stays open at most, in milliseconds: an answer that
// comes later than this is echoed by the terminal to whatever runs next.
const long patience = 3000;

// How often, in milliseconds, the settings are looked at while the
// question is open: another program of the job may take the terminal.
const int glance = 50;

// How long, in milliseconds, the rest of an answer that came in part is
// waited for.
const long tail = 100;

long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// What was read from the terminal: the user's keys and the answers.
struct input {
    char* data = nullptr;
    std::size_t len = 0;
    std::size_t size = 0;

    ~input()
    {
        std::free(data);
    }

    // Reads all that is waiting, on a descriptor that never blocks, until
    // nothing is left or the deadline has passed; false when out of memory.
    bool take(int fd, long deadline)
    {
        for (;;) {
            if (len == size) {
                std::size_t more = size == 0 ? 4096 : 2 * size;
                char* p = static_cast<char*>(std::realloc(data, more));
                if (p == nullptr)
                    return false;
                data = p;
                size = more;
            }
            ssize_t got = read(fd, data + len, size - len);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return true;
            len += static_cast<std::size_t>(got);
            if (now_ms() >= deadline)
                return true;
        }
    }
};

// An answer found in what was read: its first byte and its length.
struct answer {
    std::size_t at = 0;
    std::size_t len = 0;
};

// The length of the ESC [ ? params c at s[i..len), the device attributes,
// or 0.
std::size_t attributes_at(const char* s, std::size_t i, std::size_t len)
{
    if (i + 2 >= len || s[i] != '\033' || s[i + 1] != '[' || s[i + 2] != '?')
        return 0;
    std::size_t k = i + 3;
    while (k < len && ((s[k] >= '0' && s[k] <= '9') || s[k] == ';'))
        ++k;
    return k < len && s[k] == 'c' ? k + 1 - i : 0;
}

// The length of the ESC [ row ; col R at s[i..len), a cursor report, or 0;
// sets row and col (from 1).
std::size_t report_at(const char* s, std::size_t i, std::size_t len, int& row, int& col)
{
    if (i + 1 >= len || s[i] != '\033' || s[i + 1] != '[')
        return 0;
    std::size_t k = i + 2;
    int v[2] = {0, 0};
    int field = 0;
    bool digits = false;
    for (; k < len; ++k) {
        char c = s[k];
        if (c >= '0' && c <= '9' && v[field] < 10000) {
            v[field] = v[field] * 10 + (c - '0');
            digits = true;
        } else if (c == ';' && field == 0 && digits) {
            field = 1;
            digits = false;
        } else
            break;
    }
    if (k >= len || s[k] != 'R' || field != 1 || !digits)
        return 0;
    row = v[0];
    col = v[1];
    return k + 1 - i;
}

// Finds in s[from..len) the first device attributes answer.
bool find_attributes(const char* s, std::size_t from, std::size_t len, answer& a)
{
    for (std::size_t i = from; i < len; ++i) {
        if (std::size_t n = attributes_at(s, i, len)) {
            a = {i, n};
            return true;
        }
    }
    return false;
}

// Finds in s[from..len) the last cursor report (a key such as Shift+F3 can
// look like one and come earlier); sets row and col (from 1).
bool find_report(const char* s, std::size_t from, std::size_t len, answer& a, int& row, int& col)
{
    bool found = false;
    for (std::size_t i = from; i < len; ++i) {
        int r, c;
        if (std::size_t n = report_at(s, i, len, r, c)) {
            row = r;
            col = c;
            a = {i, n};
            found = true;
        }
    }
    return found;
}

// Whether keys read from the terminal can be handed back to its input: the
// system must allow TIOCSTI, and the terminal must have a literal-next
// character for the keys that were worked already. On Linux, TIOCSTI with
// no character says which without handing anything (EFAULT: allowed); it is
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

// Hands the n bytes at s back to the terminal's input. worked: the terminal
// in canonical mode has worked them already (erased what was erased, taken a
// literal-next's character as it is), so a byte that the settings t would
// take for an editing or signal character gets a literal-next. Otherwise
// the bytes go in as keys do, and the settings work them as typed.
void give_back(int fd, const termios& t, const char* s, std::size_t n, bool worked)
{
    const int special[] = {VINTR,  VQUIT, VSUSP, VERASE, VKILL,  VWERASE, VREPRINT,
                           VLNEXT, VEOF,  VEOL,  VEOL2,  VSTART, VSTOP,   VDISCARD};
    bool lnext = (t.c_lflag & ICANON) && (t.c_lflag & IEXTEN) && t.c_cc[VLNEXT] != _POSIX_VDISABLE;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        bool escape = c == '\r' && (t.c_iflag & (ICRNL | IGNCR));
        for (int k : special)
            escape = escape || (t.c_cc[k] != _POSIX_VDISABLE && c == t.c_cc[k]);
        if (worked && lnext && escape && ioctl(fd, TIOCSTI, &t.c_cc[VLNEXT]) != 0)
            return;
        if (ioctl(fd, TIOCSTI, s + i) != 0)
            return;
    }
}

// Hands back the n bytes at s, keys that the terminal in the settings t has
// worked and shown already: escaped, in those settings without echo; then
// the settings are t again.
void give_back_worked(int fd, const termios& t, const char* s, std::size_t n)
{
    if (n == 0)
        return;
    termios silent = t;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (tcsetattr(fd, TCSANOW, &silent) == 0)
        give_back(fd, t, s, n, true);
    tcsetattr(fd, TCSANOW, &t);
}

// The settings t for reading the terminal as it comes: no canonical mode,
// no echo, and a read that returns at once with what is there.
termios quiet(const termios& t)
{
    termios q = t;
    q.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    q.c_cc[VMIN] = 0;
    q.c_cc[VTIME] = 0;
    return q;
}

// Takes out of s[from..to) the report r (or none) and every device
// attributes answer, with a cursor report right before it: no key looks
// like one, and another program of the job may have asked as well, its
// answers read here. Moves what follows up; returns the new end.
std::size_t strip(char* s, std::size_t from, std::size_t to, const answer* r)
{
    std::size_t out = from;
    for (std::size_t i = from; i < to;) {
        int row, col;
        std::size_t n = r != nullptr && i == r->at ? r->len : attributes_at(s, i, to);
        if (n == 0 && (n = report_at(s, i, to, row, col)) != 0) {
            std::size_t da = attributes_at(s, i + n, to);
            n = da != 0 ? n + da : 0;
        }
        if (n > 0) {
            i += n;
            continue;
        }
        s[out++] = s[i++];
    }
    return out;
}

// Whether s[from..len) ends in an answer's first part: an escape sequence
// not yet ended, or a cursor report that a device attributes answer would
// follow.
bool unfinished(const char* s, std::size_t from, std::size_t len)
{
    std::size_t i = len;
    while (i > from && s[i - 1] != '\033')
        --i;
    if (i == from)
        return false;
    --i; // the last ESC
    int row, col;
    if (report_at(s, i, len, row, col) == len - i)
        return true;
    for (std::size_t k = i + 1; k < len; ++k)
        if (s[k] == '\0' || !std::strchr("[?0123456789;", s[k]))
            return false;
    return true;
}

// Whether two sets of settings are the same.
bool same(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Whether the terminal is still in the settings of the question, mine. A
// program of the job that put back the very settings found (a second
// tally ending its own question) has left the terminal: they are made mine
// again, and the question goes on.
bool ours(int fd, const termios& mine, const termios& found)
{
    termios t;
    if (tcgetattr(fd, &t) != 0)
        return false;
    if (same(t, mine))
        return true;
    return same(t, found) && tcsetattr(fd, TCSANOW, &mine) == 0;
}

// Sends the requests at once, or not at all when output is stopped (the
// descriptor does not block).
bool request(int fd)
{
    static const char both[] = "\033[6n\033[c";
    ssize_t n;
    do
        n = write(fd, both, sizeof both - 1);
    while (n < 0 && errno == EINTR);
    return n > 0;
}

// What the conversation learned.
struct talk {
    input in;
    std::size_t asked_at = 0; // where the bytes read after the question start
    bool asked = false;
    bool lost = false; // another program changed the settings meanwhile
};

// The conversation, with the settings changed to mine and every signal
// held: reads what was typed before it, asks, and reads until the device
// attributes have come or the question has been open for its patience, or
// until another program has changed the settings. Nothing here waits on the
// terminal: the descriptor does not block, and the only wait is poll's.
void converse(int fd, const termios& mine, const termios& found, talk& k)
{
    long deadline = now_ms() + patience;
    if (!k.in.take(fd, deadline))
        return;
    k.asked_at = k.in.len;
    k.asked = request(fd);
    if (!k.asked)
        return;
    answer da;
    while (!find_attributes(k.in.data, k.asked_at, k.in.len, da)) {
        long wait = deadline - now_ms();
        if (wait <= 0)
            break;
        if (!ours(fd, mine, found)) {
            k.lost = true;
            return;
        }
        pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, wait < glance ? static_cast<int>(wait) : glance);
        if (r < 0 && errno != EINTR)
            break;
        if (r > 0 && !k.in.take(fd, deadline))
            break;
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
            break; // the terminal has gone: no answer comes
    }
    // Keys that came with the answers: left in the input, they would go
    // ahead of those given back. An answer that another program of the job
    // asked for may be coming in two parts: its rest is waited for, briefly.
    k.in.take(fd, deadline);
    long rest = now_ms() + tail;
    while (unfinished(k.in.data, k.asked_at, k.in.len) && now_ms() < rest && now_ms() < deadline) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(rest - now_ms())) > 0 && !k.in.take(fd, deadline))
            break;
    }
    k.lost = !ours(fd, mine, found);
}

// Whether a stop (^Z, SIGSTOP) came while signals were held: whatever was
// learned of the screen may be stale once the program goes on.
bool stopped_meanwhile()
{
    sigset_t p;
    if (sigpending(&p) != 0)
        return true;
    return sigismember(&p, SIGTSTP) || sigismember(&p, SIGTTIN) || sigismember(&p, SIGTTOU) ||
           sigismember(&p, SIGCONT);
}

// Keeps the n bytes at s for the end of the program; false when out of memory.
bool keep(terminal& t, const char* s, std::size_t n)
{
    if (n == 0)
        return true;
    char* p = static_cast<char*>(std::malloc(n));
    if (p == nullptr)
        return false;
    std::memcpy(p, s, n);
    t.kept = p;
    t.nkept = n;
    return true;
}

// Asks the terminal where its cursor is, if it may be asked; sets row and
// col (from 1) and returns true when it said.
bool ask_cursor(terminal& t, int& row, int& col)
{
    int fd = t.fd;
    termios saved;
    if (tcgetattr(fd, &saved) != 0 || !(saved.c_lflag & ICANON) || tcgetpgrp(fd) != getpgrp())
        return false;
    // A key typed during the question is read with the answers; where it
    // cannot be handed back it would be lost, so there is no question.
    if (!can_give_back(fd, saved))
        return false;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;

    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    termios asking = quiet(saved);
    termios mine;
    talk k;
    bool found = false;
    if (tcsetattr(fd, TCSANOW, &asking) == 0 && tcgetattr(fd, &mine) == 0) {
        converse(fd, mine, saved, k);
        // Both answers out of what was read after the question, in the
        // order they come: the report before the attributes. The rest is
        // the user's.
        answer da, cpr;
        std::size_t len = k.in.len;
        bool attributes = k.asked && find_attributes(k.in.data, k.asked_at, len, da);
        bool report =
            k.asked && find_report(k.in.data, k.asked_at, attributes ? da.at : len, cpr, row, col);
        std::size_t before = strip(k.in.data, 0, k.asked_at, nullptr);
        std::size_t end = strip(k.in.data, k.asked_at, len, report ? &cpr : nullptr);
        const char* during = k.in.data + k.asked_at;
        if (k.lost) {
            // Another program of the job has the terminal now, in its own
            // settings: they stay, and every key goes to it as typed.
            termios now;
            if (tcgetattr(fd, &now) == 0) {
                give_back(fd, now, k.in.data, before, true);
                give_back(fd, now, during, end - k.asked_at, false);
            }
        } else {
            // Keys typed before the question were worked already, and
            // shown: they go back escaped, in canonical mode, without
            // echo, so that an unfinished line stays unfinished. Those
            // typed during it are kept for the end of the program, to be
            // worked and shown as if typed then.
            tcsetattr(fd, TCSANOW, &saved);
            give_back_worked(fd, saved, k.in.data, before);
            if (keep(t, during, end - k.asked_at))
                t.nbefore = before;
            else
                give_back(fd, saved, during, end - k.asked_at, false);
        }
        found = report && !k.lost;
    }
    fcntl(fd, F_SETFL, flags);
    if (stopped_meanwhile())
        found = false;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return found;
}

} // namespace

// The keys typed during the question go to the terminal's input now, and
// the settings of the moment work them as if they were typed now: they edit,
// and show where the echo shows them, after the list. In canonical mode the
// input is taken first and goes back around them in the order typed: the
// keys typed before the question (given back already) ahead of them, any
// typed while the list was drawn after them, escaped and without echo, as
// those were worked and shown already.
void end(terminal& t)
{
    if (t.nkept == 0)
        return;
    int fd = t.fd;
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    termios now;
    if (tcgetattr(fd, &now) == 0) {
        input ahead;
        int flags = fcntl(fd, F_GETFL);
        termios reading = quiet(now);
        if ((now.c_lflag & ICANON) && tcgetpgrp(fd) == getpgrp() && flags >= 0 &&
            fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
            if (tcsetattr(fd, TCSANOW, &reading) == 0) {
                ahead.take(fd, now_ms() + patience);
                tcsetattr(fd, TCSANOW, &now);
            }
            fcntl(fd, F_SETFL, flags);
        }
        std::size_t before = ahead.len < t.nbefore ? ahead.len : t.nbefore;
        give_back_worked(fd, now, ahead.data, before);
        give_back(fd, now, t.kept, t.nkept, false);
        give_back_worked(fd, now, ahead.data + before, ahead.len - before);
    }
    std::free(t.kept);
    t.kept = nullptr;
    t.nkept = 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

int start(terminal& t, text& w)
{
    t.fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (t.fd < 0)
        return errno;
    t.utf8 = utf8_locale();
    t.plain = !capable();
    int row, col;
    bool known = !t.plain && ask_cursor(t, row, col);
    // The size as it is now, after any resize during the question.
    find_size(t);
    w.window = {0, 0, t.cols - 1, t.rows - 1};
    w.attr = 0x07; // the rules' attribute; the terminal keeps its own

    if (known) {
        // tmux and screen report one past the right edge while a wrap is
        // pending: clamp into the window, and make the first cell move there.
        t.pending = col >= t.cols;
        t.col = w.col = col < 1 ? 0 : col > t.cols ? t.cols - 1 : col - 1;
        t.row = w.row = row < 1 ? 0 : row > t.rows ? t.rows - 1 : row - 1;
    } else {
        w.col = 0;
        t.col = -1; // where on its row the cursor is, is not known
        t.row = w.row = t.rows - 1;
    }
    return 0;
}

} // namespace console
