// The terminal's answers, found among the keys read with them.

#include "answers.h"

namespace console {

namespace {

// Bytes are compared unsigned: where plain char is signed, 0x9B and 0xC2 would be negative and
// match nothing.
unsigned char at(const char* s, std::size_t i)
{
    return static_cast<unsigned char>(s[i]);
}

bool digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

std::size_t csi_at(const char* s, std::size_t i, std::size_t len)
{
    if (i + 1 < len && at(s, i) == 0x1B && at(s, i + 1) == '[')
        return 2;
    if (i + 1 < len && at(s, i) == 0xC2 && at(s, i + 1) == 0x9B)
        return 2;
    // This looks back at s[i - 1], so callers pass the whole buffer with an index, not a slice. It
    // also keeps the second byte of 0xC2 0x9B from counting as an introducer of its own.
    if (i < len && at(s, i) == 0x9B && (i == 0 || at(s, i - 1) < 0x80))
        return 1;
    return 0;
}

std::size_t attributes_at(const char* s, std::size_t i, std::size_t len)
{
    std::size_t k = csi_at(s, i, len);
    if (k == 0 || i + k >= len || s[i + k] != '?')
        return 0;
    // From here k is an index into s, no longer a length; the return turns it back into one.
    k = i + k + 1;
    while (k < len && (digit(at(s, k)) || s[k] == ';'))
        ++k;
    return k < len && s[k] == 'c' ? k + 1 - i : 0;
}

std::size_t report_at(const char* s, std::size_t i, std::size_t len, int& row, int& col)
{
    std::size_t k = csi_at(s, i, len);
    if (k == 0)
        return 0;
    k += i;
    int v[2] = {0, 0};
    int field = 0;
    bool digits = false;
    for (; k < len; ++k) {
        unsigned char c = at(s, k);
        // The bound is tested before multiplying, so a field stays below 100000 and cannot
        // overflow. In 123456 the 6 finds 12345 already there, ends the loop and the report is
        // refused.
        if (digit(c) && v[field] < 10000) {
            v[field] = v[field] * 10 + (c - '0');
            digits = true;
        } else if (c == ';' && field == 0 && digits) {
            field = 1;
            digits = false;
        } else
            break;
    }
    // Both fields need digits, and row and col are set only on success: ESC [ 12;5R gives 12, 5
    // and length 7.
    if (k >= len || s[k] != 'R' || field != 1 || !digits)
        return 0;
    row = v[0];
    col = v[1];
    return k + 1 - i;
}

namespace {

// Finds in s[from..to) a cursor report: the last, or the first; fills in a.
void report_in(const char* s, std::size_t from, std::size_t to, bool last, answers& a)
{
    // With last set, each later report overwrites the one before; otherwise the loop stops at the
    // first.
    for (std::size_t i = from; i < to && (last || !a.report); ++i) {
        int row, col;
        if (std::size_t n = report_at(s, i, to, row, col)) {
            a.report = true;
            a.cpr = {i, n};
            a.row = row;
            a.col = col;
        }
    }
}

} // namespace

answers find(const char* s, std::size_t len)
{
    answers a;
    for (std::size_t i = 0; i < len && !a.attributes; ++i) {
        if (std::size_t n = attributes_at(s, i, len)) {
            a.attributes = true;
            a.da = {i, n};
        }
    }
    report_in(s, 0, a.attributes ? a.da.at : len, true, a);
    if (a.attributes && !a.report)
        report_in(s, a.da.at + a.da.len, len, false, a);
    return a;
}

bool unfinished(const char* s, std::size_t from, std::size_t len)
{
    // The last byte that can start an introducer.
    std::size_t i = len;
    while (i > from && at(s, i - 1) != 0x1B && at(s, i - 1) != 0x9B && at(s, i - 1) != 0xC2)
        --i;
    if (i == from)
        return false;
    --i;
    // Steps back onto 0xC2 so that the pair is judged as one introducer.
    if (at(s, i) == 0x9B && i > from && at(s, i - 1) == 0xC2)
        --i;
    if (i + 1 == len) // ESC, 0xC2 or 0x9B alone
        return at(s, i) != 0x9B || i == 0 || at(s, i - 1) < 0x80;
    std::size_t k = csi_at(s, i, len);
    if (k == 0)
        return false;
    int row, col;
    if (report_at(s, i, len, row, col) == len - i)
        return true;
    // ESC [ ?62; may still grow into an answer, while the A of ESC [ A has ended a key.
    for (k += i; k < len; ++k)
        if (!digit(at(s, k)) && s[k] != ';' && s[k] != '?')
            return false;
    return true;
}

std::size_t keys(const char* s, std::size_t len, const span* r, std::size_t to, char* out,
                 std::size_t room)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < len && i < to && n < room;) {
        int row, col;
        std::size_t skip = r != nullptr && i == r->at ? r->len : attributes_at(s, i, len);
        // A report with no attributes right behind it is a key and is copied: ESC [ 1;2R alone
        // stays, but with ESC [ ?6c after it all 11 bytes go.
        if (skip == 0 && (skip = report_at(s, i, len, row, col)) != 0) {
            std::size_t da = attributes_at(s, i + skip, len);
            skip = da != 0 ? skip + da : 0;
        }
        if (skip > 0) {
            i += skip;
            continue;
        }
        out[n++] = s[i++];
    }
    return n;
}

} // namespace console
