// The question's rules in memory: the answers in every form a terminal sends
// them, cut at every byte; clocks that jump; keys, Esc and Alt among the
// answers; signals, other programs' settings and a terminal that goes, at
// every step.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "answers.h"
#include "environment.h"
#include "question.h"

namespace {

using console::signal_kind;
using console::step;

// Something that happens to the question at a time (in ms from its start):
// bytes come, a signal waits, another program sets its own settings, the
// terminal goes.
struct event {
    long at;
    std::string bytes;
    signal_kind sig = signal_kind::none;
    bool theirs = false;
    bool gone = false;
    bool back = false;
};

// How a question went: its outcome, when it ended, and how its waits went.
struct played {
    console::outcome out;
    long ended = 0;
    bool waits_ok = true; // every wait within 0 and glance, with room to read
    [[nodiscard]] std::string keys() const
    {
        return {out.keys, out.nkeys};
    }
};

// Plays the events against a question started at 0. A wait ends early when
// an event is due within it, as poll does on input; what does not fit the
// room of a read waits for the next, as in the terminal's input. late: how
// much further the clock has gone each time it is read after a wait (a busy
// machine).
played play(const std::vector<event>& events, long late = 0, bool flush = true)
{
    static console::question q;
    played p;
    long now = 0;
    std::size_t k = 0;
    std::string held; // what came and was not read yet
    step st = console::begin(q, now, flush);
    EXPECT_EQ(st.what, step::send);
    for (int guard = 0; st.what != step::done && guard < 100000; ++guard) {
        console::seen s;
        std::string bytes;
        if (st.what == step::wait) {
            p.waits_ok = p.waits_ok && st.ms >= 0 && st.ms <= console::glance && st.room > 0;
            if (!held.empty()) {
                bytes = held.substr(0, st.room);
                held.erase(0, bytes.size());
            } else if (k < events.size() && events[k].at <= now + st.ms) {
                const event& e = events[k++];
                now = e.at > now ? e.at : now;
                bytes = e.bytes.substr(0, st.room);
                held = e.bytes.substr(bytes.size());
                s.sig = e.sig;
                s.theirs = e.theirs;
                s.gone = e.gone;
                s.back = e.back;
            } else {
                now += st.ms;
            }
            now += late;
        }
        s.now = now;
        s.bytes = bytes.data();
        s.len = bytes.size();
        st = console::next(q, s);
    }
    EXPECT_EQ(st.what, step::done);
    p.out = q.out;
    p.ended = now;
    return p;
}

const std::string report = "\033[5;7R";
const std::string da = "\033[?1;2c";

TEST(Answers, EveryFormIsFound)
{
    struct {
        const char* name;
        std::string in;
        int row, col;
        std::string keys;
    } cases[] = {
        {"7-bit", report + da, 5, 7, ""},
        {"8-bit",
         "\x9b"
         "13;38R\x9b?62;22c",
         13, 38, ""},
        {"C1 in UTF-8",
         "\xc2\x9b"
         "2;3R\xc2\x9b?6c",
         2, 3, ""},
        {"attributes first", da + report, 5, 7, ""},
        {"Shift+F3 before the report", "\033[1;2R" + report + da, 5, 7, "\033[1;2R"},
        {"keys around", "ab" + report + "cd" + da + "ef", 5, 7, "abcdef"},
        {"another program's answers after", report + da + "\033[9;9R\033[?6c", 5, 7, ""},
        {"UTF-8 with 0x9B inside a character", "\xc4\x9b" + report + da, 5, 7, "\xc4\x9b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        played p = play({{1, c.in}});
        EXPECT_TRUE(p.out.known);
        EXPECT_EQ(p.out.row, c.row);
        EXPECT_EQ(p.out.col, c.col);
        EXPECT_EQ(p.keys(), c.keys);
        EXPECT_TRUE(p.out.restore);
        EXPECT_FALSE(p.out.at_once);
        EXPECT_EQ(p.ended, 1); // nothing waited for once both are in
    }
}

TEST(Answers, CutAtEveryByteWithGapsUpToTheBound)
{
    // Whatever the cuts and gaps, an answer that is all in before the
    // bound is taken whole, and nothing of it is a key.
    const std::string forms[] = {report + da, da + report,
                                 "\x9b"
                                 "5;7R\x9b?1;2c",
                                 "\xc2\x9b"
                                 "5;7R\xc2\x9b?1;2c"};
    for (const auto& in : forms)
        for (std::size_t cut = 1; cut < in.size(); ++cut)
            for (long gap : {0L, 60L, 400L, 2500L}) {
                SCOPED_TRACE(testing::PrintToString(in) + " cut at " + std::to_string(cut) +
                             " gap " + std::to_string(gap));
                played p = play({{5, in.substr(0, cut)}, {5 + gap, in.substr(cut)}});
                EXPECT_TRUE(p.out.known);
                EXPECT_EQ(p.out.row, 5);
                EXPECT_EQ(p.out.col, 7);
                EXPECT_EQ(p.keys(), "");
                EXPECT_TRUE(p.waits_ok);
            }
    // A byte at a time, 100 ms apart: still within the bound.
    std::vector<event> slow;
    std::string in = report + da;
    for (std::size_t i = 0; i < in.size(); ++i)
        slow.push_back({static_cast<long>(100 * (i + 1)), in.substr(i, 1)});
    played p = play(slow);
    EXPECT_TRUE(p.out.known);
    EXPECT_EQ(p.keys(), "");
}

TEST(Answers, WhatLooksLikeTheStartOfAnAnswerAtTheEnd)
{
    // Esc, or an answer that another program asked for, at the end of the
    // input: its rest is waited for, briefly, and once that has passed
    // what came is the user's.
    struct {
        std::string tail;
        bool waits;
    } cases[] = {
        {"\033", true},
        {"\033[", true},
        {"\033[1;", true},
        {"\033[?6", true},
        {"\x9b", true},
        {"\xc2", true},
        {"\033[1;2R", true},
        {"\033x", false},  // Alt+x
        {"\033[A", false}, // Up
        {"x", false},
        {"\xc4\x9b", false}, // a UTF-8 character, 0x9B inside it
        {"\xc2\x9b", true},
        {"\xc2\x9b"
         "5;",
         true},
        {"\x9b"
         "5;",
         true},
        {"\x7f\x9b", true},      // after DEL, an introducer
        {"\xe2\x80\x9b", false}, // after 0x80, inside a character
        {"\x7f\xc2\x9b", true},
        {"\xc4\x9b"
         "5;",
         false},
    };
    for (const auto& c : cases) {
        for (long late : {0L, 40L}) {
            SCOPED_TRACE(testing::PrintToString(c.tail) + " late " + std::to_string(late));
            played p = play({{1, report + da + c.tail}}, late);
            EXPECT_TRUE(p.out.known);
            EXPECT_EQ(p.keys(), c.tail);
            EXPECT_TRUE(p.waits_ok);
            if (c.waits) {
                EXPECT_GE(p.ended, console::tail);
            } else {
                EXPECT_LE(p.ended, 1 + late);
            }
            EXPECT_LE(p.ended, 1 + late + console::tail + console::glance + late);
        }
    }
    // The rest, when it comes in time, is an answer.
    played p = play({{1, report + da + "\033[?6"}, {50, ";2c"}});
    EXPECT_EQ(p.keys(), "");
    // What comes after is waited for no longer than the first part's tail.
    p = play({{1, report + da + "\033["}, {60, "1"}, {90, ";"}, {120, "2"}});
    EXPECT_EQ(p.keys(), "\033[1;");
    EXPECT_EQ(p.ended, 1 + console::tail);
}

TEST(Question, EndsAtItsBoundWhateverTheClock)
{
    // A terminal that answers nothing, or only part, on clocks that run
    // late by up to more than a wait at each reading: no wait is ever
    // negative or longer than a glance, and the question ends at its bound.
    std::vector<event> cases[] = {{}, {{10, "\033["}}, {{10, report}}, {{10, "abc"}}};
    for (const auto& events : cases)
        for (long late : {0L, 1L, 24L, 40L, 3000L}) {
            SCOPED_TRACE("late " + std::to_string(late));
            played p = play(events, late);
            EXPECT_TRUE(p.waits_ok);
            EXPECT_FALSE(p.out.known);
            EXPECT_GE(p.ended, console::patience);
            EXPECT_LE(p.ended, console::patience + late); // no wait past it
        }
    // The rest of what looks like an answer, near the bound: still the bound.
    played p = play({{2950, report + da + "\033["}});
    EXPECT_EQ(p.ended, console::patience);
    // Keys and a lone report stay the user's: no attributes, no answer.
    p = play({{10, "abc\033[1;2R"}});
    EXPECT_EQ(p.keys(), "abc\033[1;2R");
    // The attributes without a report: the report may still come.
    p = play({{10, da}});
    EXPECT_FALSE(p.out.known);
    EXPECT_GE(p.ended, console::patience);
    // Forms that are no answer: a report past any screen's size, one after
    // the attributes that a UTF-8 character holds the 0x9B of, and
    // attributes without their '?'.
    struct {
        const char* name;
        std::string in, keys; // every attributes answer goes: another program's
    } refused[] = {
        {"row of 6 digits", "\033[123456;7R" + da, "\033[123456;7R"},
        {"0x9B inside a character",
         da + "\xc4\x9b"
              "2;3R",
         "\xc4\x9b"
         "2;3R"},
        {"no '?'", report + "\033[1;2c", report + "\033[1;2c"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        p = play({{10, c.in}});
        EXPECT_FALSE(p.out.known);
        EXPECT_EQ(p.keys(), c.keys);
    }
}

TEST(Question, SignalsEndItAtOnce)
{
    struct {
        const char* name;
        signal_kind sig;
        bool flush;
        std::string keys; // given back
        bool at_once;
    } cases[] = {
        // ^C after "abc": the kernel dropped "abc" with the rest of the
        // input; what came with the signal may follow it.
        {"key", signal_kind::key, true, "def", true},
        {"key, noflsh", signal_kind::key, false, "abcdef", true},
        {"other", signal_kind::other, true, "abcdef", true},
        // Stopped and continued: the position may be stale; the keys go
        // back at the end, as usual.
        {"stop", signal_kind::stop, true, "abcdef", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        event e{300, "def"};
        e.sig = c.sig;
        played p = play({{10, "abc"}, e, {400, report + da}}, 0, c.flush);
        EXPECT_EQ(p.ended, 300);
        EXPECT_FALSE(p.out.known);
        EXPECT_TRUE(p.out.restore);
        EXPECT_EQ(p.out.at_once, c.at_once);
        EXPECT_EQ(p.keys(), c.keys);
    }
    // Even with the answers all in: the signal comes first.
    event e{10, report + da};
    e.sig = signal_kind::key;
    played p = play({e});
    EXPECT_FALSE(p.out.known);
    EXPECT_EQ(p.keys(), "");
}

TEST(Question, AnotherProgramsSettingsOrAGoneTerminalEndIt)
{
    // At every step: the settings are left to that program, with every key.
    for (long at : {1L, 30L, 2999L}) {
        event e{at, "q"};
        e.theirs = true;
        played p = play({e, {at + 5, report + da}});
        EXPECT_EQ(p.ended, at);
        EXPECT_FALSE(p.out.known);
        EXPECT_FALSE(p.out.restore);
        EXPECT_TRUE(p.out.at_once);
        EXPECT_EQ(p.keys(), "q");
    }
    // Whoever started the program may be back at the terminal: the
    // settings go back, and so do the keys, at once, for the shell.
    for (long at : {1L, 30L, 2999L}) {
        event e{at, "ls\r"};
        e.back = true;
        played p = play({{0, "x"}, e, {at + 5, report + da}});
        EXPECT_EQ(p.ended, at);
        EXPECT_FALSE(p.out.known);
        EXPECT_TRUE(p.out.restore);
        EXPECT_TRUE(p.out.at_once);
        EXPECT_EQ(p.keys(), "xls\r");
    }
    event gone{20, ""};
    gone.gone = true;
    played p = play({gone});
    EXPECT_EQ(p.ended, 20);
    EXPECT_FALSE(p.out.known);
}

TEST(Question, ReadsNoMoreThanItCanGiveBack)
{
    // A paste that comes during the question: it ends when full, and every
    // key read goes back.
    std::string paste(3000, 'x');
    played p = play({{5, paste}});
    EXPECT_FALSE(p.out.known);
    EXPECT_EQ(p.keys(), paste.substr(0, console::capacity));
}

TEST(Alone, OnlyWhereWhoeverStartedItWaitsForIt)
{
    // A shell with job control: its own group and session, the program's
    // parent; the program in a group of its own.
    console::kin shell;
    shell.parent = 100;
    shell.parent_group = 100;
    shell.parent_session = 100;
    shell.group = 200;
    shell.session = 100;
    shell.self = 200;
    struct {
        const char* name;
        console::kin k;
        bool alone;
    } cases[] = {
        {"a job of a shell with job control", shell, true},
        {"beside a pipe or a socket", shell, false},
        {"parent in its group (no job control, make, a script)", shell, false},
        {"parent gone, adopted by process 1, the shell of a container", shell, false},
        {"parent gone, adopted by a reaper out of its session", shell, false},
        {"parent out of reach", shell, false},
        {"its session's leader, started by the terminal", shell, true},
        {"its session's leader, beside a pipe", shell, false},
        {"a job of a shell that is process 1 and leads the session", shell, true},
        {"left behind in that session, adopted by that shell", shell, false},
        {"parent process 1, which leads another session (init)", shell, false},
        {"a job of process 1 beside a pipe", shell, false},
        {"parent process 1 in its group", shell, false},
        {"a job of a shell that is process 2 (under a container's init)", shell, true},
        {"a parent whose group and session lie outside this PID namespace (0)", shell, true},
    };
    for (int k : {8, 9, 10, 11, 12}) {
        cases[k].k.parent = 1;
        cases[k].k.parent_group = 1;
        cases[k].k.parent_session = 1;
        cases[k].k.group = 200;
        cases[k].k.self = 200;
        cases[k].k.session = 1;
    }
    cases[9].k.self = 201; // in the group of the program that left it
    cases[10].k.session = 100;
    cases[11].k.shared = true;
    cases[12].k.group = 1;
    cases[13].k.parent = 2;
    cases[13].k.parent_group = 2;
    cases[13].k.parent_session = 2;
    cases[13].k.session = 2;
    cases[14].k.parent_group = 0;
    cases[14].k.parent_session = 0;
    cases[14].k.session = 0;
    cases[1].k.shared = true;
    cases[2].k.parent_group = 200;
    cases[3].k.parent = 1;
    cases[3].k.parent_group = 1;
    cases[4].k.parent = 50;
    cases[4].k.parent_group = 50;
    cases[4].k.parent_session = 50;
    cases[5].k.parent_group = -1;
    for (int k : {6, 7}) {
        cases[k].k.parent = 1;
        cases[k].k.parent_group = 1;
        cases[k].k.parent_session = 1;
        cases[k].k.group = 200;
        cases[k].k.session = 200;
        cases[k].k.leader = true;
    }
    cases[7].k.shared = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(console::alone(c.k), c.alone);
    }
}

// Commands as pasted, size bytes of them.
std::string commands(std::size_t size)
{
    std::string s;
    for (int k = 0; s.size() < size; ++k)
        s += "echo C" + std::to_string(1000 + k) + "\n";
    return s.substr(0, size);
}

TEST(Question, AnswersAmongWhatCameWithASignalKey)
{
    // ^C after "old": what came with the signal goes back, less the
    // answers in it, even with keys between the report and the attributes.
    event e{5, "ab" + report + "cd" + da};
    e.sig = signal_kind::key;
    played p = play({{1, "old"}, e});
    EXPECT_EQ(p.keys(), "abcd");
    EXPECT_TRUE(p.out.at_once);
}

TEST(Question, ASignalKeyAfterALongPaste)
{
    // 4000 bytes, then ^C with 200 more: the question reads no more than it
    // holds, and what it read with the signal goes back, none of the paste
    // before it; the rest stays in the terminal's input.
    event e{300, std::string(200, 'y')};
    e.sig = signal_kind::key;
    played p = play({{10, std::string(4000, 'x')}, e});
    EXPECT_EQ(p.keys(), std::string(console::capacity + console::window - 4000, 'y'));
    // Full already, then ^C with a whole window more: those go back.
    event w{300, std::string(console::window, 'y')};
    w.sig = signal_kind::key;
    p = play({{10, std::string(console::capacity + console::window, 'x')}, w});
    EXPECT_EQ(p.keys(), std::string(console::window, 'y'));
}

TEST(Question, EachQuestionBeginsAfresh)
{
    // A question that ended in its tail, one that lost bytes past capacity,
    // then one whose answers come late: the last waits for them as if it
    // were the first.
    play({{1, report + da + "\033"}});
    play({{1, std::string(console::capacity + console::window + 10, 'x') + report + da}});
    played p = play({{200, report + da}});
    EXPECT_TRUE(p.out.known);
    EXPECT_EQ(p.ended, 200);
    EXPECT_EQ(p.keys(), "");
    // After one that lost bytes, one that holds more than capacity and
    // lost none: another program's answer at its start left room, and the
    // keys run on past capacity, as nothing was dropped.
    play({{1, std::string(console::capacity + console::window + 10, 'x') + report + da}});
    std::string theirs = "\033[?6c", paste = theirs + commands(console::capacity + 10);
    p = play({{1, paste + report + da}});
    EXPECT_EQ(p.keys(), paste.substr(theirs.size(), console::capacity));
}

TEST(Question, OneByteLostIsAGap)
{
    // Exactly one byte more than the question holds, another program's
    // answer at its start: the keys stop at capacity, never past the byte
    // that was dropped, though the answer left room.
    std::string answers = report + da, theirs = "\033[?6c";
    std::string paste =
        theirs + commands(console::capacity + console::window + 1 - answers.size() - theirs.size());
    played p = play({{1, paste + answers}});
    EXPECT_TRUE(p.out.known);
    EXPECT_EQ(p.keys(), paste.substr(theirs.size(), console::capacity - theirs.size()));
}

TEST(Question, APasteDuringTheQuestion)
{
    // Pasted while the question waits, the answers behind it: they are
    // found, never left for the shell, and the keys go back whole and in
    // order, up to what the terminal's input holds; of a longer paste the
    // first of it.
    for (std::size_t size : {512, 1024, 4000, 4095, 4096, 4300, 9216}) {
        std::string paste = commands(size);
        std::string kept = paste.substr(0, console::capacity);
        std::vector<event> forms[] = {
            {{10, paste}, {310, report + da}},       // answers 0.3 s late
            {{10, paste + report + da}},             // right behind it
            {{10, paste + report}, {310, da + "z"}}, // split, and a key after
            {{10, paste.substr(0, size / 2)}, {200, paste.substr(size / 2)}, {310, report + da}},
            {{5, report}, {10, paste}, {310, da}}, // the report first
        };
        for (const auto& events : forms) {
            SCOPED_TRACE(std::to_string(size) + " bytes, in " + std::to_string(events.size()));
            played p = play(events);
            EXPECT_TRUE(p.out.known);
            EXPECT_EQ(p.out.row, 5);
            EXPECT_EQ(p.out.col, 7);
            bool z = events.back().bytes.back() == 'z';
            std::string want = z && size < console::capacity ? paste + "z" : kept;
            if (events[0].bytes == report) // never past a gap in what was read
                want = paste.substr(
                    0, console::capacity -
                           (size > console::capacity + console::window ? report.size() : 0));
            EXPECT_EQ(p.keys(), want);
            EXPECT_TRUE(p.waits_ok);
            EXPECT_LT(p.ended, console::patience); // ended by the answers
        }
    }
    // A signal key after a long paste: what came with it goes back, the
    // paste went with the input the kernel dropped.
    event e{300, "after"};
    e.sig = signal_kind::key;
    played p = play({{10, commands(9216)}, e});
    EXPECT_EQ(p.keys(), "after");
    EXPECT_TRUE(p.out.at_once);
    // With noflsh, the paste's first part and what came after the gap
    // never run together.
    p = play({{10, commands(9216)}, e}, 0, false);
    EXPECT_EQ(p.keys(), commands(9216).substr(0, console::capacity));
}

TEST(Answers, AReportWithAnEmptyFieldIsAKey)
{
    // No terminal leaves a field of its report empty: ESC [ ; 7 R is a key,
    // the report beside the attributes is used, and the key goes back.
    for (const std::string key : {"\033[;7R", "\033[5;R", "\033[;R", "\033[R", "\033[5R"}) {
        SCOPED_TRACE(key.substr(1));
        int row = 0, col = 0;
        EXPECT_EQ(console::report_at(key.data(), 0, key.size(), row, col), 0u);
        played p = play({{1, key + report + da}});
        EXPECT_TRUE(p.out.known);
        EXPECT_EQ(p.out.row, 5);
        EXPECT_EQ(p.out.col, 7);
        EXPECT_EQ(p.keys(), key);
        // alone before the attributes, it is no report either
        p = play({{1, key + da}});
        EXPECT_FALSE(p.out.known);
    }
}

// What the answers' rules say of s[0..len): every introducer, answer and
// report found from each place, whether it ends unfinished there, the
// answers and the keys.
std::string judged(const char* s, std::size_t len)
{
    std::string out;
    for (std::size_t i = 0; i <= len; ++i) {
        int row = -1, col = -1;
        out += std::to_string(console::csi_at(s, i, len)) + "," +
               std::to_string(console::attributes_at(s, i, len)) + "," +
               std::to_string(console::report_at(s, i, len, row, col)) + "," +
               std::to_string(console::unfinished(s, i, len)) + ";";
    }
    console::answers a = console::find(s, len);
    out += std::to_string(a.attributes) + std::to_string(a.report) + std::to_string(a.cpr.at) +
           "/" + std::to_string(a.da.at) + "/" + std::to_string(a.row) + "/" +
           std::to_string(a.col);
    char keys[64];
    std::size_t n = console::keys(s, len, a.report ? &a.cpr : nullptr, len, keys, sizeof keys);
    return out + "|" + std::string(keys, n);
}

// Bytes placed against a page that cannot be read, right after their end
// or right before their start: a rule that reads outside them ends the test
// at once.
struct fenced {
    char* block;
    long page;
    fenced() : page(sysconf(_SC_PAGESIZE))
    {
        void* p =
            mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        block = static_cast<char*>(p);
        mprotect(block, page, PROT_NONE);
        mprotect(block + 2 * page, page, PROT_NONE);
    }
    ~fenced()
    {
        munmap(block, 3 * page);
    }
    [[nodiscard]] const char* at_end(const std::string& s) const
    {
        char* at = block + 2 * page - s.size();
        std::copy(s.begin(), s.end(), at);
        return at;
    }
    [[nodiscard]] const char* at_start(const std::string& s) const
    {
        std::copy(s.begin(), s.end(), block + page);
        return block + page;
    }
};

TEST(Answers, NothingOutsideWhatWasReadIsRead)
{
    // The rules give the same for what was read, s[0..len), whatever bytes
    // lie before and after it: the rest of an answer placed after it, or a
    // byte before that would make a 0x9B part of a character, is never
    // taken; and against a page that cannot be read, they never read it.
    const std::string whole = "ab\033[12;34R\033[?1;2c\xc2\x9b"
                              "5;6R\x9b?6c\033\x9b"
                              "0c";
    const std::string after[] = {"[?6c[1;1R", "\x9b?6c", "?6c", "6;1R", ";1R", "R",
                                 "c",         "1",       ";",   "\x9b", "[",   "?"};
    const std::string before[] = {"\xc4", "\x80", "\033", "["};
    fenced fence;
    for (std::size_t from = 0; from <= whole.size(); ++from)
        for (std::size_t len = 0; from + len <= whole.size(); ++len) {
            SCOPED_TRACE(std::to_string(from) + ", " + std::to_string(len));
            std::string piece = whole.substr(from, len);
            std::string plain = "x" + piece + "xxxxxxxxx";
            std::string want = judged(plain.data() + 1, len);
            EXPECT_EQ(judged(fence.at_end(piece), len), want);
            EXPECT_EQ(judged(fence.at_start(piece), len), want);
            for (const auto& a : after) {
                std::string padded = "x" + piece + a;
                EXPECT_EQ(judged(padded.data() + 1, len), want) << "after: " << a;
            }
            for (const auto& b : before) {
                std::string padded = b + piece + "xxxxxxxxx";
                EXPECT_EQ(judged(padded.data() + b.size(), len), want) << "before: " << b;
            }
        }
}

TEST(Answers, Introducers)
{
    struct {
        std::string s;
        std::size_t i, len;
    } cases[] = {
        {"\033[", 0, 2},    {"\xc2\x9b", 0, 2}, {"\x9b", 0, 1},     {"a\x9b", 1, 1},
        {"\x7f\x9b", 1, 1}, {"\x80\x9b", 1, 0}, {"\xc4\x9b", 1, 0}, {"\033", 0, 0},
        {"\xc2", 0, 0},     {"\033x", 0, 0},    {"[", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.s));
        EXPECT_EQ(console::csi_at(c.s.data(), c.i, c.s.size()), c.len);
    }
}

TEST(Answers, TheirLimits)
{
    // A field holds at most five digits; attributes may have no
    // parameters; 0x9B after a byte of 0x80 or above is inside a
    // character, after one below it an introducer.
    struct {
        const char* name;
        std::string in;
        bool known;
        int row, col;
        std::string keys;
    } cases[] = {
        {"five digits", "\033[99999;12345R" + da, true, 99999, 12345, ""},
        {"zeros", "\033[10;20R" + da, true, 10, 20, ""},
        {"digits and c typed, no introducer", "a1;2c" + report + da, true, 5, 7, "a1;2c"},
        {"six digits", "\033[100000;1R" + da, false, 0, 0, "\033[100000;1R"},
        {"six digits in the column", "\033[1;999999R" + da, false, 0, 0, "\033[1;999999R"},
        {"attributes without parameters", report + "\033[?c", true, 5, 7, ""},
        {"attributes of ; alone", report + "\033[?;c", true, 5, 7, ""},
        {"not attributes: another final byte", "\033[?1;2x" + report + da, true, 5, 7,
         "\033[?1;2x"},
        {"0x9B after 0x80, inside a character",
         "\xe2\x80\x9b"
         "5;7R" +
             da,
         false, 0, 0,
         "\xe2\x80\x9b"
         "5;7R"},
        {"0x9B after 0x7F (DEL), an introducer",
         "\x7f\x9b"
         "5;7R" +
             da,
         true, 5, 7, "\x7f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        played p = play({{1, c.in}});
        EXPECT_EQ(p.out.known, c.known);
        if (c.known) {
            EXPECT_EQ(p.out.row, c.row);
            EXPECT_EQ(p.out.col, c.col);
        }
        EXPECT_EQ(p.keys(), c.keys);
    }
}

TEST(Size, TheTerminalsOwnFirst)
{
    struct {
        int said;
        const char* env;
        int size;
    } cases[] = {
        {100, "60", 100}, {0, "60", 60},   {0, nullptr, 80},  {0, "", 80},
        {0, "60x", 80},   {0, "0", 80},    {0, "9999", 9999}, {0, "10000", 80},
        {0, "-5", 80},    {1, nullptr, 1}, {0, "1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.said) + " " + (c.env ? c.env : "(unset)"));
        EXPECT_EQ(console::size_from(c.said, c.env, 80), c.size);
    }
}

TEST(Locale, TheFirstSetDecidesByItsCodeset)
{
    struct {
        const char* lc_all;
        const char* lc_ctype;
        const char* lang;
        bool utf8;
    } cases[] = {
        {nullptr, nullptr, nullptr, false},
        {nullptr, nullptr, "en_GB.UTF-8", true},
        {nullptr, nullptr, "en_GB.utf8", true},
        {nullptr, nullptr, "de_DE.Utf-8@euro", true},
        {nullptr, nullptr, "C.UTF-8", true},
        {nullptr, nullptr, "UTF-8", true}, // no dot: the name whole
        {nullptr, nullptr, "C", false},
        {nullptr, nullptr, "en_GB.ISO-8859-1", false},
        {nullptr, nullptr, "en_GB.UTF-88", false},
        {nullptr, nullptr, "en_GB.UTF", false},
        {"C", nullptr, "en_GB.UTF-8", false}, // LC_ALL first
        {"", nullptr, "en_GB.UTF-8", true},   // empty counts as unset
        {nullptr, "C", "en_GB.UTF-8", false}, // then LC_CTYPE
        {nullptr, "en_GB.UTF-8", "C", true},
        {"en_GB.UTF-8", "C", "C", true},
        {nullptr, "", "", false},
        {"", "", "de_DE.utf8", true}, // every empty one passed over
        {"", "", "", false},
        {"", "en_GB.UTF-8", nullptr, true},
        {"en_GB.ISO-8859-1", "en_GB.UTF-8", nullptr, false},
        {"de_DE.utf8@euro", nullptr, nullptr, true}, // the modifier cut
        {"de_DE@euro", nullptr, nullptr, false},
        {"sr_RS.ISO-8859-5@latin", nullptr, nullptr, false},
        {"C.UTF-8@", nullptr, nullptr, true},
        {"en_GB.utf-8", nullptr, nullptr, true}, // any case
        {"en_GB.UTF8", nullptr, nullptr, true},
        {"en_GB.UTF-", nullptr, nullptr, false},
        {"en_GB.", nullptr, nullptr, false},
        {"en_GB.XTF-8", nullptr, nullptr, false}, // every letter of the codeset
        {"en_GB.utf9", nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        auto said = [](const char* v) {
            return v ? "\"" + std::string(v) + "\"" : std::string("unset");
        };
        SCOPED_TRACE(said(c.lc_all) + " " + said(c.lc_ctype) + " " + said(c.lang));
        EXPECT_EQ(console::utf8_locale(c.lc_all, c.lc_ctype, c.lang), c.utf8);
    }
}

TEST(Capable, TermSetAndNotDumb)
{
    struct {
        const char* term;
        bool capable;
    } cases[] = {
        {"xterm-256color", true}, {"linux", true},  {"dumb", false}, {"", false},
        {nullptr, false},         {"dumber", true}, {"vt100", true}, {"xterm-dumb", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term ? c.term : "(unset)");
        EXPECT_EQ(console::capable(c.term), c.capable);
    }
}

} // namespace
