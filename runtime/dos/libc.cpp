// The DOS build's C library: what the programs and the console writer call,
// on DOS itself (int 21h), for a .COM program in one 64 KiB segment.
//
// Standard output is in text mode: each "\n" goes out as CR LF. On a
// character device (the console) it is unbuffered: each printf is one write
// of its own, so that each line shows as soon as its prime is found. Into a
// file it goes in blocks of 512 bytes, each one write, and the rest at exit.
// A write that failed (a full disk, a closed handle) ends the program at
// exit with a line on standard error and status 1:
//
//     tally1: write error: disk full

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "dos.h"
#include "progname.h"

struct FILE {
    unsigned short handle;
};

namespace {

FILE out{1};
FILE err{2};

// A DOS write: the count written, or -1 with the DOS error in *code.
int write(unsigned short handle, const char* s, unsigned short n, unsigned short* code)
{
    unsigned short ax;
    unsigned char carry;
    asm volatile("int $0x21\n\tsetc %1"
                 : "=a"(ax), "=q"(carry)
                 : "a"(static_cast<unsigned short>(0x4000)), "b"(handle), "c"(n),
                   "d"(static_cast<unsigned short>(reinterpret_cast<unsigned>(s)))
                 : "memory", "cc");
    if (carry) {
        *code = ax;
        return -1;
    }
    return ax;
}

// Standard output's state.
char block[512];
unsigned used;      // bytes waiting in block
bool checked;       // whether it is a device is known
bool device;        // a character device: a write per printf
unsigned short why; // the first write error: a DOS error, or 0x27 (disk full)

void flush()
{
    if (used == 0)
        return;
    unsigned short code = 0;
    int n = write(1, block, static_cast<unsigned short>(used), &code);
    if (n < 0 && why == 0)
        why = code;
    else if (n >= 0 && static_cast<unsigned>(n) < used && why == 0)
        why = 0x27; // DOS writes what fits and says nothing more
    used = 0;
}

void check()
{
    unsigned short dx;
    unsigned char carry;
    asm volatile("int $0x21\n\tsetc %1"
                 : "=d"(dx), "=q"(carry)
                 : "a"(static_cast<unsigned short>(0x4400)), "b"(static_cast<unsigned short>(1))
                 : "cc");
    device = !carry && (dx & 0x80) != 0;
    checked = true;
}

void stdout_byte(char c)
{
    if (c == '\n')
        stdout_byte('\r');
    block[used++] = c;
    if (used == sizeof block)
        flush();
}

// Where formatted output goes: a stream, or a buffer of n bytes.
// A message to any other stream goes out as one write, of up to a line.
struct sink {
    FILE* stream;
    char* s;
    std::size_t n;
    int count;
    char line[160];
    unsigned used_line;

    void put(char c)
    {
        ++count;
        if (stream == &out) {
            stdout_byte(c);
        } else if (stream != nullptr) {
            if (c == '\n' && used_line < sizeof line)
                line[used_line++] = '\r';
            if (used_line < sizeof line)
                line[used_line++] = c;
        } else if (static_cast<std::size_t>(count) < n) {
            s[count - 1] = c;
        }
    }
};

// printf's formats: %d %i %u %x %c %s %%, the length letters h and l
// (which change nothing: int and long are both 32 bits), and a width.
int format(sink& k, const char* f, va_list ap)
{
    for (; *f != '\0'; ++f) {
        if (*f != '%') {
            k.put(*f);
            continue;
        }
        ++f;
        int width = 0;
        while (*f >= '0' && *f <= '9')
            width = width * 10 + (*f++ - '0');
        while (*f == 'h' || *f == 'l')
            ++f;
        char digits[12];
        int len = 0;
        const char* str = digits;
        bool minus = false;
        switch (*f) {
        case 'd':
        case 'i':
        case 'u':
        case 'x': {
            unsigned base = *f == 'x' ? 16 : 10;
            unsigned v = va_arg(ap, unsigned);
            if ((*f == 'd' || *f == 'i') && static_cast<int>(v) < 0) {
                minus = true;
                v = 0u - v;
            }
            char rev[12];
            int r = 0;
            do {
                rev[r++] = "0123456789abcdef"[v % base];
                v /= base;
            } while (v != 0);
            if (minus)
                digits[len++] = '-';
            while (r > 0)
                digits[len++] = rev[--r];
            break;
        }
        case 'c':
            digits[len++] = static_cast<char>(va_arg(ap, int));
            break;
        case 's':
            str = va_arg(ap, const char*);
            len = static_cast<int>(std::strlen(str));
            break;
        case '%':
            digits[len++] = '%';
            break;
        default:
            return -1;
        }
        for (int pad = width - len; pad > 0; --pad)
            k.put(' ');
        for (int j = 0; j < len; ++j)
            k.put(str[j]);
    }
    return k.count;
}

// What atexit registered, run last first.
void (*handlers[4])();
int registered;

// The DOS environment: its segment, from the program segment prefix.
unsigned short environment()
{
    return *reinterpret_cast<volatile unsigned short*>(0x2C);
}

} // namespace

