// The terminal's side, without a terminal: the glyphs it sends, and the bytes
// it writes for a piece of text played back on a small emulator, which must
// end up showing what the window's rules put on a screen in memory.

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "screen.h"
#include "terminal.h"
#include "window.h"

namespace {

std::string glyph(unsigned char c, bool utf8)
{
    char out[4];
    return {out, console::glyph(c, utf8, out)};
}

TEST(Glyph, PrintableAsciiIsItself)
{
    for (int c = 0x20; c < 0x7F; ++c) {
        EXPECT_EQ(glyph(c, true), std::string(1, static_cast<char>(c)));
        EXPECT_EQ(glyph(c, false), std::string(1, static_cast<char>(c)));
    }
}

TEST(Glyph, OtherBytesAreQuestionMarksOutsideUtf8)
{
    for (int c = 0; c < 256; ++c) {
        if (c < 0x20 || c >= 0x7F) {
            EXPECT_EQ(glyph(c, false), "?") << c;
        }
    }
}

TEST(Glyph, CodePage437InUtf8)
{
    struct {
        int byte;
        const char* shown;
    } known[] = {
        {0x00, " "}, {0x01, "☺"}, {0x03, "♥"}, {0x07, "•"}, {0x09, "○"}, {0x0A, "◙"},
        {0x0C, "♀"}, {0x0D, "♪"}, {0x1B, "←"}, {0x1F, "▼"}, {0x7F, "⌂"}, {0xFF, "\u00A0"},
    };
    for (auto k : known)
        EXPECT_EQ(glyph(k.byte, true), k.shown) << k.byte;
    std::string upper;
    // Joining all 128 glyphs also checks their order: a missing, extra or swapped one makes the
    // whole string differ.
    for (int c = 0x80; c < 0x100; ++c)
        upper += glyph(c, true);
    EXPECT_EQ(upper, "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»"
                     "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
                     "αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0");
}

// A terminal as the writer expects one: autowrap with a pending wrap at the
// last column, line feed with or without the output processing that adds a
// carriage return, and only the sequences the writer may send. Anything else
// is recorded as an error.
struct emulator {
    int cols, rows;
    bool onlcr;
    // A string per cell, since one glyph may take up to three bytes; col and row therefore count
    // cells, not bytes.
    std::vector<std::vector<std::string>> cells;
    int col = 0, row = 0;
    // Set after a glyph lands in the last column: the cursor stays there, and only the next glyph
    // wraps.
    bool pending = false;
    int bells = 0;
    std::string errors;

    emulator(int c, int r, bool crlf, const std::string& fill)
        : cols(c), rows(r), onlcr(crlf), cells(r, std::vector<std::string>(c, fill))
    {
    }

    // The column is left alone, so a caller that wants a carriage return sets col itself. The new
    // bottom row is blank rather than filled, as in memscreen::scroll.
    void lf()
    {
        if (row < rows - 1) {
            ++row;
            return;
        }
        cells.erase(cells.begin());
        cells.emplace_back(cols, " ");
    }

    // A pending wrap is carried out before the glyph is stored. On 80 columns, a glyph at column
    // 79 leaves col at 79, and the next one goes to column 0 of the row below.
    void show(const std::string& g)
    {
        if (pending) {
            col = 0;
            lf();
            pending = false;
        }
        cells[row][col] = g;
        if (col == cols - 1)
            pending = true;
        else
            ++col;
    }

    void feed(const std::string& b)
    {
        for (std::size_t i = 0; i < b.size(); ++i) {
            unsigned char c = b[i];
            if (c == '\r' || c == '\n' || c == '\b' || c == 033)
                pending = false;
            if (c == '\r')
                col = 0;
            else if (c == '\n') {
                col = onlcr ? 0 : col;
                lf();
            } else if (c == '\b')
                col = col > 0 ? col - 1 : 0;
            else if (c == '\a')
                ++bells;
            else if (c == 033 && i + 1 < b.size() && b[i + 1] == 'D') {
                lf();
                ++i;
            } else if (c == 033 && i + 1 < b.size() && b[i + 1] == '[') {
                if (!position(b, i))
                    return;
            } else if (c < 0x20 || c == 0x7F) {
                errors += "raw control " + std::to_string(c) + "; ";
            } else if (!character(b, i)) {
                return;
            }
        }
    }

