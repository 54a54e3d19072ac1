// console_rules: the window's rules of console/window.h, run on a screen in
// memory, for the tests that read back what a program drew on a real screen.
// The test says what the screen held, where the cursor stood and what the
// program wrote; this says what the screen must hold afterwards, so that
// every test is held to the library's own rules and to no copy of them.
//
// It reads cases from standard input up to its end and writes the result
// of each to standard output, in turn. A case is
//   COLS ROWS COL ROW ATTR PIECES     ATTR the text's attribute, in hex
//   CHARS ATTRS                       a line per row, ROWS of them
//   TEXT                              a line per piece, PIECES of them
// where CHARS, ATTRS and TEXT are bytes, two hex digits each: a row's
// characters and attributes, and a piece of text written in one call (as
// one cprintf). A result is
//   COL ROW                           the cursor
//   CHARS ATTRS                       a line per row
// The window is the whole screen. A scroll blanks the freed bottom row in
// the attribute that the bottom-left cell had, as the Windows console does
// it (console/win/terminal.cpp); on a terminal the tests read characters
// only. Input that does not read as cases ends it with status 2.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "window.h"

namespace {

// The cells of a screen in memory, a character and an attribute each.
struct cells {
    int cols;
    std::vector<std::string> chars; // chars[row][col]
    std::vector<std::string> attrs;

    void store(int c, int r, unsigned char ch, unsigned char attr)
    {
        chars[r][c] = static_cast<char>(ch);
        attrs[r][c] = static_cast<char>(attr);
    }
    void scroll(const console::rect& w, unsigned char)
    {
        char fill = attrs[w.bottom][w.left];
        for (int r = w.top; r <= w.bottom; ++r)
            for (int c = w.left; c <= w.right; ++c) {
                chars[r][c] = r < w.bottom ? chars[r + 1][c] : ' ';
                attrs[r][c] = r < w.bottom ? attrs[r + 1][c] : fill;
            }
    }
    void bell() {}
    void place(int, int) {}
};
static_assert(console::screen<cells>);

[[noreturn]] void bad(const char* what)
{
    std::fprintf(stderr, "console_rules: %s\n", what);
    std::exit(2);
}

int digit(char h)
{
    if (h >= '0' && h <= '9')
        return h - '0';
    if (h >= 'a' && h <= 'f')
        return h - 'a' + 10;
    if (h >= 'A' && h <= 'F')
        return h - 'A' + 10;
    bad("a byte that is not two hex digits");
}

std::string bytes(const std::string& hex)
{
    if (hex.size() % 2 != 0)
        bad("a byte that is not two hex digits");
    std::string out;
    for (std::size_t k = 0; k < hex.size(); k += 2)
        out += static_cast<char>(digit(hex[k]) * 16 + digit(hex[k + 1]));
    return out;
}

std::string hex(const std::string& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The next line of the input, without its line end.
std::string line()
{
    std::string s;
    if (!std::getline(std::cin, s))
        bad("the input ends inside a case");
    if (!s.empty() && s.back() == '\r')
        s.pop_back();
    return s;
}

} // namespace

int main()
{
    std::string head;
    while (std::getline(std::cin, head)) {
        int cols, rows, col, row, pieces;
        unsigned attr;
        if (std::sscanf(head.c_str(), "%d %d %d %d %x %d", &cols, &rows, &col, &row, &attr,
                        &pieces) != 6 ||
            cols < 1 || rows < 1 || pieces < 0 || attr > 0xFF)
            bad("a case that does not start COLS ROWS COL ROW ATTR PIECES");
        if (col < 0 || col >= cols || row < 0 || row >= rows)
            bad("a cursor outside the screen");
        cells screen{cols, {}, {}};
        for (int r = 0; r < rows; ++r) {
            std::string s = line();
            std::size_t gap = s.find(' ');
            std::string chars = bytes(s.substr(0, gap));
            std::string attrs = gap == std::string::npos ? "" : bytes(s.substr(gap + 1));
            if (chars.size() != static_cast<std::size_t>(cols) || attrs.size() != chars.size())
                bad("a row that is not COLS characters and COLS attributes");
            screen.chars.push_back(chars);
            screen.attrs.push_back(attrs);
        }
        console::text t{{0, 0, cols - 1, rows - 1}, col, row, static_cast<unsigned char>(attr)};
        for (int k = 0; k < pieces; ++k) {
            std::string piece = bytes(line());
            console::put(t, screen, piece.data(), piece.size());
        }
        std::printf("%d %d\n", t.col, t.row);
        for (int r = 0; r < rows; ++r)
            std::printf("%s %s\n", hex(screen.chars[r]).c_str(), hex(screen.attrs[r]).c_str());
    }
    return std::fflush(stdout) == 0 ? 0 : 2;
}
