// The terminal's answers to the writer's two requests, found among the keys
// read with them. Nothing here reads or writes a terminal.
//
// A control sequence introducer (CSI) comes in three forms: ESC [ (7-bit),
// the byte 0x9B (8-bit, as xterm sends after ESC SP G), and 0xC2 0x9B (the
// same in UTF-8). After it:
//   cursor report        CSI row ; col R   (from 1)
//   device attributes    CSI ? params c    (params: digits and ;)
// A byte 0x9B right after another byte of 0x80 or above is part of a UTF-8
// character, not an introducer.
#pragma once

#include <cstddef>

namespace console {

// Where an answer stands in what was read: its first byte and its length.
struct span {
    std::size_t at = 0;
    std::size_t len = 0;
};

// The length of the introducer at s[i..len), or 0.
std::size_t csi_at(const char* s, std::size_t i, std::size_t len);

// The length of the device attributes answer at s[i..len), or 0.
std::size_t attributes_at(const char* s, std::size_t i, std::size_t len);

// The length of the cursor report at s[i..len), or 0; sets row and col.
std::size_t report_at(const char* s, std::size_t i, std::size_t len, int& row, int& col);

// The answers in s[0..len): the first device attributes answer and the
// cursor report that goes with it, the last before it (a key such as
// Shift+F3 looks like a report and may come first) or, where a terminal
// sends the attributes first, the first after it.
struct answers {
    bool attributes = false;
    span da;
    bool report = false;
    span cpr;
    int row = 0; // from the report, from 1
    int col = 0;
};
answers find(const char* s, std::size_t len);

// Whether s[from..len) ends in what may be the first part of an answer: an
// introducer, or one with only parameters after it, or a whole cursor
// report, which another program's device attributes answer may follow.
bool unfinished(const char* s, std::size_t from, std::size_t len);

// Copies s[0..len) to out, less the report r (when not null) and every device
// attributes answer with any cursor report right before it: no key looks like
// one, and another program may have asked too. Only bytes before to are
// copied, and at most room of them. Returns how many bytes out holds.
std::size_t keys(const char* s, std::size_t len, const span* r, std::size_t to, char* out,
                 std::size_t room);

} // namespace console