    // The cursor's position at b[i], CSI row ; col H, the only control
    // sequence the writer sends: the cursor set, and i moved to its last
    // byte. Any other is an error.
    bool position(const std::string& b, std::size_t& i)
    {
        int v[2] = {0, 1}, f = 0;
        std::size_t k = i + 2;
        for (; k < b.size() && (isdigit(b[k]) || (b[k] == ';' && f == 0)); ++k) {
            if (b[k] == ';')
                v[++f] = 0;
            else
                v[f] = v[f] * 10 + b[k] - '0';
        }
        if (k == b.size() || b[k] != 'H' || v[0] < 1 || v[1] < 1) {
            errors += "bad CSI at " + std::to_string(i) + "; ";
            return false;
        }
        row = std::min(v[0], rows) - 1;
        col = std::min(v[1], cols) - 1;
        i = k;
        return true;
    }

    // The UTF-8 character at b[i], shown, and i moved to its last byte;
    // bytes that are not one are an error, and so is a C1 control.
    bool character(const std::string& b, std::size_t& i)
    {
        unsigned char c = b[i];
        std::size_t n = c < 0x80 ? 1 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (n == 0 || i + n > b.size()) {
            errors += "bad UTF-8; ";
            return false;
        }
        std::uint32_t u = n == 1 ? c : n == 2 ? c & 0x1F : c & 0x0F;
        for (std::size_t k = 1; k < n; ++k)
            u = (u << 6) | (static_cast<unsigned char>(b[i + k]) & 0x3F);
        if (u >= 0x80 && u < 0xA0)
            errors += "C1 control; ";
        show(b.substr(i, n));
        i += n - 1;
        return true;
    }
};

// Runs each piece along two paths, the rules onto mem and the terminal's bytes through a pipe into
// emu, so that check() can compare the results. It owns both pipe ends, and a copy would close
// them twice.
struct rig {
    int fds[2];
    console::terminal term;
    console::text text;
    memscreen mem;
    emulator emu;
    std::size_t bytes = 0;

    rig(int cols, int rows, int col, int row, bool utf8, bool onlcr)
        : mem(cols, rows, '.'), emu(cols, rows, onlcr, ".")
    {
        EXPECT_EQ(pipe(fds), 0);
        // The write end stays open, so a blocking read on the drained pipe would wait forever;
        // this way it fails and ends the loop in piece().
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        term.fd = fds[1];
        term.cols = cols;
        term.rows = rows;
        term.utf8 = utf8;
        // term, text and emu must start at the same cursor, or the first move would already go
        // astray.
        term.col = col;
        term.row = row;
        text = {{0, 0, cols - 1, rows - 1}, col, row, 0x07};
        emu.col = col;
        emu.row = row;
    }
    ~rig()
    {
        close(fds[0]);
        close(fds[1]);
    }

    void piece(const std::string& s)
    {
        // put advances the cursor, so the run in memory uses a copy and both runs start from the
        // same place.
        console::text copy = text;
        console::put(copy, mem, s.data(), s.size());
        console::put(text, term, s.data(), s.size());
        // Reading begins only after this returns, on the same thread, so the output of one piece
        // has to fit in the pipe.
        term.send();
        char buf[65536];
        std::string got;
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<std::size_t>(n));
        bytes += got.size();
        emu.feed(got);
    }

    // The emulator shows what the rules stored, and its cursor is theirs.
    void check()
    {
        EXPECT_EQ(emu.errors, "");
        for (int r = 0; r < term.rows; ++r) {
            std::string want, shown;
            for (int c = 0; c < term.cols; ++c) {
                want += glyph(mem.cells[r][c], term.utf8);
                shown += emu.cells[r][c];
            }
            EXPECT_EQ(shown, want) << "row " << r;
        }
        // The rules wrap at once, so an emulator left with a pending wrap in the last column fails
        // here.
        EXPECT_EQ(emu.col, text.col);
        EXPECT_EQ(emu.row, text.row);
        EXPECT_EQ(emu.bells, mem.bells);
    }
};

