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
//   - where the system does not let keys be given back (TIOCSTI), never
//     when input is waiting.
// Then the settings change (no canonical mode, no echo) only for as long as
// the conversation lasts, at most a second, and every signal that would end
// or stop the program waits until they are back exactly as found. The
// request for the cursor is followed by one that every terminal answers, in
// order: the device attributes. Once that answer has come, the cursor
// report has come too or never will, so a terminal without one costs no
// wait and nothing of either answer is left in the input. What the user
// typed before or during the conversation goes back to the input as typed.
//
// A terminal that is not asked, or does not answer, is taken to have its
// cursor at the left edge of its bottom row, where a carriage return puts
// it; the list then runs down from the cursor's own row.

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

    // Reads all that is waiting; false when out of memory.
    bool take(int fd)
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
        }
    }
};

// An answer found in what was read: its first byte and its length.
struct answer {
    std::size_t at = 0;
    std::size_t len = 0;
};

// Finds in s[from..len) the first ESC [ ? params c: the device attributes.
bool find_attributes(const char* s, std::size_t from, std::size_t len, answer& a)
{
    for (std::size_t i = from; i + 2 < len; ++i) {
        if (s[i] != '\033' || s[i + 1] != '[' || s[i + 2] != '?')
            continue;
        std::size_t k = i + 3;
        while (k < len && ((s[k] >= '0' && s[k] <= '9') || s[k] == ';'))
            ++k;
        if (k < len && s[k] == 'c') {
            a = {i, k + 1 - i};
            return true;
        }
    }
    return false;
}

// Finds in s[from..len) the last ESC [ row ; col R, the cursor report (a key
// such as Shift+F3 can look like one and come earlier); sets row and col
// (from 1).
bool find_report(const char* s, std::size_t from, std::size_t len, answer& a, int& row, int& col)
{
    bool found = false;
    for (std::size_t i = from; i + 1 < len; ++i) {
        if (s[i] != '\033' || s[i + 1] != '[')
            continue;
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
        if (k < len && s[k] == 'R' && field == 1 && digits) {
            row = v[0];
            col = v[1];
            a = {i, k + 1 - i};
            found = true;
        }
    }
    return found;
}

// Whether keys read from the terminal can be handed back to its input,
// escaped so that they mean what they meant when typed: the system must
// allow TIOCSTI, and the terminal must have a literal-next character. On
// Linux, TIOCSTI with no character says which without handing anything
// (EFAULT: allowed); it is made as a plain system call, which no sanitizer
// reads the character of.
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

// Hands the n bytes at s back to the terminal's input, each as the user
// typed it: a byte that the settings t would take for an editing or signal
// character (it was typed after a literal-next) gets a literal-next again.
void give_back(int fd, const termios& t, const char* s, std::size_t n)
{
    const int special[] = {VINTR,  VQUIT, VSUSP, VERASE, VKILL,  VWERASE, VREPRINT,
                           VLNEXT, VEOF,  VEOL,  VEOL2,  VSTART, VSTOP,   VDISCARD};
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        bool escape = c == '\r' && (t.c_iflag & (ICRNL | IGNCR));
        for (int k : special)
            escape = escape || (t.c_cc[k] != _POSIX_VDISABLE && c == t.c_cc[k]);
        if (escape && ioctl(fd, TIOCSTI, &t.c_cc[VLNEXT]) != 0)
            return;
        if (ioctl(fd, TIOCSTI, s + i) != 0)
            return;
    }
}

// Sends the requests at once, or not at all when output is stopped.
bool request(int fd)
{
    static const char both[] = "\033[6n\033[c";
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    ssize_t n;
    do
        n = write(fd, both, sizeof both - 1);
    while (n < 0 && errno == EINTR);
    fcntl(fd, F_SETFL, flags);
    return n > 0;
}

// The conversation, with the settings changed and every signal held: reads
// what was typed before it, asks, and reads until the device attributes
// have come or a second has passed. asked_at: where the bytes read after
// the question start. Returns false when it did not ask.
bool converse(int fd, bool giveback, input& in, std::size_t& asked_at)
{
    int waiting = 0;
    if (!giveback) {
        // Not even an unfinished line may be taken, and out of canonical
        // mode it shows.
        if (ioctl(fd, FIONREAD, &waiting) != 0 || waiting > 0)
            return false;
    } else if (!in.take(fd)) {
        asked_at = in.len;
        return false;
    }
    asked_at = in.len;
    if (!request(fd))
        return false;
    long deadline = now_ms() + 1000;
    answer da;
    while (!find_attributes(in.data, asked_at, in.len, da)) {
        long wait = deadline - now_ms();
        if (wait <= 0)
            break;
        pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(wait));
        if (r < 0 && errno != EINTR)
            break;
        if (r > 0 && !in.take(fd))
            break;
    }
    // Keys that came with the answers: left in the input, they would go
    // ahead of those given back.
    if (giveback)
        in.take(fd);
    return true;
}

// Hands back s[from..to) but for the answer a, if it lies there.
void give_back_around(int fd, const termios& t, const char* s, std::size_t from, std::size_t to,
                      const answer* a)
{
    if (a == nullptr || a->at < from || a->at >= to) {
        give_back(fd, t, s + from, to - from);
        return;
    }
    give_back(fd, t, s + from, a->at - from);
    give_back(fd, t, s + a->at + a->len, to - a->at - a->len);
}

// Asks the terminal where its cursor is, if it may be asked; sets row and
// col (from 1) and returns true when it said.
bool ask_cursor(int fd, int& row, int& col)
{
    termios saved;
    if (tcgetattr(fd, &saved) != 0 || !(saved.c_lflag & ICANON) || tcgetpgrp(fd) != getpgrp())
        return false;
    bool giveback = can_give_back(fd, saved);
    int waiting = 0;
    if (!giveback && (ioctl(fd, FIONREAD, &waiting) != 0 || waiting > 0))
        return false;

    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    quiet.c_cc[VMIN] = 0;
    quiet.c_cc[VTIME] = 0;
    input in;
    std::size_t asked_at = 0;
    bool found = false;
    if (tcsetattr(fd, TCSANOW, &quiet) == 0) {
        bool asked = converse(fd, giveback, in, asked_at);
        // Both answers out of what was read after the question, in the
        // order they come: the report before the attributes. The rest is
        // the user's.
        answer da, cpr;
        bool attributes = asked && find_attributes(in.data, asked_at, in.len, da);
        std::size_t end = attributes ? da.at : in.len;
        found = asked && find_report(in.data, asked_at, end, cpr, row, col);

        // The keys go back in canonical mode, so that an unfinished line
        // stays unfinished, and without echo: those typed before the
        // question have been shown already, and those typed during it are
        // shown by whatever reads them next.
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        if (giveback && in.len > 0 && tcsetattr(fd, TCSANOW, &silent) == 0) {
            give_back(fd, saved, in.data, asked_at);
            give_back_around(fd, saved, in.data, asked_at, end, found ? &cpr : nullptr);
            if (attributes)
                give_back(fd, saved, in.data + da.at + da.len, in.len - da.at - da.len);
        }
        tcsetattr(fd, TCSANOW, &saved);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return found;
}

} // namespace

int start(terminal& t, text& w)
{
    t.fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (t.fd < 0)
        return errno;
    find_size(t);
    t.utf8 = utf8_locale();
    t.plain = !capable();
    w.window = {0, 0, t.cols - 1, t.rows - 1};
    w.attr = 0x07; // the rules' attribute; the terminal keeps its own

    int row, col;
    if (!t.plain && ask_cursor(t.fd, row, col)) {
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
