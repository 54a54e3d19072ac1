// The question's and the answers' rules (console/posix/question.h,
// answers.h) under libFuzzer, in memory: the input is a play of the
// question, bytes cut into reads, a clock that moves, signals, another
// program's settings, a terminal that goes, a parent that goes; and the
// answers' own rules on each piece of it. Every read hands the rules a copy
// of exactly the bytes read, so that a byte read past them is one the
// sanitizer sees. Built and run by tools/fuzz.sh.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "answers.h"
#include "question.h"

namespace {

// The input, taken a byte at a time; 0 once it is used up.
struct tape {
    const std::uint8_t* at;
    std::size_t left;
    std::uint8_t take()
    {
        if (left == 0)
            return 0;
        --left;
        return *at++;
    }
};

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// The answers' rules on s[0..len), held in a block of exactly len bytes.
void answers_on(const char* s, std::size_t len, std::size_t from)
{
    char* copy = static_cast<char*>(std::malloc(len ? len : 1));
    std::memcpy(copy, s, len);
    console::answers a = console::find(copy, len);
    check(!a.attributes || a.da.at + a.da.len <= len);
    check(!a.report || a.cpr.at + a.cpr.len <= len);
    console::unfinished(copy, from < len ? from : len, len);
    for (std::size_t i = 0; i <= len; ++i) {
        int row = 0, col = 0;
        check(console::csi_at(copy, i, len) <= len - (i < len ? i : len));
        check(console::attributes_at(copy, i, len) <= len - (i < len ? i : len));
        check(console::report_at(copy, i, len, row, col) <= len - (i < len ? i : len));
    }
    char out[64];
    std::size_t room = len < sizeof out ? len : sizeof out;
    check(console::keys(copy, len, a.report ? &a.cpr : nullptr, len, out, room) <= room);
    std::free(copy);
}

console::question q;

// What the input makes of one wait: how far the clock goes (within the
// wait, or past it: a busy machine; once the input is used up, the whole
// wait), the bytes read, the signal and the rest; the bytes, if any, in a
// block of exactly their length, to be freed.
char* waited(tape& t, const console::step& st, long& now, console::seen& s)
{
    check(st.ms >= 0 && st.ms <= console::glance);
    check(st.room >= 1 && st.room <= sizeof q.got);
    long moved = st.ms;
    std::uint8_t op = t.left > 0 ? t.take() : 0;
    if (op != 0)
        moved = (op & 0x80) ? st.ms + (op & 0x0F) * 20L : (op & 0x1F) % (st.ms + 1);
    now += moved;
    std::size_t n = t.take();
    if (op & 0x40)
        n = n * 32 + t.take(); // a paste
    n = n < st.room ? n : st.room;
    n = n < t.left ? n : t.left;
    char* bytes = nullptr;
    if (n > 0) {
        bytes = static_cast<char*>(std::malloc(n));
        std::memcpy(bytes, t.at, n);
        t.at += n;
        t.left -= n;
        s.bytes = bytes;
        s.len = n;
    }
    std::uint8_t what = (op & 0x20) ? t.take() : 0;
    s.sig = static_cast<console::signal_kind>(what & 3);
    s.theirs = (what & 4) != 0;
    s.gone = (what & 8) != 0;
    s.back = (what & 16) != 0;
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tape t = {data, size};
    answers_on(reinterpret_cast<const char*>(data), size, size / 2);

    long now = static_cast<long>(t.take()) * 1000;
    console::step st = console::begin(q, now, (t.take() & 1) != 0);
    check(st.what == console::step::send);
    long start = now;
    for (int steps = 0; st.what != console::step::done; ++steps) {
        check(steps < 100000);
        console::seen s;
        char* bytes = nullptr;
        if (st.what == console::step::wait) {
            bytes = waited(t, st, now, s);
        } else {
            s.gone = (t.take() & 0xF0) == 0xF0;
        }
        s.now = now;
        st = console::next(q, s);
        std::free(bytes);
        if (st.what == console::step::done)
            break;
        // Every wait ends within the bound, whatever the clock did.
        check(now - start <= console::patience + 0x0F * 20L + console::glance);
    }
    const console::outcome& o = q.out;
    check(o.nkeys <= console::capacity);
    // a report of row or column 0 is the start-up's to refuse (start.cpp)
    check(!o.known || (o.row >= 0 && o.row < 100000 && o.col >= 0 && o.col < 100000));
    answers_on(o.keys, o.nkeys, 0);
    return 0;
}