std::vector<std::string> list(const char* format)
{
    std::vector<std::string> pieces;
    char buf[16];
    for (int n = 2; n <= 1000; ++n) {
        bool p = true;
        for (int d = 2; d * d <= n; ++d)
            p = p && n % d != 0;
        if (p)
            pieces.emplace_back(buf, std::snprintf(buf, sizeof buf, format, n));
    }
    return pieces;
}

TEST(Terminal, ListsShowAsTheRulesSay)
{
    struct {
        const char* format;
        int cols, rows, col, row;
    } cases[] = {
        {"%d ", 80, 25, 0, 0},    {"%d ", 80, 25, 79, 24},   {"%d ", 37, 11, 5, 10},
        {"%d\r\n", 80, 25, 0, 0}, {"%d\r\n", 80, 25, 0, 24}, {"%d\r\n", 7, 5, 6, 4},
    };
    for (auto c : cases)
        for (bool onlcr : {false, true}) {
            SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.cols) + "x" +
                         std::to_string(c.rows) + " at " + std::to_string(c.col) + "," +
                         std::to_string(c.row) + (onlcr ? " onlcr" : ""));
            rig r(c.cols, c.rows, c.col, c.row, true, onlcr);
            for (const auto& p : list(c.format))
                r.piece(p);
            r.check();
        }
}

TEST(Terminal, MovesOnlyWhereTheCursorIsNotAlready)
{
    // From the top-left corner of 80 x 25: version 6 needs a move at each of
    // its 8 wraps and nothing else; version 5's line ends go as they are.
    rig six(80, 25, 0, 0, true, false);
    for (const auto& p : list("%d "))
        six.piece(p);
    // There are 4 primes of one digit, 21 of two and 143 of three; with a space each, 4 * 2 + 21 *
    // 3 + 143 * 4 = 643. Each move adds two bytes.
    EXPECT_EQ(six.bytes, 643u + 8 * 2);
    rig five(80, 25, 0, 0, true, false);
    for (const auto& p : list("%d\r\n"))
        five.piece(p);
    // With two bytes of line end each, 4 * 3 + 21 * 4 + 143 * 5 = 811, leaving no room for a move.
    EXPECT_EQ(five.bytes, 811u);
}

TEST(Terminal, EveryByteShowsAsOneCellAndNoRawControlGetsOut)
{
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += static_cast<char>(c);
    for (bool utf8 : {true, false}) {
        SCOPED_TRACE(utf8 ? "UTF-8" : "ASCII");
        rig r(16, 6, 3, 2, utf8, false);
        // The 256 bytes overfill the 96 cells, so the screen scrolls, and the second pass starts
        // wherever the first ended.
        r.piece(all);
        r.piece(all);
        r.check();
    }
}

TEST(Terminal, MixedTextFromAnyStart)
{
    // Pieces of random bytes, weighted towards the control characters.
    std::uint32_t seed = 12345;
    // The upper half is used because the low bits of such a generator repeat quickly. Results stay
    // below 65536, so the casts to int cannot go negative.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    const char special[] = "\r\n\b\a\t\033 x";
    for (int round = 0; round < 40; ++round) {
        int cols = 1 + static_cast<int>(next() % 12), rows = 1 + static_cast<int>(next() % 6);
        int col = static_cast<int>(next()) % cols, row = static_cast<int>(next()) % rows;
        bool onlcr = next() % 2 != 0;
        SCOPED_TRACE("round " + std::to_string(round));
        rig r(cols, rows, col, row, true, onlcr);
        // A start in the last column may have a wrap pending.
        r.term.pending = col == cols - 1 && next() % 2 != 0;
        r.emu.pending = r.term.pending;
        for (int k = 0; k < 30; ++k) {
            std::string piece;
            // A piece has 0 to 8 bytes, so empty ones occur. About two in three come from special,
            // whose index stops short of its terminating zero.
            for (unsigned n = next() % 9; n > 0; --n)
                piece += next() % 3 ? special[next() % 8] : static_cast<char>(next() % 256);
            r.piece(piece);
        }
        r.check();
    }
}

} // namespace