extern "C" {

FILE* stdout = &out;
FILE* stderr = &err;

int printf(const char* f, ...)
{
    if (!checked)
        check();
    sink k{&out, nullptr, 0, 0, {}, 0};
    va_list ap;
    va_start(ap, f);
    int n = format(k, f, ap);
    va_end(ap);
    if (device)
        flush();
    return n;
}

int fprintf(FILE* stream, const char* f, ...)
{
    if (stream == &out)
        return -1; // the programs write standard output with printf only
    sink k{stream, nullptr, 0, 0, {}, 0};
    va_list ap;
    va_start(ap, f);
    int n = format(k, f, ap);
    va_end(ap);
    unsigned short code;
    write(stream->handle, k.line, static_cast<unsigned short>(k.used_line), &code);
    return n;
}

int vsnprintf(char* s, std::size_t n, const char* f, va_list ap)
{
    sink k{nullptr, s, n, 0, {}, 0};
    int count = format(k, f, ap);
    if (n > 0)
        s[static_cast<std::size_t>(k.count) < n ? k.count : n - 1] = '\0';
    return count;
}

int snprintf(char* s, std::size_t n, const char* f, ...)
{
    va_list ap;
    va_start(ap, f);
    int count = vsnprintf(s, n, f, ap);
    va_end(ap);
    return count;
}

// A variable's value from the DOS environment, NAME=VALUE strings that end
// with an empty one; copied out, as it lies in a segment of its own. The
// value is all that follows the first =, another = in it too (87=N=Y).
char* getenv(const char* name)
{
    static char value[128];
    unsigned short seg = environment();
    unsigned short at = 0;
    while (dos::peek(seg, at) != 0) {
        unsigned short k = 0;
        while (name[k] != '\0' && dos::peek(seg, at + k) == static_cast<unsigned char>(name[k]))
            ++k;
        bool match = name[k] == '\0' && dos::peek(seg, at + k) == '=';
        unsigned short from = at + k + 1; // the value, where this is the name
        while (dos::peek(seg, at) != 0)
            ++at;
        if (match) {
            unsigned short j = 0;
            for (; from < at && j < sizeof value - 1; ++from)
                value[j++] = static_cast<char>(dos::peek(seg, from));
            value[j] = '\0';
            return value;
        }
        ++at;
    }
    return nullptr;
}

const char* progname()
{
    static char name[9];
    unsigned short seg = environment();
    unsigned short at = 0;
    while (dos::peek(seg, at) != 0 || dos::peek(seg, at + 1) != 0)
        ++at;
    at += 2; // the empty string that ends the variables
    if (dos::peekw(seg, at) == 0)
        return "tally"; // no path follows (before DOS 3)
    at += 2;
    unsigned short base = at;
    for (; dos::peek(seg, at) != 0; ++at)
        if (dos::peek(seg, at) == '\\' || dos::peek(seg, at) == ':')
            base = at + 1;
    unsigned j = 0;
    for (; dos::peek(seg, base) != 0 && dos::peek(seg, base) != '.' && j < 8; ++base) {
        char c = static_cast<char>(dos::peek(seg, base));
        name[j++] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    name[j] = '\0';
    return name;
}

int atexit(void (*f)())
{
    if (registered == 4)
        return -1;
    handlers[registered++] = f;
    return 0;
}

// The end of every program: main's return value comes here too.
[[noreturn]] void exit(int status)
{
    while (registered > 0)
        handlers[--registered]();
    flush();
    if (why != 0) {
        std::fprintf(stderr, "%s: write error: %s\n", progname(), std::strerror(why));
        status = 1;
    }
    _exit(status);
}

[[noreturn]] void _exit(int status)
{
    asm volatile("int $0x21" : : "a"(static_cast<unsigned short>(0x4C00 | (status & 0xFF))));
    __builtin_unreachable();
}

// DOS's errors by number, for what can go wrong here.
char* strerror(int code)
{
    switch (code) {
    case 5:
        return const_cast<char*>("access denied");
    case 6:
        return const_cast<char*>("invalid handle");
    case 0x1D:
        return const_cast<char*>("write fault");
    case 0x27:
        return const_cast<char*>("disk full");
    default:
        return const_cast<char*>("DOS error");
    }
}

// No heap: the console writer asks for memory only for a piece longer than
// it keeps room for, which the programs never write.
void* malloc(std::size_t)
{
    return nullptr;
}

void free(void*) {}

void* memcpy(void* d, const void* s, std::size_t n)
{
    char* to = static_cast<char*>(d);
    const char* from = static_cast<const char*>(s);
    while (n-- > 0)
        *to++ = *from++;
    return d;
}

void* memmove(void* d, const void* s, std::size_t n)
{
    char* to = static_cast<char*>(d);
    const char* from = static_cast<const char*>(s);
    if (to < from)
        return memcpy(d, s, n);
    while (n-- > 0)
        to[n] = from[n];
    return d;
}

void* memset(void* d, int c, std::size_t n)
{
    char* to = static_cast<char*>(d);
    while (n-- > 0)
        *to++ = static_cast<char>(c);
    return d;
}

int memcmp(const void* a, const void* b, std::size_t n)
{
    const unsigned char* p = static_cast<const unsigned char*>(a);
    const unsigned char* q = static_cast<const unsigned char*>(b);
    for (; n > 0; --n, ++p, ++q)
        if (*p != *q)
            return *p - *q;
    return 0;
}

std::size_t strlen(const char* s)
{
    std::size_t n = 0;
    while (s[n] != '\0')
        ++n;
    return n;
}

} // extern "C"
